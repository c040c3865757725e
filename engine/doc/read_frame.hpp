#pragma once
// The reading frame of the document JSON form: the buffered value, the failure texts, and readers
// generated from one declaration per record, enumeration and tagged union.
//
// Both input forms share one representation: the parsed tree is converted once into
// `BufferedValue`s and read with `Form::Tree`; a union reads its body with `Form::Buffered`. The
// differences between the forms (numeric tags, `{}` as a unit body, the surplus-element text) are
// decided by that flag alone.
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace tindrel_doc::json_read {

struct DocReadError {
  std::string message;
  friend bool operator==(const DocReadError&, const DocReadError&) = default;
};

class BufferedValue {
 public:
  // Held: a value already read while the tree was built (see TreeShape), standing for the map or
  // sequence it was made from; with no value, the message of its failed read.
  enum class Kind { Bool, UInt, Int, Float, String, Unit, Seq, Map, Held };
  using Seq = std::vector<BufferedValue>;
  using Map = std::vector<std::pair<std::string, BufferedValue>>;

  BufferedValue() = default;
  static BufferedValue boolean(bool b) { return BufferedValue(Kind::Bool, b); }
  static BufferedValue uint(std::uint64_t u) { return BufferedValue(Kind::UInt, u); }
  static BufferedValue sint(std::int64_t i) { return BufferedValue(Kind::Int, i); }
  static BufferedValue real(double f) { return BufferedValue(Kind::Float, f); }
  static BufferedValue string(std::string s) { return BufferedValue(Kind::String, std::move(s)); }
  static BufferedValue seq(Seq s) { return BufferedValue(Kind::Seq, std::move(s)); }
  static BufferedValue map(Map m) { return BufferedValue(Kind::Map, std::move(m)); }
  static BufferedValue held(std::shared_ptr<const void> value, bool was_seq) {
    BufferedValue v(Kind::Held, std::move(value));
    v.was_seq_ = was_seq;
    return v;
  }
  static BufferedValue held_failure(std::string message, bool was_seq) {
    BufferedValue v(Kind::Held, std::move(message));
    v.was_seq_ = was_seq;
    return v;
  }

  // Each reads the value of its own kind; another kind reads as false, 0 or empty.
  Kind kind() const { return kind_; }
  bool as_bool() const { return kind_ == Kind::Bool && std::get<bool>(v_); }
  std::uint64_t as_uint() const { return kind_ == Kind::UInt ? std::get<std::uint64_t>(v_) : 0; }
  std::int64_t as_int() const { return kind_ == Kind::Int ? std::get<std::int64_t>(v_) : 0; }
  double as_float() const { return kind_ == Kind::Float ? std::get<double>(v_) : 0.0; }
  const std::string& as_string() const;
  const Seq& as_seq() const;
  const Map& as_map() const;
  Seq& as_seq_mut() { return mut<Seq>(); }
  Map& as_map_mut() { return mut<Map>(); }
  std::string& as_string_mut() { return mut<std::string>(); }
  const std::shared_ptr<const void>& held_value() const;
  bool held_was_seq() const { return was_seq_; }

 private:
  // Only the kind's own value is stored: a value of the tree is built and moved several times.
  using Store = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Seq, Map,
                             std::shared_ptr<const void>>;
  template <class T>
  BufferedValue(Kind k, T&& v) : kind_(k), v_(std::in_place_type<std::decay_t<T>>, std::forward<T>(v)) {}
  template <class T>
  T& mut() {
    if (!std::holds_alternative<T>(v_)) v_.template emplace<T>();
    return std::get<T>(v_);
  }

  Kind kind_ = Kind::Unit;
  bool was_seq_ = false;
  Store v_;
};

inline const std::string& BufferedValue::as_string() const {
  static const std::string none;
  const auto* s = std::get_if<std::string>(&v_);
  return s ? *s : none;
}
inline const BufferedValue::Seq& BufferedValue::as_seq() const {
  static const Seq none;
  const auto* s = std::get_if<Seq>(&v_);
  return s ? *s : none;
}
inline const BufferedValue::Map& BufferedValue::as_map() const {
  static const Map none;
  const auto* m = std::get_if<Map>(&v_);
  return m ? *m : none;
}
inline const std::shared_ptr<const void>& BufferedValue::held_value() const {
  static const std::shared_ptr<const void> none;
  const auto* h = std::get_if<std::shared_ptr<const void>>(&v_);
  return h ? *h : none;
}

enum class Form { Tree, Buffered };

// Nesting deeper than this is refused (hostile input must not exhaust the stack).
inline constexpr int kMaxDepth = 256;
inline constexpr const char* kDepthMessage = "recursion limit exceeded";

// Parses JSON text into the tree; a key written twice gives two members, in input order.
std::expected<BufferedValue, DocReadError> parse_tree(std::string_view text);

// What the tree builder knows of the records it builds: each container gets a role from its
// parent's role and its key (map) or position (sequence); a finished container whose role asks
// for it is handed to `finish`, which may replace it by a held value. Role 0 is "nothing known".
struct TreeShape {
  virtual ~TreeShape() = default;
  virtual int root_role() const = 0;
  virtual int child_role(int parent, const std::string* key, std::size_t index) const = 0;
  virtual bool finishes(int role) const = 0;
  virtual void finish(int role, BufferedValue& value, int depth) const = 0;
};
std::expected<BufferedValue, DocReadError> parse_tree(std::string_view text, const TreeShape& shape);

// ---- message texts ----
std::string unexpected(const BufferedValue& v);
// A text in double quotes with backslash, quote and control characters escaped (\n, \u{1b}).
std::string debug_quoted(const std::string& s);
std::string alternatives(const std::vector<std::string_view>& names);
std::string invalid_type(const BufferedValue& v, std::string_view expected);
std::string invalid_value(const std::string& what, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& names);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string no_untagged_match(std::string_view name);
std::string elements_in_sequence(std::size_t n);  // "{N} elements in sequence"
// The text without the Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view s);

// Internal failure, turned into a DocReadError at the read boundary.
struct Fail {
  std::string message;
};
[[noreturn]] void fail(std::string message);

struct Ctx {
  Form form = Form::Tree;
  int depth = 0;
  Ctx nested() const {
    if (depth + 1 > kMaxDepth) fail(kDepthMessage);
    return {form, depth + 1};
  }
  Ctx buffered() const { return {Form::Buffered, nested().depth}; }
};

// ---- declarations ----
// Optional: absent or null holds nothing, and an array may end before it. Positional: the same in
// the object form, but an array must still give its element (null for nothing).
enum class Presence : std::uint8_t { Required, Default, Optional, Positional };

// `V` is the type the field is read as when the member holds it in another form (an enumeration
// kept as its byte code, say); the member's own type otherwise.
template <class C, class M, class V = M>
struct Field {
  using via = V;
  std::string_view name;  // its length known when the declaration is compiled, for the key matches
  M C::*member;
  Presence presence;
};
template <class C, class M>
constexpr Field<C, M> req(const char* n, M C::*m) { return {n, m, Presence::Required}; }
template <class C, class M>
constexpr Field<C, M> def(const char* n, M C::*m) { return {n, m, Presence::Default}; }
template <class C, class M>
constexpr Field<C, M> opt(const char* n, M C::*m) { return {n, m, Presence::Optional}; }
template <class C, class M>
constexpr Field<C, M> opt_pos(const char* n, M C::*m) { return {n, m, Presence::Positional}; }
template <class V, class C, class M>
constexpr Field<C, M, V> req_as(const char* n, M C::*m) { return {n, m, Presence::Required}; }
template <class V, class C, class M>
constexpr Field<C, M, V> def_as(const char* n, M C::*m) { return {n, m, Presence::Default}; }

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Converts between a member and the form it is read as (same type, byte code, optional of either).
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class To, class From>
To convert_via(From&& v) {
  using F = std::decay_t<From>;
  if constexpr (std::is_same_v<To, F>) {
    return std::forward<From>(v);
  } else if constexpr (is_vector<To>::value && is_vector<F>::value) {
    To out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(convert_via<typename To::value_type>(e));
    return out;
  } else if constexpr (is_optional<To>::value && is_optional<F>::value) {
    if (!v) return std::nullopt;
    return static_cast<typename To::value_type>(*v);
  } else {
    return static_cast<To>(v);
  }
}

// Specialise with `static constexpr const char* name` and `static constexpr auto fields`.
template <class T>
struct Record;
// Specialise with `static constexpr std::array<std::string_view, N> names`; the value is the index.
template <class T>
struct Enum;
// Specialise for a std::variant (or a type with `using Variant`, `v` member) with `name`,
// `tag_key`, `names` and `read_body(index, body, ctx)` / `write_body(value, object)`.
template <class T>
struct Tagged;
// An enumeration named by a string whose variants may carry data: specialise with `names` and
// `read(index, body, ctx)` (body null when the value was a plain string) / `write(value)`.
template <class T>
struct Named;

template <class T>
struct Reader;

template <class T>
T read_value(const BufferedValue& v, Ctx ctx) {
  return Reader<T>::read(v, ctx);
}

// Entry points.
template <class T>
std::expected<T, DocReadError> read_tree(const BufferedValue& tree) {
  try {
    return Reader<T>::read(tree, Ctx{Form::Tree, 0});
  } catch (Fail& f) {
    return std::unexpected(DocReadError{std::move(f.message)});
  }
}
template <class T>
std::expected<T, DocReadError> read_buffered(const BufferedValue& value) {
  try {
    return Reader<T>::read(value, Ctx{Form::Buffered, 0});
  } catch (Fail& f) {
    return std::unexpected(DocReadError{std::move(f.message)});
  }
}
// One reader call of the frame made at a read boundary: its result, or its failure as a DocReadError.
template <class F>
auto read_guarded(F&& read) -> std::expected<std::invoke_result_t<F>, DocReadError> {
  try {
    return read();
  } catch (Fail& f) {
    return std::unexpected(DocReadError{std::move(f.message)});
  }
}
template <class T>
std::expected<T, DocReadError> read_text(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(tree.error());
  return read_tree<T>(*tree);
}

template <class T>
struct Writer;
template <class T>
tl::json::Value to_json(const T& v) {
  return Writer<T>::write(v);
}

// ---- scalar readers ----
double read_f64(const BufferedValue& v);
float read_f32(const BufferedValue& v);
std::uint64_t read_unsigned(const BufferedValue& v, std::uint64_t max, std::string_view type_name);
bool read_bool(const BufferedValue& v);
std::string read_string(const BufferedValue& v);
// Variant name (or, in the buffered form, index) of an internally tagged union's tag.
std::size_t read_variant_identifier(const BufferedValue& v, const std::vector<std::string_view>& names, Form form);
// The position of the variant spelt exactly `name`, else the unknown-variant failure.
std::size_t variant_from_str(std::string_view name, const std::vector<std::string_view>& names);
// A variant named by a buffered value: a string by its spelling, an unsigned integer by its
// position; any other kind names none. `read_tag` reads a union's tag so, `read_variant` the
// name of an enumeration's value.
std::size_t read_tag(const BufferedValue& v, const std::vector<std::string_view>& names);
std::size_t read_variant(const BufferedValue& name, const std::vector<std::string_view>& names);
// A string or a one-key object naming a unit variant.
std::size_t read_unit_enum(const BufferedValue& v, const std::vector<std::string_view>& names, Form form);
// A string (no body: null) or a one-key object (its value as the body) naming a variant.
std::pair<std::size_t, const BufferedValue*> split_named(const BufferedValue& v,
                                                         const std::vector<std::string_view>& names);
// The body of a named variant without data: absent, null, or (buffered) an empty map.
void check_unit_variant_body(const BufferedValue* body, Form form);
// The body of a named variant that carries one value; a plain string has none.
const BufferedValue& newtype_body(const BufferedValue* body);
// Splits an internally tagged value into its tag index and its body (a map or a sequence).
std::pair<std::size_t, BufferedValue> split_tag(const BufferedValue& v, std::string_view tag_key,
                                                std::string_view union_name,
                                                const std::vector<std::string_view>& names, Form form);
// Lists reserve at most this many bytes ahead of reading.
inline constexpr std::size_t kListReserveBytes = 1048576;
// The split of the entries of an object: the tag entry, read by `read_tag`, and the others in
// their order as a map body. A brush record's entries other than its name are split so.
template <class ReadTag>
std::pair<std::size_t, BufferedValue> split_tag_unclaimed(const BufferedValue::Map& entries, std::string_view tag_key,
                                                          ReadTag&& read_tag) {
  std::optional<std::size_t> tag;
  BufferedValue::Map body;
  body.reserve(std::min(entries.size(), kListReserveBytes / sizeof(BufferedValue::Map::value_type)));
  for (const auto& [k, e] : entries) {
    if (k == tag_key) {
      if (tag) fail(duplicate_field(tag_key));
      tag = read_tag(e);
    } else {
      body.emplace_back(k, e);
    }
  }
  if (!tag) fail(missing_field(tag_key));
  return {*tag, BufferedValue::map(std::move(body))};
}
// The split of a union met in a buffered body: a tag may also be a variant index.
inline std::pair<std::size_t, BufferedValue> split_tag_buffered(const BufferedValue& v, std::string_view tag_key,
                                                                std::string_view union_name,
                                                                const std::vector<std::string_view>& names) {
  return split_tag(v, tag_key, union_name, names, Form::Buffered);
}
// The split of a union read from the value tree: a tag must be a string.
inline std::pair<std::size_t, BufferedValue> split_tag_tree(const BufferedValue& v, std::string_view tag_key,
                                                            std::string_view union_name,
                                                            const std::vector<std::string_view>& names) {
  return split_tag(v, tag_key, union_name, names, Form::Tree);
}
// Body check of a variant without data.
void read_unit_body(const BufferedValue& body);

// The readers of the bool, unsigned 32-bit and unsigned size fields.
inline bool bool_from_content(const BufferedValue& v) { return read_bool(v); }
inline std::uint32_t u32_from_content(const BufferedValue& v) {
  return static_cast<std::uint32_t>(read_unsigned(v, 0xFFFFFFFFu, "u32"));
}
inline std::uint64_t unsigned_from_content(const BufferedValue& v) {
  return read_unsigned(v, ~std::uint64_t{0}, "usize");
}

template <>
struct Reader<double> {
  static double read(const BufferedValue& v, Ctx) { return read_f64(v); }
};
template <>
struct Reader<float> {
  static float read(const BufferedValue& v, Ctx) { return read_f32(v); }
};
template <>
struct Reader<bool> {
  static bool read(const BufferedValue& v, Ctx) { return bool_from_content(v); }
};
template <>
struct Reader<std::string> {
  static std::string read(const BufferedValue& v, Ctx) { return read_string(v); }
};
template <>
struct Reader<std::uint8_t> {
  static std::uint8_t read(const BufferedValue& v, Ctx) {
    return static_cast<std::uint8_t>(read_unsigned(v, 0xFF, "u8"));
  }
};
template <>
struct Reader<std::uint32_t> {
  static std::uint32_t read(const BufferedValue& v, Ctx) { return u32_from_content(v); }
};
template <>
struct Reader<std::uint64_t> {
  static std::uint64_t read(const BufferedValue& v, Ctx) { return read_unsigned(v, ~std::uint64_t{0}, "u64"); }
};

// An unsigned size ("usize" in messages).
struct Usize {
  std::uint64_t value = 0;
  Usize() = default;
  Usize(std::uint64_t v) : value(v) {}
  operator std::uint64_t() const { return value; }
};
template <>
struct Reader<Usize> {
  static Usize read(const BufferedValue& v, Ctx) { return unsigned_from_content(v); }
};

// An untyped JSON value, kept as read.
tl::json::Value to_generic(const BufferedValue& v);
// A value already parsed by the JSON reader, as the record readers take it.
BufferedValue from_generic(const tl::json::Value& v);
// The same, but a key that the text repeated (see tl::json::Value::repeated) gives two members, so
// that a record reader refuses it as it would in the text.
BufferedValue from_generic_keeping_repeats(const tl::json::Value& v);
template <>
struct Reader<tl::json::Value> {
  static tl::json::Value read(const BufferedValue& v, Ctx) { return to_generic(v); }
};

// Exactly N numbers read as f64, named "a tuple of size N" in messages.
template <std::size_t N>
std::array<double, N> read_f64_tuple(const BufferedValue& v, Ctx ctx) {
  auto expected = [] { return "a tuple of size " + std::to_string(N); };
  if (v.kind() != BufferedValue::Kind::Seq) fail(invalid_type(v, expected()));
  const auto& s = v.as_seq();
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= s.size()) fail(invalid_length(i, expected()));
    out[i] = read_f64(s[i]);
  }
  if (s.size() > N)
    fail(invalid_length(s.size(), ctx.form == Form::Buffered ? elements_in_sequence(N) : "fewer elements in array"));
  return out;
}

