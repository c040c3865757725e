/*
 * Combines two filled paths, or resolves one, by sweeping their curves and keeping the regions
 * whose winding numbers pass an inside test. Operands are moved near the origin, turned into
 * closed curve paths, and their nearly equal heights are merged before the topology is built. The
 * extracted contours are then converted with the help of the source curves, which share the moved
 * and snapped coordinates, and the result is moved back. Non-finite input and sweep failures come
 * back as error values, except in the convenience wrapper, which yields an empty path.
 */
#include "engine/pathops/boolean.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tindrel_pathops::boolean {
namespace {

using tindrel_geom::CurveElement;
using tindrel_geom::ElemKind;

int point_count(const CurveElement& e) {
  switch (e.kind) {
    case ElemKind::MoveTo:
    case ElemKind::LineTo: return 1;
    case ElemKind::QuadTo: return 2;
    case ElemKind::CubicTo: return 3;
    case ElemKind::ClosePath: return 0;
  }
  return 0;
}

// Position of the on-curve point of an element, when it has one.
Point* on_curve(CurveElement& e) {
  switch (e.kind) {
    case ElemKind::MoveTo:
    case ElemKind::LineTo: return &e.p[0];
    case ElemKind::QuadTo: return &e.p[1];
    case ElemKind::CubicTo: return &e.p[2];
    case ElemKind::ClosePath: return nullptr;
  }
  return nullptr;
}

bool total_less(double a, double b) {
  // IEEE total order; all values here are finite, so only the sign of zero needs care.
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}

// The coordinates' largest magnitude, for the sweep epsilon.
struct Scale {
  double m = 0.0;
  void add(Point q) { m = std::max({m, std::fabs(q.x), std::fabs(q.y)}); }
  // 64 units in the last place of the largest coordinate, and never below 1e-6.
  double epsilon() const { return std::max(m * 0x1p-52 * 64.0, 1e-6); }
};

// Feeds the scale while checking, so the scale is complete only when this returns true.
bool all_finite(const CurvePath& p, Scale& sc) {
  for (const auto& e : p)
    for (int i = 0, n = point_count(e); i < n; ++i) {
      if (!std::isfinite(e.p[i].x) || !std::isfinite(e.p[i].y)) return false;
      sc.add(e.p[i]);
    }
  return true;
}

void shift_point(Point& p, Point d) { p = {p.x + d.x, p.y + d.y}; }

}  // namespace

Point local_origin(const std::vector<const PathData*>& paths) {
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-lo[0], -lo[1]};
  for (const PathData* p : paths)
    for (const SubPath& sp : p->subpaths)
      for (const auto& a : sp.anchors)
        for (Point q : {a.point, a.in, a.out}) {
          if (!std::isfinite(q.x) || !std::isfinite(q.y)) return {0.0, 0.0};
          lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
          lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
        }
  // Any value o of [lo, hi] when hi <= 2 lo (same sign): then v / 2 <= o <= 2 v for every
  // coordinate v, and v - o is exact.
  auto axis = [](double l, double h) {
    // With no anchors the bounds are still +infinity and -infinity, which lands here and gives 0.
    if (!(l <= h)) return 0.0;
    // Coordinates 1000 to 1500 give the origin 1250, while 100 to 300 span more than a factor of
    // two and give 0. Halving before adding keeps the sum from overflowing.
    if (l > 0.0 && h <= 2.0 * l) return 0.5 * l + 0.5 * h;
    if (h < 0.0 && l >= 2.0 * h) return 0.5 * l + 0.5 * h;
    return 0.0;
  };
  return {axis(lo[0], hi[0]), axis(lo[1], hi[1])};
}

PathData translated(const PathData& path, Point d) {
  PathData out = path;
  if (d.x == 0.0 && d.y == 0.0) return out;
  for (SubPath& sp : out.subpaths)
    for (auto& a : sp.anchors) shift_point(a.point, d), shift_point(a.in, d), shift_point(a.out, d);
  return out;
}

CurvePath sweep_bezpath(const PathData& path) {
  CurvePath out;
  for (const SubPath& sp : path.subpaths) {
    if (sp.anchors.size() < 2) continue;
    if (sp.closed) {
      tindrel_geom::path::sub_path_to_curve_path(sp, out);
    } else {
      // Filling treats an open subpath as closed, so a copy is closed and the operand stays as it
      // was.
      SubPath closed = sp;
      closed.closed = true;
      tindrel_geom::path::sub_path_to_curve_path(closed, out);
    }
  }
  return out;
}

std::vector<double> on_curve_ys(const std::vector<CurvePath*>& paths) {
  std::vector<double> ys;
  for (CurvePath* p : paths)
    for (auto& e : *p)
      if (Point* q = on_curve(e)) ys.push_back(q->y);
  return ys;
}

