#pragma once
// The document renderer: engine documents, areas of them, single nodes and opacity masks drawn into
// premultiplied RGBA pixels through the display-list rasteriser.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/color/gradient.hpp"
#include "engine/color/render_color.hpp"
#include "engine/render/state.hpp"

namespace tindrel_render {

using tindrel_doc::AppearanceItem;
using tindrel_doc::BlendMode;
using tindrel_doc::FillLayer;
using tindrel_doc::StrokeLayer;
using tindrel_doc::node::FillRule;

struct RenderError {
  raster::RasterError error;
  std::string message() const { return error.message(); }
};

// The layer-colour presets; the renderer reads only the first, as the default frame colour.
struct LayerColorPreset {
  const char* name;
  std::uint8_t red, green, blue;
};
inline constexpr std::array<LayerColorPreset, 27> kLayerColorPresets{{
    {"Light Blue", 79, 128, 255}, {"Red", 255, 79, 79},          {"Green", 79, 255, 79},
    {"Blue", 79, 79, 255},        {"Yellow", 255, 255, 79},      {"Magenta", 255, 79, 255},
    {"Cyan", 79, 255, 255},       {"Gray", 128, 128, 128},       {"Black", 0, 0, 0},
    {"Orange", 255, 102, 0},      {"Dark Green", 0, 128, 0},     {"Teal", 0, 128, 128},
    {"Tan", 204, 153, 102},       {"Brown", 153, 51, 0},         {"Violet", 153, 51, 255},
    {"Gold", 255, 153, 0},        {"Dark Blue", 0, 0, 128},      {"Pink", 255, 153, 204},
    {"Lavender", 153, 153, 255},  {"Brick Red", 153, 0, 0},      {"Olive Green", 102, 102, 0},
    {"Peach", 255, 153, 153},     {"Burgundy", 153, 0, 51},      {"Grass Green", 153, 204, 0},
    {"Ochre", 153, 102, 0},       {"Purple", 102, 0, 153},       {"Light Gray", 187, 187, 187},
}};
inline constexpr std::array<std::uint8_t, 3> kDefaultFrameColor{kLayerColorPresets[0].red, kLayerColorPresets[0].green,
                                                                kLayerColorPresets[0].blue};

struct RenderOptions {
  std::optional<std::uint64_t> isolated;
  std::vector<std::uint64_t> hidden;
  bool outline_view = false;
  bool editor_view = false;
  bool output_view = false;
  bool text_highlights = false;
  bool trace_views = false;
  std::uint8_t quality = 1;  // 0 aliased, 1 anti-aliased, 2 with text laid out in device space
  std::array<std::uint8_t, 3> frame_color = kDefaultFrameColor;
  std::optional<tindrel_color::cms::ProofSettings> proof;
  std::optional<std::vector<std::string>> inks;  // with proof settings: the ink view
  bool overprint_all = false;
  bool paint_background = false;
  std::uint32_t background = 0xFFFFFFFFu;  // packed RGBA, red in bits 0-7
  bool show_artboards = false;
  bool clip_to_artboards = false;
  bool anti_aliasing = true;
  bool placed_raster = false;
  std::uint8_t image_quality = 1;
  std::uint8_t render_flags = 0;
  bool reduced_resolution = false;

  tindrel_color::cms::RenderColorOptions color_options() const;
  bool ink_view() const { return proof && inks; }
};

struct DrawState {
  Rect area;
  Affine transform;
  double pixel_size = 1.0;
  const Document* document = nullptr;
  const RenderOptions* options = nullptr;
  tindrel_color::PlateMode plate = 0;
  bool multi_threaded = false;
};

struct LayerRequest {
  std::optional<Rect> bounds;
  std::optional<CurvePath> clip;
  raster::FillRule rule = raster::FillRule::NonZero;
  raster::MaskRef mask;
  float opacity = 1.0f;
  bool isolate = false;
  bool blends = false;
  BlendMode blend = BlendMode::Normal;
};

using Content = std::function<void(RenderState&, RenderContext&, const DrawState&)>;

struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
};