// The fixed lists of numbers: a stroke's arrow scales or a pressure point (two), a width point
// (three).
inline std::array<double, 2> f64_pair_from_content(const BufferedValue& v, Ctx ctx) {
  return read_f64_tuple<2>(v, ctx);
}
inline std::array<double, 3> f64_triple_from_content(const BufferedValue& v, Ctx ctx) {
  return read_f64_tuple<3>(v, ctx);
}

template <class T>
struct Reader<std::optional<T>> {
  static std::optional<T> read(const BufferedValue& v, Ctx ctx) {
    if (v.kind() == BufferedValue::Kind::Unit) return std::nullopt;
    return Reader<T>::read(v, ctx);
  }
};

// A shared, immutable optional record: null or absent gives none.
template <class T>
struct Reader<std::shared_ptr<const T>> {
  static std::shared_ptr<const T> read(const BufferedValue& v, Ctx ctx) {
    if (v.kind() == BufferedValue::Kind::Unit) return nullptr;
    return std::make_shared<const T>(Reader<T>::read(v, ctx));
  }
};


// The list reader of every element type: whole, or the first bad element's error unchanged.
template <class T>
std::vector<T> read_list(const BufferedValue& v, Ctx ctx) {
  if (v.kind() != BufferedValue::Kind::Seq) fail(invalid_type(v, "a sequence"));
  const Ctx inner = ctx.nested();
  const auto& s = v.as_seq();
  std::vector<T> out;
  out.reserve(std::min(s.size(), kListReserveBytes / (sizeof(T) ? sizeof(T) : 1)));
  for (const auto& e : s) out.push_back(Reader<T>::read(e, inner));
  return out;
}