// Merges on-curve heights closer than epsilon onto a shared representative, the lowest of each
// group, and carries the control points along. No on-curve point moves by epsilon or more, and
// afterwards two different on-curve heights are at least epsilon apart.
void snap_y(const std::vector<CurvePath*>& paths, double epsilon) {
  std::vector<double> ys = on_curve_ys(paths);
  std::sort(ys.begin(), ys.end(), total_less);
  std::vector<double> values, reps;
  double r = -std::numeric_limits<double>::infinity();
  for (double v : ys) {
    if (!values.empty() && v == values.back()) continue;
    // The distance is taken from the group's first value, not from the previous one, so a chain of
    // close values can't drift. With epsilon 1e-6, the heights 0, 0.6e-6 and 1.2e-6 become 0, 0
    // and 1.2e-6.
    if (v - r >= epsilon) r = v;
    values.push_back(v);
    reps.push_back(r);
  }
  // The first value not below y, compared as numbers: of -0 and +0 only the first sorted is kept,
  // and either must find it.
  auto snap = [&](double y) {
    const auto it = std::lower_bound(values.begin(), values.end(), y);
    return it == values.end() ? y : reps[static_cast<std::size_t>(it - values.begin())];
  };
  for (CurvePath* p : paths) {
    // shift is how far the last on-curve point moved; the next segment's first control point moves
    // by the same amount, which keeps the handle's offset from its anchor.
    double last_y = 0.0, shift = 0.0, start_y = 0.0;
    for (auto& e : *p) {
      switch (e.kind) {
        case ElemKind::MoveTo: {
          const double y = snap(e.p[0].y);
          shift = y - e.p[0].y;
          e.p[0].y = y;
          start_y = last_y = y;
          break;
        }
        case ElemKind::LineTo: {
          const double y = snap(e.p[0].y);
          shift = y - e.p[0].y;
          e.p[0].y = y;
          last_y = y;
          break;
        }
        case ElemKind::QuadTo: {
          const double y = snap(e.p[1].y);
          const double new_shift = y - e.p[1].y;
          e.p[1].y = y;
          double& c = e.p[0].y;
          c += shift;
          if (std::fabs(c - last_y) < epsilon) c = last_y;
          // This can't undo the line above with a different height, because last_y and y are
          // either equal or at least epsilon apart.
          if (std::fabs(c - y) < epsilon) c = y;
          shift = new_shift;
          last_y = y;
          break;
        }
        case ElemKind::CubicTo: {
          const double y = snap(e.p[2].y);
          const double new_shift = y - e.p[2].y;
          e.p[2].y = y;
          double& c1 = e.p[0].y;
          double& c2 = e.p[1].y;
          c1 += shift;
          if (std::fabs(c1 - last_y) < epsilon) c1 = last_y;
          // The second control point belongs to the end point, so it takes the new shift, not the
          // start's.
          c2 += new_shift;
          if (std::fabs(c2 - y) < epsilon) c2 = y;
          shift = new_shift;
          last_y = y;
          break;
        }
        case ElemKind::ClosePath:
          last_y = start_y;
          shift = 0.0;
          break;
      }
    }
  }
}

double sweep_epsilon(const std::vector<const CurvePath*>& paths) {
  Scale sc;
  for (const CurvePath* p : paths)
    for (const auto& e : *p)
      for (int i = 0, n = point_count(e); i < n; ++i) sc.add(e.p[i]);
  return sc.epsilon();
}

SourceCurves build_source_curves(const std::vector<const CurvePath*>& paths) {
  SourceCurves src;
  for (const CurvePath* p : paths) {
    tindrel_geom::walk_segments(*p, [&](const tindrel_geom::CurveSegment& s) {
      src.vertices.push_back(s.p[0]);
      if (s.kind == tindrel_geom::SegKind::Line) return;
      const CubicBez c = tindrel_geom::to_cubic(s);
      const double tau = s.kind == tindrel_geom::SegKind::Quad ? 1e-9 : (1.0 + (c.p3 - c.p0).hypot()) * 1e-9;
      // A curve flat within tau is not recorded as a curve, but its start point is already among
      // the vertices.
      if (sweep::straight_cubic(c, tau)) return;
      Point lo{std::min(c.p0.x, c.p3.x), std::min(c.p0.y, c.p3.y)};
      Point hi{std::max(c.p0.x, c.p3.x), std::max(c.p0.y, c.p3.y)};
      // End points alone would miss a bulge, so the box also takes in the points at the curve's
      // extrema.
      for (double t : sweep::cubic_extrema(c)) {
        const Point q = tindrel_geom::eval(c, t);
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y)};
      }
      src.curves.push_back({lo - Point{1e-6, 1e-6}, hi + Point{1e-6, 1e-6}, c.p0, c.p1, c.p2, c.p3});
    });
  }
  std::stable_sort(src.vertices.begin(), src.vertices.end(), [](Point a, Point b) { return total_less(a.x, b.x); });
  // Sorting indices instead of the curves leaves these in segment order.
  src.order.resize(src.curves.size());
  std::iota(src.order.begin(), src.order.end(), 0u);
  std::stable_sort(src.order.begin(), src.order.end(), [&](std::uint32_t i, std::uint32_t j) {
    return total_less(src.curves[i].min.x, src.curves[j].min.x);
  });
  // Bounds a search by x: with a max_width of 30, no curve whose min.x is below 70 can reach x =
  // 100.
  for (const auto& c : src.curves) src.max_width = std::max(src.max_width, c.max.x - c.min.x);
  src.tolerance = 0.01;
  return src;
}

