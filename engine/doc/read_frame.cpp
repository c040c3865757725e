/*
 * Turns JSON text into a tree of BufferedValue and supplies the basic steps with which record and
 * enum readers take that tree apart. Parser events feed TreeBuilder, which can let a TreeShape
 * convert a container the moment it closes. Syntax and depth errors come back as DocReadError,
 * while the readers report a mismatch by throwing Fail with a message put together by the text
 * helpers here. The Form passed to some readers decides how lenient they are, and the last part
 * converts between the tree and generic JSON values.
 */
#include "engine/doc/read_frame.hpp"
#include "engine/doc/records_path.hpp"
#include "engine/doc/records_unions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "common/numbers.hpp"
#include "common/utf8.hpp"

namespace tindrel_doc::json_read {

using K = BufferedValue::Kind;

// Does not return, so callers use it as the last statement of a branch without a value after it.
void fail(std::string message) { throw Fail{std::move(message)}; }

namespace {

// Builds the tree straight from the parser's events: no second copy of the document exists. The
// entries of the open containers wait on two stacks and move into a container of their exact size
// when it closes, so no container grows by reallocation.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(const TreeShape* shape) : shape_(shape) {}

  bool null() override { return put(BufferedValue()); }
  bool boolean(bool b) override { return put(BufferedValue::boolean(b)); }
  // Integers that are not negative become UInt, so Int holds negative numbers alone and
  // read_unsigned can reject it outright. The text -0 arrives here as 0 and becomes UInt 0.
  bool number_integer(number_integer_t i) override {
    return put(i >= 0 ? BufferedValue::uint(static_cast<std::uint64_t>(i)) : BufferedValue::sint(i));
  }
  bool number_unsigned(number_unsigned_t u) override { return put(BufferedValue::uint(u)); }
  bool number_float(number_float_t f, const string_t&) override { return put(BufferedValue::real(f)); }
  bool string(string_t& s) override { return put(BufferedValue::string(std::move(s))); }
  // JSON text has no binary values; the override is there because the interface demands it.
  bool binary(binary_t&) override { return put(BufferedValue()); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  // A key given twice stays twice: the record readers refuse a repeated field, and a generic value
  // keeps the later one at the first place (to_generic).
  bool key(string_t& k) override {
    // The key waits in the map's frame until its value is complete. If the value is a container,
    // that container gets a frame of its own, and put takes the key once it has closed.
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // The parser's position and wording are dropped in favour of one fixed message. Returning false
  // stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    error_ = "invalid JSON text";
    return false;
  }

  // An error takes precedence over whatever part of the tree was built. The root is moved out, so
  // this can be called once.
  std::expected<BufferedValue, DocReadError> result() {
    if (!error_.empty()) return std::unexpected(DocReadError{error_});
    return std::move(root_);
  }

 private:
  // An open container. Its start is an index and not an iterator, because the shared stacks may
  // reallocate while it is open.
  struct Frame {
    bool is_map = false;
    int role = 0;
    std::size_t start = 0;  // its first entry on `items_` or `members_`
    std::string key;
  };

  // The role of the container about to open, asked from its parent's role, its key if the parent
  // is a map, and the number of entries already there. The third element of an array thus gets
  // index 2. Below a container with role 0 everything has role 0 and the shape is not asked.
  int role_here() const {
    if (!shape_) return 0;
    if (frames_.empty()) return shape_->root_role();
    const Frame& f = frames_.back();
    if (f.role == 0) return 0;
    return f.is_map ? shape_->child_role(f.role, &f.key, members_.size() - f.start)
                    : shape_->child_role(f.role, nullptr, items_.size() - f.start);
  }

  bool open(bool is_map) {
    // Refuses one container more than kMaxDepth, which also bounds the recursion of code that
    // later walks the tree.
    if (frames_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error_ = kDepthMessage;
      return false;
    }
    // Must run before the new frame is pushed, as role_here takes the top frame for the parent.
    const int role = role_here();
    Frame& f = frames_.emplace_back();
    f.is_map = is_map;
    f.role = role;
    f.start = is_map ? members_.size() : items_.size();
    return true;
  }

  // Moves the container's entries off the shared stack and hands the result to its parent. For
  // [1,[2,3]] the stack holds 1, 2, 3 when the inner array closes with start 1; 2 and 3 move into
  // a new sequence, the stack shrinks to 1, and put appends the sequence after it.
  bool close() {
    Frame& f = frames_.back();
    // The frame's members are copied out first, since pop_back ends the life of what f refers to.
    const bool is_map = f.is_map;
    const int role = f.role;
    const auto first = static_cast<std::ptrdiff_t>(f.start);
    frames_.pop_back();
    BufferedValue v;
    if (is_map) {
      v = BufferedValue::map(BufferedValue::Map(std::make_move_iterator(members_.begin() + first),
                                                std::make_move_iterator(members_.end())));
      members_.erase(members_.begin() + first, members_.end());
    } else {
      v = BufferedValue::seq(BufferedValue::Seq(std::make_move_iterator(items_.begin() + first),
                                                std::make_move_iterator(items_.end())));
      items_.erase(items_.begin() + first, items_.end());
    }
    // Runs after the pop, so the depth passed on counts the containers around this one and is 0
    // for the root. The shape may replace v, and put then stores the replacement. Only containers
    // come this way; scalars go straight to put.
    if (shape_ && role != 0 && shape_->finishes(role)) shape_->finish(role, v, static_cast<int>(frames_.size()));
    return put(std::move(v));
  }

  // With no container open the value is the root. Otherwise it goes on the stack that matches the
  // innermost frame, which is why that frame must already be popped when a container closes.
  bool put(BufferedValue v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (!f.is_map)
      items_.push_back(std::move(v));
    else
      members_.emplace_back(std::move(f.key), std::move(v));
    return true;
  }

  const TreeShape* shape_;
  std::vector<Frame> frames_;
  BufferedValue::Seq items_;
  BufferedValue::Map members_;
  BufferedValue root_;
  std::string error_;
};

std::expected<BufferedValue, DocReadError> build_tree(std::string_view text, const TreeShape* shape) {
  TreeBuilder b(shape);
  // The last two arguments make text after the root value an error and refuse comments. The
  // returned flag is not needed, because each callback that stops the parse sets error_ first.
  nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json, true, false);
  return b.result();
}

// Characters without a visible form: the format characters and the line and paragraph separators
// (Unicode 15), as closed ranges.
constexpr std::pair<char32_t, char32_t> kInvisible[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}};