template <class T>
struct Reader<std::vector<T>> {
  static std::vector<T> read(const BufferedValue& v, Ctx ctx) { return read_list<T>(v, ctx); }
};

template <class T, std::size_t N>
struct Reader<std::array<T, N>> {
  static std::array<T, N> read(const BufferedValue& v, Ctx ctx) {
    if (v.kind() != BufferedValue::Kind::Seq) fail(invalid_type(v, "an array of length " + std::to_string(N)));
    const auto& s = v.as_seq();
    const Ctx inner = ctx.nested();
    // Elements are read before the length is judged, so a bad element is reported first.
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= s.size()) fail(invalid_length(i, "an array of length " + std::to_string(N)));
      out[i] = Reader<T>::read(s[i], inner);
    }
    if (s.size() > N)
      fail(invalid_length(s.size(), ctx.form == Form::Buffered ? elements_in_sequence(N) : "fewer elements in array"));
    return out;
  }
};

// ---- records ----
template <class T>
concept IsRecord = requires { Record<T>::fields; };
template <class T>
concept IsEnum = requires { Enum<T>::names; };
template <class T>
concept IsTagged = requires { Tagged<T>::tag_key; };
template <class T>
concept IsNamed = requires { Named<T>::names; };

template <class T, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... fld) {
    std::size_t i = 0;
    (f(fld, i++), ...);
  }, Record<T>::fields);
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
}

