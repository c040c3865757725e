#pragma once
// PostScript values: objects over shared storage, dictionary keys, the failure value and the small
// operations every part of the interpreter uses on them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tindrel_eps::import {

enum class Kind : std::uint8_t {
  Null,
  Boolean,
  Integer,
  Real,
  LitName,
  ExecName,
  LitString,
  ExecString,
  Array,
  Dict,
  Operator,
  Mark,
  File,
  Save,
  GState,
};

struct PsObject;
struct DictStore;
// Owned by the file layer; the interpreter only counts references to it.
struct FileRecord;
// A saved graphics state wrapped by a graphics-state object; owned by the graphics layer.
struct GStateSnapshot;

using NameText = std::shared_ptr<const std::string>;
struct StringStore {
  std::vector<std::uint8_t> bytes;
};
struct ArrayStore {
  std::vector<PsObject> items;
  // Nested storages go one by one, not recursively: a program can nest arrays a million deep.
  ~ArrayStore();
};
using DictRef = std::shared_ptr<DictStore>;

// The table-independent hash of a text key; each table mixes it with its own keys.
std::uint64_t text_base_hash(std::string_view text);

struct PsObject {
  Kind kind = Kind::Null;
  bool exec = false;  // arrays and files: the executable flag
  // A procedure that a bind went through as a nested one, this reference only: later binds pass
  // over it (PostScript makes it read-only), so a prologue's procedures keep names defined after them.
  bool bound = false;
  union {
    bool b;
    std::int64_t i;
    double r;
    std::uint16_t op;
    std::uint64_t save;
  } v{.i = 0};
  std::uint64_t off = 0, len = 0;  // string and array views; for names, `off` caches the text's hash
  std::shared_ptr<void> ref;       // name text, string, array, dictionary, file or state storage

  bool is_number() const { return kind == Kind::Integer || kind == Kind::Real; }
  bool is_name() const { return kind == Kind::LitName || kind == Kind::ExecName; }
  bool is_string() const { return kind == Kind::LitString || kind == Kind::ExecString; }
  bool is_procedure() const { return kind == Kind::Array && exec; }
  double number() const { return kind == Kind::Integer ? static_cast<double>(v.i) : v.r; }

  const std::string& name() const { return *static_cast<const std::string*>(ref.get()); }
  NameText name_ref() const { return std::static_pointer_cast<const std::string>(ref); }
  StringStore& string_store() const { return *static_cast<StringStore*>(ref.get()); }
  ArrayStore& array_store() const { return *static_cast<ArrayStore*>(ref.get()); }
  DictRef dict() const { return std::static_pointer_cast<DictStore>(ref); }
  DictStore& dict_store() const { return *static_cast<DictStore*>(ref.get()); }

  static PsObject null() { return {}; }
  static PsObject boolean(bool b) {
    PsObject o;
    o.kind = Kind::Boolean;
    o.v.b = b;
    return o;
  }
  static PsObject integer(std::int64_t i) {
    PsObject o;
    o.kind = Kind::Integer;
    o.v.i = i;
    return o;
  }
  static PsObject real(double r) {
    PsObject o;
    o.kind = Kind::Real;
    o.v.r = r;
    return o;
  }
  static PsObject mark() {
    PsObject o;
    o.kind = Kind::Mark;
    return o;
  }
  static PsObject operator_(std::uint16_t n) {
    PsObject o;
    o.kind = Kind::Operator;
    o.v.op = n;
    return o;
  }
  static PsObject name(NameText t, bool executable) {
    PsObject o;
    o.kind = executable ? Kind::ExecName : Kind::LitName;
    o.off = text_base_hash(*t);
    o.ref = std::const_pointer_cast<std::string>(std::move(t));
    return o;
  }
  static PsObject dict(DictRef d) {
    PsObject o;
    o.kind = Kind::Dict;
    o.ref = std::move(d);
    return o;
  }
};

// Dictionary keys: text, integer or boolean.
enum class KeyKind : std::uint8_t { Text, Integer, Boolean };
struct PsDictKey {
  KeyKind kind = KeyKind::Text;
  std::int64_t i = 0;  // integer value, or 0/1 for a boolean
  NameText text;

