#pragma once
// Glyph runs as the import's text gathering takes them, for the PDF text tests.
#include <optional>
#include <string>

#include "engine/color/color.hpp"
#include "engine/pdf/import_text.hpp"

namespace pdf_test {

// Black text of the first test font at `size` points.
inline tindrel_pdf::import::RunStyle style(double size = 10) {
  tindrel_pdf::import::RunStyle s;
  s.font_key = {0, 1};
  s.size = size;
  s.fill = tindrel_doc::Paint(tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), std::nullopt, 1.0f});
  return s;
}

// A run at (x, y) of `size` points along `dir`.
inline tindrel_pdf::import::RunGeometry at(double x, double y, double size = 10,
                                           tindrel_geom::Point dir = {1, 0}) {
  return tindrel_pdf::import::RunGeometry{{x, y}, dir, size, 100, 0};
}

// The text of a gathered run's spans, joined.
inline std::string joined(const tindrel_pdf::import::PendingText& t) {
  std::string s;
  for (const auto& sp : t.spans) s += sp.text;
  return s;
}

}  // namespace pdf_test