// A record's keys in field order, from its one declaration (for key lookups of other readers of
// the same form).
template <class T>
std::array<std::string_view, field_count<T>()> field_keys() {
  std::array<std::string_view, field_count<T>()> out{};
  for_each_field<T>([&](const auto& fld, std::size_t i) { out[i] = fld.name; });
  return out;
}

// The record before any field is read; `Record<T>::make()` where the reading defaults differ
// from the type's own.
template <class T>
T record_default() {
  if constexpr (requires { Record<T>::make(); })
    return Record<T>::make();
  else
    return T{};
}

// Reads a record from members given one by one: `members(visit)` calls visit(key, value, ctx) for
// each member in document order, each with the context it is read in.
template <class T, class Members>
T read_record_members(Members&& members) {
  constexpr std::size_t n = field_count<T>();
  T out = record_default<T>();
  std::array<bool, n> seen{};
  members([&](const std::string& key_text, const BufferedValue& value, Ctx ctx) {
    const std::string_view key = key_text;
    for_each_field<T>([&](const auto& fld, std::size_t i) {
      if (key != fld.name) return;
      if (seen[i]) fail(duplicate_field(fld.name));
      seen[i] = true;
      using M = std::decay_t<decltype(out.*(fld.member))>;
      using V = typename std::decay_t<decltype(fld)>::via;
      out.*(fld.member) = convert_via<M>(Reader<V>::read(value, ctx));
    });
  });
  for_each_field<T>([&](const auto& fld, std::size_t i) {
    if (!seen[i] && fld.presence == Presence::Required) fail(missing_field(fld.name));
  });
  return out;
}