  std::string_view text_view() const { return text ? std::string_view(*text) : std::string_view{}; }
};
// Borrowed form for look-ups that allocate nothing.
struct KeyView {
  KeyKind kind = KeyKind::Text;
  std::int64_t i = 0;
  std::string_view text;
  // The table-independent part of the hash, when already computed (see `with_base_hash`).
  std::uint64_t base = 0;
  bool has_base = false;
};
// The table-independent hash of a key; each table mixes it with its own keys.
std::uint64_t key_base_hash(const KeyView& k);
// The finaliser every key hash goes through.
inline std::uint64_t hash_mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}
inline KeyView with_base_hash(KeyView k) {
  k.base = key_base_hash(k);
  k.has_base = true;
  return k;
}

struct KeyHash {
  using is_transparent = void;
  std::uint64_t k0 = 0, k1 = 0;
  std::size_t operator()(const KeyView& k) const {
    std::uint64_t b = k.has_base ? k.base : key_base_hash(k);
    return static_cast<std::size_t>(hash_mix((b ^ k0) + k1));
  }
  std::size_t operator()(const PsDictKey& k) const { return (*this)(KeyView{k.kind, k.i, k.text_view(), 0, false}); }
};
struct KeyEq {
  using is_transparent = void;
  static KeyView view(const PsDictKey& k) { return {k.kind, k.i, k.text_view(), 0, false}; }
  static KeyView view(const KeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    KeyView x = view(a), y = view(b);
    return x.kind == y.kind && (x.kind == KeyKind::Text ? x.text == y.text : x.i == y.i);
  }
};

// Open addressing with linear probing over a power-of-two table; a slot's tag is 0 when empty, 1
// when its entry was removed, else the entry's hash with bit 1 set.
class PsTable {
 public:
  using value_type = std::pair<PsDictKey, PsObject>;

  explicit PsTable(KeyHash h) : hash_(h) {}
  // A copy counts its changes where its source does; a moved-to table nowhere.
  PsTable(const PsTable&) = default;
  PsTable& operator=(const PsTable& o) {
    if (this != &o) {
      PsTable tmp(o);
      swap(tmp);
    }
    return *this;
  }
  PsTable(PsTable&& o) noexcept : changed_(nullptr) { swap(o); }
  PsTable& operator=(PsTable&& o) noexcept {
    PsTable tmp(std::move(o));
    swap(tmp);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return tags_.size(); }

  template <class K>
  value_type* find(const K& key) {
    if (size_ == 0) return nullptr;
    KeyView k = KeyEq::view(key);
    std::size_t i = locate(k, tag_of(k));
    return i == kNone ? nullptr : &slots_[i];
  }
  template <class K>
  const value_type* find(const K& key) const {
    return const_cast<PsTable*>(this)->find(key);
  }
  // The entry under the key, made with the value when absent; true when it was made.
  std::pair<value_type*, bool> try_emplace(PsDictKey key, PsObject value);
  void insert_or_assign(PsDictKey key, PsObject value) {
    auto [e, made] = try_emplace(std::move(key), PsObject{});
    e->second = std::move(value);
    (void)made;
  }
  template <class K>
  bool erase(const K& key) {
    if (size_ == 0) return false;
    KeyView k = KeyEq::view(key);
    std::size_t i = locate(k, tag_of(k));
    if (i == kNone) return false;
    erase_slot(i);
    return true;
  }
  void clear() {
    note_change();
    tags_.clear();
    slots_.clear();
    size_ = used_ = 0;
  }
  std::vector<value_type> entries() const;
  // The capacity after one more entry is put in.
  std::size_t capacity_for_one_more() const {
    if ((used_ + 1) * 8 <= tags_.size() * 7) return tags_.size();
    return size_ + 1 > tags_.size() / 2 ? std::max<std::size_t>(8, tags_.size() * 2) : tags_.size();
  }
  // Where the bytes of every table this one grows to are added up; none: not counted.
  void count_growth_in(std::uint64_t* counter) { grown_ = counter; }
  // Where every change of the table's set of keys (and of where its entries sit) is counted; none:
  // not counted. Stays with this table through swaps and moves.
  void count_changes_in(std::uint64_t* counter) { changed_ = counter; }
  // Moves every value that holds other objects into `out` and empties the table.
  void drain(std::vector<PsObject>& out);

