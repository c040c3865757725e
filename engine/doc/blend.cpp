/*
 * Turns a list of blended nodes into one flat list: a copy of each node, with the in-between steps
 * after it. expand_blend drives the work. It first fixes an optional spine, then for each
 * neighbouring pair asks step_count how many steps are wanted, pairs the two nodes once and
 * interpolates every step from that pair. With a spine, copies and steps are moved onto it by
 * SpinePlacement::place, whose positions and centres are both indexed by child, so they must be
 * filled in child order.
 */
#include "engine/doc/blend.hpp"

#include <cmath>
#include <limits>

#include "engine/color/ops.hpp"
#include "engine/doc/blend_steps.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/walk.hpp"

namespace tindrel_doc::blend {

namespace gp = tindrel_geom::path;
using namespace node;

namespace {

// A solid gives one colour and a gradient one per stop, in stop order. Other paints give an empty
// list, which makes paint_color_difference skip the pair.
std::vector<tindrel_color::Color> paint_colors(const Paint& p) {
  std::vector<tindrel_color::Color> out;
  if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&p)) out.push_back(s->color);
  if (const auto* g = std::get_if<tindrel_color::GradientPaint>(&p))
    for (const auto& st : g->gradient.stops) out.push_back(st.color);
  return out;
}

// The negated test sends NaN to 0 along with zero and negatives. Casting a double outside the
// integer range is undefined, so both ends are cut off before the cast.
std::uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

// Raises running to the largest single RGB channel difference and never lowers it, so fill and
// stroke can share one total. Stops are matched by index along p; where q has fewer, its first
// colour stands in.
void paint_color_difference(float& running, const Paint& p, const Paint& q) {
  const auto a = paint_colors(p), b = paint_colors(q);
  if (a.empty() || b.empty()) return;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ra = tindrel_color::color_to_rgb(a[i]);
    const auto rb = tindrel_color::color_to_rgb(i < b.size() ? b[i] : b[0]);
    for (int c = 0; c < 3; ++c) {
      const float d = std::abs(ra[c] - rb[c]);
      if (d > running) running = d;
    }
  }
}

std::uint32_t step_count(const Node& a, const Node& b, const BlendSpacing& spacing, double d) {
  if (const auto* s = std::get_if<blend_spacing::Steps>(&spacing)) return s->count == 0 ? 1 : std::min(s->count, kMaxFixedSteps);
  if (const auto* s = std::get_if<blend_spacing::Distance>(&spacing)) {
    // The spacing is floored at 0.01 so that zero cannot divide. Rounding gives the number of
    // intervals, and the steps are one fewer: d = 100 with distance 30 gives 3 intervals and 2
    // steps.
    const std::int64_t r = saturating_i64(std::round(d / std::max(s->distance, 0.01)));
    // The lowest integer is left as it is, because subtracting 1 from it would overflow.
    const std::int64_t n = r - (r == std::numeric_limits<std::int64_t>::min() ? 0 : 1);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, kMaxFixedSteps));
  }
  float E = 0.0f;
  paint_color_difference(E, appearance::last_fill_paint(*a.appearance), appearance::last_fill_paint(*b.appearance));
  paint_color_difference(E, appearance::last_stroke_paint(*a.appearance), appearance::last_stroke_paint(*b.appearance));
  std::uint64_t count;
  if (E > 0.003921569f) {
    // One step for every two levels on a 0 to 255 scale: a difference of 1.0 gives 127.5, rounded
    // up to 128 steps.
    count = static_cast<std::uint64_t>(std::ceil(E * 255.0f * 0.5f));
  } else {
    // With colours this close, the shapes decide. The measure is the largest move of any edge of
    // the bounding box, so a change of size counts as well as a shift; d serves only when a node
    // has no bounds. A move of 100 gives 50 steps.
    const auto ba = a.geometric_bounds(), bb = b.geometric_bounds();
    double D = d;
    if (ba && bb) {
      D = 0.0;
      for (double diff : {std::abs(ba->x0 - bb->x0), std::abs(ba->x1 - bb->x1), std::abs(ba->y0 - bb->y0),
                          std::abs(ba->y1 - bb->y1)})
        if (diff > D) D = diff;
    }
    count = saturating_u64(std::ceil(D * 0.5));
  }
  if (count == 0) count = 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxSmoothSteps));
}

std::vector<Point> node_centres(const Children& children) {
  std::vector<Point> out;
  out.reserve(children.size());
  for (const auto& c : children) out.push_back(node_centre(*c));
  return out;
}

// Without a spine of its own, the blend gets an open path through the child centres, with anchor i
// as the key of child i. Otherwise only the first subpath is used.
std::optional<ResolvedSpine> resolve_spine(const Children& children, const BlendSpec& spec) {
  const std::size_t n = children.size();
  if (!spec.spine) {
    ResolvedSpine r;
    r.spine = gp::path_data_from_sub_path(gp::sub_path_from_points(node_centres(children), false));
    r.keys.emplace();
    for (std::size_t i = 0; i < n; ++i) r.keys->push_back(static_cast<std::uint32_t>(i));
    return r;
  }
  if (spec.spine->subpaths.empty()) return std::nullopt;
  SubPath sp = spec.spine->subpaths.front();
  ResolvedSpine r;
  // Snapping needs exactly one key anchor per child, each within the subpath. If that fails, keys
  // stay unset and expand_blend spreads the children evenly by length.
  bool snap = spec.keyAnchors.size() == n;
  for (std::uint32_t k : spec.keyAnchors)
    if (k >= sp.anchors.size()) snap = false;
  if (snap) {
    const auto centres = node_centres(children);
    for (std::size_t k = 0; k < n; ++k) {
      auto& a = sp.anchors[spec.keyAnchors[k]];
      // Both handles move by the same offset as the anchor, so the tangents there keep their
      // direction and length.
      const Point off = centres[k] - a.point;
      a.point = a.point + off;
      a.in = a.in + off;
      a.out = a.out + off;
    }
    r.keys = spec.keyAnchors;
  }
  r.spine = gp::path_data_from_sub_path(std::move(sp));
  return r;
}

