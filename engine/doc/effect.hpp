#pragma once
// The live-effect record as the document holds it; the catalogue gives it meaning.
#include <expected>
#include <string>

#include "common/json.hpp"

namespace tindrel_doc {

namespace json_read {
class BufferedValue;
struct DocReadError;
}  // namespace json_read

// Objects compare member by member regardless of key order; numbers by value.
bool json_equal(const tl::json::Value& a, const tl::json::Value& b);

struct Effect {
  std::string id;
  tl::json::Value params = tl::json::Value::object();
  bool visible = true;
  // Reads a parsed JSON value (engine/doc/records_read.cpp).
  static std::expected<Effect, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  // Reads an entry of a list inside a buffered union body.
  static std::expected<Effect, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
  friend bool operator==(const Effect& a, const Effect& b) {
    return a.id == b.id && a.visible == b.visible && json_equal(a.params, b.params);
  }
};

}  // namespace tindrel_doc