  class iterator {
   public:
    iterator(const PsTable* t, std::size_t i) : t_(t), i_(i) { skip(); }
    const value_type& operator*() const { return t_->slots_[i_]; }
    iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    void skip() {
      while (i_ < t_->tags_.size() && t_->tags_[i_] < 2) ++i_;
    }
    const PsTable* t_;
    std::size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, tags_.size()}; }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  std::uint64_t tag_of(const KeyView& k) const { return static_cast<std::uint64_t>(hash_(k)) | 2; }
  // Inline: every name the interpreter executes is looked up here, in each dictionary on the stack.
  std::size_t locate(const KeyView& k, std::uint64_t tag) const {
    if (tags_.empty()) return kNone;
    const std::size_t mask = tags_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(tag >> 2) & mask;; i = (i + 1) & mask) {
      const std::uint64_t t = tags_[i];
      if (t == 0) return kNone;
      if (t == tag && KeyEq{}(slots_[i].first, k)) return i;
    }
  }
  void erase_slot(std::size_t i);
  void rehash(std::size_t capacity);
  void note_change() {
    if (changed_) ++*changed_;
  }
  void swap(PsTable& o) noexcept {
    note_change();
    o.note_change();
    std::swap(hash_, o.hash_);
    tags_.swap(o.tags_);
    slots_.swap(o.slots_);
    std::swap(size_, o.size_);
    std::swap(used_, o.used_);
    std::swap(grown_, o.grown_);
  }

  KeyHash hash_;
  std::vector<std::uint64_t> tags_;
  std::vector<value_type> slots_;
  std::size_t size_ = 0;  // entries
  std::size_t used_ = 0;  // entries and removed slots
  std::uint64_t* grown_ = nullptr;
  std::uint64_t* changed_ = nullptr;
};

// The memory a storage takes, as the budget counts it: its elements and what holds them.
inline constexpr std::uint64_t kStorageBytes = 96;
inline std::uint64_t array_bytes(std::uint64_t n) { return kStorageBytes + n * sizeof(PsObject); }
inline std::uint64_t string_bytes_held(std::uint64_t n) { return kStorageBytes + n; }
inline std::uint64_t table_bytes(std::uint64_t capacity) {
  return capacity * (sizeof(PsTable::value_type) + sizeof(std::uint64_t));
}

// A hash table keyed by a per-table pair of hash keys, so its visiting order is not the insertion
// order; the keys come from the interpreter's seeded source.
struct DictStore {
  PsTable map;
  explicit DictStore(KeyHash h) : map(h) {}
  DictStore(const DictStore&) = delete;
  DictStore& operator=(const DictStore&) = delete;
  ~DictStore();

  const PsObject* find(KeyView k) const {
    const auto* e = map.find(k);
    return e ? &e->second : nullptr;
  }
  const PsObject* find(std::string_view text) const { return find(KeyView{KeyKind::Text, 0, text}); }
  // The entries plus the slots the table can take before it grows; 0 for a table never filled.
  std::uint64_t max_length() const;
};

// Drops the objects, taking apart without recursion every storage of which they hold the last
// reference, however deeply they nest.
void release_objects(std::vector<PsObject> objects);
// The objects a gstate object's saved state holds (its font, its shading), moved into `out`; kept
// by the graphics layer.
void take_gstate_objects(GStateSnapshot& snapshot, std::vector<PsObject>& out);

// The failure value of every interpreter operation.
struct PsError {
  enum class Kind : std::uint8_t { Error, Exit, Stop, Quit, Limit };
  Kind kind = Kind::Error;
  std::string_view name;  // error name, or the limit stop's message
  std::string detail;

  bool is_error() const { return kind == Kind::Error; }
};
using Status = std::expected<void, PsError>;
template <class T>
using Result = std::expected<T, PsError>;

inline std::unexpected<PsError> ps_error(std::string_view name, std::string_view detail = {}) {
  return std::unexpected(PsError{PsError::Kind::Error, name, std::string(detail)});
}
// The PostScript error ioerror with the given detail.
inline std::unexpected<PsError> ioerror(std::string_view detail) { return ps_error("ioerror", detail); }
inline std::unexpected<PsError> limit_stop(std::string_view message) {
  return std::unexpected(PsError{PsError::Kind::Limit, message, {}});
}

namespace limits {
inline constexpr std::size_t kOperands = 100'000;
inline constexpr std::size_t kDictStack = 1'000;
inline constexpr std::uint32_t kNesting = 400;
inline constexpr std::uint64_t kScanDepth = 256;
inline constexpr std::uint64_t kSteps = 50'000'000;
inline constexpr std::uint64_t kMemory = 1'073'741'824;
inline constexpr std::uint64_t kEntries = 4'194'304;
inline constexpr std::uint32_t kPaintProcs = 8;
inline constexpr std::size_t kPathElements = 1'048'576;
inline constexpr std::size_t kSavedStates = 1'000;
// Wall-clock seconds a run may take beside its steps: programs that allocate or hash much per step
// reach neither the step nor the memory limit soon.
inline constexpr int kSeconds = 8;
}  // namespace limits

