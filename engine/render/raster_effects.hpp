#pragma once
// Raster effects around one drawn item: shadows and outer glows behind it, the item itself (drawn
// offscreen when feathers, blurs or keyword effects work on its pixels), inner glows on top; the
// shadow and filtered images are kept in the renderer's caches while the view only pans.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/effects/raster/raster.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render {

using RasterEffect = tindrel_effects::RasterEffectParams;

// The shadow and filtered caches share this many bytes of pixels.
inline constexpr std::uint64_t kEffectImageBudget = 536870912;
inline constexpr double kMaxFilteredPixels = 8400000;

struct RasterItem {
  bool cacheable = false;
  std::uint64_t slot = 0;
  NodeRef key_node;
  std::optional<NodeRef> enclosing;
  std::optional<ClipGeometry> outline;
  Rect bounds;
  Content draw;
};

// The bounds grown on every side by each effect's outset in list order, each outset measured on
// the bounds grown so far (a spin blur after a spatter turns the spattered box).
Rect grown_by_raster_outsets(const std::vector<RasterEffect>& effects, Rect bounds);

// How far past the render context, in device pixels, a filtered item too large to render whole
// is still rendered: 2 plus each effect's reach; none (render it whole, at a reduced scale) when
// a keyword effect's reach has no bound (a radial blur turns content from anywhere into view).
std::optional<double> filtered_clip_margin(const std::vector<RasterEffect>& effects, double pixel_size);

void draw_with_raster_effects(RenderState& rs, RenderContext& ctx, const DrawState& ds, const RasterItem& item,
                              const std::vector<RasterEffect>& effects);
// One inner glow clipped to the outline: from the edge inwards, or from the centre outwards.
void draw_inner_glow(RenderState& rs, RenderContext& ctx, const DrawState& ds, const ClipGeometry& outline,
                     const tindrel_effects::InnerGlow& glow);
// The effect colour under the draw state's plate mode, straight RGB.
std::array<float, 3> effect_color(const tindrel_color::Color& c, tindrel_color::PlateMode plate);
// Every appearance layer of a path-like node, each on its path after the layer's own vector
// effects and with its own raster effects. `slots` (one per layer, or null) keeps those paths.
void draw_appearance_layers(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node,
                            bool cacheable, const CurvePath& path, tindrel_doc::node::FillRule rule,
                            const Rect& bounds, std::vector<PathRef>* slots);
// A path-like node with visible effects: its node-level raster effects around all its layers.
void draw_effected_layers(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                          const CurvePath& path, tindrel_doc::node::FillRule rule, const Rect& bounds,
                          std::vector<PathRef>* slots);

}  // namespace tindrel_render
