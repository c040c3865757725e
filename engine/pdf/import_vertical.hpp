#pragma once
// Vertical text of an imported PDF: a vertical font draws every glyph upright in its column, while
// the engine's vertical layout turns some characters with the line (Latin letters, digits). Only
// columns whose characters the layout also stands upright can come in as vertical text.
#include <map>
#include <string_view>
#include <utility>

#include "engine/pdf/import_text.hpp"

namespace tindrel_pdf::import {

// Whether the engine's vertical layout sets the character upright in the run's font and size;
// white space always passes (it draws nothing).
bool sets_upright(const RunStyle& style, char32_t c);

// `sets_upright` kept per font and character for a whole import.
struct UprightChars {
  std::map<std::pair<FontKey, char32_t>, bool> known;
  // Every character of the text passes.
  bool all_upright(const RunStyle& style, std::string_view text);
};

}  // namespace tindrel_pdf::import