namespace msg {
inline constexpr std::string_view kOperandOverflow = "the operand stack overflowed";
inline constexpr std::string_view kDictOverflow = "the dictionary stack overflowed";
inline constexpr std::string_view kNestTooDeep = "procedures nest too deeply";
inline constexpr std::string_view kScanTooDeep = "procedures nested too deeply";
inline constexpr std::string_view kTooLong = "the program runs too long";
inline constexpr std::string_view kTooSlow = "the program runs too long (more than 8 seconds)";
inline constexpr std::string_view kTooMuchMemory = "the program uses too much memory";
inline constexpr std::string_view kDictTooLarge = "a dictionary grew too large";
inline constexpr std::string_view kTooManyStates = "too many saved graphics states";
inline constexpr std::string_view kPathTooLong = "a path has too many points";
}  // namespace msg

// Keeps weak references to every array and dictionary a run makes, so the run's end can empty them
// and no cycle the program tied among them outlives the interpreter.
struct Heap {
  std::vector<std::weak_ptr<ArrayStore>> arrays;
  std::vector<std::weak_ptr<DictStore>> dicts;
  std::size_t arrays_mark = 1024, dicts_mark = 1024;
  // Bytes of storage made and not yet charged to the run's memory (the interpreter charges them
  // at its next step).
  std::uint64_t made = 0;
  // Changes of the key sets of the tracked dictionaries and of the dictionary stack: a name looked
  // up at one count is found in the same slot while the count stays.
  std::uint64_t key_changes = 0;

  std::shared_ptr<ArrayStore> new_array(std::vector<PsObject> items);
  void track(const DictRef& d);
  // Empties every storage still alive, dropping the references it holds.
  void release_all();
};

// Constructors.
NameText name_text(std::string_view text);
PsObject make_name(std::string_view text, bool executable = false);
PsObject make_string(std::vector<std::uint8_t> bytes);
PsObject make_string(std::string_view bytes);
// Arrays are tracked by `heap` when one is given.
PsObject make_array(std::vector<PsObject> items, Heap* heap);
PsObject make_procedure(std::vector<PsObject> items, Heap* heap);
PsObject make_dict(DictRef d);
PsDictKey name_key(std::string_view text);

// Views. A view that passes the end of its storage yields nothing.
std::string_view string_bytes(const PsObject& s);
std::vector<std::uint8_t> string_to_vec(const PsObject& s);
std::optional<std::uint8_t> string_get(const PsObject& s, std::uint64_t index);
bool string_put_bytes(const PsObject& s, std::uint64_t index, std::string_view bytes);
std::vector<PsObject> array_to_vec(const PsObject& a);
std::optional<PsObject> array_get(const PsObject& a, std::uint64_t index);
bool array_put_range(const PsObject& a, std::uint64_t index, const std::vector<PsObject>& items);
inline bool view_in_storage(const PsObject& o) {
  std::uint64_t size = o.is_string() ? o.string_store().bytes.size() : o.array_store().items.size();
  return o.off <= size && o.len <= size - o.off;
}
PsObject sub_view(const PsObject& o, std::uint64_t start, std::uint64_t count);

// Conversions.
// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_repair(std::string_view bytes);
std::optional<std::string> as_name_text(const PsObject& o);
std::optional<PsDictKey> to_dict_key(const PsObject& o);
std::optional<KeyView> to_key_view(const PsObject& o, std::string& scratch);
PsObject key_to_object(const PsDictKey& k);
std::string key_text(const PsDictKey& k);

// Equality for `eq` and `ne`.
bool objects_equal(const PsObject& a, const PsObject& b);
// The text `cvs` writes.
std::string cvs_text(const PsObject& o);
std::string real_text(double v);
std::string radix_text(std::int64_t value, int radix);
std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle);
// A token that reads as a finite decimal number: it starts with a digit, a sign or a point, holds
// no letter but e and E, and parses as a 64-bit float.
bool text_is_finite_number(std::string_view token);
std::string_view type_name(Kind k);

// Hex and ASCII85 text to bytes.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);
std::optional<std::vector<std::uint8_t>> decode_ascii85(std::string_view text);

}  // namespace tindrel_eps::import