bool invisible(char32_t c) {
  for (const auto& [lo, hi] : kInvisible)
    if (c >= lo && c <= hi) return true;
  return false;
}

// NUL is \0; the other control characters (C0, DEL and C1) and the characters without a visible
// form are escaped as \u{hex}; other characters stay as written, as do ill-formed bytes.
std::string quoted_text(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  auto escape = [&](std::string& out, char32_t code) {
    out += "\\u{";
    bool lead = true;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned d = (code >> shift) & 15;
      if (lead && d == 0 && shift > 0) continue;
      lead = false;
      out += hex[d];
    }
    out += '}';
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7f)
            escape(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t n = tl::utf8::sequence_at(s, i);
    // A byte that starts no well-formed sequence is copied alone and scanning resumes at the next
    // byte, so the loop moves forward on any input.
    if (n == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const char32_t code = tl::utf8::at(s, i).first;
    if ((code >= 0x80 && code <= 0x9f) || invisible(code))
      escape(out, code);
    else
      out.append(s, i, n);
    i += n;
  }
  return out + "\"";
}

std::string integer_text(const BufferedValue& v) {
  return v.kind() == K::UInt ? tl::num::integer(v.as_uint()) : tl::num::integer(v.as_int());
}

}  // namespace

std::expected<BufferedValue, DocReadError> parse_tree(std::string_view text) { return build_tree(text, nullptr); }
std::expected<BufferedValue, DocReadError> parse_tree(std::string_view text, const TreeShape& shape) {
  return build_tree(text, &shape);
}

std::string debug_quoted(const std::string& s) { return quoted_text(s); }

// Describes the value that was found, for the "invalid type" messages. Scalars are shown with
// their value and containers only by kind. A held value is named after the container it replaced,
// so early conversion does not change the message.
std::string unexpected(const BufferedValue& v) {
  switch (v.kind()) {
    case K::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case K::UInt:
    case K::Int: return "integer `" + integer_text(v) + "`";
    case K::Float: return "floating point `" + tl::num::shortest(v.as_float()) + "`";
    case K::String: return "string " + quoted_text(v.as_string());
    case K::Unit: return "null";
    case K::Seq: return "sequence";
    case K::Map: return "map";
    case K::Held: return v.held_was_seq() ? "sequence" : "map";
  }
  return "null";
}

