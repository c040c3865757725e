#pragma once
// The import device: the sink that turns what the page interpreter draws into document nodes. It
// keeps a stack of container frames (clips, transparency groups, soft-mask captures, masked
// content, tiling cells) and closes each into the nodes the content needs.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/pdf/import_text.hpp"
#include "engine/pdf/import_vertical.hpp"
#include "engine/pdf/optional_content.hpp"
#include "engine/pdf/page_scan.hpp"
#include "engine/pdf/pdfi.hpp"

namespace tindrel_pdf::import {

using tindrel_doc::Children;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;

// The most content captures (mask contents, tiling cells) nested inside one another.
inline constexpr int kMaxCaptureDepth = 8;

// A value made where it is kept: NodeRef::make(MadeBy{[&] { ... return node; }}) builds the node
// inside its shared block (the conversion's result initialises it in place) instead of moving a
// finished node in; a Type 3 page makes a node or more for each glyph.
template <class F>
struct MadeBy {
  F make;
  operator std::invoke_result_t<F&>() { return make(); }
};
template <class F>
MadeBy(F) -> MadeBy<F>;

// What a PDF soft mask became: the mask of the art it masks, or a constant opacity that the masked
// nodes take on (no mask made).
struct ImportedMask {
  tindrel_doc::node::OpacityMask mask;
  std::optional<float> opacity;
};
using SharedMask = std::shared_ptr<const ImportedMask>;

struct GroupFrame {
  enum class Kind : std::uint8_t { Root, Clip, Group, MaskCapture, Masked, Tile };
  Kind kind = Kind::Root;
  Children children;
  // The layer in force when each child was appended (beside `children`; the root frame keeps the
  // device's `root_tags` instead).
  std::vector<std::optional<std::size_t>> tags;
  std::optional<Node> clip;  // Clip: the clipping path; none for a clip that covers the page
  tindrel_doc::BlendMode blend = tindrel_doc::BlendMode::Normal;
  float opacity = 1.0f;
  bool isolated = false, knockout = false;
  bool luminosity = true;      // MaskCapture
  bool inverted = false;       // MaskCapture: its transfer function inverts it
  tindrel_color::Color backdrop;
  pdfi::MaskKey mask_key;
  SharedMask mask;             // Masked
  tindrel_geom::Rect area, cell;  // Tile
  tindrel_geom::Rect outer_page;   // Tile: the page rectangle set aside while the cell runs
  double xstep = 0.0, ystep = 0.0;
  tindrel_geom::Affine cell_xf;
  bool too_deep = false;          // Tile: past the capture limit
  std::optional<std::size_t> layer;  // the optional content group in force when the frame opened
  // Masked nodes held back so that neighbours under one mask share one group.
  SharedMask pending_mask;
  Children pending_nodes;
};

// The layer of art that the device couldn't match with the pre-scan: the page's unsorted layer.
inline constexpr std::size_t kUnsortedLayer = SIZE_MAX;

// Each glyph's characters: the file's own (viewed, not copied), or ones found or composed for it.
struct GlyphTexts {
  std::vector<std::string_view> of;
  std::deque<std::string> found;  // what `of` views where the file's own text was replaced
  void set(std::size_t i, std::string s) { of[i] = found.emplace_back(std::move(s)); }
};

// How the interpreter draws a path: stroked with `stroke` (widths and dashes in page space), or
// without one filled by its rule.
struct DrawMode {
  std::optional<pdfi::Stroke> stroke;
  bool even_odd = false;
};

// A paint in engine terms, and the opacity it is drawn at.
struct ConvertedPaint {
  tindrel_color::Paint paint;
  float opacity = 1.0f;
};

class ImportDevice : public pdfi::Sink, public pdfi::LayerSink {
 public:
  optional_content::OcTable* oc = nullptr;
  // The page's pre-scan, taken in order as the interpreter opens the same sections; `tracking`
  // when the document has layers to route to, `hidden_or_unprintable` when unmatched art must go to
  // the page's unsorted layer rather than its main one.
  FontTable fonts;  // every page's, for the whole import
  std::vector<MarkedSection> sections;
  std::size_t sections_seen = 0;
  bool scan_truncated = false;
  bool sections_in_step = true;
  bool tracking = false;
  bool hidden_or_unprintable = false;
  struct OpenSection {
    std::optional<std::size_t> layer;  // the layer this section names, if any
  };
  std::vector<OpenSection> open_sections;
  // The layer in force: the innermost open section's that names one (kUnsortedLayer for unsorted art).
  std::optional<std::size_t> current_layer;
  // The layer of each node of the root frame, in order.
  std::vector<std::optional<std::size_t>> root_tags;
  std::vector<GroupFrame> frames;
  std::uint64_t next_id = 1;
  tindrel_geom::Rect page_clip_rect;
  std::vector<std::string> notes;
  // Image keys of the interpreter to asset keys, and the assets in order of first use.
  std::map<std::uint64_t, std::string> image_cache;
  // The one empty appearance every picture node starts with (copied on its first edit): a page of
  // bitmap glyphs is thousands of picture nodes.
  tl::Arc<tindrel_doc::Appearance> no_appearance = tl::Arc<tindrel_doc::Appearance>::make();
  std::vector<std::pair<std::string, tindrel_doc::EmbeddedImage>> image_assets;
  std::map<pdfi::MaskKey, SharedMask> mask_cache;
  std::uint64_t masks_converted = 0;
  // Spot inks met, in order; `used` once a colour was imported in that ink.
  struct InkRecord {
    std::string ink, swatch;
    tindrel_color::Color color;
    bool used = false;
  };
  std::vector<InkRecord> inks;
  std::vector<std::string> swatch_names;  // names the ink swatches must not take
  bool mixed_inks = false;
  // Colours met in fills and strokes, by model: the document becomes CMYK when CMYK ones outnumber RGB.
  std::uint64_t cmyk_count = 0, rgb_count = 0;
  bool text_as_outlines = true;
  // Tiling patterns made into pattern swatches, and the art of each in a form free of node ids, so
  // that a pattern drawn again with the same art reuses its swatch.
  std::vector<tindrel_doc::PatternDef> pattern_swatches;
  std::vector<Children> pattern_art_keys;
  // Live text: the glyph runs gathered so far, the fonts matched, and what each text node drew.
  std::optional<PendingText> pending_text;
  PendingText spare_text;  // a finished line's lists, kept for their room
  std::uint64_t last_paint_id = 0;  // of the last span placed
  FontMatching font_matching;
  UprightChars upright_chars;
  import_text::TextLineTable text_lines;
  import_text::LayoutMemo layout_memo;
  std::size_t last_fill_glyphs = 0;  // glyphs of the last filled span taken as text
  // The last plain Path node a fill made, and its path: a stroke of the same outline joins it.
  std::optional<std::pair<std::uint64_t, tindrel_geom::CurvePath>> last_fill;
  // The path node of the glyph outlines drawn last, while nothing has been drawn after it: outline
  // glyphs that follow with the same paint, opacity and mode join it.
  std::optional<std::uint64_t> last_text_outline;

