// Drawing by node kind: containers, clip groups, trace results, paths and guides, compound paths,
// symbols; knockout groups and the clip caches.
#include <algorithm>
#include <cmath>

#include "engine/brush/dispatch.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/convert.hpp"
#include "engine/doc/walk.hpp"
#include "engine/effects/joined_outline.hpp"
#include "engine/render/image.hpp"
#include "engine/render/live.hpp"
#include "engine/render/render.hpp"
#include "engine/render/text.hpp"

namespace tindrel_render {

namespace {

using namespace tindrel_doc;
namespace k = tindrel_doc::node::kind;

// Packed with red in the low byte: 74, 216, 255 at full alpha, or 0xFFFFD84A.
constexpr std::uint32_t kGuideColor = 74u | (216u << 8) | (255u << 16) | (255u << 24);

// The first segment replaces the zero rectangle; a union with it would stretch the box to the
// origin. An empty path gives the zero rectangle.
Rect path_box(const CurvePath& p) {
  Rect r{};
  bool first = true;
  tindrel_geom::walk_segments(p, [&](const tindrel_geom::CurveSegment& s) {
    const Rect b = tindrel_geom::bounding_box(s);
    if (first) r = b;
    else tindrel_geom::rect_union(r, b);
    first = false;
  });
  return r;
}

}  // namespace

// An image clipped by a path draws with the clip as its fill path, without a layer, when nothing
// about the image needs compositing and the clip lies on the picture.
bool is_plain_image(const Node& img, const node::ImageRecord& rec, const CurvePath& clip) {
  // Written as a negated comparison so that a NaN opacity is refused too.
  if (!img.visible || !(img.opacity >= 1.0f) || img.blend != BlendMode::Normal || img.isolate ||
      img.knockout != node::KnockoutMode::neutral || img.knockout_shape)
    return false;
  if (img.extras && (*img.extras)->mask) return false;
  if (!img.appearance->items.empty() || !img.appearance->effects.empty()) return false;
  const Affine& m = rec.xf;
  const double det = m.determinant();
  if (!std::isfinite(det) || !(std::abs(det) > 1e-12)) return false;
  // The inverse placement takes the clip's box into picture space. The picture's area is convex,
  // so four corners inside it prove that the whole clip is inside. One unit of slack is allowed at
  // each edge. Beyond the picture draw_image would repeat the edge pixels, because its paint pads.
  const Affine inv{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                   (m.b * m.e - m.a * m.f) / det};
  const Rect b = path_box(clip);
  const Point corners[4] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
  for (const Point& c : corners) {
    const Point q = inv.apply(c);
    if (!(q.x >= -1 && q.x <= rec.width + 1.0 && q.y >= -1 && q.y <= rec.height + 1.0)) return false;
  }
  return true;
}

namespace {

bool clipped_plain_image(const Node& n, const CurvePath& clip) {
  const auto* im = std::get_if<k::Image>(&n.kind);
  return im && is_plain_image(n, *im->image, clip);
}

// The first child is the clipping node and the rest is the content. In outline view nothing is
// clipped, and the clipping node is drawn like its siblings.
void clip_drawing(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& n, const Children& children,
                  bool knockout) {
  if (ds.options->outline_view) {
    for (const auto& c : children) draw_node(rs, ctx, ds, *c, false);
    return;
  }
  if (children.empty()) return;
  const auto geom = clip_geometry(rs, children.front());
  // A clipping node without usable geometry hides the whole group; it does not leave the content
  // unclipped.
  if (!geom || !*geom) return;
  const auto copies = clip_fill_and_stroke(rs, children.front());
  const Children content(children.begin() + 1, children.end());
  // The shortcut needs the image to be the only thing painted; a fill or stroke on the clipping
  // node requires the layer path.
  if (content.size() == 1 && !copies->fill && !copies->stroke && clipped_plain_image(*content.front(), (*geom)->path)) {
    draw_image(rs, ctx, ds, *content.front(), &(*geom)->path, (*geom)->rule);
    // Counted here because draw_image does not count itself.
    ++rs.drawn;
    return;
  }
  LayerRequest req;
  // If anything inside blends with its backdrop, the layer is told so and is given the clip's box
  // as its bounds.
  const bool blends = node::subtree_any_with(n, [&rs](const NodeRef& c) { return blends_with_backdrop(rs, c); });
  if (blends) req.bounds = path_box((*geom)->path);
  req.clip = (*geom)->path;
  req.rule = (*geom)->rule;
  req.blends = blends;
  // The clip's fill goes beneath the content inside the layer. Its stroke follows after the layer,
  // so the clip does not cut off the outer half of the line.
  draw_layer(rs, ctx, ds, std::move(req), [&](RenderState& r, RenderContext& c, const DrawState& d) {
    if (copies->fill) draw_shared_node(r, c, d, *copies->fill);
    draw_children(r, c, d, content, knockout);
  });
  if (copies->stroke) draw_shared_node(rs, ctx, ds, *copies->stroke);
}

// One knockout child in a layer composed by `compose`, drawn at full opacity when `shape` is that child
// (null keeps its own opacity).
void compose_child_shape(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& child,
                         const Node* shape, raster::Compose compose) {
  ctx.set_transform(Affine{});
  ctx.push_layer(raster::LayerSpec{std::nullopt, {compose, raster::Mix::Normal}, 1.0f, nullptr, std::nullopt});
  ++rs.layer_depth;
  // Set for this one draw and cleared straight after, so later siblings keep their own opacity.
  // The layer depth is likewise raised and lowered in step with the push and pop.
  rs.opaque_node = shape;
  draw_shared_node(rs, ctx, ds, child);
  rs.opaque_node = nullptr;
  --rs.layer_depth;
  ctx.pop_layer();
}

}  // namespace

// The points are transformed to device space first and stroked under the identity transform, so
// the line stays one unit wide at any zoom. The identity transform is left on the context; a
// caller that needs its own has to restore it.
void stroke_hairline(RenderContext& ctx, const DrawState& ds, const CurvePath& path, std::uint32_t rgba) {
  ctx.set_transform(Affine{});
  CurvePath dev = path;
  for (auto& e : dev)
    for (auto& p : e.p) p = ds.transform.apply(p);
  ctx.set_stroke(raster::StrokeStyle{1.0, 4.0, raster::Join::Round, raster::Cap::Round, raster::Cap::Round, {}, 0.0});
  const std::uint32_t c = tindrel_color::rgba8_transform(ds.plate, rgba);
  ctx.set_paint(raster::SolidPaint{{float(c & 255) * 0.003921569f, float((c >> 8) & 255) * 0.003921569f,
                                    float((c >> 16) & 255) * 0.003921569f, float(c >> 24) * 0.003921569f}});
  ctx.set_paint_transform(Affine{});
  ctx.stroke_path(dev);
}

std::shared_ptr<const std::optional<ClipGeometry>> clip_geometry(RenderState& rs, const NodeRef& node) {
  const CacheKey key{reinterpret_cast<std::uintptr_t>(node.get()), 0};
  if (auto hit = rs.clip_geometry_cache.lookup(key, node, rs.frame)) return hit;
  std::optional<ClipGeometry> g;
  // Text clips through its glyph outlines, and several clip paths clip to their union whatever
  // their directions.
  auto joined = tindrel_effects::node_paths_joined(*node);
  // An absent result is cached as well, so a node without an outline is not joined again on each
  // draw.
  if (joined && !joined->path.empty()) g = ClipGeometry{joined->path, joined->rule};
  auto value = std::make_shared<const std::optional<ClipGeometry>>(std::move(g));
  // A rough size in bytes for the cache's accounting: 10 path elements cost 10 x 56 + 16 = 576.
  const std::uint64_t cost = (*value ? (*value)->path.size() : 0) * 56 + 16;
  rs.clip_geometry_cache.insert(key, node, value, cost, rs.frame);
  return value;
}

// Splits the clipping node into a fill copy and a stroke copy, either of which may be empty. Both
// are cached as one value under the node's address, and its cost grows with the copies it holds.
std::shared_ptr<const ClipPaintCopies> clip_fill_and_stroke(RenderState& rs, const NodeRef& node) {
  const CacheKey key{reinterpret_cast<std::uintptr_t>(node.get()), 0};
  if (auto hit = rs.clip_paint_cache.lookup(key, node, rs.frame)) return hit;
  ClipPaintCopies c;
  std::uint64_t cost = 24;
  // The export paints a clipping node by the same split.
  auto [fill, stroke] = node::split_fill_stroke(*node);
  if (fill) {
    c.fill = NodeRef::make(std::move(*fill));
    cost += node_size_estimate(**c.fill);
  }
  if (stroke) {
    c.stroke = NodeRef::make(std::move(*stroke));
    cost += node_size_estimate(**c.stroke);
  }
  auto value = std::make_shared<const ClipPaintCopies>(std::move(c));
  rs.clip_paint_cache.insert(key, node, value, cost, rs.frame);
  return value;
}

// The first child is the traced source and the rest are the results. Mode 1 shows results with
// outlines, 2 outlines alone, 3 the source with outlines, 4 the source alone, and other values the
// results alone. Outlines come last so that they lie on top.
void draw_trace_view(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Children& children,
                     std::uint8_t mode, bool knockout) {
  if (children.empty()) return;
  const Children rest(children.begin() + 1, children.end());
  // A local copy that the second draw state points to, so that state must not outlive this call.
  RenderOptions outline = *ds.options;
  outline.outline_view = true;
  DrawState ods = ds;
  ods.options = &outline;
  auto outlines = [&] {
    for (const auto& c : rest) draw_node(rs, ctx, ods, *c, false);
  };
  auto source = [&] {
    if (std::holds_alternative<k::Image>(children.front()->kind)) draw_node(rs, ctx, ds, *children.front(), true);
  };
  switch (mode) {
    case 1: draw_children(rs, ctx, ds, rest, knockout); outlines(); break;
    case 2: outlines(); break;
    case 3: source(); outlines(); break;
    case 4: source(); break;
    default: draw_children(rs, ctx, ds, rest, knockout); break;
  }
}

void draw_knockout_children(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Children& children) {
  // Taken out of the shared state so that nested drawing does not see it; it is put back at the
  // end.
  ImageRef backdrop = std::move(rs.knockout_backdrop);
  rs.knockout_backdrop = nullptr;
  const Children list = node::collect_children(children);
  for (const auto& child : list) {
    // Checked before the knockout, since a skipped child must not punch a hole in its siblings.
    if (skip_shared_node(rs, ds, child)) continue;
    const Node* shape = child->knockout_shape ? nullptr : child.get();
    // First removes what earlier siblings painted under this child's shape, then adds the child.
    // At an edge with coverage 0.25 the siblings keep 0.75 and an opaque child adds 0.25. A child
    // at half opacity still removes the siblings fully, unless its knockout_shape flag lets its
    // own opacity count.
    compose_child_shape(rs, ctx, ds, child, shape, raster::Compose::DestOut);

    ctx.set_transform(Affine{});
    ctx.push_layer(raster::LayerSpec{std::nullopt, {raster::Compose::Plus, raster::Mix::Normal}, 1.0f, nullptr, std::nullopt});
    ++rs.layer_depth;
    // The child is drawn over the group's backdrop so that its blending has something to work on.
    // The DestIn pass then trims the layer to the child's shape, which removes the backdrop around
    // it.
    if (backdrop) draw_image_at(ctx, backdrop, 0, 0);
    draw_shared_node(rs, ctx, ds, child);
    if (backdrop) compose_child_shape(rs, ctx, ds, child, shape, raster::Compose::DestIn);
    --rs.layer_depth;
    ctx.pop_layer();
  }
  rs.knockout_backdrop = std::move(backdrop);
}

void draw_node_kind(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& n, bool knockout) {
  if (const auto* l = std::get_if<k::Layer>(&n.kind)) {
    if (l->clip) clip_drawing(rs, ctx, ds, n, l->children, knockout);
    else draw_children(rs, ctx, ds, l->children, knockout);
    return;
  }
  if (const auto* g = std::get_if<k::Group>(&n.kind)) {
    if (g->clip) {
      clip_drawing(rs, ctx, ds, n, g->children, knockout);
      return;
    }
    const std::uint8_t mode = node::trace_view_mode(n);
    // Outline view takes precedence over the trace views, and mode 0 means an ordinary group.
    if (ds.options->trace_views && !ds.options->outline_view && mode != 0)
      draw_trace_view(rs, ctx, ds, g->children, mode, knockout);
    else draw_children(rs, ctx, ds, g->children, knockout);
    return;
  }
  if (const auto* p = std::get_if<k::Path>(&n.kind)) {
    const CurvePath path = tindrel_geom::path::path_data_to_curve_path(p->data);
    // Guides ignore the node's appearance and keep the same width and colour at any zoom.
    if (p->guide) stroke_hairline(ctx, ds, path, kGuideColor);
    else draw_path_appearance(rs, ctx, ds, n, path, p->rule);
    return;
  }
  if (const auto* c = std::get_if<k::CompoundPath>(&n.kind)) {
    // The subpaths are joined into one path so that the fill rule works across them and an inner
    // one can cut a hole. Children that are not plain paths add nothing.
    CurvePath path;
    for (const auto& child : c->children)
      if (const auto* cp = std::get_if<k::Path>(&child->kind))
        for (const auto& sp : cp->data.subpaths) tindrel_geom::path::sub_path_to_curve_path(sp, path);
    draw_path_appearance(rs, ctx, ds, n, path, c->rule);
    return;
  }
  if (const auto* s = std::get_if<k::Symbol>(&n.kind)) {
    const auto& syms = ds.document->symbols;
    const auto it = std::find_if(syms.begin(), syms.end(), [&](const SymbolDef& d) { return d.name == s->symbol; });
    if (it == syms.end() || !it->art) return;
    const Node* def = it->art.get();
    // Stops a symbol that contains itself, directly or through others. The definition's address is
    // compared and not the copy's, because each use makes a new copy.
    if (std::find(rs.symbols_open.begin(), rs.symbols_open.end(), def) != rs.symbols_open.end()) return;
    // The copy is tinted from the using node and then moved to its place, so the shared definition
    // stays unchanged.
    Node copy = tindrel_brush::tinted_symbol_copy(*it->art, n);
    copy.transform(s->xf, node::TransformOptions{});
    rs.symbols_open.push_back(def);
    draw_node(rs, ctx, ds, copy, true);
    rs.symbols_open.pop_back();
    return;
  }
  if (std::holds_alternative<k::Image>(n.kind)) {
    draw_image(rs, ctx, ds, n, nullptr);
    return;
  }
  if (std::holds_alternative<k::Type>(n.kind)) {
    // The shared reference is passed on only if it refers to this very node; a node drawn as a
    // temporary copy gets null.
    const NodeRef* shared = rs.enclosing_node && rs.enclosing_node->get() == &n ? &*rs.enclosing_node : nullptr;
    draw_text_node(rs, ctx, ds, n, shared);
    return;
  }
  // Live kinds reached as values (copies made for this drawing) draw without the caches.
  if (node::is_live(n.kind)) draw_live_node(rs, ctx, ds, NodeRef::make(Node(n)), false);
}

}  // namespace tindrel_render
