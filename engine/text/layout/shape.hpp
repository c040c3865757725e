#pragma once
// Shaping of styled text ranges into a flat list of positioned glyph items (HarfBuzz), with a
// fallback face per character that the run's face lacks.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/doc/text.hpp"
#include "engine/text/fontdb.hpp"

namespace tindrel_text::shape {

using tindrel_doc::CharStyle;

// One style run over the paragraph text, byte offsets [start, end).
struct StyleRun {
  std::size_t start = 0, end = 0;
  CharStyle style;
  std::optional<tindrel_doc::InlineArt> inline_art;
};

struct ShapedItem {
  fontdb::FaceRef face;
  std::uint64_t cluster_start = 0, cluster_length = 1, style_run = 0;
  double advance = 0;             // points along the line
  double x_offset = 0, y_offset = 0;  // points, y down
  double x_scale = 0, y_scale = 0;    // points per font unit
  double baseline_offset = 0;     // points, positive raises
  double ascent = 0, descent = 0, leading = 0, cap_height = 0, x_height = 0;
  double trim = 0;                // advance removed by punctuation squeezing
  char32_t character = 0x20;
  std::uint32_t glyph = 0;
  bool break_after = false;
  std::uint8_t level = 0;
  // 0 an inline object without usable bounds, 1 one placed by `inline_xf`, 2 a glyph.
  std::uint8_t inline_kind = 2;
  tindrel_geom::Rect inline_bounds;
  tindrel_geom::Affine inline_xf;
};

// (ascent, descent, leading) of a style in points.
struct LineMetrics {
  double ascent = 0, descent = 0, leading = 0;
};

// OpenType feature settings for a style: kerning, the default ligatures and the style's own
// "+tag"/"-tag" list.
std::vector<hb_feature_t> feature_list(const CharStyle& style);

// Appends the items of [start, end) in logical order. `levels` holds one bidi level per byte of
// the range. A bad range appends nothing.
void shape_runs(fontdb::FontDatabase& db, std::string_view text, std::size_t start, std::size_t end,
                std::span<const StyleRun> runs, std::span<const std::uint8_t> levels, std::vector<ShapedItem>& out);

LineMetrics style_line_metrics(fontdb::FontDatabase& db, const CharStyle& style);

// The hyphen to set after `item` when a line breaks there.
ShapedItem hyphen_glyph(const ShapedItem& item);

}  // namespace tindrel_text::shape
