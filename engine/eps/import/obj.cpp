/*
 * Implements the value layer of the interpreter: objects that share reference-counted storage, the
 * hash table behind dictionaries, and the conversions between values, keys and text. An object is
 * turned into a key or a borrowed key view, hashed, and probed for in a table. Arrays and
 * dictionaries made through a heap report their bytes to it, and its dictionaries also report key
 * changes, until the heap empties them at the end. Storage is taken apart with a work list in
 * place of recursion, so the destructors, table draining and heap release all meet in one loop.
 */
#include "engine/eps/import/obj.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/hex.hpp"
#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/eps/import/names.hpp"

namespace tindrel_eps::import {
namespace {

std::uint64_t mix(std::uint64_t x) { return hash_mix(x); }

// Sweeps dead weak references only once the list reaches its mark, then sets the mark to twice the
// survivors, so the cost per added entry stays constant on average. With 1024 entries of which 600
// live, the next sweep comes at 1200; with 300 alive it stays at 1024.
template <class T>
void compact(std::vector<std::weak_ptr<T>>& v, std::size_t& mark) {
  if (v.size() < mark) return;
  std::erase_if(v, [](const std::weak_ptr<T>& w) { return w.expired(); });
  mark = std::max<std::size_t>(1024, v.size() * 2);
}

}  // namespace

// The kind takes part in the hash, so integer 1 and boolean true, which both carry i = 1, start
// from different inputs.
std::uint64_t key_base_hash(const KeyView& k) {
  if (k.kind == KeyKind::Text) return text_base_hash(k.text);
  return mix((static_cast<std::uint64_t>(k.kind) * 0x9e3779b97f4a7c15ULL) ^ static_cast<std::uint64_t>(k.i));
}

// Names cache this value in their `off` field, so it has to stay the same function that
// key_base_hash applies to text, or cached and fresh hashes of one name would disagree.
std::uint64_t text_base_hash(std::string_view text) {
  std::uint64_t h = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  std::uint64_t w = 0;
  if (n) std::memcpy(&w, p, n);
  // The tail is padded with zeros, so the length is mixed in to tell "a" from "a" followed by a
  // zero byte.
  return mix(h ^ w ^ (static_cast<std::uint64_t>(text.size()) << 56));
}

std::uint64_t DictStore::max_length() const {
  // Entries plus the slots left before the table grows (it grows past seven eighths).
  return std::max<std::uint64_t>(map.capacity() / 8 * 7, map.size());
}

// An existing entry is returned untouched; insert_or_assign relies on this and overwrites the
// value itself. The returned pointer holds only until the table is rehashed, cleared or moved.
std::pair<PsTable::value_type*, bool> PsTable::try_emplace(PsDictKey key, PsObject value) {
  KeyView k = KeyEq::view(key);
  const std::uint64_t tag = tag_of(k);
  if (std::size_t i = locate(k, tag); i != kNone) return {&slots_[i], false};
  // Counts removed slots as taken, so an empty slot always remains to end a probe. With capacity 8
  // and 7 slots used, 7 live entries double the table to 16, while 3 live entries rebuild it at 8
  // just to shed the removed ones. An unfilled table starts at 8.
  if ((used_ + 1) * 8 > tags_.size() * 7) rehash(size_ + 1 > tags_.size() / 2 ? std::max<std::size_t>(8, tags_.size() * 2) : tags_.size());
  const std::size_t mask = tags_.size() - 1;
  std::size_t i = static_cast<std::size_t>(tag >> 2) & mask;
  while (tags_[i] >= 2) i = (i + 1) & mask;
  // A reused removed slot is already part of used_, so only a fresh one raises it.
  if (tags_[i] == 0) ++used_;
  note_change();
  tags_[i] = tag;
  slots_[i] = value_type{std::move(key), std::move(value)};
  ++size_;
  return {&slots_[i], true};
}

void PsTable::erase_slot(std::size_t i) {
  note_change();
  // Tag 1 and not 0: a probe stops at 0, so entries placed further along the same chain would
  // become unreachable. For the same reason used_ stays as it is.
  tags_[i] = 1;
  slots_[i] = value_type{};
  --size_;
}

// Needs a power of two larger than size_, since the mask replaces a modulo and the probe loop must
// find a free slot. The stored tags carry the hashes, so no key is hashed or compared again.
void PsTable::rehash(std::size_t capacity) {
  note_change();
  std::vector<std::uint64_t> tags(capacity, 0);
  std::vector<value_type> slots(capacity);
  const std::size_t mask = capacity - 1;
  for (std::size_t j = 0; j < tags_.size(); ++j) {
    if (tags_[j] < 2) continue;
    std::size_t i = static_cast<std::size_t>(tags_[j] >> 2) & mask;
    while (tags[i] != 0) i = (i + 1) & mask;
    tags[i] = tags_[j];
    slots[i] = std::move(slots_[j]);
  }
  tags_.swap(tags);
  slots_.swap(slots);
  used_ = size_;
  // The whole new table is charged, even when it replaces one of the same capacity.
  if (grown_) *grown_ += table_bytes(capacity);
}

std::vector<PsTable::value_type> PsTable::entries() const {
  std::vector<value_type> out;
  out.reserve(size_);
  for (const auto& e : *this) out.push_back(e);
  return out;
}

namespace {
// Strings and names are left out because their storage leads to no further objects, so the
// reference count alone can free them.
bool holds_objects(const PsObject& o) {
  return o.ref && (o.kind == Kind::Array || o.kind == Kind::Dict || o.kind == Kind::GState);
}
}  // namespace

void PsTable::drain(std::vector<PsObject>& out) {
  for (std::size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i] >= 2 && holds_objects(slots_[i].second)) out.push_back(std::move(slots_[i].second));
  clear();
}

