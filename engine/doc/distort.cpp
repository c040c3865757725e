/*
 * Bends artwork through a point map. expand_envelope builds the map and its settings from an
 * envelope, and detail::distort then walks each content node, rewriting what cannot be bent
 * directly into simpler nodes and distorting those in turn. The settings travel down the recursion
 * by value, with a depth that limits nested rewrites, while the budget they point to is shared, so
 * all work adds to one count. The public entry points run the same code under run_budgeted.
 */
#include "engine/doc/distort.hpp"

#include <algorithm>
#include <cmath>

#include "engine/doc/appearance.hpp"
#include "engine/doc/pattern_expand.hpp"
#include "engine/doc/point_map.hpp"

namespace tindrel_doc::live {

namespace gp = tindrel_geom::path;
using namespace node;

namespace {

// Without a budget in the settings this does nothing.
void charge(const DistortSettings& s, const ExpandCost& cost) {
  if (s.budget) s.budget->charge(cost);
}

// Nodes a conversion or expansion hook handed back are held while they are distorted.
const Node& charged(const DistortSettings& s, const Node& made) {
  charge(s, subtree_cost(made));
  return made;
}

// Gives the settings for one level deeper, or none once depth has reached the limit; callers then
// skip the rewrite instead of recursing on.
std::optional<DistortSettings> child_settings(const DistortSettings& s) {
  if (s.depth >= kMaxDistortDepth) return std::nullopt;
  DistortSettings c = s;
  c.depth += 1;
  return c;
}

Point at(const DistortSettings& s, Point p) { return (*s.map)(p); }

// Solves the affine sending the pixel triangle to the moved one; none when it cannot.
std::optional<Affine> triangle_affine(Point s0, Point s1, Point s2, Point d0, Point d1, Point d2) {
  const Point u1 = s1 - s0, u2 = s2 - s0, v1 = d1 - d0, v2 = d2 - d0;
  const double det = u1.cross(u2);
  // The determinant is twice the signed area of the source triangle. The negated test also turns
  // away NaN, which a plain "less than" would let through.
  if (!(std::abs(det) >= 1e-12)) return std::nullopt;
  Affine m;
  // Solves for the linear part from the two edge pairs. Sending (0,0), (10,0), (0,10) to (0,0),
  // (20,0), (0,10) has determinant 100 and gives a = 200/100 = 2, d = 100/100 = 1 and b = c = 0.
  m.a = (v1.x * u2.y - v2.x * u1.y) / det;
  m.c = (v2.x * u1.x - v1.x * u2.x) / det;
  m.b = (v1.y * u2.y - v2.y * u1.y) / det;
  m.d = (v2.y * u1.x - v1.y * u2.x) / det;
  // The translation is whatever still separates the linearly mapped s0 from d0.
  const Point l = m.apply_linear(s0);
  m.e = d0.x - l.x;
  m.f = d0.y - l.y;
  for (double x : {m.a, m.b, m.c, m.d, m.e, m.f})
    if (!std::isfinite(x)) return std::nullopt;
  return m;
}

}  // namespace

DistortSettings distort_settings(std::shared_ptr<const PointMap> map, const Rect& box, double fidelity,
                                 const EnvelopeOptions& options, const ExpandContext& ctx) {
  const double W = box.x1 - box.x0, H = box.y1 - box.y0;
  // Fidelity is clamped to 0..100 and scaled to 0..1; a non-finite one counts as 50.
  const double g = std::isfinite(fidelity) ? std::min(100.0, std::max(0.0, fidelity)) / 100.0 : 0.5;
  DistortSettings s;
  s.map = std::move(map);
  // Higher fidelity means a smaller tolerance: a 300 by 400 box has diagonal 500, giving 500/8 =
  // 62.5 at fidelity 0 and 500/64, about 7.8, at 100. The floor keeps the tolerance above zero for
  // an empty box.
  s.tolerance = std::max(std::hypot(W, H), 1e-6) / (56.0 * g + 8.0);
  s.gradient_step = std::max(0.05 * std::max(W, H), 0.5);
  // Ranges from 4 cells a side at fidelity 0 to 16 at 100, with 10 at 50.
  s.image_cells = static_cast<std::uint64_t>(std::round(12.0 * g + 4.0));
  s.context = ctx;
  s.depth = 0;
  s.options = options;
  return s;
}

// Approximates the map near p by central differences: each axis is sampled one gradient_step to
// either side and divided by twice the step. The translation is then chosen so that the affine
// agrees with the map at p itself.
Affine envelope_local_affine(const DistortSettings& s, Point p) {
  const double st = s.gradient_step;
  const Point fx = (at(s, p + Point{st, 0}) - at(s, p - Point{st, 0})) / (2 * st);
  const Point fy = (at(s, p + Point{0, st}) - at(s, p - Point{0, st})) / (2 * st);
  Affine m{fx.x, fx.y, fy.x, fy.y, 0, 0};
  const Point fp = at(s, p), lp = m.apply_linear(p);
  m.e = fp.x - lp.x;
  m.f = fp.y - lp.y;
  return m;
}

PathData distort_path_data(const PathData& p, const DistortSettings& s) {
  return warp_path_data(p, s.tolerance, *s.map);
}

Node warp_image(const Node& n, const ImageRecord& image, const DistortSettings& s) {
  const std::uint64_t cells = s.image_cells == 0 ? 1 : s.image_cells;
  // Per triangle: a clipping group of a three-anchor path and a moved copy of the image.
  const ExpandCost triangle{3, 3 * sizeof(Node) + 3 * sizeof(Appearance) + 3 * sizeof(NodeRef) +
                                   sizeof(gp::SubPath) + 3 * sizeof(gp::Anchor) + sizeof(ImageRecord) +
                                   image.key.size()};
  // The full price is charged before anything is built; 10 cells a side means 2 * 10 * 10 = 200
  // triangles.
  if (s.budget) s.budget->charge(2 * cells * cells, triangle);
  const double W = image.width, H = image.height, dn = static_cast<double>(cells);
  Children groups;
  for (std::uint64_t r = 0; r < cells; ++r)
    for (std::uint64_t c = 0; c < cells; ++c) {
      const Point q[4] = {{c * W / dn, r * H / dn}, {(c + 1) * W / dn, r * H / dn}, {(c + 1) * W / dn, (r + 1) * H / dn},
                          {c * W / dn, (r + 1) * H / dn}};
      Point d[4];
      // Corners are in image pixels, so they pass through the image's own transform before the
      // map.
      for (int i = 0; i < 4; ++i) d[i] = at(s, image.xf.apply(q[i]));
      for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        const auto m = triangle_affine(q[tri[0]], q[tri[1]], q[tri[2]], d[tri[0]], d[tri[1]], d[tri[2]]);
        // A triangle without a usable affine is left out of the result.
        if (!m) continue;
        const Point da = d[tri[0]], db = d[tri[1]], dc = d[tri[2]];
        // Each clip corner is pushed away from the centroid so that neighbouring triangles overlap
        // instead of just meeting at an edge. The push is 2% of the longer of the first two edges,
        // at most 0.5: edges of 10 and 14 give 0.28.
        const double delta = std::min(0.02 * std::max(distance(da, db), distance(db, dc)), 0.5);
        const Point centre = (da + db + dc) / 3.0;
        std::vector<Point> outline;
        for (Point p : {da, db, dc}) {
          const double len = distance(p, centre);
          outline.push_back(len <= 1e-12 ? p : p + (p - centre) * (delta / len));
        }
        Node clip = Node::path_with_appearance(
            n.id, gp::path_data_from_sub_path(gp::sub_path_from_points(outline, true)), Appearance{});
        std::get<kind::Path>(clip.kind).clipping = true;
        ImageRecord moved = image;
        // Only the transform changes; the clip path placed before the image in the group limits it
        // to its triangle.
        moved.xf = *m;
        Node img = Node::make(n.id, kind::Image{Box<ImageRecord>(std::move(moved))});
        Node group = Node::make(n.id, kind::Group{true, {NodeRef::make(std::move(clip)), NodeRef::make(std::move(img))}});
        groups.push_back(NodeRef::make(std::move(group)));
      }
    }
  Node out = n;
  out.kind = kind::Group{false, std::move(groups)};
  return out;
}