// Lists the accepted names in backticks: one alone, two joined by "or", and three or more as "one
// of `a`, `b`, `c`".
std::string alternatives(const std::vector<std::string_view>& names) {
  if (names.empty()) return "there are no variants";
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
  return out;
}

std::string invalid_type(const BufferedValue& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const std::string& what, std::string_view expected) {
  return "invalid value: " + what + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
  if (names.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + alternatives(names);
}
std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
std::string no_untagged_match(std::string_view name) {
  return "data did not match any variant of untagged enum " + std::string(name);
}
std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// Accepts integers as well as floating-point numbers. An integer beyond 2^53 may be rounded to the
// nearest double.
double read_f64(const BufferedValue& v) {
  switch (v.kind()) {
    case K::UInt: return static_cast<double>(v.as_uint());
    case K::Int: return static_cast<double>(v.as_int());
    case K::Float: return v.as_float();
    default: fail(invalid_type(v, "f64"));
  }
}

float read_f32(const BufferedValue& v) {
  switch (v.kind()) {
    // Converted straight to float, because going through double first could round twice.
    case K::UInt: return static_cast<float>(v.as_uint());
    case K::Int: return static_cast<float>(v.as_int());
    case K::Float: {
      // Narrowed to the nearest single (past the float range: infinity), the sign carried over.
      const double d = v.as_float();
      return std::copysign(static_cast<float>(d), std::signbit(d) ? -1.0f : 1.0f);
    }
    default: fail(invalid_type(v, "f32"));
  }
}

// Separates a wrong value from a wrong type. With a maximum of 255, both 256 and -1 give "invalid
// value", while 1.0 gives "invalid type" because a number written with a fraction is not taken as
// an integer.
std::uint64_t read_unsigned(const BufferedValue& v, std::uint64_t max, std::string_view type_name) {
  if (v.kind() == K::UInt) {
    if (v.as_uint() > max) fail(invalid_value("integer `" + integer_text(v) + "`", type_name));
    return v.as_uint();
  }
  if (v.kind() == K::Int) fail(invalid_value("integer `" + integer_text(v) + "`", type_name));
  fail(invalid_type(v, type_name));
}

bool read_bool(const BufferedValue& v) {
  if (v.kind() != K::Bool) fail(invalid_type(v, "a boolean"));
  return v.as_bool();
}

std::string read_string(const BufferedValue& v) {
  if (v.kind() != K::String) fail(invalid_type(v, "a string"));
  return v.as_string();
}

// Returns the position in names, so the list must be in the order the caller uses for its
// variants. The match is exact, including case.
std::size_t variant_from_str(std::string_view name, const std::vector<std::string_view>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  fail(unknown_variant(name, names));
}

// A variant may be given by name or by its index. With three names the index 3 is refused with
// "variant index 0 <= i < 3"; a negative number falls to the default branch as a wrong type.
std::size_t read_tag(const BufferedValue& v, const std::vector<std::string_view>& names) {
  switch (v.kind()) {
    case K::String: return variant_from_str(v.as_string(), names);
    case K::UInt:
      if (v.as_uint() >= names.size())
        fail(invalid_value("integer `" + integer_text(v) + "`", "variant index 0 <= i < " + std::to_string(names.size())));
      return static_cast<std::size_t>(v.as_uint());
    default: fail(invalid_type(v, "variant identifier"));
  }
}

std::size_t read_variant(const BufferedValue& name, const std::vector<std::string_view>& names) {
  return read_tag(name, names);
}

std::size_t read_variant_identifier(const BufferedValue& v, const std::vector<std::string_view>& names, Form form) {
  // A tag read from the value tree must be a string.
  if (form == Form::Buffered || v.kind() == K::String) return read_tag(v, names);
  fail(invalid_type(v, "variant identifier"));
}

// Accepts a bare name, which has no body, or a map with one entry whose key is the name. The
// returned pointer refers into v, so v must outlive it; null means there was no body at all, which
// is different from a body of null.
std::pair<std::size_t, const BufferedValue*> split_named(const BufferedValue& v,
                                                         const std::vector<std::string_view>& names) {
  if (v.kind() == K::String) return {read_variant(v, names), nullptr};
  if (v.kind() != K::Map) fail(invalid_type(v, "string or map"));
  const auto& m = v.as_map();
  // Repeated keys are kept in the tree, so a map that gives the same name twice has size 2 and is
  // refused too.
  if (m.size() != 1) fail(invalid_value("map", "map with a single key"));
  // A one-key object names its variant by the key, which JSON writes as a string.
  return {variant_from_str(m[0].first, names), &m[0].second};
}

// A unit variant may have no body or an explicit null. An empty map passes only in the Buffered
// form.
void check_unit_variant_body(const BufferedValue* body, Form form) {
  if (!body) return;
  const bool empty_map = body->kind() == K::Map && body->as_map().empty();
  if (body->kind() != K::Unit && !(form == Form::Buffered && empty_map)) fail(invalid_type(*body, "unit"));
}

// For variants that need a value: a bare name is refused. The reference points into the tree the
// body came from.
const BufferedValue& newtype_body(const BufferedValue* body) {
  if (!body) fail("invalid type: unit variant, expected newtype variant");
  return *body;
}

std::size_t read_unit_enum(const BufferedValue& v, const std::vector<std::string_view>& names, Form form) {
  auto [i, body] = split_named(v, names);
  check_unit_variant_body(body, form);
  return i;
}

// Separates the tag from the rest of an internally tagged value. In a map the tag is found by its
// key; in a sequence it has to come first, so ["a", 1, 2] gives the variant of "a" and the body
// [1, 2]. The remaining elements are copied, leaving v unchanged.
std::pair<std::size_t, BufferedValue> split_tag(const BufferedValue& v, std::string_view tag_key,
                                                std::string_view union_name,
                                                const std::vector<std::string_view>& names, Form form) {
  if (v.kind() == K::Map)
    return split_tag_unclaimed(v.as_map(), tag_key, [&](const BufferedValue& e) {
      return read_variant_identifier(e, names, form);
    });
  if (v.kind() == K::Seq) {
    const auto& s = v.as_seq();
    // An empty sequence is reported as lacking the tag field, before its first element is touched.
    if (s.empty()) fail(missing_field(tag_key));
    const std::size_t tag = read_variant_identifier(s[0], names, form);
    return {tag, BufferedValue::seq(BufferedValue::Seq(s.begin() + 1, s.end()))};
  }
  fail(invalid_type(v, "internally tagged enum " + std::string(union_name)));
}

// Only a sequence with elements is an error. Extra entries in a map are ignored.
void read_unit_body(const BufferedValue& body) {
  if (body.kind() == K::Seq && !body.as_seq().empty()) fail(invalid_length(body.as_seq().size(), "0 elements in sequence"));
}

// An unknown key gives keys.size(), which is no valid index, so callers must test for it before
// using the result.
std::size_t field_identifier(std::span<const std::string_view> keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return keys.size();
}

tl::json::Value to_generic(const BufferedValue& v) {
  switch (v.kind()) {
    case K::Bool: return v.as_bool();
    case K::UInt: return v.as_uint();
    case K::Int: return v.as_int();
    // JSON has no notation for infinity or NaN, so these become null.
    case K::Float: return std::isfinite(v.as_float()) ? tl::json::Value(v.as_float()) : tl::json::Value();
    case K::String: return v.as_string();
    case K::Unit: return tl::json::Value();
    case K::Seq: {
      tl::json::Value a = tl::json::Value::array();
      for (const auto& e : v.as_seq()) a.push(to_generic(e));
      return a;
    }
    case K::Map: {
      // A repeated key keeps its later value at its first place and is marked as repeated, so a
      // reader of the generic value that refuses repeats still sees it.
      const auto& m = v.as_map();
      tl::json::Object members;
      members.reserve(m.size());
      std::vector<std::pair<std::size_t, std::size_t>> repeats;  // member index, order
      std::unordered_map<std::string_view, std::size_t> index;
      // Small maps are searched directly, and maps of more than 16 entries use a hash index. Its
      // views point at the keys in m, which stays unchanged during the loop.
      const bool indexed = m.size() > 16;
      for (const auto& [k, e] : m) {
        // The end position stands for "not seen yet"; either lookup below replaces it when the key
        // is already there. {"a":1,"b":2,"a":3} becomes a = 3, b = 2, with the repeat (0, 1)
        // noted.
        std::size_t at = members.size();
        if (indexed) {
          // emplace leaves an existing entry alone and returns it, so one call both looks the key
          // up and records a new one.
          at = index.emplace(std::string_view(k), members.size()).first->second;
        } else {
          for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].key == k) at = i;
        }
        if (at == members.size()) {
          members.push_back(tl::json::Member{k, to_generic(e)});
          continue;
        }
        members[at].value = to_generic(e);
        // A key given three or more times is noted once. The order counts from 1, following the
        // first repeat of each key.
        if (std::none_of(repeats.begin(), repeats.end(), [&](const auto& r) { return r.first == at; }))
          repeats.emplace_back(at, repeats.size() + 1);
      }
      tl::json::Value o(std::move(members));
      // The marks are set last because they belong to the finished value, not to the member list
      // it is built from.
      for (const auto& [at, order] : repeats) o.mark_repeated_member(at, order);
      return o;
    }
    // A converted value has no generic form left and becomes a default value.
    case K::Held: return {};
  }
  return {};
}