// Each object taken from the list passes its children to the list before its storage dies, so
// nesting costs list space and not call stack. If two pending objects share one storage, the first
// sees a count of 2 and merely drops its reference; the second sees 1 and empties it.
void release_objects(std::vector<PsObject> pending) {
  while (!pending.empty()) {
    PsObject o = std::move(pending.back());
    pending.pop_back();
    // Only the last holder empties a storage; it then goes with nothing left to release in turn.
    if (!holds_objects(o) || o.ref.use_count() != 1) continue;
    switch (o.kind) {
      case Kind::Array: {
        auto& items = o.array_store().items;
        for (auto& e : items)
          if (holds_objects(e)) pending.push_back(std::move(e));
        items.clear();
        break;
      }
      case Kind::Dict:
        o.dict_store().map.drain(pending);
        break;
      case Kind::GState:
        // The snapshot type is opaque here, so the graphics layer has to hand over the objects
        // inside it.
        take_gstate_objects(*static_cast<GStateSnapshot*>(o.ref.get()), pending);
        break;
      default:
        break;
    }
  }
}

// Moved-out elements keep their kind but lose their reference, so the vector's own destruction
// does not descend into them. A storage emptied by release_objects arrives here with no items and
// does nothing.
ArrayStore::~ArrayStore() {
  std::vector<PsObject> pending;
  for (auto& e : items)
    if (holds_objects(e)) pending.push_back(std::move(e));
  if (!pending.empty()) release_objects(std::move(pending));
}

DictStore::~DictStore() {
  if (map.empty()) return;
  std::vector<PsObject> pending;
  map.drain(pending);
  if (!pending.empty()) release_objects(std::move(pending));
}

// The size is read before the items are moved away. A separate allocation for the store, unlike
// make_shared, lets its memory go with the last strong reference even while the weak one still
// waits here for a sweep.
std::shared_ptr<ArrayStore> Heap::new_array(std::vector<PsObject> items) {
  made += array_bytes(items.size());
  std::shared_ptr<ArrayStore> a(new ArrayStore{std::move(items)});
  compact(arrays, arrays_mark);
  arrays.push_back(a);
  return a;
}