void SpinePlacement::place(Node& n, std::size_t k, double x) const {
  if (k >= positions.size() || k >= centres.size()) return;
  double s = positions[k];
  Point g = centres[k];
  // The arc length and the straight-line centre advance by the same fraction, so g is where the
  // node is expected to sit before it is moved.
  if (k + 1 < positions.size() && k + 1 < centres.size() && x > 0) {
    s = s + (positions[k + 1] - s) * x;
    g = g + (centres[k + 1] - g) * x;
  }
  // Positions on a closed spine may run past one lap. fmod keeps the sign of its input, hence the
  // added length: with L = 100, -10 becomes 90.
  if (table.closed) {
    const double L = std::max(table.total(), 1e-12);
    s = std::fmod(s, L);
    if (s < 0) s += L;
  }
  const auto [P, angle] = table.point_at(s);
  const Point t = P - g;
  const Point shift = t.hypot() <= 1e-9 ? Point{} : t;
  Affine m = Affine::translate(shift.x, shift.y);
  if (std::abs(angle) > 1e-12 && align_to_path) {
    // The pivot already includes the move, so the rotation has to be applied after the
    // translation.
    const Point c = node_centre(n) + t;
    const double co = std::cos(angle), si = std::sin(angle);
    const Affine rot{co, si, -si, co, c.x - co * c.x + si * c.y, c.y - si * c.x - co * c.y};
    m = rot.after(m);
  }
  if (m == Affine::identity()) return;
  n.transform(m, TransformOptions{});
}

std::vector<Node> expand_blend(const Children& children, const BlendSpec& spec, live::ExpandBudget* budget) {
  auto charge = [&](std::uint64_t count, const live::ExpandCost& each) {
    if (budget) budget->charge(count, each);
  };
  const std::size_t n = children.size();
  std::vector<Node> out;
  // With fewer than two children there is no pair to step between, so the children are returned as
  // they are.
  if (n < 2) {
    for (const auto& c : children) {
      charge(1, live::node_cost(*c));
      out.push_back(*c);
    }
    return out;
  }
  std::optional<SpinePlacement> spine;
  if (spec.orientation != BlendOrientation::alignToPage || spec.spine) {
    if (auto r = resolve_spine(children, spec))
      if (auto table = gp::arc_length_table(r->spine)) {
        SpinePlacement sp;
        sp.table = std::move(*table);
        const double total = sp.table.total();
        if (!r->keys) {
          // Three children on a length of 200 land at 0, 100 and 200. n is at least 2 here, so the
          // divisor is not zero.
          for (std::size_t i = 0; i < n; ++i) sp.positions.push_back(static_cast<double>(i) * total / static_cast<double>(n - 1));
        } else {
          for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t key = (*r->keys)[i];
            double p = key < sp.table.anchor_lengths.size() ? sp.table.anchor_lengths[key] : 0.0;
            // On a closed spine, a key that does not lie beyond the previous one gets a lap added,
            // so the stretch crosses the seam forwards. With a total of 400, keys at 300 and 100
            // become 300 and 500.
            if (sp.table.closed && i >= 1 && p <= sp.positions[i - 1] + 1e-9) p += total;
            sp.positions.push_back(p);
          }
        }
        sp.centres = node_centres(children);
        sp.align_to_path = spec.orientation == BlendOrientation::alignToPath;
        spine = std::move(sp);
      }
  }
  const auto centres = node_centres(children);
  for (std::size_t k = 0; k < n; ++k) {
    // Placing a copy on the spine transforms it, which copies its whole subtree.
    const live::ExpandCost cost_k = live::subtree_cost(*children[k]);
    charge(1, cost_k);
    Node copy = *children[k];
    if (spine) spine->place(copy, k, 0.0);
    out.push_back(std::move(copy));
    if (k + 1 == n) break;
    double d;
    // Fixed-distance spacing is measured along the spine when there is one, otherwise straight
    // between the centres.
    if (spine) d = k + 1 < spine->positions.size() ? std::abs(spine->positions[k + 1] - spine->positions[k]) : 0.0;
    else d = distance(centres[k], centres[k + 1]);
    const std::uint32_t steps = step_count(*children[k], *children[k + 1], spec.spacing, d);
    // Steps of groups hold steps of their children: a step has as many nodes as the larger side;
    // paired contours are filled up to the longer one, so its bytes stay below both sides together.
    const live::ExpandCost cost_next = live::subtree_cost(*children[k + 1]);
    charge(steps, {std::max(cost_k.nodes, cost_next.nodes), cost_k.bytes + cost_next.bytes});
    StartOptions starts;
    if (k < spec.starts.size()) starts.first = spec.starts[k];
    if (k + 1 < spec.starts.size()) starts.second = spec.starts[k + 1];
    const BlendPair pair = pair_nodes(*children[k], *children[k + 1], starts);
    for (std::uint32_t j = 1; j <= steps; ++j) {
      // x stays strictly between 0 and 1, since the copies themselves are the ends: three steps
      // fall at 0.25, 0.5 and 0.75.
      const double x = static_cast<double>(j) / static_cast<double>(steps + 1);
      Node step = step_between(pair, x);
      if (spine) spine->place(step, k, x);
      out.push_back(std::move(step));
    }
  }
  return out;
}

}  // namespace tindrel_doc::blend
