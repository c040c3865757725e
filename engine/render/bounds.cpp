// Render bounds (what a node paints, effects and brushes included) and the per-node path caches.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/doc/bounds.hpp"
#include "engine/doc/reach.hpp"
#include "engine/doc/walk.hpp"
#include "engine/effects/classification.hpp"
#include "engine/effects/crop_marks.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/effects/group.hpp"
#include "engine/effects/node_expansion.hpp"
#include "engine/effects/raster/raster.hpp"
#include "engine/effects/revolve_expansion.hpp"
#include "engine/render/boxes.hpp"
#include "engine/render/render.hpp"
#include "engine/render/seams.hpp"

namespace tindrel_render {
namespace {

using namespace tindrel_doc;

// Works out the rectangle a node can paint, effects included, and caches it together with
// converted paths and stroke outlines. render_bounds is the cached way in: plain containers take
// the union of their children, other nodes go through effect_bounds, which measures the expanded
// result of effects and may recurse into it. node_path_cached stores its path in the same table
// entry as the bounds. A cache hit requires the same node behind the address and stamps the entry
// with the current frame, which keeps it from ageing out.
bool has_brush_stroke(const Node& n) {
  for (const auto& item : n.appearance->items)
    if (const auto* s = std::get_if<StrokeLayer>(&item);
        s && s->visible && !std::holds_alternative<tindrel_color::NoPaint>(s->paint) && s->brush)
      return true;
  return false;
}

// A layer or group whose own appearance draws something (fills, strokes or effects).
bool group_has_appearance(const Node& n) { return tindrel_effects::group_has_appearance(n); }

bool layer_or_group(const Node& n) {
  return std::holds_alternative<node::kind::Layer>(n.kind) || std::holds_alternative<node::kind::Group>(n.kind);
}

bool clipping(const Node& n) {
  if (const auto* l = std::get_if<node::kind::Layer>(&n.kind)) return l->clip;
  if (const auto* g = std::get_if<node::kind::Group>(&n.kind)) return g->clip;
  return false;
}

// Hidden effects count as none, so a node that has only those is measured without expansion.
bool any_enabled(const std::vector<Effect>& effects) {
  return std::any_of(effects.begin(), effects.end(), [](const Effect& e) { return e.visible; });
}

// The explicit reference return type keeps the visit from copying the list. The reference is good
// only as long as the item lives.
const std::vector<Effect>& layer_effects(const AppearanceItem& item) {
  return std::visit([](const auto& l) -> const std::vector<Effect>& { return l.effects; }, item);
}

// Widened by how far the source's raster effects reach beyond the bounds.
std::optional<Rect> with_reach(std::optional<Rect> b, const Node& src) {
  if (!b || src.appearance->effects.empty()) return b;
  const double reach = tindrel_effects::raster_effects_outset(src.appearance->effects, {b->x0, b->y0, b->x1, b->y1});
  // A NaN, infinite or non-positive reach leaves the box as it is, so one bad number cannot spoil
  // the unions made from it.
  if (std::isfinite(reach) && reach > 0) *b = node::grown(*b, reach);
  return b;
}

// Children are measured through effect_bounds, without the cache and without the visibility test
// that render_bounds makes. No children, or none with bounds, gives no rectangle.
std::optional<Rect> union_of_children(const Node& n) {
  std::optional<Rect> u;
  if (const Children* kids = node::children_of(n.kind))
    for (const auto& c : *kids) node::union_into(u, effect_bounds(*c));
  return u;
}

bool listed_kind(const Node& n) {
  return layer_or_group(n) || std::holds_alternative<node::kind::CompoundPath>(n.kind) ||
         std::holds_alternative<node::kind::Blend>(n.kind) || std::holds_alternative<node::kind::Envelope>(n.kind) ||
         std::holds_alternative<node::kind::Repeat>(n.kind);
}

std::optional<Rect> path_effect_bounds(const Node& n) {
  // When the effects yield a replacement node, that node is measured recursively, and the reach
  // still comes from the effects of the original.
  if (auto r = tindrel_effects::apply_effects(n)) return with_reach(effect_bounds(*r), n);
  CurvePath path;
  if (const auto* p = std::get_if<node::kind::Path>(&n.kind)) {
    // A compound path is gathered into one curve path from its direct path children; children of
    // other kinds add nothing.
    path = tindrel_geom::path::path_data_to_curve_path(p->data);
  } else if (const auto* c = std::get_if<node::kind::CompoundPath>(&n.kind)) {
    for (const auto& child : c->children)
      if (const auto* cp = std::get_if<node::kind::Path>(&child->kind))
        for (const auto& sp : cp->data.subpaths) tindrel_geom::path::sub_path_to_curve_path(sp, path);
  }
  if (path.empty()) return std::nullopt;
  // Node-level effects run first, and their result is the input for the effects of each item
  // below.
  const CurvePath ep = effected_path(n, path);
  std::optional<Rect> u;
  if (!ep.empty()) u = boxes::curve_bounds(ep);
  const auto ctx = tindrel_effects::EffectContext::for_node(n);
  for (const auto& item : n.appearance->items) {
    const auto& fx = layer_effects(item);
    if (ep.empty() || !tindrel_effects::any_visible_vector_effect(fx)) continue;
    // Each item starts again from the node-level outline, not from the previous item's result, so
    // the box is the union of separate variants.
    const CurvePath lp = tindrel_effects::apply_vector_effects_to_curves(fx, ep, boxes::curve_bounds(ep), ctx);
    if (!lp.empty()) node::union_into(u, boxes::curve_bounds(lp));
  }
  if (!u) return std::nullopt;
  // Applied once after the union, so the stroke extent also surrounds the outlines that item
  // effects have moved.
  const double extent = appearance::stroke_list_extent(*n.appearance);
  if (std::isfinite(extent) && extent > 0) *u = node::grown(*u, extent);
  return with_reach(u, n);
}

// Painted bounds of the node with its node-level vector effects carried out.
std::optional<Rect> node_effect_bounds(const Node& n) {
  std::optional<Rect> b;
  if (auto r = tindrel_effects::expand_node_effects(n, nullptr)) b = r->visual_bounds();
  // Reached both when there was nothing to expand and when the expanded node has no bounds.
  if (!b) b = n.visual_bounds();
  return with_reach(b, n);
}

}  // namespace

// The order of the tests matters: crop marks replace the node before anything else is looked at,
// then come containers, paths, and the kinds that need expansion. What no branch handles ends at
// the plain visual bounds, unless a colour adjustment or revolve effect is present.
std::optional<Rect> effect_bounds(const Node& n) {
  if (tindrel_effects::has_crop_marks_effect(n)) {
    auto r = tindrel_effects::apply_crop_marks(n);
    return r ? effect_bounds(*r) : std::nullopt;
  }
  if (layer_or_group(n) && group_has_appearance(n)) {
    const auto r = tindrel_effects::expand_group_effects(n);
    const Node& g = r ? *r : n;
    std::optional<Rect> u;
    // Children may lie outside the clip, so a clipping container is not measured by their union.
    if (clipping(g)) u = g.visual_bounds();
    else if (listed_kind(g)) u = union_of_children(g);
    return with_reach(u, n);
  }
  if (layer_or_group(n) && !clipping(n)) return union_of_children(n);
  const auto* p = std::get_if<node::kind::Path>(&n.kind);
  if ((p && !p->guide) || std::holds_alternative<node::kind::CompoundPath>(n.kind)) {
    // An enabled effect on the node or on a single fill or stroke is enough to need the costlier
    // path route.
    const bool any = any_enabled(n.appearance->effects) ||
                     std::any_of(n.appearance->items.begin(), n.appearance->items.end(),
                                 [](const AppearanceItem& i) { return any_enabled(layer_effects(i)); });
    if (any) return path_effect_bounds(n);
  } else if (std::holds_alternative<node::kind::Type>(n.kind) || std::holds_alternative<node::kind::Image>(n.kind) ||
             std::holds_alternative<node::kind::Symbol>(n.kind) || node::is_live(n.kind)) {
    // A perspective matrix changes the painted shape even when no effect is enabled.
    if (any_enabled(n.appearance->effects) || node::perspective_matrix(n)) return node_effect_bounds(n);
  }
  if (!tindrel_effects::has_color_adjustment(n) && !tindrel_effects::has_revolve_effect(n)) return n.visual_bounds();
  return node_effect_bounds(n);
}

std::optional<Rect> render_bounds(RenderState& rs, const NodeRef& node) {
  // The address alone does not identify a node, as it can be reused after a node is freed, so a
  // hit also compares the stored handle.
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
  // Plain means the container adds nothing of its own, so the cached bounds of its children
  // describe it fully.
  const bool plain = ((layer && !layer->clip) || (group && !group->clip)) && !group_has_appearance(n) &&
                     !tindrel_effects::has_crop_marks_effect(n) && !tindrel_effects::has_color_adjustment(n) &&
                     !tindrel_effects::has_revolve_effect(n);
  if (plain) {
    const auto& children = layer ? layer->children : group->children;
    // With a trace, the first child counts even while it is hidden.
    const bool trace = n.extras && (*n.extras)->trace;
    for (std::size_t i = 0; i < children.size(); ++i)
      if (children[i]->visible || (trace && i == 0)) node::union_into(b, render_bounds(rs, children[i]));
  } else {
    b = effect_bounds(n);
    if (b && has_brush_stroke(n)) {
      // The widest stroke of the node decides, whether or not it is the brushed one.
      double w = 0.0;
      for (const auto& item : n.appearance->items)
        if (const auto* s = std::get_if<StrokeLayer>(&item)) w = tindrel_geom::nan_max(w, s->width);
      // A width of 2 grows the box by 16 * 2 + 8 = 40; widths below 1 count as 1 and give 24.
      const double grow = n.appearance->items.empty() ? 24.0 : 16.0 * std::max(w, 1.0) + 8.0;
      *b = node::grown(*b, grow);
    }
  }
  // Looked up only now, because the recursive calls above insert into the same table and a rehash
  // would invalidate an earlier iterator.
  auto& e = t[key];
  PathRef keep = e.value.node.ptr_eq(node) ? e.value.path : nullptr;
  e = {BoundsEntry{node, b, keep}, rs.frame};
  return b;
}

// Entries made by render_bounds may hold no path, so a hit also needs a non-null one. Nodes that
// are not paths give null.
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
  // The assignment below replaces the whole entry, so the bounds must be known first; an empty
  // value stored here would later be read as a node that paints nothing.
  const auto b = render_bounds(rs, node);
  t[key] = {BoundsEntry{node, b, path}, rs.frame};
  return path;
}