namespace detail {

// Handles one node in a fixed order: appearance and pattern rewrites first, each restarting on the
// result one level deeper, then gradients and mask on a copy, then the geometry by kind. The
// rewrites must see the untouched n, because the restarted pass bends gradients and mask itself.
Node distort(const Node& n, const DistortSettings& s) {
  charge(s, node_cost(n));
  const auto C = child_settings(s);
  const EnvelopeOptions& o = s.options;
  const ExpandContext& ctx = s.context;
  if (o.distortAppearance && C && ctx.appearance)
    if (auto r = (*ctx.appearance)(n)) return distort(charged(s, *r), *C);
  if (o.distortAppearance && o.distortPatternFills && C && ctx.pattern)
    if (auto r = expand_pattern_fills(n, *ctx.pattern)) {
      DistortSettings c = *C;
      // Switched off for the restarted pass, so the expanded result is not sent through pattern
      // expansion again.
      c.options.distortPatternFills = false;
      return distort(charged(s, *r), c);
    }
  Node copy = n;
  if (o.distortAppearance && o.distortLinearGradients)
    if (const auto box = n.geometric_bounds())
      appearance::gradients_from_angle_transformed(copy.appearance.make_mut(), *box,
                                                   [&](Point p) { return envelope_local_affine(s, p); });
  if (copy.extras && (*copy.extras)->mask && (*(*copy.extras)->mask)->art) {
    OpacityMask& mask = **(*copy.extras)->mask;
    mask.art = NodeRef::make(distort(*mask.art, s));
  }
  auto expand_then = [&](const DistortSettings& with) {
    ExpandBudget local(ctx);
    // The local budget serves only when no expansion is already counting.
    ExpandBudget& b = s.budget ? *s.budget : local;
    return distort(detail::expand_to_group(copy, ctx, b), with);
  };
  return std::visit(
      [&](auto& k) -> Node {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kind::Layer> || std::is_same_v<K, kind::Group> ||
                      std::is_same_v<K, kind::CompoundPath>) {
          for (NodeRef& c : k.children) c = NodeRef::make(distort(*c, s));
          return copy;
        } else if constexpr (std::is_same_v<K, kind::Path>) {
          const std::uint64_t made = warp_anchor_count(k.data, s.tolerance);
          const std::uint64_t had = gp::path_data_anchor_count(k.data);
          // Only the growth is charged here, as the node itself was charged on entry: a path going
          // from 4 to 20 anchors adds 16.
          if (made > had) charge(s, ExpandCost{0, (made - had) * sizeof(gp::Anchor)});
          k.data = distort_path_data(k.data, s);
          k.live.reset();
          return copy;
        } else if constexpr (std::is_same_v<K, kind::Type> || std::is_same_v<K, kind::Symbol>) {
          if (!C || !ctx.convert) return copy;
          // Converts n and not copy, whose gradients and mask may already be bent and would be
          // bent a second time by the call below. With no hook, no result or no depth left, the
          // node stays unconverted.
          auto r = (*ctx.convert)(n);
          if (!r) return copy;
          charged(s, *r);
          node::copy_look(*r, n);
          // Of the extras only the original mask is carried over; the node's effects are put back
          // separately below.
          NodeExtras extras;
          if (const auto& mask = n.extras_or_default().mask) extras.mask = *mask;
          r->extras.reset();
          set_extras(r->extras, extras);
          r->appearance.make_mut().effects = n.appearance->effects;
          return distort(*r, *C);
        } else if constexpr (std::is_same_v<K, kind::Image>) {
          return warp_image(copy, *k.image, s);
        } else if constexpr (std::is_same_v<K, kind::Mesh>) {
          mesh_map_points(k, *s.map);
          return copy;
        } else if constexpr (std::is_same_v<K, kind::Blend> || std::is_same_v<K, kind::Envelope> ||
                             std::is_same_v<K, kind::Repeat>) {
          // These kinds may contain further live nodes, so each expansion uses up a depth level,
          // and at the limit the node is returned unexpanded.
          if (!C) return copy;
          return expand_then(*C);
        } else {
          return expand_then(s);
        }
      },
      copy.kind);
}

