#pragma once
// Text layout: the paragraphs of point and area text set into lines (area text flowed through
// the frame's cells), with line breaks by the total-fit composer or greedy filling, CJK rules,
// hyphenation, right-to-left display order, alignment and justification.
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/doc/text.hpp"
#include "engine/geom/measure.hpp"
#include "engine/geom/point.hpp"
#include "engine/text/layout/composer.hpp"
#include "engine/text/layout/shape.hpp"
#include "engine/text/layout/slots.hpp"

namespace tindrel_text::layout {

using tindrel_geom::Affine;
using tindrel_geom::Rect;

// A placed glyph's outline in layout space: the face's shared outline (font units, y down) under
// `matrix`, its points mapped when read, so that a laid-out page holds no copy per glyph.
struct PlacedOutline {
  fontdb::GlyphPathRef source;  // none: no outline
  Affine matrix;
  bool empty() const { return !source || source->empty(); }
  tindrel_geom::CurvePath elements() const;
};

struct PlacedGlyph {
  // Empty for inline graphics, glyphs without an outline, U+00AD and control characters.
  PlacedOutline outline;
  std::size_t run = 0;
  std::size_t text_offset = 0;
  double x = 0, y = 0;  // pen point on the baseline, before the glyph's own offsets
  double advance = 0;
  std::size_t cluster_len = 1;
  double angle = 0;
  std::size_t line = 0;
  Affine matrix;  // font units (y down) to layout space
  std::uint32_t face_id = 0, glyph_id = 0;
  bool rtl = false;
  bool is_inline = false;  // stands for an inline graphic: no outline
  // The hyphen the layout sets where it breaks a word: it stands for "-", a character the text
  // doesn't hold (its offset is where the next line starts).
  bool inserted_hyphen = false;
  fontdb::FaceRef face;
};

struct InlinePlacement {
  Rect bbox;       // the placed graphic's bounds in layout space
  Affine matrix;   // places the graphic
  std::size_t run = 0, text_offset = 0;
  std::size_t glyph = 0;  // index of the PlacedGlyph that stands for it
};

struct LayoutLine {
  double baseline = 0;
  double x_start = 0, x_end = 0;
  double ascent = 0, descent = 0;
  std::size_t text_start = 0, text_end = 0;
  std::size_t glyph_start = 0, glyph_end = 0;
  double avail_start = 0, avail_end = 0;
  std::size_t region = 0;
  bool rtl = false;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;
  std::vector<LayoutLine> lines;
  std::vector<Rect> frames;  // area text: the cells the text flowed through
  std::vector<InlinePlacement> inlines;
  Affine transform;  // vertical text: the quarter turn applied to the glyphs (lines stay unturned)
  Rect bounds;
  double fit_scale = 1.0;
  bool vertical = false;
  bool overflow = false;
  bool on_path = false;
};

struct LayoutOptions {
  // The area options the layout follows (`layout_options` takes them from the text object's `area`).
  tindrel_doc::AreaFit fit;
  std::uint64_t rows = 1, columns = 1;
  double gutter = 18.0, inset = 0.0;
  double first_baseline_min = 0.0;
  shape::FeatureSwitches features;  // vertical, then ligatures and contextual alternates on, the rest off
  std::uint8_t composer_override = 2;  // 0 and 1 force greedy or the composer; 2 follows each paragraph
  std::uint8_t vertical_align = 0;     // 0 top, 1 center, 2 bottom, 3 justify
  std::uint8_t first_baseline = 0;
  // Off, `bounds` is left empty for `set_bounds` to fill: a caller that may not need them skips
  // the glyphs' outline boxes.
  bool bounds = true;
};

// The working record of one layout call, shared by its steps.
struct LayoutContext {
  // The style where no run covers a position, and of vertical point text whose runs hold no text.
  tindrel_doc::CharStyle default_style;
  std::vector<shape::StyleRun> run_ranges;  // per run: its byte range of `text` and the run
  // Per run: its inline graphic when its text is exactly U+FFFC.
  std::vector<std::optional<tindrel_doc::InlineArt>> inline_marks;
  TextLayout layout;  // being built
  fontdb::FontDatabase& db;
  std::string text;       // the runs' texts joined
  LayoutOptions options;  // in force: vertical set in the feature block for vertical text
  bool on_path = false, vertical = false;
  // The outlines looked up in this call, by face and glyph id: a page repeats few glyphs.
  std::unordered_map<std::uint64_t, fontdb::GlyphPathRef> outlines;
};

// The preparation every layout step shares.
LayoutContext make_layout_context(fontdb::FontDatabase& db, const tindrel_doc::TextObject& t,
                                  const LayoutOptions& options);
// The one call of the shaping service: the items of [start, end) of the context's text in logical
// order, each run's inline graphic taken from its mark; `levels` one bidi level per byte of the
// range, or empty (all left to right).
std::vector<shape::ShapedItem> shape_line(LayoutContext& ctx, std::size_t start, std::size_t end,
                                          std::span<const std::uint8_t> levels);
// `shape_line`, then in vertical lines the digit groups set across the column and the upright
// glyphs widened to it. Text on a path keeps its horizontal metrics: its glyphs turn one by one.
std::vector<shape::ShapedItem> shape_span(LayoutContext& ctx, std::size_t start, std::size_t end,
                                          std::span<const std::uint8_t> levels);
// Appends the glyph (and an inline graphic's placement) to the context's layout: `placement` maps
// the glyph's local frame (origin at its pen point, y down) into layout space; (x, y) is its pen point.
void place_glyph(LayoutContext& ctx, const shape::ShapedItem& cluster, const Affine& placement, double x, double y,
                 double angle, double advance, std::size_t line);
// The same in a line, whose placement is the translation `at`.
void place_glyph(LayoutContext& ctx, const shape::ShapedItem& cluster, tindrel_geom::Point at, double x, double y,
                 double angle, double advance, std::size_t line);

// The cells of an area frame's bounding box: rows x columns with the gutter between them.
std::vector<Rect> frame_cells(const Rect& frame, std::uint64_t rows, std::uint64_t columns, double gutter);

// The options `layout_text` lays a text object out with: its area options, the default feature
// switches, each paragraph's own composer.
LayoutOptions layout_options(const tindrel_doc::TextObject& t);
// Every text object's layout: the core below, and for overflowing area text that asks to shrink
// its text, the largest size in tenths of a point at which it fits. Never fails.
TextLayout layout_text(fontdb::FontDatabase& db, const tindrel_doc::TextObject& t);
TextLayout layout_with_fit(fontdb::FontDatabase& db, const tindrel_doc::TextObject& t, const LayoutOptions& options);
// One layout pass: point and area text set into lines, text on a path strung along it.
TextLayout layout_core(fontdb::FontDatabase& db, const tindrel_doc::TextObject& t, const LayoutOptions& options);
// The bounds of a layout of `t` made without them, as the layout would have made them.
void set_bounds(fontdb::FontDatabase& db, const tindrel_doc::TextObject& t, TextLayout& layout);
// Point and area text only.
TextLayout layout_paragraphs(fontdb::FontDatabase& db, const tindrel_doc::TextObject& t, const LayoutOptions& options);
// Text on a path: every paragraph in display order along the path, one line.
TextLayout layout_on_path(fontdb::FontDatabase& db, const tindrel_doc::TextObject& t,
                          const LayoutOptions& options = {});

// The advance of each item set on `path` from `distance` on, which moves along: with a spacing,
// an advance shrinks or grows (by at most 4 times) with the turn of the tangent over it.
std::vector<double> path_advances(std::span<const shape::ShapedItem> items, const tindrel_geom::path::MeasuredPath& path,
                                  double spacing, double& distance);

// The bounding box of a placed glyph's outline in layout space; none for an inline graphic, U+00AD,
// a control character or a glyph without an outline. `text` is the layout's plain text.
std::optional<Rect> glyph_outline_bounds(fontdb::FontDatabase& db, std::string_view text, const PlacedGlyph& g);

// Underline and strikethrough rectangles per run and line: (run index, closed rectangle path).
std::vector<std::pair<std::size_t, tindrel_geom::path::PathData>> decoration_rects(const TextLayout& layout,
                                                                            fontdb::FontDatabase& db,
                                                                            const tindrel_doc::TextObject& t);

// Greedy first fit over shaped items: the item index where each line ends (the last is n).
// Allowed breaks are before items flagged in `allowed`.
std::vector<std::size_t> greedy_breaks(std::span<const shape::ShapedItem> items, const std::vector<bool>& allowed,
                                       double width);

// Byte offsets of each character of [word_start, word_end) of the text.
std::vector<std::size_t> word_char_offsets(std::string_view text, std::size_t word_start, std::size_t word_end);

// For each hyphenation point (a character index of the word) the item that starts there, among
// items (first, end); a point inside a cluster or past the offsets gives nothing.
std::vector<std::size_t> hyphen_points_to_items(std::span<const std::size_t> points,
                                               std::span<const std::size_t> char_offsets, std::size_t first,
                                               std::size_t end, std::span<const shape::ShapedItem> items);
// Hyphenation points of the items [a, b) as item indices: the word without the non-letters at its
// ends, which must then hold only letters and apostrophes.
std::vector<std::size_t> word_hyphen_points(std::span<const shape::ShapedItem> items, std::string_view text,
                                            std::size_t a, std::size_t b);

// The composer's break candidates of a paragraph's items, by position: after each word end where a
// line may break, and, when `hyphenate`, the hyphenation points of each word up to its word end
// (the hyphen's width with each).
std::vector<composer::BreakCandidate> break_candidates(std::span<const shape::ShapedItem> items, std::string_view text,
                                                       bool hyphenate, std::uint8_t kinsoku);

// Wrap shapes with their outlines under the matrix, offset and invert kept.
std::vector<tindrel_doc::WrapShape> transformed_obstacles(const std::vector<tindrel_doc::WrapShape>& obstacles,
                                                          const Affine& m);
// Wrap shapes flattened within 0.1 (polygons of fewer than 3 points dropped, an obstacle without
// any dropped), offsets not above 0 (or NaN) taken as 0.
std::vector<WrapObstacle> obstacle_polygons(const std::vector<tindrel_doc::WrapShape>& obstacles);
// The bounding box of each frame rectangle's corners under the matrix.
std::vector<Rect> frame_bounds(const std::vector<Rect>& frames, const Affine& m);

// Room left over by the lines of one frame, for vertical alignment.
struct FrameSlack {
  bool has_lines = false;  // a line with finite extents
  double top_space = 0, bottom_space = 0;
  std::size_t baselines = 0;  // distinct within 0.000001
};
// One slack per frame rectangle (frame index first_frame + j), each inset by `inset`.
std::vector<FrameSlack> frame_slack(const std::vector<Rect>& frames, double inset, std::size_t first_frame,
                                    const std::vector<LayoutLine>& lines);
// The downward shift of each line under alignment 1 center, 2 bottom or 3 justify (others: 0);
// `baselines` collects each frame's distinct baselines in line order as it goes.
std::vector<double> vertical_align_offsets(const std::vector<LayoutLine>& lines, const std::vector<FrameSlack>& slack,
                                           std::uint8_t align, std::vector<std::vector<double>>& baselines);
// Moves unrotated glyphs (and the inline graphics on them) so that their origins land on whole
// device pixels; nothing for a transform that rotates, skews or collapses. True when any moved.
bool snap_to_device_pixels(TextLayout& layout, const Affine& device);
// The items after a tab up to the next tab or the end.
std::vector<const shape::ShapedItem*> tab_segment(std::span<const shape::ShapedItem> after_tab);

}  // namespace tindrel_text::layout
