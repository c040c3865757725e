/*
 * Holds JSON values in a variant, builds them from text and writes them back. Parsing runs
 * nlohmann's SAX reader into a handler that keeps a stack of open containers; a finished container
 * is added to the one below it, and the last becomes the root. Objects keep their members in
 * order, and a repeated key keeps its first place but takes the last value. Small marks stored
 * beside the variant record which keys the text repeated, and in what order. Writing walks the
 * tree recursively and appends to one string.
 */
#include "common/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/numbers.hpp"

namespace tl::json {

Value::Value(Array a) : v_(std::move(a)) {}
Value::Value(Object o) : v_(std::move(o)) {}

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }
// Goes through set, so a key given twice keeps its first place and takes the last value: a=1, b=2,
// a=3 gives a=3, b=2.
Value Value::object(std::initializer_list<Member> members) {
  Value v{Object{}};
  for (const auto& m : members) v.set(m.key, m.value);
  return v;
}

// The enumerators of Kind must stand in the same order as the variant's alternatives; the writer
// dereferences the as_ results on the strength of this.
Kind Value::kind() const { return static_cast<Kind>(v_.index()); }

std::optional<bool> Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}
// Integers cross between the signed and unsigned forms only when the value fits, so 2^63 gives
// nothing here. A float is not converted, even when it is whole.
std::optional<std::int64_t> Value::as_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v_); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}
std::optional<std::uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (auto* i = std::get_if<std::int64_t>(&v_); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}
// Integers beyond 2^53 may be rounded.
std::optional<double> Value::as_f64() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  return std::nullopt;
}
const std::string* Value::as_string() const { return std::get_if<std::string>(&v_); }
const Array* Value::as_array() const { return std::get_if<Array>(&v_); }
Array* Value::as_array() { return std::get_if<Array>(&v_); }
const Object* Value::as_object() const { return std::get_if<Object>(&v_); }
Object* Value::as_object() { return std::get_if<Object>(&v_); }

const Value* Value::find(std::string_view key) const {
  if (auto* o = as_object())
    for (const auto& m : *o)
      if (m.key == key) return &m.value;
  return nullptr;
}
Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}
// A value that is not an object is replaced by an empty one first, so its former content is lost.
Value& Value::set(std::string key, Value v) {
  if (!is_object()) v_ = Object{};
  auto& o = std::get<Object>(v_);
  // A key's repeat mark belongs to this object's text, not to the value set.
  for (auto& m : o)
    if (m.key == key) {
      const auto mark = m.value.key_repeat_;
      m.value = std::move(v);
      m.value.key_repeat_ = mark;
      return m.value;
    }
  o.push_back(Member{std::move(key), std::move(v)});
  // The value may have been taken from another object and still carry that object's mark.
  o.back().value.key_repeat_ = 0;
  return o.back().value;
}
void Value::push(Value v) {
  if (!is_array()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(v));
}
std::size_t Value::size() const {
  if (auto* a = as_array()) return a->size();
  if (auto* o = as_object()) return o->size();
  return 0;
}
// repeated_ holds an index plus one, with 0 for none: 3 means member 2. The size test covers an
// object that has shrunk since it was marked.
const Member* Value::repeated_member() const {
  const auto* o = as_object();
  if (!o || repeated_ == 0 || repeated_ > o->size()) return nullptr;
  return &(*o)[repeated_ - 1];
}

bool Value::repeated(std::string_view key) const { return repeat_order(key) != 0; }

std::size_t Value::repeat_order(std::string_view key) const {
  // Growing the fields beside v_ past 8 bytes stops the build here, which keeps every Value in a
  // tree from getting larger unnoticed.
  static_assert(sizeof(Value) == sizeof(v_) + 8, "the repeat marks live in the padding");
  if (repeated_ == 0) return 0;  // members copied in from elsewhere carry no mark of this object
  const Value* m = find(key);
  return m ? m->key_repeat_ : 0;
}

// A first mark stays: later calls for the same member do not change its order, and repeated_ keeps
// pointing at the first member marked. Orders above 65535 are stored as 65535, and index + 1 is
// kept from wrapping to 0.
void Value::mark_repeated_member(std::size_t index, std::size_t order) {
  auto* o = as_object();
  if (!o || index >= o->size() || order == 0) return;
  auto& mark = (*o)[index].value.key_repeat_;
  if (mark == 0) mark = static_cast<std::uint16_t>(std::min<std::size_t>(order, 0xffff));
  if (repeated_ == 0 && index < 0xffffffffu) repeated_ = static_cast<std::uint32_t>(index + 1);
}