// From here on the table writes through pointers into this heap, so the heap must stay in place
// until release_all detaches them. Slots the table grew before this call are not charged.
void Heap::track(const DictRef& d) {
  made += kStorageBytes;
  d->map.count_growth_in(&made);
  d->map.count_changes_in(&key_changes);
  compact(dicts, dicts_mark);
  dicts.push_back(d);
}

void Heap::release_all() {
  // Moved out first: dropping an element may drop the last reference to other storages.
  std::vector<PsObject> pending;
  // The counters are detached before the tables are drained, so this one step stands for all those
  // changes and ends the validity of remembered slots.
  ++key_changes;
  for (auto& w : dicts)
    if (auto d = w.lock()) {
      // A dictionary still referenced elsewhere can outlive the heap and must not keep pointers
      // into it.
      d->map.count_growth_in(nullptr);
      d->map.count_changes_in(nullptr);
      d->map.drain(pending);
    }
  for (auto& w : arrays)
    if (auto a = w.lock()) {
      for (auto& e : a->items)
        if (holds_objects(e)) pending.push_back(std::move(e));
      a->items.clear();
    }
  // By now the tracked storages are empty, so cycles among them are already broken and the counts
  // can fall to zero.
  release_objects(std::move(pending));
  dicts.clear();
  arrays.clear();
}

NameText name_text(std::string_view text) { return std::make_shared<const std::string>(text); }

PsObject make_name(std::string_view text, bool executable) { return PsObject::name(name_text(text), executable); }

PsObject make_string(std::vector<std::uint8_t> bytes) {
  PsObject o;
  o.kind = Kind::LitString;
  o.len = bytes.size();
  o.ref = std::make_shared<StringStore>(StringStore{std::move(bytes)});
  return o;
}

