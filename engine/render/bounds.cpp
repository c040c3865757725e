// Render bounds (what a node paints, effects and brushes included) and the per-node path caches.
#include <bit>
#include <cmath>
#include <limits>

#include "engine/doc/bounds.hpp"
#include "engine/doc/reach.hpp"
#include "engine/effects/raster/raster.hpp"
#include "engine/render/render.hpp"
#include "engine/render/seams.hpp"

namespace tindrel_render {
namespace {

using namespace tindrel_doc;

bool has_brush_stroke(const Node& n) {
  for (const auto& item : n.appearance->items)
    if (const auto* s = std::get_if<StrokeLayer>(&item);
        s && s->visible && !std::holds_alternative<tindrel_color::NoPaint>(s->paint) && s->brush)
      return true;
  return false;
}

// A layer or group whose own appearance draws something (fills, strokes or effects).
bool group_has_appearance(const Node& n) {
  return !n.appearance->items.empty() || !n.appearance->effects.empty();
}

}  // namespace

std::optional<Rect> effect_bounds(const Node& n) {
  using node::union_into;
  if (const auto* l = std::get_if<node::kind::Layer>(&n.kind); l && !l->clip && !group_has_appearance(n)) {
    std::optional<Rect> u;
    for (const auto& c : l->children) union_into(u, effect_bounds(*c));
    return u;
  }
  if (const auto* g = std::get_if<node::kind::Group>(&n.kind); g && !g->clip && !group_has_appearance(n)) {
    std::optional<Rect> u;
    for (const auto& c : g->children) union_into(u, effect_bounds(*c));
    return u;
  }
  // Vector effects and crop marks join here once the effects apply them; raster effects reach out.
  auto b = n.visual_bounds();
  if (b && !n.appearance->effects.empty()) {
    const double reach = tindrel_effects::raster_effects_outset(n.appearance->effects, {b->x0, b->y0, b->x1, b->y1});
    if (std::isfinite(reach) && reach > 0) *b = node::grown(*b, reach);
  }
  return b;
}

std::optional<Rect> render_bounds(RenderState& rs, const NodeRef& node) {
  const CacheKey key{reinterpret_cast<std::uintptr_t>(node.get()), 0};
  auto& t = rs.bounds_cache.entries;
  if (auto it = t.find(key); it != t.end() && it->second.value.node.ptr_eq(node)) {
    it->second.frame = rs.frame;
    return it->second.value.bounds;
  }
  std::optional<Rect> b;
  const Node& n = *node;
  const auto* layer = std::get_if<node::kind::Layer>(&n.kind);
  const auto* group = std::get_if<node::kind::Group>(&n.kind);
  const bool plain = ((layer && !layer->clip) || (group && !group->clip)) && !group_has_appearance(n);
  if (plain) {
    const auto& children = layer ? layer->children : group->children;
    const bool trace = n.extras && (*n.extras)->trace;
    for (std::size_t i = 0; i < children.size(); ++i)
      if (children[i]->visible || (trace && i == 0)) node::union_into(b, render_bounds(rs, children[i]));
  } else {
    b = effect_bounds(n);
    if (b && has_brush_stroke(n)) {
      double w = 0.0;
      for (const auto& item : n.appearance->items)
        if (const auto* s = std::get_if<StrokeLayer>(&item)) w = tindrel_geom::nan_max(w, s->width);
      const double grow = n.appearance->items.empty() ? 24.0 : 16.0 * std::max(w, 1.0) + 8.0;
      *b = node::grown(*b, grow);
    }
  }
  auto& e = t[key];
  PathRef keep = e.value.node.ptr_eq(node) ? e.value.path : nullptr;
  e = {BoundsEntry{node, b, keep}, rs.frame};
  return b;
}

PathRef node_path_cached(RenderState& rs, const NodeRef& node) {
  const CacheKey key{reinterpret_cast<std::uintptr_t>(node.get()), 0};
  auto& t = rs.bounds_cache.entries;
  if (auto it = t.find(key); it != t.end() && it->second.value.node.ptr_eq(node) && it->second.value.path) {
    it->second.frame = rs.frame;
    return it->second.value.path;
  }
  const auto* p = std::get_if<node::kind::Path>(&node->kind);
  if (!p) return nullptr;
  auto path = std::make_shared<const CurvePath>(tindrel_geom::path::path_data_to_curve_path(p->data));
  const auto b = render_bounds(rs, node);
  t[key] = {BoundsEntry{node, b, path}, rs.frame};
  return path;
}

PathRef outlined_stroke_cached(RenderState& rs, double scale, const CurvePath& path, const StrokeLayer& stroke,
                               double width) {
  if (!rs.current_path_node) return nullptr;
  const double lg = std::floor(std::log2(scale * 0.25));
  const std::int32_t level = std::isnan(lg) ? 0
                             : lg > double(std::numeric_limits<std::int32_t>::max())
                                 ? std::numeric_limits<std::int32_t>::max()
                             : lg < double(std::numeric_limits<std::int32_t>::min()) ? std::numeric_limits<std::int32_t>::min()
                                                                                   : static_cast<std::int32_t>(lg);
  const CacheKey key{reinterpret_cast<std::uintptr_t>(&stroke),
                     std::bit_cast<std::uint64_t>(width) ^ (std::uint64_t(std::uint32_t(level)) << 1)};
  auto& t = rs.stroke_outline_cache.entries;
  if (auto it = t.find(key); it != t.end() && it->second.value.node.ptr_eq(*rs.current_path_node)) {
    it->second.frame = rs.frame;
    return it->second.value.path;
  }
  auto outline = std::make_shared<const CurvePath>(seams::outline_stroke(path, stroke, width, std::ldexp(1.0, level)));
  t[key] = {NodeEntry{*rs.current_path_node, outline}, rs.frame};
  return outline;
}

}  // namespace tindrel_render
