#pragma once
// One font database of the machine's fonts for the layout tests, made on first use.
#include <string>
#include <utility>
#include <vector>

#include "engine/doc/text.hpp"
#include "engine/text/fontdb/database.hpp"

namespace text_test {

inline tindrel_text::fontdb::FontDatabase& db() {
  static auto d = tindrel_text::fontdb::FontDatabase::make();
  return *d;
}

// The text object's runs replaced by runs of the given texts and sizes, default style otherwise.
inline void set_runs(tindrel_doc::TextObject& t, const std::vector<std::pair<std::string, double>>& runs) {
  t.runs.clear();
  for (const auto& [text, size] : runs) {
    tindrel_doc::TextRun r;
    r.text = text;
    r.style.size = size;
    t.runs.push_back(r);
  }
}

}  // namespace text_test