std::vector<Node> expand_envelope(const Children& content, const EnvelopeKind& kind, double fidelity,
                                  const EnvelopeOptions& options, const Affine& frame, const ExpandContext& ctx,
                                  ExpandBudget& budget) {
  auto state = envelope_state(content, kind, frame);
  std::vector<Node> out;
  out.reserve(content.size());
  if (!state) {
    // Without an envelope state the content is returned unbent, but its copies are still charged,
    // and before they are made.
    for (const auto& c : content) budget.charge(node_cost(*c));
    for (const auto& c : content) out.push_back(*c);
    return out;
  }
  // The map's closure shares ownership of the state, so the state lives as long as the map does.
  auto shared = std::make_shared<const EnvelopeState>(std::move(*state));
  auto map = std::make_shared<const PointMap>([shared](Point p) { return envelope_point(*shared, p); });
  DistortSettings s = distort_settings(std::move(map), shared->box, fidelity, options, ctx);
  s.budget = &budget;
  for (const auto& c : content) out.push_back(distort(*c, s));
  return out;
}

}  // namespace detail

Expanded<std::vector<Node>> expand_envelope(const Children& content, const EnvelopeKind& kind, double fidelity,
                                            const EnvelopeOptions& options, const Affine& frame,
                                            const ExpandContext& ctx) {
  return detail::run_budgeted<std::vector<Node>>(ctx, [&](ExpandBudget& b) {
    return detail::expand_envelope(content, kind, fidelity, options, frame, ctx, b);
  });
}

Expanded<Node> distort_node(const Node& n, const DistortSettings& s) {
  return detail::run_budgeted<Node>(s.context, [&](ExpandBudget& b) {
    DistortSettings with = s;
    // A budget already in the settings wins, so a call made inside a running expansion adds to
    // that count.
    if (!with.budget) with.budget = &b;
    return detail::distort(n, with);
  });
}

}  // namespace tindrel_doc::live
