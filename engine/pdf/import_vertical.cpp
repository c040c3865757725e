/*
 * Decides whether characters stand upright in a vertical column by laying each one out alone and
 * reading its glyph matrices, and remembers the answer per font key and character.
 */
#include "engine/pdf/import_vertical.hpp"

#include <cmath>
#include <string>

#include "engine/text/fontdb.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_pdf::import {

bool sets_upright(const RunStyle& style, char32_t c) {
  if (is_white_space(c)) return true;
  std::string s;
  tindrel_text::utf8::append(s, c);
  RunStyle st = style;
  // Fixed size and scale keep the answer independent of both, as the key in `known` holds neither.
  st.size = 12, st.h_scale = 100;
  tindrel_doc::TextObject t = tindrel_doc::text::new_point_text(0, 0, s, import_text::run_char_style(st));
  t.vertical = true;
  const auto layout = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), t);
  // An upright glyph keeps the unturned axes of the text; one turned with the line is a quarter turn off.
  for (const auto& g : layout.glyphs)
    if (!(g.matrix.a > 0 && g.matrix.d > 0 && std::fabs(g.matrix.b) <= 1e-6 * g.matrix.a &&
          std::fabs(g.matrix.c) <= 1e-6 * g.matrix.d))
      return false;
  return true;
}

// Stops at the first character that fails, so later ones are not laid out; empty text passes.
bool UprightChars::all_upright(const RunStyle& style, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, n] = tindrel_text::utf8::at(text, i);
    i += n;
    auto it = known.find({style.font_key, c});
    if (it == known.end()) it = known.emplace(std::pair{style.font_key, c}, sets_upright(style, c)).first;
    if (!it->second) return false;
  }
  return true;
}

}  // namespace tindrel_pdf::import