// The path is neither in the key nor compared, so callers must pass the same path for the same
// node, stroke, width and level. Null means there is no current node to check an entry against,
// and nothing is cached.
PathRef outlined_stroke_cached(RenderState& rs, double scale, const CurvePath& path, const StrokeLayer& stroke,
                               double width) {
  if (!rs.current_path_node) return nullptr;
  const std::int32_t level = tolerance_level(scale);
  // Width bits and level are folded into one number, so different pairs can collide; the hit test
  // therefore compares both in full.
  const CacheKey key{reinterpret_cast<std::uintptr_t>(&stroke),
                     std::bit_cast<std::uint64_t>(width) ^ (std::uint64_t(std::uint32_t(level)) << 1)};
  auto& t = rs.stroke_outline_cache.entries;
  if (auto it = t.find(key); it != t.end() && it->second.value.node.ptr_eq(*rs.current_path_node) &&
                               std::bit_cast<std::uint64_t>(it->second.value.width) == std::bit_cast<std::uint64_t>(width) &&
                               it->second.value.level == level) {
    it->second.frame = rs.frame;
    return it->second.value.path;
  }
  // The tolerance is two to the power of the level, for example 0.125 for level -3. Using the
  // level instead of the exact scale lets all scales of that level share one outline.
  auto outline = std::make_shared<const CurvePath>(seams::outline_stroke(path, stroke, width, std::ldexp(1.0, level)));
  t[key] = {NodeEntry{*rs.current_path_node, outline, width, level}, rs.frame};
  return outline;
}

}  // namespace tindrel_render