// Takes the shapes by value because snapping rewrites their coordinates. The position of a shape
// in the list becomes its id in the windings and its index into fill_rules.
std::expected<SweepInput, SweepError> build_sweep_input(std::vector<SweepShape> shapes) {
  Scale sc;
  for (const auto& s : shapes)
    if (!all_finite(s.path, sc)) return std::unexpected(SweepError::NonFiniteCoordinate);
  const double eps = sc.epsilon();
  std::vector<CurvePath*> mut;
  std::vector<const CurvePath*> view;
  for (auto& s : shapes) mut.push_back(&s.path), view.push_back(&s.path);
  // Must come before both the sweep and the source curves, so that the two describe the same
  // snapped geometry.
  snap_y(mut, eps);
  SweepInput in;
  try {
    std::vector<sweep::SweepPath> paths;
    for (std::size_t i = 0; i < shapes.size(); ++i) paths.push_back({&shapes[i].path, i});
    auto topo = sweep::build(paths, eps);
    if (!topo) return std::unexpected(SweepError::SweepFailed);
    in.topology = std::move(*topo);
    in.source = build_source_curves(view);
  } catch (...) {
    // Exceptions from the source curve step end up here too, not just those from the sweep.
    return std::unexpected(SweepError::SweepAborted);
  }
  for (const auto& s : shapes) in.fill_rules.push_back(s.fill_rule);
  return in;
}

bool covers(FillRule rule, std::int32_t w) {
  // A winding of 2 is covered under NonZero but not under EvenOdd. The bit test also holds for
  // negative windings: -1 is odd.
  return rule == FillRule::NonZero ? w != 0 : (w & 1) != 0;
}

std::vector<Contour> extract(const SweepInput& input, const sweep::InsideTest& inside) {
  return sweep::extract_contours(input.topology, inside);
}

bool boolean_inside(BooleanOp op, const std::vector<FillRule>& fill_rules, const ShapeWindings& windings) {
  // A shape missing from the windings counts as not covering, and ids above 1 are ignored.
  bool c[2] = {false, false};
  for (const auto& [s, w] : windings.pairs)
    if (s < fill_rules.size() && s < 2) c[s] = covers(fill_rules[s], w);
  switch (op) {
    case BooleanOp::Union: return c[0] || c[1];
    case BooleanOp::Intersection: return c[0] && c[1];
    // The one operation here that depends on operand order: the first shape minus the second.
    case BooleanOp::Difference: return c[0] && !c[1];
    case BooleanOp::Xor: return c[0] != c[1];
  }
  return false;
}

std::expected<PathData, SweepError> boolean_op(const PathData& a, FillRule rule_a, const PathData& b,
                                               FillRule rule_b, BooleanOp op, double tolerance) {
  const Point o = local_origin({&a, &b});
  std::vector<SweepShape> shapes;
  shapes.push_back({sweep_bezpath(translated(a, -o)), rule_a});
  shapes.push_back({sweep_bezpath(translated(b, -o)), rule_b});
  auto in = build_sweep_input(std::move(shapes));
  if (!in) return std::unexpected(in.error());
  const auto& rules = in->fill_rules;
  const auto contours = extract(*in, [&](const ShapeWindings& w) { return boolean_inside(op, rules, w); });
  // Replaces the default of 0.01 and has to be set before the conversion reads the source.
  in->source.tolerance = tolerance;
  // Contours and source curves are both in the moved frame, so the conversion runs first and the
  // shift back by o comes last.
  return translated(contours_to_path_data(contours, in->source), o);
}

PathData combine_paths(const PathData& a, FillRule rule_a, const PathData& b, FillRule rule_b, BooleanOp op) {
  auto r = boolean_op(a, rule_a, b, rule_b, op, 0.01);
  // A failure gives an empty path, which the caller can't tell from a combination that covers
  // nothing.
  return r ? std::move(*r) : PathData{};
}

std::expected<std::vector<Contour>, SweepError> resolve_path(const CurvePath& path, FillRule rule) {
  Scale sc;
  if (!all_finite(path, sc)) return std::unexpected(SweepError::NonFiniteCoordinate);
  const double eps = sc.epsilon();
  // Snapping works in place, so it runs on a copy and the caller's path stays unchanged.
  CurvePath copy = path;
  snap_y({&copy}, eps);
  try {
    auto topo = sweep::build({{&copy, 0}}, eps);
    if (!topo) return std::unexpected(SweepError::SweepFailed);
    // The path is entered as shape 0, so its winding alone decides what is inside.
    return sweep::extract_contours(*topo, [&](const ShapeWindings& w) { return covers(rule, w.of(0)); });
  } catch (...) {
    // Unlike in build_sweep_input, an exception is reported here as SweepFailed, the same as a
    // sweep without a result.
    return std::unexpected(SweepError::SweepFailed);
  }
}

}  // namespace tindrel_pathops::boolean