  void reset_page(const tindrel_geom::Rect& page);
  // The page's nodes, every frame closed.
  Children finish_frames();
  void add_note(const std::string& text);
  std::uint64_t fresh_id() { return next_id++; }
  // Appends `n` to frame `f`. A node of the root frame records its layer: while a frame closes,
  // the closing frame's (the layer in force when it opened), otherwise the layer in force.
  void append_with_tag(GroupFrame& f, NodeRef n);
  // A closing frame's children, in order, appended as drawn nodes to the frame below: each keeps the
  // layer it was drawn in, or takes the closing frame's when it was drawn in none.
  void append_all_with_tags(GroupFrame& closing);

  void fill_path(const tindrel_geom::CurvePath& path, bool even_odd, const tindrel_color::Color& color,
                 const pdfi::InkColor* inks, float alpha, bool text, bool overprint) override;
  void stroke_path(const tindrel_geom::CurvePath& path, const pdfi::Stroke& stroke, const tindrel_color::Color& color,
                   const pdfi::InkColor* inks, float alpha, bool text, bool overprint) override;
  // A filled or stroked path (already in page space) becomes a Path node; a stroke of the outline
  // just filled joins the fill's node.
  bool join_text_outline(const tindrel_geom::CurvePath& path, const DrawMode& mode, const tindrel_color::Paint& paint,
                         float opacity, bool overprint);
  void draw_path(const tindrel_geom::CurvePath& path, const DrawMode& mode, const tindrel_color::Color& color,
                 const pdfi::InkColor* inks, float alpha, bool text, bool overprint);
  // The interpreter's colour (already converted by it) as an engine paint; an alpha within 0.001 of
  // 1 is opaque.
  ConvertedPaint convert_paint(const tindrel_color::Color& color, const pdfi::InkColor* inks, float alpha);
  // The engine colour of an ink space's colour: process inks make CMYK, one spot ink (or All) its
  // swatch at its tint, nothing above 0 the first ink at tint 0; none when inks mix (noted in
  // `mixed_inks`) or an ink has no usable colour.
  std::optional<tindrel_color::SolidPaint> build_color(const pdfi::InkColor& ic);
  void clip_path(const tindrel_geom::CurvePath& path, bool even_odd) override;
  void clip_mask(const pdfi::Image& coverage, const tindrel_geom::Affine& xf) override;
  void pop_clip() override;
  void fill_image(const pdfi::Image& image, const tindrel_geom::Affine& xf, float alpha) override;
  // A JPEG the interpreter passed through with its own bytes: one asset per picture (by its key)
  // and per bytes (by their hash), an Image node placed by `xf`, appended as drawn.
  void place_jpeg(const pdfi::Image& jpeg, const tindrel_geom::Affine& xf, float alpha);
  void fill_gradient(const tindrel_color::GradientPaint& paint, const tindrel_geom::Rect& area, float alpha,
                     const std::vector<std::optional<pdfi::InkColor>>& stop_inks,
                     const tindrel_geom::CurvePath* outline) override;
  bool fill_function_grid(std::uint32_t rows, std::uint32_t cols, const tindrel_geom::Affine& grid,
                          const std::vector<tindrel_color::Color>& colors,
                          const std::vector<std::optional<pdfi::InkColor>>& inks, float alpha) override;
  bool fill_triangles(const std::vector<pdfi::Sink::MeshVertex>& vertices, float alpha) override;
  bool fill_patches(const std::vector<pdfi::Sink::Patch>& patches, float alpha) override;
  bool begin_mask(bool luminosity, const tindrel_color::Color& backdrop, pdfi::MaskKey key, bool inverted) override;
  void end_mask() override;
  void begin_group(bool isolated, bool knockout, pdfi::Blend blend, float alpha) override;
  void end_group() override;
  // True past the capture limit: the cell is not run, and comes in as a flat grey.
  bool begin_tile(const tindrel_geom::Rect& area, const tindrel_geom::Rect& cell, double xstep, double ystep,
                  const tindrel_geom::Affine& xf) override;
  void end_tile() override;
  void warning(std::string_view text) override;
  bool text_span(const pdfi::TextSpan& span) override;
  // The pending text becomes a Type node.
  void flush_pending_text();
  void begin_marked(std::string_view tag) override;
  void end_marked() override;
  // The pre-scan of the page that is drawn next.
  void take_scan(PageScan&& scan);
  std::vector<std::pair<pdfi::Obj, pdfi::FontKey>> font_dicts;  // the page's, for the interpreter

