/*
 * Runs tables of reader cases: as<T>() wraps the reader of a type as a function from JSON text to
 * result text, and run compares that text with each row's.
 */
#pragma once
// Case-table helpers for the document readers: type, form, input JSON -> value dump | exact error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/doc/records.hpp"

namespace read_cases {

enum class In { Tree, Buffered };

using ReadFn = std::function<std::string(In, const std::string&)>;

template <class T>
ReadFn as() {
  return [](In form, const std::string& text) -> std::string {
    using namespace tindrel_doc::json_read;
    auto tree = parse_tree(text);
    // A parse failure and a read failure give the same ERR form, so a row needs only one expected
    // string.
    if (!tree) return "ERR " + tree.error().message;
    auto got = form == In::Tree ? read_tree<T>(*tree) : read_buffered<T>(*tree);
    if (!got) return "ERR " + got.error().message;
    return tl::json::write(to_json(*got));
  };
}

struct Row {
  const char* type;
  ReadFn read;
  In form;
  std::string input;
  std::string want;  // "ERR-none": any value
};

inline void run(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const std::string got = r.read(r.form, r.input);
    // Searching back from position 0 matches ERR only at the start.
    if (r.want == "ERR-none")
      EXPECT_EQ(got.rfind("ERR", 0), std::string::npos) << r.type << " " << r.input << " -> " << got;
    else
      EXPECT_EQ(got, r.want) << r.type << " " << (r.form == In::Tree ? "tree " : "buffered ") << r.input;
  }
}

}  // namespace read_cases
