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

// The ten switches handed to shaping as one block; the nine after `vertical` are the defaults a
// run's own feature list can override.
struct FeatureSwitches {
  bool vertical = false;
  bool ligatures = true;
  bool contextual_alternates = true;
  bool discretionary_ligatures = false;
  bool small_caps = false;
  bool fractions = false;
  bool oldstyle_figures = false;
  bool tabular_figures = false;
  bool ordinals = false;
  bool swashes = false;
  friend bool operator==(const FeatureSwitches&, const FeatureSwitches&) = default;
};

// (tag, value, start, end) as the shaper takes it; every feature built here covers the whole run.
using Feature = hb_feature_t;

// Per-glyph change from proportional vertical metrics, in points. Kind 2 means none.
struct VerticalAdjust {
  double advance = 0, x_offset = 0, y_offset = 0;
  std::uint8_t kind = 2;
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
  double rotation = 0;            // the style's rotation, passed through
  VerticalAdjust vertical;
  char32_t character = 0x20;
  std::uint32_t glyph = 0;
  bool break_after = false;
  bool proportional = false;      // the advance differs from the one without proportional metrics
  bool vertical_alternate = false;
  // Vertical text: a run of two or three digits set across the column as one em.
  bool in_group = false;
  double pen_shift = 0, offset_in_group = 0, group_width = 0, squeeze = 1;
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

// The OpenType features for a run: the switches overridden by the style's "tag", "+tag" and "-tag"
// entries, then manual kerning, tracking, all caps and proportional metrics.
std::vector<Feature> feature_list(const FeatureSwitches& switches, const CharStyle& style);
// A feature setting the style's feature list can switch: its tag, after any leading signs, is one of
// the overridable features.
bool is_supported_feature(std::string_view setting);
// The same with the default switches.
std::vector<Feature> feature_list(const CharStyle& style);
// `feature_list` followed by "vpal" (when asked) and the vertical kerning pair "vkrn", "vapk".
std::vector<Feature> vertical_feature_list(const FeatureSwitches& switches, const CharStyle& style, bool with_vpal,
                                           bool with_vertical_kerning);

// Glyph positions of one shaping, in font units.
using GlyphRun = fontdb::ShapedGlyphs;
// One change per glyph of `a`: A with "vpal" and kerning, B with neither, C with "vpal" alone. The
// shapings must agree in glyph count and ids (else every entry is kind 2).
std::vector<VerticalAdjust> vertical_adjustments(const GlyphRun& a, const GlyphRun& b, const GlyphRun& c, double scale,
                                                 double hs, double vs);

// Appends the items of [start, end) in logical order. `levels` holds one bidi level per byte of
// the range. A bad range appends nothing.
void shape_runs(fontdb::FontDatabase& db, std::string_view text, std::size_t start, std::size_t end,
                std::span<const StyleRun> runs, const FeatureSwitches& switches, std::span<const std::uint8_t> levels,
                std::vector<ShapedItem>& out);
// The same with the default switches.
void shape_runs(fontdb::FontDatabase& db, std::string_view text, std::size_t start, std::size_t end,
                std::span<const StyleRun> runs, std::span<const std::uint8_t> levels, std::vector<ShapedItem>& out);

LineMetrics style_line_metrics(fontdb::FontDatabase& db, const CharStyle& style);

// Khmer, Lao, Myanmar or Thai: the scripts whose words run together and take their line breaks
// from the segmenter's dictionaries.
bool is_complex_break_script(char32_t c);
// Byte offsets of `text` where the line-break segmenter allows a break (the end included),
// ascending; empty, without building the segmenter, when no character is of those scripts.
std::vector<std::size_t> complex_break_positions(std::string_view text);
// Sets the break-after flag of every glyph item of those scripts to whether its cluster ends at a
// break position of `text`, which starts at byte `offset` of the paragraph. Other items keep theirs.
void mark_complex_breaks(std::string_view text, std::size_t offset, std::span<ShapedItem> items);

// The hyphen to set after `item` when a line breaks there.
ShapedItem hyphen_glyph(const ShapedItem& item);

}  // namespace tindrel_text::shape