// Numbers compare by value across kinds, so 1 equals 1.0. Two integers are compared exactly, but
// an integer against a float goes through double, where 9007199254740993 equals
// 9007199254740992.0. Repeat marks do not count.
bool Value::operator==(const Value& o) const {
  if (is_number() && o.is_number()) {
    if (is_integer() && o.is_integer()) {
      auto a = as_i64(), b = o.as_i64();
      if (a && b) return *a == *b;
      // Reached when at least one side is above INT64_MAX. A negative number gives nothing from
      // as_u64, and so differs from it.
      return as_u64() == o.as_u64();
    }
    return as_f64() == o.as_f64();
  }
  return v_ == o.v_;
}

// ---- parsing ----
namespace {

class Builder : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  Builder(std::string_view text, ParseOptions opt) : text_(text), opt_(opt) {}

  bool null() override { return add(Value(nullptr)); }
  bool boolean(bool v) override { return add(Value(v)); }
  bool number_integer(number_integer_t v) override { return add(Value(static_cast<std::int64_t>(v))); }
  bool number_unsigned(number_unsigned_t v) override { return add(Value(static_cast<std::uint64_t>(v))); }
  bool number_float(number_float_t v, const string_t&) override { return add(Value(static_cast<double>(v))); }
  bool string(string_t& v) override { return add(Value(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override {
    // The depth counts open containers: with max_depth 2, [[1]] is read and a third opening
    // bracket is refused.
    if (stack_.size() >= opt_.max_depth) return fail("nesting too deep");
    stack_.push_back(Frame{Value(Object{}), {}, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    auto& f = stack_.back();
    // Under Refuse the repeat is caught at the key, before its value is read. Otherwise Frame::set
    // resolves it once the value is complete.
    if (opt_.duplicates == Duplicates::Refuse && f.find(k)) return fail("duplicate field `" + k + "`");
    f.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (stack_.size() >= opt_.max_depth) return fail("nesting too deep");
    stack_.push_back(Frame{Value(Array{}), {}, {}, {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The first error recorded is kept. The reader's position counts characters read, so one is
    // taken off to get a zero-based offset.
    if (!error_) {
      // A number beyond the range of a double (out_of_range.406).
      if (ex.id == 406) {
        set_error("number out of range", position ? position - 1 : 0);
        return false;
      }
      std::string msg = ex.what();
      // nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
      if (auto p = msg.find(": "); p != std::string::npos && msg.rfind("[json.exception", 0) == 0) msg = msg.substr(p + 2);
      set_error(std::move(msg), position ? position - 1 : 0);
    }
    return false;
  }

  std::optional<ParseError> error_;
  // Complete only when the reader has succeeded and every container has been closed.
  Value root_;

 private:
  // An object being read keeps an index of its keys once it is large, so that the duplicate rule
  // (last value at the first key's place) costs constant time per member.
  struct Frame {
    // Below this size a linear scan is used and index stays empty; from this size on, index must
    // hold every key.
    static constexpr std::size_t kIndexFrom = 16;
    Value value;
    std::string key;
    std::unordered_map<std::string, std::size_t> index;
    std::unordered_map<std::size_t, std::size_t> repeat;  // member index -> its order among repeats

    // The member's index, or nothing.
    std::optional<std::size_t> find(const std::string& k) const {
      const auto& o = *value.as_object();
      if (o.size() < kIndexFrom) {
        for (std::size_t i = 0; i < o.size(); ++i)
          if (o[i].key == k) return i;
        return std::nullopt;
      }
      auto it = index.find(k);
      if (it == index.end()) return std::nullopt;
      return it->second;
    }
    void set(std::string k, Value v) {
      auto& o = *value.as_object();
      if (auto at = find(k)) {
        // Every repeated key is marked, in the order the text first repeats it.
        const std::size_t order = repeat.try_emplace(*at, repeat.size() + 1).first->second;
        o[*at].value = std::move(v);
        value.mark_repeated_member(*at, order);
        return;
      }
      // Adding the 16th member indexes the 15 already there; the next line adds the new one.
      if (o.size() + 1 == kIndexFrom)
        for (std::size_t i = 0; i < o.size(); ++i) index.emplace(o[i].key, i);
      // Copies the key into the index before the push moves it away.
      if (o.size() + 1 >= kIndexFrom) index.emplace(k, o.size());
      o.push_back(Member{std::move(k), std::move(v)});
    }
  };
  // Every finished value arrives here, scalar or container. In an object it takes the key last
  // read, which waits in that object's own frame while nested containers are read.
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    auto& f = stack_.back();
    if (f.value.is_array())
      f.value.push(std::move(v));
    else
      f.set(std::move(f.key), std::move(v));
    return true;
  }
  bool close() {
    // The value is taken out and the frame popped before add, so that add sees the parent on top,
    // or an empty stack for the root.
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    return add(std::move(v));
  }
  bool fail(std::string msg) {
    set_error(std::move(msg), consumed_guess());
    return false;
  }
  std::size_t consumed_guess() const { return 0; }
  void set_error(std::string msg, std::size_t offset) {
    ParseError e;
    e.message = std::move(msg);
    // Clamped so that the loop stays inside the text. Columns count bytes from 1: with a newline
    // at offset 1, an error at offset 3 is at column 2.
    e.offset = std::min(offset, text_.size());
    for (std::size_t i = 0; i < e.offset; ++i) {
      if (text_[i] == '\n') {
        ++e.line;
        e.column = 0;
      } else {
        ++e.column;
      }
    }
    ++e.column;
    error_ = std::move(e);
  }

  std::string_view text_;
  ParseOptions opt_;
  std::vector<Frame> stack_;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  Builder b(text, options);
  // The last argument makes the reader strict: anything but whitespace after the value is an
  // error.
  bool ok = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  if (!ok || b.error_) {
    if (b.error_) return std::unexpected(*b.error_);
    return std::unexpected(ParseError{"invalid JSON", 0, 1, 1});
  }
  return std::move(b.root_);
}

// ---- writing ----
void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // Reading bytes as unsigned matters: as signed chars, those of 0x80 and up would be negative and
  // fall under the control-character test. They are copied unchanged, so UTF-8 text passes
  // through.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          // Two hex digits suffice below 0x20: 0x1f becomes 1 and f after the zeros.
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

namespace {
void newline(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// A negative indent writes everything on one line without spaces. Otherwise each element gets its
// own line: [1] at indent 2 has 1 after two spaces and the closing bracket back at the parent's
// depth. Empty containers stay on one line. Recursion goes as deep as the value is nested.
void write_value(std::string& out, const Value& v, int indent, int depth) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += *v.as_bool() ? "true" : "false"; break;
    case Kind::Int: out += num::integer(*v.as_i64()); break;
    case Kind::UInt: out += num::integer(*v.as_u64()); break;
    case Kind::Float: {
      // JSON has no infinity or NaN, so these become null. A value marked f32 is narrowed again
      // before formatting, because 0.1f widened to double is 0.10000000149011612.
      double d = *v.as_f64();
      if (!std::isfinite(d))
        out += "null";
      else if (v.is_f32())
        out += num::shortest(static_cast<float>(d));
      else
        out += num::shortest(d);
      break;
    }
    case Kind::String: write_string(out, *v.as_string()); break;
    case Kind::Array: {
      const auto& a = *v.as_array();
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        if (indent >= 0) newline(out, indent, depth + 1);
        write_value(out, a[i], indent, depth + 1);
      }
      if (indent >= 0 && !a.empty()) newline(out, indent, depth);
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      const auto& o = *v.as_object();
      out.push_back('{');
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out.push_back(',');
        if (indent >= 0) newline(out, indent, depth + 1);
        write_string(out, o[i].key);
        out.push_back(':');
        if (indent >= 0) out.push_back(' ');
        write_value(out, o[i].value, indent, depth + 1);
      }
      if (indent >= 0 && !o.empty()) newline(out, indent, depth);
      out.push_back('}');
      break;
    }
  }
}
}  // namespace

// Appends to out without clearing it, so a caller can build a larger text around the value.
void write_to(std::string& out, const Value& v, WriteOptions options) { write_value(out, v, options.indent, 0); }

std::string write(const Value& v, WriteOptions options) {
  std::string out;
  write_to(out, v, options);
  return out;
}

}  // namespace tl::json