// --- blend modes, paints ------------------------------------------------------------------------
raster::Mix rasteriser_blend_mode(BlendMode m);
bool apply_paint(RenderContext& ctx, const tindrel_color::Paint& paint, const Rect& bounds, const DrawState& ds);
std::vector<raster::ColorStop> gradient_stops(const std::vector<tindrel_color::StopSample>& samples,
                                              tindrel_color::PlateMode plate);
void drop_color_adjustments(std::vector<tindrel_doc::Effect>& effects);
void keep_vector_effects(std::vector<tindrel_doc::Effect>& effects, bool keep);

// --- compositing layers -------------------------------------------------------------------------
void draw_layer(RenderState& rs, RenderContext& ctx, const DrawState& ds, LayerRequest req, const Content& content);
ImageRef render_offscreen(RenderState& rs, std::array<std::uint16_t, 4> area, const DrawState& ds, ImageRef backdrop,
                          const Content& content);
void draw_image_at(RenderContext& ctx, const ImageRef& image, double x, double y);
ImageRef remove_backdrop(const raster::Pixmap& composite, const raster::Pixmap& content, const raster::Pixmap& backdrop);
bool blends_with_backdrop(RenderState& rs, const NodeRef& node);
// The layer a node with its own opacity, blend or isolation draws into; bounded only when it blends with
// its backdrop.
LayerRequest node_layer_request(RenderState& rs, const NodeRef& node, float opacity);

// --- bounds and path caches ---------------------------------------------------------------------
std::optional<Rect> effect_bounds(const Node& node);
std::optional<Rect> render_bounds(RenderState& rs, const NodeRef& node);
PathRef node_path_cached(RenderState& rs, const NodeRef& node);
PathRef outlined_stroke_cached(RenderState& rs, double scale, const CurvePath& path, const StrokeLayer& stroke,
                               double width);

// --- fills and strokes --------------------------------------------------------------------------
void draw_path_appearance(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                          const CurvePath& path, FillRule rule);
void draw_appearance_item(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                          const AppearanceItem& item, const CurvePath& path, FillRule rule, const Rect& paint_bounds);
void draw_stroke_layer(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Affine& extra,
                       const CurvePath& path, FillRule rule, const StrokeLayer& stroke, const Rect& paint_bounds);
bool has_visible_effects(const Node& node);
CurvePath effected_path(const Node& node, const CurvePath& path);
// floor(log2(pixel size × 0.25)), saturated; 0 for NaN. Outlines and cells are made at 2^level.
std::int32_t tolerance_level(double pixel_size);
// The colour cells of a gradient laid along or across the stroke, each with its own linear paint.
StrokeCells stroke_gradient_cells(std::int32_t level, const CurvePath& path, FillRule rule, const StrokeLayer& stroke,
                                  const DrawState& ds);
// False when the stroke names no brush the document has: it is then drawn plain.
bool draw_brush_stroke(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                       const StrokeLayer& stroke, const CurvePath& path);

// An image under a clip path that can be drawn with the clip as its fill path, without a layer.
bool is_plain_image(const Node& image, const tindrel_doc::node::ImageRecord& record, const CurvePath& clip);
// The visible solid fills and solid strokes (a width of 0 draws a hairline), at least 2 when a visible layer has a
// gradient or pattern paint: a node's opacity can be folded into its paints when this is at most 1.
std::size_t simple_layer_count(const std::vector<AppearanceItem>& layers);

// --- node recursion -----------------------------------------------------------------------------
void draw_document_content(RenderState& rs, RenderContext& ctx, const DrawState& ds);
// The children once per tile-copy offset, each copy's view moved by the offset (the content of
// the pattern-editing view).
void draw_at_copy_offsets(const std::vector<Point>& offsets, const tindrel_doc::Children& children, RenderState& rs,
                          RenderContext& ctx, const DrawState& ds);
void draw_children(RenderState& rs, RenderContext& ctx, const DrawState& ds, const tindrel_doc::Children& children,
                   bool knockout);
void draw_shared_node(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node);
bool skip_shared_node(RenderState& rs, const DrawState& ds, const NodeRef& node);
void draw_shared_node_content(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node);
void draw_node(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node, bool force);
void draw_node_isolation(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node);
std::optional<std::pair<std::uint64_t, std::vector<std::uint64_t>>> isolation_path(RenderState& rs,
                                                                                     const Document& doc,
                                                                                     std::optional<std::uint64_t> id);