PsObject make_string(std::string_view bytes) { return make_string(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

// Without a heap the array's bytes are not charged and release_all does not reach it.
PsObject make_array(std::vector<PsObject> items, Heap* heap) {
  PsObject o;
  o.kind = Kind::Array;
  o.len = items.size();
  if (heap)
    o.ref = heap->new_array(std::move(items));
  else
    o.ref = std::make_shared<ArrayStore>(ArrayStore{std::move(items)});
  return o;
}

PsObject make_procedure(std::vector<PsObject> items, Heap* heap) {
  PsObject o = make_array(std::move(items), heap);
  o.exec = true;
  return o;
}

PsObject make_dict(DictRef d) { return PsObject::dict(std::move(d)); }

PsDictKey name_key(std::string_view text) { return PsDictKey{KeyKind::Text, 0, name_text(text)}; }

// Expects a string object, since view_in_storage reads other kinds as arrays. The result is
// borrowed and lasts only while the storage lives and keeps its size.
std::string_view string_bytes(const PsObject& s) {
  if (!view_in_storage(s)) return {};
  const auto& b = s.string_store().bytes;
  return {reinterpret_cast<const char*>(b.data()) + s.off, static_cast<std::size_t>(s.len)};
}

std::vector<std::uint8_t> string_to_vec(const PsObject& s) {
  auto v = string_bytes(s);
  return {v.begin(), v.end()};
}

std::optional<std::uint8_t> string_get(const PsObject& s, std::uint64_t index) {
  if (index >= s.len || !view_in_storage(s)) return std::nullopt;
  return s.string_store().bytes[s.off + index];
}

bool string_put_bytes(const PsObject& s, std::uint64_t index, std::string_view bytes) {
  // Comparing with s.len - index avoids a sum that could overflow. A view of length 5 takes at
  // most 2 bytes at index 3; anything longer fails before a byte is written.
  if (!view_in_storage(s) || index > s.len || bytes.size() > s.len - index) return false;
  if (bytes.empty()) return true;  // an empty view may hold no pointer at all
  auto& b = s.string_store().bytes;
  // The source may lie in the same storage, as with two overlapping views of one string, which
  // memcpy does not allow.
  std::memmove(b.data() + s.off + index, bytes.data(), bytes.size());
  return true;
}

std::vector<PsObject> array_to_vec(const PsObject& a) {
  if (!view_in_storage(a)) return {};
  const auto& items = a.array_store().items;
  return {items.begin() + static_cast<std::ptrdiff_t>(a.off), items.begin() + static_cast<std::ptrdiff_t>(a.off + a.len)};
}

std::optional<PsObject> array_get(const PsObject& a, std::uint64_t index) {
  if (index >= a.len || !view_in_storage(a)) return std::nullopt;
  return a.array_store().items[a.off + index];
}

// Writes into the shared storage, so other views of the same array see the new elements. The range
// is checked first, so a refusal changes nothing.
bool array_put_range(const PsObject& a, std::uint64_t index, const std::vector<PsObject>& items) {
  if (!view_in_storage(a) || index > a.len || items.size() > a.len - index) return false;
  auto& store = a.array_store().items;
  for (std::size_t k = 0; k < items.size(); ++k) store[a.off + index + k] = items[k];
  return true;
}

// Checks nothing: the caller keeps start + count within o.len. Offsets add up, so start 3 in a
// view at offset 2 gives offset 5 in the same storage.
PsObject sub_view(const PsObject& o, std::uint64_t start, std::uint64_t count) {
  PsObject s = o;
  s.off = o.off + start;
  s.len = count;
  return s;
}

std::string utf8_repair(std::string_view in) { return tl::utf8::lossy(in); }

std::optional<std::string> as_name_text(const PsObject& o) {
  if (o.is_name()) return o.name();
  if (o.is_string()) return utf8_repair(string_bytes(o));
  return std::nullopt;
}

namespace {
// Lets 3.0 find the entry stored under 3, while 2.5 is no key at all. Below 1e15 a double holds
// whole numbers exactly, so the cast loses nothing.
std::optional<std::int64_t> real_key(double r) {
  if (std::isfinite(r) && std::trunc(r) == r && std::fabs(r) < 1e15) return static_cast<std::int64_t>(r);
  return std::nullopt;
}
}  // namespace

// Has to map each kind just as to_key_view does, or an entry stored through one would not be found
// through the other. An operator becomes its name, so it meets the entry of a name with the same
// text.
std::optional<PsDictKey> to_dict_key(const PsObject& o) {
  switch (o.kind) {
    case Kind::Boolean:
      return PsDictKey{KeyKind::Boolean, o.v.b ? 1 : 0, nullptr};
    case Kind::Integer:
      return PsDictKey{KeyKind::Integer, o.v.i, nullptr};
    case Kind::Real:
      if (auto i = real_key(o.v.r)) return PsDictKey{KeyKind::Integer, *i, nullptr};
      return std::nullopt;
    case Kind::Operator:
      return name_key(builtin_name(o.v.op));
    case Kind::LitName:
    case Kind::ExecName:
      return PsDictKey{KeyKind::Text, 0, o.name_ref()};
    case Kind::LitString:
    case Kind::ExecString:
      return PsDictKey{KeyKind::Text, 0, name_text(utf8_repair(string_bytes(o)))};
    default:
      return std::nullopt;
  }
}

// For strings the view points into `scratch`, which must outlive it and stay unchanged; for names
// it borrows the object's own text.
std::optional<KeyView> to_key_view(const PsObject& o, std::string& scratch) {
  switch (o.kind) {
    case Kind::Boolean:
      return KeyView{KeyKind::Boolean, o.v.b ? 1 : 0, {}};
    case Kind::Integer:
      return KeyView{KeyKind::Integer, o.v.i, {}};
    case Kind::Real:
      if (auto i = real_key(o.v.r)) return KeyView{KeyKind::Integer, *i, {}};
      return std::nullopt;
    case Kind::Operator:
      return KeyView{KeyKind::Text, 0, builtin_name(o.v.op)};
    case Kind::LitName:
    case Kind::ExecName:
      // Passes on the hash cached in `off`, so looking up a name does not read its text just to
      // hash it.
      return KeyView{KeyKind::Text, 0, o.name(), o.off, true};
    case Kind::LitString:
    case Kind::ExecString:
      scratch = utf8_repair(string_bytes(o));
      return KeyView{KeyKind::Text, 0, scratch};
    default:
      return std::nullopt;
  }
}

// Text keys come back as literal names, including those that were stored from a string.
PsObject key_to_object(const PsDictKey& k) {
  switch (k.kind) {
    case KeyKind::Text:
      return PsObject::name(k.text, false);
    case KeyKind::Integer:
      return PsObject::integer(k.i);
    case KeyKind::Boolean:
      return PsObject::boolean(k.i != 0);
  }
  return {};
}

std::string key_text(const PsDictKey& k) { return cvs_text(key_to_object(k)); }

// Integers and reals compare by value, so 1 equals 1.0. Arrays are equal only as the same view of
// the same storage, never by contents, and a name equals a string with the same text.
bool objects_equal(const PsObject& a, const PsObject& b) {
  switch (a.kind) {
    case Kind::Integer:
    case Kind::Real:
      return b.is_number() && a.number() == b.number();
    case Kind::Boolean:
      return b.kind == Kind::Boolean && a.v.b == b.v.b;
    case Kind::Null:
      return b.kind == Kind::Null;
    case Kind::Mark:
      return b.kind == Kind::Mark;
    case Kind::Operator:
      return b.kind == Kind::Operator && a.v.op == b.v.op;
    case Kind::Array:
      return b.kind == Kind::Array && a.ref == b.ref && a.off == b.off && a.len == b.len;
    case Kind::Dict:
      return b.kind == Kind::Dict && a.ref == b.ref;
    default: {
      if (b.is_number()) return false;
      auto x = as_name_text(a);
      auto y = as_name_text(b);
      return x && y && *x == *y;
    }
  }
}

std::string real_text(double v) {
  // Shortest round-trip digits, laid out without an exponent.
  std::string t = tl::num::shortest(v);
  if (auto e = t.find('e'); e != std::string::npos) {
    std::string out;
    std::string_view m = std::string_view(t).substr(0, e);
    if (!m.empty() && m[0] == '-') {
      out.push_back('-');
      m.remove_prefix(1);
    }
    std::string digits;
    for (char c : m)
      if (c != '.') digits.push_back(c);
    auto exp10 = tl::num::parse_i64(std::string_view(t).substr(e + 1)).value_or(0);
    const auto k = static_cast<std::int64_t>(digits.size());
    // Digits 12345 with exponent 2 give kk = 3 and "123.45". Digits 15 with exponent 20 give kk =
    // 21, hence 19 added zeros; with exponent -7, kk = -6 puts six zeros after "0.".
    const std::int64_t kk = exp10 + 1;  // digits before the point
    if (kk >= k) {
      out += digits;
      out.append(static_cast<std::size_t>(kk - k), '0');
    } else if (kk > 0) {
      out += digits.substr(0, static_cast<std::size_t>(kk));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(kk));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-kk), '0');
      out += digits;
    }
    t = std::move(out);
  }
  // Keeps a whole real distinct from an integer: 3 is written as "3.0".
  if (t.find('.') == std::string::npos) t += ".0";
  return t;
}