 private:
  int capture_depth() const;
  void append_drawn(Node node);
  void count_color(const tindrel_color::Color& c);
  // An Image node of the picture (stored once per picture), placed by `xf`.
  Node image_node(const pdfi::Image& image, const tindrel_geom::Affine& xf);
  tindrel_color::SolidPaint convert_color(const tindrel_color::Color& c, const pdfi::InkColor* inks);
  std::size_t find_or_add_ink(const std::string& name, const tindrel_color::Color& c);
  void append_ref(NodeRef node);
  void flush_pending(GroupFrame& f);
  std::optional<std::optional<std::size_t>> closing_layer_;
  void set_layer(std::optional<std::size_t> layer);
  // The span's font with its name and embedding as the file's font dictionary gives them.
  const pdfi::TextFont& with_file_font(const pdfi::TextFont& font);
  // The characters of Type 3 glyphs, which draw themselves, as text with no paint, in `font`.
  bool invisible_span(const pdfi::TextSpan& span, const pdfi::TextFont& font);
  // Adds the span's glyphs (those not marked in `skip`) to the pending text in `style`.
  void place_glyphs(const pdfi::TextSpan& span, const std::vector<RunGeometry>& geometry, const GlyphTexts& texts,
                    const std::vector<bool>& skip, const RunStyle& style, float opacity);
  std::optional<pdfi::TextFont> patched_font_;
  void close_frame();
  SharedMask convert_soft_mask(GroupFrame& capture);
  tindrel_color::PatternPaint pattern_paint(GroupFrame& tile);
  int dropped_depth_ = 0;  // frames refused past the capture limit, closed by their own calls
};

// One swatch per spot ink a colour used, in order: solid in the ink's colour at tint 1, global and
// spot; nothing is merged with the swatches there already.
void add_spot_swatches(std::vector<tindrel_doc::Swatch>& swatches, const std::vector<ImportDevice::InkRecord>& spots);

// Whether two paths draw the same outline: equal element by element, or equal once every sub-path
// left open is closed (a fill closes its sub-paths, so its stroke may leave them open).
bool same_outline(const tindrel_geom::CurvePath& a, const tindrel_geom::CurvePath& b);
// A box that surely holds a path node's painted area, cheap next to its exact bounds; a picture's
// own box; none for other nodes.
std::optional<tindrel_geom::Rect> loose_bounds(const Node& n);

// A clipping path "<Clipping Path>" of `data` by `rule`, with the device's next id.
Node clip_path_node(ImportDevice& dev, tindrel_geom::path::PathData data, tindrel_doc::node::FillRule rule);
// A clip group with the device's next id: the clipping path, then the node it clips.
Node clip_group(ImportDevice& dev, Node clip, NodeRef node);

// The engine stroke entry of a PDF stroke whose widths and dashes are already in page space.
tindrel_doc::StrokeLayer stroke_layer(const tindrel_color::Paint& paint, float opacity, const pdfi::Stroke& stroke);

// The layer of a page's art, "Page N" (N the page index plus one), or with `main` false the page's
// "Page N (unsorted)" layer, which doesn't print; its colour the preset `color` mod 27.
Node make_page_layer(std::uint64_t page_index, std::uint64_t color, ImportDevice& dev, Children children, bool main);
// Whether the subtree holds nothing but text: Type nodes and "<Text Outlines>" paths (which set
// `saw_text`), clipping paths, and groups of those (children tested in order, stopping at the first
// that isn't).
bool is_text_only(bool& saw_text, const Node& n);

// The node with `mask` as its opacity mask; the shared form edits the node in place when nobody
// else holds it and a copy otherwise.
Node with_mask_owned(Node node, tindrel_doc::node::OpacityMask mask);
NodeRef with_mask_shared(NodeRef node, tindrel_doc::node::OpacityMask mask);

// A copy of the node whose every node takes a fresh id, the node first and then its children's
// subtrees in order; from `next_id`, or from the device's counter.
Node copy_with_fresh_ids(Node node, std::uint64_t& next_id);
Node copy_with_fresh_ids(ImportDevice& dev, const Node& node);
NodeRef copy_shared_with_fresh_ids(ImportDevice& dev, const NodeRef& node);

// A captured soft mask's nodes in engine terms: an alpha mask of one covering sheet is a constant
// opacity, others are painted white and clip; a luminosity mask clips where its backdrop is dark,
// and a white sheet on top in Difference mode or an opaque sheet at the bottom only say how.
ImportedMask mask_from_capture(Children nodes, bool luminosity, float backdrop_luminance, bool inverted,
                               const tindrel_geom::Rect& page, std::uint64_t id);
// A single gradient-filled node under a clipping mask whose art is one gradient of the same kind and
// geometry: the node with the mask's brightness as its stops' opacities; none otherwise.
std::optional<Node> attach_mask(const Node& node, const tindrel_doc::node::OpacityMask& mask);
// Start, end and focal points (a gradient without one uses its start) less than 0.5 apart, aspects
// less than 0.01 apart.
bool same_gradient_geometry(const tindrel_color::GradientPaint& a, const tindrel_color::GradientPaint& b);
// Every stop offset of `a`, then of `b`.
std::vector<float> merged_stop_offsets(const tindrel_color::GradientPaint& a, const tindrel_color::GradientPaint& b);
// Drops every offset within 1e-4 of the one kept before it.
void dedup_offsets(std::vector<float>& offsets);
// One stop per offset: the node gradient's there, its opacity times the mask's brightness there.
std::vector<tindrel_color::GradientStop> masked_stops(const std::vector<float>& offsets,
                                                      const tindrel_color::GradientPaint& node,
                                                      const tindrel_color::GradientPaint& mask);

}  // namespace tindrel_pdf::import

namespace tindrel_pdf::import_mask {
using tindrel_pdf::import::mask_from_capture;
}  // namespace tindrel_pdf::import_mask