void draw_node_composited(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node);

// --- effects at render time ---------------------------------------------------------------------
bool needs_render_time_effects(const Node& node);
void draw_with_effects(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node, bool caching);
void draw_effects_expanded(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node,
                           bool caching);

// --- node kinds ---------------------------------------------------------------------------------
void draw_node_kind(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node, bool knockout);
void draw_knockout_children(RenderState& rs, RenderContext& ctx, const DrawState& ds,
                            const tindrel_doc::Children& children);
void draw_trace_view(RenderState& rs, RenderContext& ctx, const DrawState& ds, const tindrel_doc::Children& children,
                     std::uint8_t mode, bool knockout);
void stroke_hairline(RenderContext& ctx, const DrawState& ds, const CurvePath& path, std::uint32_t rgba);
std::shared_ptr<const std::optional<ClipGeometry>> clip_geometry(RenderState& rs, const NodeRef& node);
std::shared_ptr<const ClipPaintCopies> clip_fill_and_stroke(RenderState& rs, const NodeRef& node);

// --- pixels -------------------------------------------------------------------------------------
std::expected<std::vector<std::uint8_t>, RenderError> render_view_pixels(RenderState& rs, const DrawState& ds,
                                                                         std::uint16_t width, std::uint16_t height);
std::expected<RgbaImage, RenderError> render_node_pixels(RenderState& rs, const Document& doc, const NodeRef& node,
                                                         std::uint16_t width, std::uint16_t height, const Affine& m);
std::vector<std::uint8_t> render_opacity_mask(RenderState& rs, const DrawState& ds,
                                              const tindrel_doc::node::OpacityMask& mask, std::uint16_t width,
                                              std::uint16_t height);
// The same mask as its art's recording, drawn tile by tile where the masked layer is composited.
raster::MaskRef opacity_mask_art(RenderState& rs, const DrawState& ds, const tindrel_doc::node::OpacityMask& mask,
                                 std::uint16_t width, std::uint16_t height);
std::vector<std::uint8_t> mask_from_pixels(const std::vector<std::uint8_t>& pixels,
                                           const tindrel_doc::node::OpacityMask& mask);

std::expected<RgbaImage, RenderError> draw_document_area(RenderState& rs, const Document& doc, double x0, double y0,
                                                         double x1, double y1, double scale, bool paper);
std::expected<RgbaImage, RenderError> render_document_pixels(RenderState& rs, const Document& doc, std::uint32_t width,
                                                             std::uint32_t height, const Affine& transform,
                                                             const RenderOptions& options);
void trim_caches(RenderState& rs);
// The options of an area render.
RenderOptions area_options(bool paper);
// The options of an offscreen node render and of a pattern tile: those of an area render without a
// background (output view: no guides, no template layers).
RenderOptions offscreen_options();

// What a render entry gives when the drawing broke off with an exception (an internal fault met on
// some input): the renderer state is made ready for the next render and the fault becomes an error.
void recover_renderer(RenderState& rs);
template <class F>
auto guarded_render(RenderState& rs, F&& render) -> decltype(render()) {
  std::string what;
  try {
    return render();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an unknown fault";
  }
  recover_renderer(rs);
  return std::unexpected(RenderError{raster::RasterError{raster::RasterError::Kind::Failed, 0, 0, std::move(what)}});
}

}  // namespace tindrel_render

namespace tindrel_color::cms {

// The ink view's questions answered by a document.
class DocumentInks : public InkDocument {
 public:
  explicit DocumentInks(const tindrel_doc::Document& doc) : doc_(doc) {}
  Inks paint_inks(const CmsState& state, const Color& color, const std::optional<SwatchRef>& swatch,
                  RenderingIntent intent) const override;
  std::optional<Color> spot_swatch_color(const std::string& name) const override;

 private:
  const tindrel_doc::Document& doc_;
};

// The document itself (shared) or a copy prepared for the ink view or forced overprint.
std::shared_ptr<const tindrel_doc::Document> prepare_document_colors(
    const std::shared_ptr<const tindrel_doc::Document>& doc, const tindrel_render::RenderOptions& options);

}  // namespace tindrel_color::cms