// A record's name in messages ("struct Point", "struct variant Paint::Solid"), kept in pieces: it is
// only put together for a message, not on every record read.
struct RecordName {
  std::string_view parts[4];
  RecordName(const char* s) : parts{s} {}
  RecordName(std::string_view s) : parts{s} {}
  RecordName(const std::string& s) : parts{s} {}
  RecordName(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {})
      : parts{a, b, c, d} {}
  std::string text() const {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
  }
};

// The elements of an array-shaped record and how many of them its members have taken.
struct MemberCursor {
  const BufferedValue::Seq& elements;
  std::size_t taken = 0;
};
// The next element of an array-shaped record or list, read as a 64-bit float (or as three of
// them); none when no element is left.
inline std::optional<double> next_f64_element(MemberCursor& cursor, Ctx) {
  if (cursor.taken >= cursor.elements.size()) return std::nullopt;
  return read_f64(cursor.elements[cursor.taken++]);
}
inline std::optional<std::array<double, 3>> next_f64_triple_element(MemberCursor& cursor, Ctx ctx) {
  if (cursor.taken >= cursor.elements.size()) return std::nullopt;
  return f64_triple_from_content(cursor.elements[cursor.taken++], ctx);
}
// The next member, read as V; none when no element is left.
template <class V>
std::optional<V> next_member(MemberCursor& cursor, Ctx ctx) {
  if constexpr (std::is_same_v<V, double>) {
    return next_f64_element(cursor, ctx);
  } else {
    if (cursor.taken >= cursor.elements.size()) return std::nullopt;
    return Reader<V>::read(cursor.elements[cursor.taken++], ctx);
  }
}

