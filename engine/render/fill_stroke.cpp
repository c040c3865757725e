// The appearance of a path-like node: its fill and stroke layers in order, strokes as filled
// outlines, each layer in a compositing layer of its own when its opacity or blend mode needs one.
#include <cmath>
#include <limits>

#include "engine/effects/classification.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/effects/stroke_gradient.hpp"
#include "engine/render/boxes.hpp"
#include "engine/render/raster_effects.hpp"
#include "engine/render/render.hpp"
#include "engine/render/seams.hpp"

namespace tindrel_render {
namespace {

using namespace tindrel_doc;

bool is_none(const tindrel_color::Paint& p) { return std::holds_alternative<tindrel_color::NoPaint>(p); }

// Only the last element is looked at, so a path of several subpaths counts as closed or open by
// its final one.
bool closed(const CurvePath& p) { return !p.empty() && p.back().kind == tindrel_geom::ElemKind::ClosePath; }

using boxes::curve_bounds;

// Leaves the transform at identity, so the caller must set its own again before drawing, and must
// match the push with one pop_layer.
void push_blend_layer(RenderContext& ctx, BlendMode blend, float opacity) {
  ctx.set_transform(Affine{});
  ctx.push_layer(raster::LayerSpec{std::nullopt, {raster::Compose::SrcOver, rasteriser_blend_mode(blend)}, opacity, nullptr, std::nullopt});
}

// The paint with the leaf opacity folded into a solid colour.
void fold_leaf_opacity(RenderState& rs, RenderContext& ctx, const DrawState& ds, const tindrel_color::Paint& paint) {
  // Replaces the paint already set, so it has to run after apply_paint. Gradients, patterns and
  // other paints that are not solid are left as they are.
  if (rs.leaf_opacity < 1.0f)
    if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&paint))
      ctx.set_paint(raster::SolidPaint{tindrel_color::paint_rgba_for_render(ds.plate, s->color, rs.leaf_opacity)});
}

void draw_fill(RenderState& rs, RenderContext& ctx, const DrawState& ds, const FillLayer& f, const CurvePath& path,
               FillRule rule, const Rect& bounds, bool fold) {
  const bool layer = f.opacity < 1.0f || f.blend != BlendMode::Normal;
  if (layer) push_blend_layer(ctx, f.blend, f.opacity);
  ctx.set_transform(ds.transform);
  if (apply_paint(ctx, f.paint, bounds, ds)) {
    if (fold) fold_leaf_opacity(rs, ctx, ds, f.paint);
    ctx.set_fill_rule(rule);
    // When the path is the very object held in rs.current_path, the shared reference is handed on
    // instead of the bare path.
    if (rs.current_path.get() == &path) ctx.fill_path(rs.current_path);
    else ctx.fill_path(path);
  }
  if (layer) ctx.pop_layer();
}

bool bounds_ok(const CurvePath& path, const Affine& t, const Appearance& a) {
  // The box of every point, control points too, mapped corner by corner: a rotation can carry a
  // corner beyond the limit while every point stays within it.
  const double inf = std::numeric_limits<double>::infinity();
  Rect r{inf, inf, -inf, -inf};
  bool any = false;
  for (const auto& e : path) {
    for (const Point& q : e.points()) {
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
      tindrel_geom::rect_add(r, q);
      any = true;
    }
  }
  // An empty path skips this test, since its box still holds the infinite start values and would
  // be refused.
  if (any) {
    // For example, points (0.9e10, 0) and (0, 0.9e10) under a 45 degree rotation stay 0.9e10 from
    // the origin, but the box corner (0.9e10, 0.9e10) lands about 1.27e10 away on one axis, so the
    // path is refused.
    const Point corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    for (const Point& q : corners) {
      const Point p = t.apply(q);
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::abs(p.x) > 1e10 || std::abs(p.y) > 1e10) return false;
    }
  }
  double w = 0.0;
  // Hidden strokes count here too, as the visible flag is not consulted.
  for (const auto& item : a.items)
    if (const auto* s = std::get_if<StrokeLayer>(&item)) w = tindrel_geom::nan_max(w, s->width);
  // The root of the determinant is the mean scale: scaling by 2 and 8 gives 4, so a stroke 3 wide
  // reaches 12.
  const double reach = std::sqrt(std::abs(t.determinant())) * w;
  return std::isfinite(reach) && reach <= 1e10;
}

}  // namespace

// Guide paths answer false whatever effects they carry, and so does any node that is neither a
// path nor a compound path.
bool has_visible_effects(const Node& node) {
  const auto* p = std::get_if<node::kind::Path>(&node.kind);
  if (!(p && !p->guide) && !std::holds_alternative<node::kind::CompoundPath>(node.kind)) return false;
  return appearance::has_visible_effect(*node.appearance);
}