std::string cvs_text(const PsObject& o) {
  switch (o.kind) {
    case Kind::Boolean:
      return o.v.b ? "true" : "false";
    case Kind::Integer:
      return tl::num::integer(o.v.i);
    case Kind::Real:
      return real_text(o.v.r);
    case Kind::LitName:
    case Kind::ExecName:
      return o.name();
    case Kind::LitString:
    case Kind::ExecString:
      return utf8_repair(string_bytes(o));
    case Kind::Operator:
      return std::string(builtin_name(o.v.op));
    default:
      return "--nostringval--";
  }
}

// The radix must be from 2 to 36, the range that digits and capital letters cover. Negative values
// are shown as their low 32 bits, so -1 in radix 16 is "FFFFFFFF".
std::string radix_text(std::int64_t value, int radix) {
  std::uint64_t u = value < 0 ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(value)) : static_cast<std::uint64_t>(value);
  if (u == 0) return "0";
  std::string out;
  while (u) {
    auto d = static_cast<int>(u % static_cast<std::uint64_t>(radix));
    out.push_back(static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
    u /= static_cast<std::uint64_t>(radix);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// An empty needle is found at position 0.
std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle) {
  auto p = haystack.find(needle);
  if (p == std::string_view::npos) return std::nullopt;
  return p;
}

bool text_is_finite_number(std::string_view token) {
  if (token.empty()) return false;
  const char first = token[0];
  if (!((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.')) return false;
  // The first character alone would let "-inf" through to the number reader.
  for (char c : token)
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != 'e' && c != 'E') return false;
  // One leading plus is part of the syntax; the number reader takes none.
  if (first == '+') {
    token.remove_prefix(1);
    // Without this, "+-5" would lose its plus and pass as -5.
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) return false;
  }
  const auto v = tl::num::parse_f64(token);
  return v && std::isfinite(*v);
}

std::string_view type_name(Kind k) {
  switch (k) {
    case Kind::Null: return "nulltype";
    case Kind::Boolean: return "booleantype";
    case Kind::Integer: return "integertype";
    case Kind::Real: return "realtype";
    case Kind::LitName:
    case Kind::ExecName: return "nametype";
    case Kind::LitString:
    case Kind::ExecString: return "stringtype";
    case Kind::Array: return "arraytype";
    case Kind::Dict: return "dicttype";
    case Kind::Operator: return "operatortype";
    case Kind::Mark: return "marktype";
    case Kind::File: return "filetype";
    case Kind::Save: return "savetype";
    case Kind::GState: return "gstatetype";
  }
  return "nulltype";
}

namespace {
bool hex_space(char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
}  // namespace

// An odd last digit counts as the high half of a byte, so "4A7" gives 0x4A and 0x70. Any other
// character that is not blank, a closing ">" included, fails the whole text.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    if (hex_space(c)) continue;
    int d = tl::hex_digit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<std::uint8_t>(high * 16));
  return out;
}

// Five characters make four bytes, and the text must end in "~>"; running out without it is a
// failure. What follows the marker is ignored.
std::optional<std::vector<std::uint8_t>> decode_ascii85(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 4 / 5 + 4);
  std::uint64_t group = 0;
  int count = 0;
  auto space = [](char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (space(c)) continue;
    if (c == '~') {
      std::size_t j = i + 1;
      while (j < text.size() && space(text[j])) ++j;
      if (j >= text.size() || text[j] != '>') return std::nullopt;
      // One leftover character carries less than a byte, so n leftover characters, from 2 to 4,
      // give n - 1 bytes.
      if (count == 1) return std::nullopt;
      if (count > 1) {
        // Padding with the highest digit makes up for the digits cut off. "5l" pads to 1090685999,
        // whose top byte is 65; padding with zeros would give 1090071875 and 64.
        for (int k = count; k < 5; ++k) group = group * 85 + 84;
        if (group > 0xFFFFFFFFULL) return std::nullopt;
        for (int k = 0; k < count - 1; ++k) out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * k)));
      }
      return out;
    }
    if (c == 'z') {
      // The shorthand for four zero bytes may stand only between groups.
      if (count != 0) return std::nullopt;
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') return std::nullopt;
    group = group * 85 + static_cast<std::uint64_t>(c - '!');
    if (++count == 5) {
      // Five digits can reach 4437053124, more than 32 bits hold, which is why the group is kept
      // in 64.
      if (group > 0xFFFFFFFFULL) return std::nullopt;
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * k)));
      group = 0;
      count = 0;
    }
  }
  return std::nullopt;
}

}  // namespace tindrel_eps::import
