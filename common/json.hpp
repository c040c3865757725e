#pragma once
// The program's JSON value: an ordered DOM (objects keep document order) and an exact writer.
// Parsing goes through nlohmann's SAX reader in json.cpp, so its header stays out of every other file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tl::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t);
  Value(bool b);
  Value(int i);
  Value(long i);
  Value(long long i);
  Value(unsigned i);
  Value(unsigned long i);
  Value(unsigned long long i);
  Value(double d);
  // A 32-bit float is written with the shortest text that reads back to the same float.
  Value(float f);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);

  static Value array(std::initializer_list<Value> items = {});
  static Value object(std::initializer_list<Member> members = {});

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { auto k = kind(); return k == Kind::Int || k == Kind::UInt || k == Kind::Float; }
  bool is_integer() const { auto k = kind(); return k == Kind::Int || k == Kind::UInt; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_f32() const { return f32_; }

  // Typed reads: nothing when the value is of another kind or out of range.
  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<double> as_f64() const;  // any number
  const std::string* as_string() const;
  const Array* as_array() const;
  Array* as_array();
  const Object* as_object() const;
  Object* as_object();

  // Object access: find gives the member's value or nullptr; set replaces in place or appends.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  Value& set(std::string key, Value v);
  // Array append.
  void push(Value v);

  std::size_t size() const;  // members or items; 0 for scalars

  bool operator==(const Value& o) const;

  // An object read from text in which a key was given twice: the member that holds the first key the
  // text repeats (its last value, at its first place), for readers whose records refuse a repeated
  // key. nullptr otherwise.
  const Member* repeated_member() const;
  // Whether the text gave this object's key more than once; every repeated key is kept.
  bool repeated(std::string_view key) const;
  // 0 when the key isn't repeated; else its place among the repeated keys in the order the text
  // repeats them (1 first), so a record can report the repeat the text reaches first.
  std::size_t repeat_order(std::string_view key) const;
  // Marks the member at index as repeated, as the order-th key the text repeats (1 first).
  void mark_repeated_member(std::size_t index, std::size_t order);

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;  // first alternative: null
  bool f32_ = false;
  // As a member's value, read from text: 1 + the place of its key among the object's repeated keys
  // (saturating); 0: not repeated. Lives in what was padding, so a value stays the same size.
  std::uint16_t key_repeat_ = 0;
  std::uint32_t repeated_ = 0;  // 1 + the index of the first repeated member; 0: none
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

// Defined here, where Member is complete: the variant member needs it.
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int i) : v_(static_cast<std::int64_t>(i)) {}
inline Value::Value(long i) : v_(static_cast<std::int64_t>(i)) {}
inline Value::Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
inline Value::Value(unsigned i) : v_(static_cast<std::uint64_t>(i)) {}
inline Value::Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
inline Value::Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(float f) : v_(static_cast<double>(f)), f32_(true) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}

// How a parse treats a key that occurs twice in one object.
enum class Duplicates { KeepLastAtFirst, Refuse };

struct ParseOptions {
  Duplicates duplicates = Duplicates::KeepLastAtFirst;
  std::size_t max_depth = 512;
};

struct ParseError {
  std::string message;     // what went wrong, in English
  std::size_t offset = 0;  // byte offset of the fault
  std::size_t line = 1;    // 1-based
  std::size_t column = 0;  // 1-based byte column
};

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

struct WriteOptions {
  int indent = -1;  // -1: compact; n >= 0: one member or item per line, n spaces deep
};

// Exact writer: members in stored order; numbers as common/numbers writes them (integral doubles as
// "1.0"); non-finite numbers as null; strings with the minimal escapes, UTF-8 passed through.
std::string write(const Value& v, WriteOptions options = {});
void write_to(std::string& out, const Value& v, WriteOptions options = {});
// Appends the quoted, escaped form of a text.
void write_string(std::string& out, std::string_view s);

}  // namespace tl::json