// Rebuilds the tree from a generic value with the same rule for integers as the parser: only
// negative ones become Int. Marks of repeated members are lost here; from_generic_keeping_repeats
// carries them over.
BufferedValue from_generic(const tl::json::Value& v) {
  switch (v.kind()) {
    case tl::json::Kind::Null: return BufferedValue();
    case tl::json::Kind::Bool: return BufferedValue::boolean(*v.as_bool());
    case tl::json::Kind::Int: {
      auto i = *v.as_i64();
      return i >= 0 ? BufferedValue::uint(static_cast<std::uint64_t>(i)) : BufferedValue::sint(i);
    }
    case tl::json::Kind::UInt: return BufferedValue::uint(*v.as_u64());
    case tl::json::Kind::Float: return BufferedValue::real(*v.as_f64());
    case tl::json::Kind::String: return BufferedValue::string(*v.as_string());
    case tl::json::Kind::Array: {
      BufferedValue::Seq s;
      s.reserve(v.as_array()->size());
      for (const auto& e : *v.as_array()) s.push_back(from_generic(e));
      return BufferedValue::seq(std::move(s));
    }
    case tl::json::Kind::Object: {
      BufferedValue::Map m;
      m.reserve(v.as_object()->size());
      for (const auto& member : *v.as_object()) m.emplace_back(member.key, from_generic(member.value));
      return BufferedValue::map(std::move(m));
    }
  }
  return BufferedValue();
}