// `display` names the record in messages.
template <class T>
T read_record(const BufferedValue& v, Ctx ctx, const RecordName& display) {
  constexpr std::size_t n = field_count<T>();
  const Ctx inner = ctx.nested();
  if (v.kind() == BufferedValue::Kind::Map) {
    return read_record_members<T>([&](auto&& visit) {
      for (const auto& entry : v.as_map()) visit(entry.first, entry.second, inner);
    });
  }
  T out = record_default<T>();
  if (v.kind() == BufferedValue::Kind::Seq) {
    const auto& s = v.as_seq();
    MemberCursor cursor{s};
    for_each_field<T>([&](const auto& fld, std::size_t i) {
      using M = std::decay_t<decltype(out.*(fld.member))>;
      using V = typename std::decay_t<decltype(fld)>::via;
      if (auto member = next_member<V>(cursor, inner)) {
        out.*(fld.member) = convert_via<M>(std::move(*member));
      } else if (fld.presence == Presence::Required || fld.presence == Presence::Positional) {
        fail(invalid_length(i, display.text() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements")));
      }
    });
    if (cursor.taken < s.size())
      fail(invalid_length(s.size(), ctx.form == Form::Buffered ? elements_in_sequence(n) : "fewer elements in array"));
    return out;
  }
  fail(invalid_type(v, display.text()));
}

template <IsRecord T>
struct Reader<T> {
  static T read(const BufferedValue& v, Ctx ctx) {
    return read_record<T>(v, ctx, RecordName("struct ", Record<T>::name));
  }
};

template <IsEnum T>
struct Reader<T> {
  static T read(const BufferedValue& v, Ctx ctx) {
    static const std::vector<std::string_view> names(Enum<T>::names.begin(), Enum<T>::names.end());
    return static_cast<T>(read_unit_enum(v, names, ctx.form));
  }
};

template <IsNamed T>
struct Reader<T> {
  static T read(const BufferedValue& v, Ctx ctx) {
    static const std::vector<std::string_view> names(Named<T>::names.begin(), Named<T>::names.end());
    auto [index, body] = split_named(v, names);
    return Named<T>::read(index, body, ctx.nested());
  }
};

// The tag reader of the union U met in buffered content (`take_tag<AppearanceItem>` is
// AppearanceItem's): the variant number and the body. `split_tag` is the one implementation.
template <IsTagged U>
std::pair<std::size_t, BufferedValue> take_tag(const BufferedValue& v) {
  using D = Tagged<U>;
  static const std::vector<std::string_view> names(D::names.begin(), D::names.end());
  return split_tag_buffered(v, D::tag_key, D::name, names);
}

template <IsTagged T>
struct Reader<T> {
  static T read(const BufferedValue& v, Ctx ctx) {
    using D = Tagged<T>;
    static const std::vector<std::string_view> names(D::names.begin(), D::names.end());
    auto [index, body] = ctx.form == Form::Buffered ? take_tag<T>(v) : split_tag_tree(v, D::tag_key, D::name, names);
    return D::read_body(index, body, ctx.buffered());
  }
};

// Reads a union body as the record B, named "struct variant {Union}::{Variant}" in messages.
template <class B>
B read_variant_record(const BufferedValue& body, Ctx ctx, std::string_view union_name, std::string_view variant) {
  return read_record<B>(body, ctx, RecordName("struct variant ", union_name, "::", variant));
}

// Tries each reader in order; the errors of single attempts are dropped.
template <class T, class... R>
T read_untagged(const BufferedValue& v, Ctx ctx, std::string_view name, R... readers) {
  std::optional<T> got;
  auto attempt = [&](auto& r) {
    if (got) return;
    try {
      got = r(v, ctx.buffered());
    } catch (Fail&) {
    }
  };
  (attempt(readers), ...);
  if (!got) fail(no_untagged_match(name));
  return std::move(*got);
}

// ---- writers (dumps for tests) ----
template <>
struct Writer<double> {
  static tl::json::Value write(double v) { return v; }
};
// An infinite single is written as a number past the float range, which reads back as the same
// infinity (JSON has no infinity; null would not read back as a number).
template <>
struct Writer<float> {
  static tl::json::Value write(float v) {
    if (v == std::numeric_limits<float>::infinity()) return 1e39;
    if (v == -std::numeric_limits<float>::infinity()) return -1e39;
    return v;
  }
};
template <>
struct Writer<bool> {
  static tl::json::Value write(bool v) { return v; }
};
template <>
struct Writer<std::string> {
  static tl::json::Value write(const std::string& v) { return v; }
};
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Writer<T> {
  static tl::json::Value write(T v) { return static_cast<std::uint64_t>(v); }
};
template <class T>
struct Writer<std::optional<T>> {
  static tl::json::Value write(const std::optional<T>& v) { return v ? Writer<T>::write(*v) : tl::json::Value(); }
};
template <>
struct Writer<Usize> {
  static tl::json::Value write(Usize v) { return v.value; }
};
template <>
struct Writer<tl::json::Value> {
  static tl::json::Value write(const tl::json::Value& v) { return v; }
};
template <class T>
struct Writer<std::shared_ptr<const T>> {
  static tl::json::Value write(const std::shared_ptr<const T>& v) {
    return v ? Writer<T>::write(*v) : tl::json::Value();
  }
};
template <class T>
struct Writer<std::vector<T>> {
  static tl::json::Value write(const std::vector<T>& v) {
    tl::json::Value a = tl::json::Value::array();
    for (const auto& e : v) a.push(Writer<T>::write(e));
    return a;
  }
};
template <class T, std::size_t N>
struct Writer<std::array<T, N>> {
  static tl::json::Value write(const std::array<T, N>& v) {
    tl::json::Value a = tl::json::Value::array();
    for (const auto& e : v) a.push(Writer<T>::write(e));
    return a;
  }
};
template <class T>
void write_fields(const T& v, tl::json::Value& obj) {
  for_each_field<T>([&](const auto& fld, std::size_t) {
    using V = typename std::decay_t<decltype(fld)>::via;
    obj.set(std::string(fld.name), Writer<V>::write(convert_via<V>(v.*(fld.member))));
  });
}
template <IsRecord T>
struct Writer<T> {
  static tl::json::Value write(const T& v) {
    tl::json::Value o = tl::json::Value::object();
    write_fields(v, o);
    return o;
  }
};
template <IsEnum T>
struct Writer<T> {
  static tl::json::Value write(T v) {
    const auto i = static_cast<std::size_t>(v);
    if (i < Enum<T>::names.size()) return tl::json::Value(Enum<T>::names[i]);
    return tl::json::Value(static_cast<std::uint64_t>(i));
  }
};
template <IsNamed T>
struct Writer<T> {
  static tl::json::Value write(const T& v) { return Named<T>::write(v); }
};
template <IsTagged T>
struct Writer<T> {
  static tl::json::Value write(const T& v) {
    tl::json::Value o = tl::json::Value::object();
    Tagged<T>::write_body(v, o);
    return o;
  }
};

}  // namespace tindrel_doc::json_read
