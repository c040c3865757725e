#pragma once
// One font database of the machine's fonts for the layout tests, made on first use.
#include "engine/text/fontdb/database.hpp"

namespace text_test {

inline tindrel_text::fontdb::FontDatabase& db() {
  static auto d = tindrel_text::fontdb::FontDatabase::make();
  return *d;
}

}  // namespace text_test