CurvePath effected_path(const Node& node, const CurvePath& path) {
  const auto& effects = node.appearance->effects;
  if (path.empty() || !tindrel_effects::any_visible_vector_effect(effects)) return path;
  return tindrel_effects::apply_vector_effects_to_curves(effects, path, curve_bounds(path),
                                                         tindrel_effects::EffectContext::for_node(node));
}

// Rounds a quarter pixel down to a power of two and returns the exponent. Pixel size 1 gives
// log2(0.25) = -2, and 0.75 gives -2.42, rounded to -3. Size 0 gives minus infinity and ends at
// the lowest integer; a negative size gives NaN and so 0.
std::int32_t tolerance_level(double pixel_size) {
  const double lg = std::floor(std::log2(pixel_size * 0.25));
  if (std::isnan(lg)) return 0;
  if (lg >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (lg <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(lg);
}

StrokeCells stroke_gradient_cells(std::int32_t level, const CurvePath& path, FillRule rule, const StrokeLayer& s,
                                  const DrawState& ds) {
  auto cells = std::make_shared<std::vector<StrokeCell>>();
  const auto* g = std::get_if<tindrel_color::GradientPaint>(&s.paint);
  // A paint that is not a gradient gives an empty list, not a null pointer, so callers can
  // dereference the result untested.
  if (!g) return cells;
  const double t = std::ldexp(1.0, level);
  const double px = ds.pixel_size;
  namespace sg = tindrel_effects::stroke::gradient;
  for (auto& tile : sg::stroke_gradient_tiles(path, rule, s, t, t + px, px)) {
    StrokeCell c;
    c.paint = sg::tile_paint(g->gradient, tile);
    // The box has to be taken before the polygon is moved out of the tile on the next line.
    c.box = curve_bounds(tile.polygon);
    c.path = std::move(tile.polygon);
    cells->push_back(std::move(c));
  }
  return cells;
}

namespace {

// Freeform gradients and the Within mode are excluded; draw_stroke_layer paints those over the
// bounds like any other paint.
bool laid_on_stroke(const StrokeLayer& s) {
  const auto* g = std::get_if<tindrel_color::GradientPaint>(&s.paint);
  return g && g->gradient.kind != tindrel_color::GradientKind::Freeform && s.gradient_mode != StrokeGradientMode::Within;
}

StrokeCells cells_for(RenderState& rs, const DrawState& ds, const CurvePath& path, FillRule rule, const StrokeLayer& s) {
  const std::int32_t level = tolerance_level(ds.pixel_size);
  // Without a shared node there is nothing to check a cache entry against, so the cells are made
  // afresh.
  if (!rs.current_path_node) return stroke_gradient_cells(level, path, rule, s, ds);
  // The key is the layer's address and the tolerance level, not the exact pixel size: sizes 1.0
  // and 1.5 both give level -2 and share cells. An address alone does not prove identity, so a hit
  // also needs the entry's node to be the current one.
  const CacheKey key{reinterpret_cast<std::uintptr_t>(&s), static_cast<std::uint64_t>(static_cast<std::uint32_t>(level))};
  auto& t = rs.stroke_cell_cache.entries;
  if (auto it = t.find(key); it != t.end() && it->second.value.node.ptr_eq(*rs.current_path_node)) {
    it->second.frame = rs.frame;
    return it->second.value.cells;
  }
  StrokeCells cells = stroke_gradient_cells(level, path, rule, s, ds);
  // Overwrites an entry under the same key that belonged to another node.
  t[key] = {StrokeCellsEntry{*rs.current_path_node, cells}, rs.frame};
  return cells;
}

bool drawable_box(const Rect& b) {
  return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1) && b.x1 > b.x0 &&
         b.y1 > b.y0;
}

// The cells copied into one shape of the stroke (its outline or an arrowhead), clipped to it.
void fill_cells(RenderContext& ctx, const DrawState& ds, const std::vector<StrokeCell>& cells, const CurvePath& shape) {
  const Rect b = curve_bounds(shape);
  // Empty, flat or non-finite shapes leave before the push, so no layer stays open.
  if (!drawable_box(b)) return;
  ctx.push_clip_layer(shape);
  // Copy makes a later cell replace an earlier one where they overlap. With ordinary compositing
  // two cells at 50% would add up to 75% and show as a seam.
  ctx.set_blend({raster::Compose::Copy, raster::Mix::Normal});
  for (const auto& c : cells) {
    if (c.box.x1 < b.x0 || c.box.x0 > b.x1 || c.box.y1 < b.y0 || c.box.y0 > b.y1) continue;
    if (apply_paint(ctx, c.paint, c.box, ds)) ctx.fill_path(c.path);
  }
  ctx.set_blend({});
  ctx.pop_layer();
}

}  // namespace

void draw_stroke_layer(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Affine& extra,
                       const CurvePath& path_in, FillRule rule, const StrokeLayer& s, const Rect& paint_bounds) {
  // The path below is a reference into this object, so it must live to the end of the function;
  // the line is drawn along arrows.path, not path_in.
  seams::Arrowheads arrows = seams::arrowheads(path_in, s);
  const CurvePath& path = arrows.path;
  float factor = 1.0f;
  const float saved_leaf = rs.leaf_opacity;
  // Line and heads are filled separately, so a leaf opacity folded into each fill would show
  // double where they overlap. It moves to the layer instead: leaf 0.5 and stroke opacity 0.8 give
  // a layer at 0.4, while leaf_opacity is 1 until the end of the function so that it is not
  // applied twice.
  if (!arrows.heads.empty()) {
    factor = rs.leaf_opacity;
    rs.leaf_opacity = 1.0f;
  }
  const float a = s.opacity * factor;
  const bool is_closed = closed(path);
  bool layer = false;
  if (s.blend != BlendMode::Normal || a < 1.0f) {
    push_blend_layer(ctx, s.blend, a);
    // An outside stroke needs its own layer even when opaque, because the DestOut fill further
    // down would otherwise erase the artwork beneath it.
    layer = true;
  } else if (s.align == StrokeAlign::Outside) {
    push_blend_layer(ctx, BlendMode::Normal, a);
    layer = true;
  }
  // Set after the layer push, which resets the transform to identity.
  ctx.set_transform(ds.transform.after(extra));
  bool inside_clip = false;
  if (s.align == StrokeAlign::Inside && is_closed) {
    ctx.set_fill_rule(rule);
    ctx.push_clip_layer(path);
    inside_clip = true;
  }
  double w = s.width;
  // The outline is centred on the path and one half is cut away afterwards, by the clip or by
  // DestOut. A width of 3 is therefore outlined at 6 to leave 3. An open path has no inside, so it
  // keeps its width and is drawn centred.
  if ((s.align == StrokeAlign::Inside || s.align == StrokeAlign::Outside) && is_closed) w *= 2.0;
  // Half a device pixel in the path's own units, the least width for a stroke wider than 0. With
  // pixel size 0.5 and no extra scale m is 0.25: width 0.1 is drawn at 0.25, width 0 at 0.5, and
  // width 3 stays 3. The 1e-9 floor prevents a division by zero when extra collapses the plane.
  const double m = 0.5 * ds.pixel_size / std::max(std::sqrt(std::abs(extra.determinant())), 1e-9);
  // A width of 0 is the thinnest line the device draws: one device pixel.
  double eff = w == 0.0 ? 2.0 * m : std::max(w, m);
  if (std::isnan(eff)) eff = w;
  const double tolerance = 0.25 * ds.pixel_size;
  const double hw = s.width * 0.5;
  const Rect pb{paint_bounds.x0 - hw, paint_bounds.y0 - hw, paint_bounds.x1 + hw, paint_bounds.y1 + hw};
  if (laid_on_stroke(s)) {
    const StrokeCells cells = cells_for(rs, ds, path, rule, s);
    PathRef outline = outlined_stroke_cached(rs, ds.pixel_size, path, s, eff);
    // The cached lookup may return nothing, and the outline is then built here with the same
    // effective width.
    if (!outline) outline = std::make_shared<const CurvePath>(seams::outline_stroke(path, s, eff, tolerance));
    // Set before fill_cells, which pushes its clip without choosing a fill rule; an inside stroke
    // may have left the node's own rule in force.
    ctx.set_fill_rule(raster::FillRule::NonZero);
    fill_cells(ctx, ds, *cells, *outline);
    for (const auto& h : arrows.heads) fill_cells(ctx, ds, *cells, h);
  } else if (apply_paint(ctx, s.paint, pb, ds)) {
    fold_leaf_opacity(rs, ctx, ds, s.paint);
    ctx.set_fill_rule(raster::FillRule::NonZero);
    PathRef outline = outlined_stroke_cached(rs, ds.pixel_size, path, s, eff);
    if (outline) ctx.fill_path(std::move(outline));
    else ctx.fill_path(seams::outline_stroke(path, s, eff, tolerance));
    for (const auto& h : arrows.heads) ctx.fill_path(h);
  }
  // The clip was pushed after the blend layer, so it has to be popped first.
  if (inside_clip) ctx.pop_layer();
  // Erases the half of the doubled stroke that lies inside the path. The paint needs alpha 1 to
  // erase fully, and the fill rule goes back to the node's so that holes are treated as in its
  // fill.
  if (s.align == StrokeAlign::Outside && is_closed && !inside_clip) {
    ctx.set_blend({raster::Compose::DestOut, raster::Mix::Normal});
    ctx.set_paint(raster::SolidPaint{{0, 0, 0, 1}});
    ctx.set_fill_rule(rule);
    ctx.fill_path(path);
    ctx.set_blend({});
  }
  if (layer) ctx.pop_layer();
  // Gives back the leaf opacity set to 1 for arrowheads; without this the next items would be
  // drawn opaque.
  rs.leaf_opacity = saved_leaf;
}

// Does not look at the item's visible flag, so the choice of items is the caller's. Its fills do
// not take in the leaf opacity, unlike those of draw_path_appearance.
void draw_appearance_item(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                          const AppearanceItem& item, const CurvePath& path, FillRule rule, const Rect& paint_bounds) {
  if (const auto* f = std::get_if<FillLayer>(&item)) {
    draw_fill(rs, ctx, ds, *f, path, rule, paint_bounds, false);
    return;
  }
  const auto& s = std::get<StrokeLayer>(item);
  // Written as a negation so that a NaN width is refused along with negative ones.
  if (!(s.width >= 0.0)) return;
  if (s.brush && s.width > 0.0 && draw_brush_stroke(rs, ctx, ds, node, s, path)) return;
  draw_stroke_layer(rs, ctx, ds, Affine{}, path, rule, s, paint_bounds);
}

void draw_path_appearance(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                          const CurvePath& path, FillRule rule) {
  const Appearance& a = *node.appearance;
  if (!bounds_ok(path, ds.transform, a)) return;
  if (has_visible_effects(node)) {
    // Only a node that is the shared enclosing one can be cached, since the entry keeps that
    // reference to verify later hits.
    const bool shared = rs.enclosing_node && rs.enclosing_node->get() == &node;
    PathRef ep;
    std::shared_ptr<std::vector<PathRef>> slots;
    if (shared) {
      const CacheKey key{reinterpret_cast<std::uintptr_t>(&node), 0};
      auto& t = rs.effected_path_cache.entries;
      if (auto it = t.find(key); it != t.end() && it->second.value.node.ptr_eq(*rs.enclosing_node)) {
        it->second.frame = rs.frame;
        ep = it->second.value.path;
        slots = it->second.value.slots;
      } else {
        ep = std::make_shared<const CurvePath>(effected_path(node, path));
        // One empty place for each appearance item. The cache entry shares this vector, so what
        // draw_effected_layers puts there is still present on the next hit; an uncached node
        // passes null.
        slots = std::make_shared<std::vector<PathRef>>(a.items.size());
        t[key] = {EffectedPathEntry{*rs.enclosing_node, ep, slots}, rs.frame};
      }
    } else {
      ep = std::make_shared<const CurvePath>(effected_path(node, path));
    }
    if (ep->empty()) return;
    if (ds.options && ds.options->outline_view) {
      stroke_hairline(ctx, ds, *ep, 0xFF000000u);
      return;
    }
    draw_effected_layers(rs, ctx, ds, node, *ep, rule, curve_bounds(*ep), slots.get());
    return;
  }
  if (ds.options && ds.options->outline_view) {
    stroke_hairline(ctx, ds, path, 0xFF000000u);
    return;
  }
  // Only gradients and patterns are placed by the path's bounds, so a node without either is
  // spared the computation and passes an empty box.
  bool needs_bounds = false;
  for (const auto& item : a.items) {
    const auto& p = tindrel_doc::item_paint(item);
    if (std::holds_alternative<tindrel_color::GradientPaint>(p) || std::holds_alternative<tindrel_color::PatternPaint>(p))
      needs_bounds = true;
  }
  const Rect pb = needs_bounds ? curve_bounds(path) : Rect{};
  for (const auto& item : a.items) {
    if (const auto* f = std::get_if<FillLayer>(&item)) {
      if (!f->visible || is_none(f->paint)) continue;
      draw_fill(rs, ctx, ds, *f, path, rule, pb, true);
    } else {
      const auto& s = std::get<StrokeLayer>(item);
      if (!s.visible || is_none(s.paint) || !(s.width >= 0.0)) continue;
      // When the brush draws nothing, or the width is 0, the plain stroke below takes over.
      if (s.brush && s.width > 0.0 && draw_brush_stroke(rs, ctx, ds, node, s, path)) continue;
      draw_stroke_layer(rs, ctx, ds, Affine{}, path, rule, s, pb);
    }
  }
}

}  // namespace tindrel_render