// Arrays and objects are walked here so that marks at any depth are seen; scalars go to
// from_generic.
BufferedValue from_generic_keeping_repeats(const tl::json::Value& v) {
  if (const auto* a = v.as_array()) {
    BufferedValue::Seq s;
    s.reserve(a->size());
    for (const auto& e : *a) s.push_back(from_generic_keeping_repeats(e));
    return BufferedValue::seq(std::move(s));
  }
  const auto* o = v.as_object();
  if (!o) return from_generic(v);
  const bool repeats = v.repeated_member() != nullptr;
  BufferedValue::Map m;
  m.reserve(o->size());
  for (const auto& member : *o) {
    m.emplace_back(member.key, from_generic_keeping_repeats(member.value));
    // The earlier value is gone, so the surviving one is entered twice. That is enough for a
    // record reader to find the field repeated and refuse it. The second entry follows directly
    // after the first, and the map can end up longer than the reserved size.
    if (repeats && v.repeated(member.key)) m.emplace_back(member.key, m.back().second);
  }
  return BufferedValue::map(std::move(m));
}

// A point is either a sequence of exactly two numbers or a map with x and y.
PointForm read_point_form(const BufferedValue& v, Ctx ctx) {
  if (v.kind() == K::Seq) {
    const auto& s = v.as_seq();
    double c[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < 2; ++i) {
      // Checked per element, so the message gives the number found: 0 for an empty sequence and 1
      // for [5]. In ["a"] the wrong type of the first element is reported before the missing
      // second.
      if (i >= s.size()) fail(invalid_length(i, kPointFormExpected));
      c[i] = read_f64(s[i]);
    }
    if (s.size() > 2)
      fail(invalid_length(s.size(), ctx.form == Form::Buffered ? elements_in_sequence(2) : "fewer elements in array"));
    return tindrel_geom::Point{c[0], c[1]};
  }
  if (v.kind() == K::Map) {
    std::optional<double> x, y;
    // Other keys are skipped without looking at their values. If x or y is repeated the later one
    // counts, though each occurrence must be a number.
    for (const auto& [key, value] : v.as_map()) {
      if (key == "x") x = read_f64(value);
      if (key == "y") y = read_f64(value);
    }
    if (!x) fail(missing_field("x"));
    if (!y) fail(missing_field("y"));
    return tindrel_geom::Point{*x, *y};
  }
  fail(invalid_type(v, kPointFormExpected));
}

}  // namespace tindrel_doc::json_read
