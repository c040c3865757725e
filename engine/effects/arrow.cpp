/*
 * Builds arrowheads for the two ends of a stroked path and, when heads are tip-aligned, shortens
 * the path beneath them. apply_arrowheads picks the ends, derives each head's size and reach from
 * the stroke, and passes them to arrow_shape, which draws the kind in unit coordinates and maps it
 * onto the path's end. The same reach then serves as the length that cut_back removes, so outline,
 * reach and cut have to agree. The polygon, ray, cross and inset helpers supply the outlines.
 */
#include "engine/effects/arrow.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>


namespace tindrel_effects::stroke::arrow {

namespace {

using tindrel_geom::CurveElement;
using tindrel_geom::CurveSegment;
using tindrel_geom::SegKind;

// Shared by arclen and inv_arclen, so that a position looked up from a length fits the lengths
// summed before it.
constexpr double kAccuracy = 1e-6;
// These roots are used by both local_outline and arrow_reach, which keeps the shapes of kinds 9,
// 23 and 24 in step with their reaches.
constexpr double kSqrt5 = 2.23606797749979;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kTwoSqrt3 = 3.4641016151377544;

// max(x, m) that gives x when m is NaN.
double at_least(double x, double m) { return m > x ? m : x; }

// The fallback to (1, 0) avoids a division by zero when two neighbouring polygon points coincide.
Point unit_or_x(Point v) {
  const double l = std::hypot(v.x, v.y);
  return l > 1e-12 ? Point{v.x / l, v.y / l} : Point{1.0, 0.0};
}

// Twice the signed area; the sign tells inset_polygon which side is inside. The square (0, 2), (4,
// 2), (4, -2), (0, -2) gives -32: area 16, running in the negative direction.
double shoelace(std::span<const Point> pts) {
  double a = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point p = pts[i], q = pts[(i + 1) % pts.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

// Leaves out the segment's start point, so the path must already end there; cut_back ensures this
// with its move-to and its consecutive pieces.
void append_piece(CurvePath& out, const CurveSegment& s) {
  switch (s.kind) {
    case SegKind::Line: out.push_back(CurveElement::line_to(s.p[1])); break;
    case SegKind::Quad: out.push_back(CurveElement::quad_to(s.p[1], s.p[2])); break;
    case SegKind::Cubic: out.push_back(CurveElement::cubic_to(s.p[1], s.p[2], s.p[3])); break;
  }
}

// A circle as cubics within `tol` (all in unit coordinates), its own closed sub-path.
void append_circle(CurvePath& out, Point c, double r, double tol, bool reversed) {
  // The error of a cubic arc falls with the sixth power of its angle, hence the sixth root. With r
  // = 2 and tol = 0.0005 the root is about 1.01, which rounds up to 2 pieces per quarter, 8 in
  // all. The floor under tol prevents a division by zero, and the clamp bounds the count.
  const double per_quarter = std::clamp(std::ceil(std::pow(2.7e-4 * r / std::max(tol, 1e-9), 1.0 / 6.0)), 1.0, 64.0);
  const int pieces = 4 * static_cast<int>(per_quarter);
  const double sweep = (reversed ? -2.0 : 2.0) * std::numbers::pi / pieces;
  out.push_back(CurveElement::move_to({c.x + r, c.y}));
  for (int i = 0; i < pieces; ++i)
    for (const auto& q : tindrel_geom::arc_to_cubics(c, r, r, 0.0, i * sweep, sweep))
      out.push_back(CurveElement::cubic_to(q.p1, q.p2, q.p3));
  out.push_back(CurveElement::close_path());
}
// An arc continuing the current sub-path (no move-to).
void append_arc(CurvePath& out, Point c, double rx, double ry, double start, double sweep) {
  for (const auto& q : tindrel_geom::arc_to_cubics(c, rx, ry, 0.0, start, sweep))
    out.push_back(CurveElement::cubic_to(q.p1, q.p2, q.p3));
}
template <std::size_t N>
void polygon(CurvePath& out, const Point (&pts)[N]) {
  push_polygon(out, pts);
}
template <std::size_t N>
void hollow(CurvePath& out, const Point (&pts)[N]) {
  open_polygon_ring(out, pts, 0.5);
}

// The head in unit coordinates: u from the tip back along the stroke, v across it, one unit the
// head size. `circle_tol` is the circle tolerance of kinds 2 and 3 in units.
CurvePath local_outline(ArrowKind kind, double circle_tol) {
  // arrow_reach holds depths measured on these shapes, so a change to the points on the axis v = 0
  // usually needs a matching change there.
  CurvePath out;
  constexpr double kArm = 0.4472135954999579;  // 2 / sqrt(20)
  switch (kind) {
    case 0: polygon(out, {{0, 0}, {4, 2}, {4, -2}}); break;
    case 1: hollow(out, {{0, 0}, {4, 2}, {4, -2}}); break;
    case 2: append_circle(out, {2, 0}, 2, circle_tol, false); break;
    case 3:
      append_circle(out, {2, 0}, 2, circle_tol, false);
      // The inner circle runs the other way, so the winding number inside it returns to 0 and a
      // wall 0.5 thick remains.
      append_circle(out, {2, 0}, 1.5, circle_tol, true);
      break;
    case 4: polygon(out, {{0, 2}, {4, 2}, {4, -2}, {0, -2}}); break;
    case 5: hollow(out, {{0, 2}, {4, 2}, {4, -2}, {0, -2}}); break;
    case 6: polygon(out, {{0, 2}, {0.75, 2}, {0.75, -2}, {0, -2}}); break;
    case 7: polygon(out, {{0, 0}, {2, 2}, {4, 0}, {2, -2}}); break;
    case 8: polygon(out, {{0, 0}, {4, 2}, {2.8, 0}, {4, -2}}); break;
    case 9:
      // The arms are one unit thick: the step (kArm, -2 kArm) has length 1 and is perpendicular to
      // the edge from (0, 0) to (4, 2). The inner edges, parallel to the outer ones, therefore
      // meet the axis at the square root of 5.
      polygon(out, {{0, 0}, {4, 2}, {4 + kArm, 2 - 2 * kArm}, {kSqrt5, 0}, {4 + kArm, -2 + 2 * kArm}, {4, -2}});
      break;
    case 10: polygon(out, {{0, 0}, {3.6, 2}, {2.6, 0.55}, {4, 0.55}, {4, -0.55}, {2.6, -0.55}, {3.6, -2}}); break;
    case 11: polygon(out, {{0, 0}, {4, -2}, {3, -0.5}, {3, 0.5}, {1, 0.5}}); break;
    case 12: polygon(out, {{0, 0}, {4, 2}, {3, 0.5}, {3, -0.5}, {1, -0.5}}); break;
    case 13:
      out.push_back(CurveElement::move_to({0, 0}));
      out.push_back(CurveElement::quad_to({2.4, 0.4}, {4, 2}));
      out.push_back(CurveElement::line_to({4, -2}));
      out.push_back(CurveElement::quad_to({2.4, -0.4}, {0, 0}));
      out.push_back(CurveElement::close_path());
      break;
    case 14:
      polygon(out, {{0, -2}, {0.75, -2}, {0.75, 2}, {0, 2}});
      polygon(out, {{1.5, -2}, {2.25, -2}, {2.25, 2}, {1.5, 2}});
      break;
    case 15: polygon(out, {{0, 0.5}, {1.4, 2}, {4, 2}, {2.6, 0.5}, {2.6, -0.5}, {4, -2}, {1.4, -2}, {0, -0.5}}); break;
    case 16:
      polygon(out, {{0, -2}, {0.75, -2}, {0.75, 2}, {0, 2}});
      append_circle(out, {2.5, 0}, 1.25, 0.001, false);
      break;
    case 17: polygon(out, {{0, 0}, {2, 2}, {4, 2}, {2, 0}, {4, -2}, {2, -2}}); break;
    case 18: polygon(out, {{0, 0}, {2.2, 1.8}, {1.9, 0.5}, {4, 2}, {3.4, 0}, {4, -2}, {1.9, -0.5}, {2.2, -1.8}}); break;
    case 19:
      append_circle(out, {2, 0}, 2, 0.001, false);
      append_circle(out, {2, 0}, 1.5, 0.001, true);
      // A third circle in the first direction brings the winding number back to 1, which gives a
      // dot inside the ring.
      append_circle(out, {2, 0}, 0.75, 0.001, false);
      break;
    case 20: {
      const double radii[2] = {2.0, 0.85};
      // Ten rays 36 degrees apart with alternating radii make a five-pointed star. Phase pi around
      // (2, 0) puts the first point at (0, 0), the head's tip.
      push_polygon(out, radial_points(std::numbers::pi, 10, radii, 0, 10, {2.0, 0.0}));
      break;
    }
    case 21:
      push_polygon(out, cross_points({{{0.4, 2.2}, {0.4, 0.4}, {2.2, 0.4}}}, 0, 4, 0.7071067811865476, 0.7071067811865476));
      break;
    case 22: push_polygon(out, cross_points({{{0.4, 1.9}, {0.4, 0.4}, {1.9, 0.4}}}, 0, 4, 1.0, 0.0)); break;
    case 23:
    case 24: {
      const double radius[1] = {2.0};
      // With radius 2 and a phase of 30 degrees, flat sides face along u. Centring at the square
      // root of 3, the distance from centre to side, puts the front side at u = 0.
      const auto hex = radial_points(std::numbers::pi / 6.0, 6, radius, 0, 6, {kSqrt3, 0.0});
      if (kind == 23) push_polygon(out, hex);
      else open_polygon_ring(out, hex, 0.5);
      break;
    }
    case 25: polygon(out, {{0, 0}, {1.6, 2}, {4, 2}, {4, -2}, {1.6, -2}}); break;
    case 26: hollow(out, {{0, 0}, {1.6, 2}, {4, 2}, {4, -2}, {1.6, -2}}); break;
    case 27:
      out.push_back(CurveElement::move_to({2, 2}));
      // The arc has no move-to of its own, so its first angle must match the current point: 90
      // degrees around (2, 0) with radius 2 is (2, 2). It passes through (0, 0) to (2, -2), and
      // closing draws the flat back.
      append_arc(out, {2, 0}, 2, 2, std::numbers::pi / 2, std::numbers::pi);
      out.push_back(CurveElement::close_path());
      break;
    case 28:
      out.push_back(CurveElement::move_to({0, 0}));
      // The point where a line from the tip touches the circle around (2.6, 0) with radius 1.4: u
      // = (2.6^2 - 1.4^2) / 2.6 = 1.846. The arc starts at that point's angle, 2.139, and sweeps
      // back by twice as much, ending at the mirrored point, so both sides join the circle without
      // a corner.
      out.push_back(CurveElement::line_to({1.8461538461538467, 1.1797101238572811}));
      append_arc(out, {2.6, 0}, 1.4, 1.4, 2.1394066270590786, -4.278813254118157);
      out.push_back(CurveElement::close_path());
      break;
    case 29: polygon(out, {{0, 2}, {0.8, 2}, {2.4, -2}, {1.6, -2}}); break;
    case 30:
      polygon(out, {{0, 2}, {0.7, 2}, {2.1, -2}, {1.4, -2}});
      polygon(out, {{1.6, 2}, {2.3, 2}, {3.7, -2}, {3, -2}});
      break;
    case 31: hollow(out, {{0, 0}, {2, 2}, {4, 0}, {2, -2}}); break;
    case 32: polygon(out, {{0, 2}, {4, 0}, {0, -2}}); break;
    case 33: polygon(out, {{0, 2}, {4, 2}, {2.8, 0}, {4, -2}, {0, -2}}); break;
    case 34: polygon(out, {{0, 2}, {2, 2}, {2, 1.4}, {0.6, 1.4}, {0.6, -1.4}, {2, -1.4}, {2, -2}, {0, -2}}); break;
    case 35: polygon(out, {{0, 2}, {3, 2}, {3, -2}, {0, -2}, {0, -1.4}, {2.4, -1.4}, {2.4, 1.4}, {0, 1.4}}); break;
    case 36:
      out.push_back(CurveElement::move_to({0, 0}));
      out.push_back(CurveElement::quad_to({2, 3.2}, {4, 0}));
      out.push_back(CurveElement::quad_to({2, -3.2}, {0, 0}));
      out.push_back(CurveElement::close_path());
      break;
    case 37: polygon(out, {{0, 0}, {1.3, 1.7}, {4, 0}, {1.3, -1.7}}); break;
    case 38: polygon(out, {{0, 2}, {0.6, 2}, {0.6, 0.25}, {4, 1.8}, {4, -1.8}, {0.6, -0.25}, {0.6, -2}, {0, -2}}); break;
    case 39:
      out.push_back(CurveElement::move_to({4, 0}));
      append_arc(out, {2, 0}, 2, 1.2, 0.0, 2 * std::numbers::pi);
      out.push_back(CurveElement::close_path());
      break;
    // An unlisted kind is drawn as the triangle of kind 0, and arrow_reach gives it that kind's
    // reach too.
    default: polygon(out, {{0, 0}, {4, 2}, {4, -2}}); break;
  }
  return out;
}

// Point at arc length d from the sub-path's start (from its end when `from_end`), clamped to it.
std::optional<Point> point_along(const std::vector<CurveSegment>& segs, double d, bool from_end) {
  if (segs.empty()) return std::nullopt;
  double run = 0.0;
  for (std::size_t n = 0; n < segs.size(); ++n) {
    const CurveSegment& s = segs[from_end ? segs.size() - 1 - n : n];
    const double len = tindrel_geom::arclen(s, kAccuracy);
    // Zero-length segments are passed over, so inv_arclen gets a segment with a length. With
    // lengths 3 and 5 and d = 4 from the end, the 5-long segment is hit first and its parameter is
    // taken 5 - 4 = 1 from its own start.
    if (run + len >= d && len > 0.0) {
      const double into = d - run;
      const double t = tindrel_geom::inv_arclen(s, from_end ? len - into : into, kAccuracy);
      return tindrel_geom::eval(s, t);
    }
    run += len;
  }
  // A sub-path shorter than the inset has no such point: the head keeps the end tangent.
  return std::nullopt;
}

}  // namespace

void push_polygon(CurvePath& out, std::span<const Point> pts) {
  if (pts.empty()) return;
  out.push_back(CurveElement::move_to(pts[0]));
  for (std::size_t i = 1; i < pts.size(); ++i) out.push_back(CurveElement::line_to(pts[i]));
  out.push_back(CurveElement::close_path());
}


double arrow_reach(ArrowKind kind, double a, double m) {
  // The stroke should end inside solid parts of the head. The bar of kind 6 is 0.75 deep, so its
  // reach is the middle, 0.375 a; the minimum m keeps a projecting cap from passing the tip.
  switch (kind) {
    case 0: case 2: case 4: case 7: return at_least(2.0 * a, m);
    // Hollow heads end the stroke in their back wall, between 3.5 and 4 units on the flat-backed
    // ones. 3.75 a is the middle of it, and m + 3.5 a keeps the cap out of the hole: a = 2 and m =
    // 1 give 8 instead of 7.5, and the cap then ends at 7.
    case 1: case 3: case 5: case 19: case 26: case 31: return at_least(3.75 * a, m + 3.5 * a);
    case 6: return at_least(0.375 * a, m);
    case 8: return at_least(1.4 * a, m);
    case 9: return at_least(kSqrt5 * a, m);
    case 11: case 12: case 15: return at_least(1.3 * a, m);
    case 13: return at_least(2.6 * a, m);
    case 14: case 16: return at_least(0.375 * a, m);
    case 17: case 27: return at_least(a, m);
    case 18: return at_least(1.7 * a, m);
    case 23: return at_least(kSqrt3 * a, m);
    // The same rule for the hexagon, whose back side lies at twice the square root of 3: a quarter
    // unit less is the middle of the wall, half a unit less its inner face.
    case 24: return at_least(kTwoSqrt3 * a - a / 4.0, m + kTwoSqrt3 * a - a / 2.0);
    case 29: return at_least(1.2 * a, m);
    case 30: return at_least(1.05 * a, m);
    case 33: return at_least(1.4 * a, m);
    case 34: return at_least(0.3 * a, m);
    case 35: return at_least(2.7 * a, m);
    default: return at_least(2.0 * a, m);
  }
}

std::vector<Point> radial_points(double phase, std::uint32_t n, std::span<const double> radii, std::size_t start,
                                 std::size_t end, Point centre) {
  std::vector<Point> out;
  if (end <= start || n == 0 || radii.empty()) return out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    const double theta = phase + static_cast<double>(i + i) * std::numbers::pi / static_cast<double>(n);
    // The radius follows the absolute index i, so a range computed in parts yields the same points
    // as one computed whole.
    const double r = radii[i % radii.size()];
    out.push_back({centre.x + r * std::cos(theta), centre.y + r * std::sin(theta)});
  }
  return out;
}

std::vector<Point> cross_points(const std::array<Point, 3>& corner, std::size_t start, std::size_t end, double c,
                                double s) {
  std::vector<Point> out;
  for (std::size_t q = start; q < end && q < 4; ++q)
    for (const Point p : corner) {
      // Each q turns the corner by another -90 degrees, which keeps the points in ring order: the
      // first corner of kind 22 ends at (1.9, 0.4) and the next begins at (1.9, -0.4), before the
      // final turn and shift.
      Point t = p;
      switch (q) {
        case 1: t = {p.y, -p.x}; break;
        case 2: t = {-p.x, -p.y}; break;
        case 3: t = {-p.y, p.x}; break;
        default: break;
      }
      out.push_back({c * t.x - s * t.y + 2.0, s * t.x + c * t.y});
    }
  return out;
}

std::vector<Point> inset_polygon(std::span<const Point> p, double d, double area2, std::size_t start, std::size_t end) {
  std::vector<Point> out;
  const std::size_t n = p.size();
  if (n == 0 || end <= start) return out;
  out.reserve(end - start);
  // Going backwards makes the inset run against the polygon, which is what turns it into a hole.
  // The decrement sits in the test so that index 0 is reached without the unsigned counter
  // wrapping first.
  for (std::size_t k = end; k-- > start;) {
    const std::size_t i = k % n;
    const Point uo = unit_or_x({p[(i + 1) % n].x - p[i].x, p[(i + 1) % n].y - p[i].y});
    const Point ui = unit_or_x({p[i].x - p[(i + n - 1) % n].x, p[i].y - p[(i + n - 1) % n].y});
    const Point no = area2 > 0.0 ? Point{-uo.y, uo.x} : Point{uo.y, -uo.x};
    const Point ni = area2 > 0.0 ? Point{-ui.y, ui.x} : Point{ui.y, -ui.x};
    // Moving by f (ni + no) puts the corner exactly d from both edges, since the sum's projection
    // on either normal is 1 + ni.no. At the square corner (0, 2) with d = 0.5 the normals are (1,
    // 0) and (0, -1), so f = 0.5 and the result is (0.5, 1.5).
    const double f = d / (1.0 + ni.x * no.x + ni.y * no.y);
    out.push_back({p[i].x + f * (ni.x + no.x), p[i].y + f * (ni.y + no.y)});
  }
  return out;
}

void open_polygon_ring(CurvePath& out, std::span<const Point> points, double inset) {
  if (points.empty()) return;
  push_polygon(out, points);
  push_polygon(out, inset_polygon(points, inset, shoelace(points), 0, points.size()));
}

void arrow_shape(ArrowContext& ctx, ArrowKind kind, const SubPathRange& range, bool at_start, double reach, double size) {
  const auto segs = tindrel_geom::path::segments(ctx.path.data() + range.start, ctx.path.data() + range.end);
  Point end = at_start ? (segs.empty() ? Point{} : segs.front().start()) : (segs.empty() ? Point{} : segs.back().end());
  // The direction comes from the outermost segment longer than 1e-9, the point from the very end;
  // a sub-path with no such segment points back (-1, 0) at its start and on (1, 0) at its end.
  Point dir{at_start ? -1.0 : 1.0, 0.0};
  for (std::size_t n = 0; n < segs.size(); ++n) {
    const CurveSegment& s = segs[at_start ? n : segs.size() - 1 - n];
    // Written as a negated comparison so that a NaN length is skipped as well.
    if (!(tindrel_geom::arclen(s, kAccuracy) > 1e-9)) continue;
    // The tangent follows the path, so it is negated at the start to point away from the path
    // there too.
    dir = at_start ? -tindrel_geom::path::segment_tangent(s, 0.0) : tindrel_geom::path::segment_tangent(s, 1.0);
    break;
  }
  Point tip = end;
  if (ctx.tip_aligned) {
    // A tip-aligned head keeps its tip on the path's end and takes the chord over its reach as
    // direction, so that on a curve its axis meets the point where the path is cut. If the chord
    // is missing or nearly zero, the end tangent stays.
    if (auto from = point_along(segs, reach, !at_start)) {
      const Point v{end.x - from->x, end.y - from->y};
      const double l = std::hypot(v.x, v.y);
      if (l > 1e-9) dir = {v.x / l, v.y / l};
    }
  } else {
    // Otherwise the tip is pushed out and the path is left whole: with reach 8 a path ending at
    // (100, 0) and heading along x gets its tip at (108, 0), and the stroke still ends 8 behind
    // it.
    tip = {end.x + reach * dir.x, end.y + reach * dir.y};
  }
  // Unit point (u, v) at tip - u s D + v s D', with D' the direction turned by +90 degrees.
  const Point across{-dir.y, dir.x};
  Arrowhead head;
  // Dividing by the size turns the tolerance into units, so it comes to 0.01 once the outline is
  // scaled up.
  head.shape = local_outline(kind, 0.01 / size);
  for (auto& e : head.shape)
    for (auto& p : e.p)
      p = {tip.x - size * p.x * dir.x + size * p.y * across.x, tip.y - size * p.x * dir.y + size * p.y * across.y};
  head.tip = tip;
  head.direction = dir;
  head.inset = reach;
  head.kind = kind;
  ctx.heads.push_back(std::move(head));
}

std::optional<CurvePath> cut_back(const CurvePath& path, const SubPathRange& range, double s, double e) {
  const auto segs = tindrel_geom::path::segments(path.data() + range.start, path.data() + range.end);
  std::vector<double> lens;
  lens.reserve(segs.size());
  for (const auto& g : segs) lens.push_back(tindrel_geom::arclen(g, kAccuracy));
  std::optional<std::size_t> j, k;
  double t0 = 0.0, t1 = 1.0, sum = 0.0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    // Finds the segment in which the start cut falls. With lengths 3, 5, 2 and s = 4, e = 3, this
    // is the second segment, 1 along it; the scan below, from the other end, finds the same
    // segment at 5 - (3 - 2) = 4, so a piece of length 3 remains.
    if (sum + lens[i] >= s) {
      j = i;
      t0 = lens[i] == 0.0 ? 0.0 : tindrel_geom::inv_arclen(segs[i], s - sum, kAccuracy);
      break;
    }
    sum += lens[i];
  }
  sum = 0.0;
  for (std::size_t n = 0; n < segs.size(); ++n) {
    const std::size_t i = segs.size() - 1 - n;
    if (sum + lens[i] >= e) {
      k = i;
      t1 = lens[i] == 0.0 ? 1.0 : tindrel_geom::inv_arclen(segs[i], lens[i] - (e - sum), kAccuracy);
      break;
    }
    sum += lens[i];
  }
  // A cut longer than the sub-path finds no segment, and cuts that pass each other give k before
  // j; both leave nothing. Cuts meeting within one segment are caught by the comparison of t0 and
  // t1.
  if (!j || !k || *k < *j) return std::nullopt;
  std::vector<CurveSegment> pieces;
  if (*k == *j) {
    if (t0 >= t1) return std::nullopt;
    pieces.push_back(tindrel_geom::subsegment(segs[*j], t0, t1));
  } else {
    pieces.push_back(tindrel_geom::subsegment(segs[*j], t0, 1.0));
    for (std::size_t i = *j + 1; i < *k; ++i) pieces.push_back(segs[i]);
    pieces.push_back(tindrel_geom::subsegment(segs[*k], 0.0, t1));
  }
  CurvePath out;
  out.push_back(CurveElement::move_to(pieces.front().start()));
  for (const auto& p : pieces) append_piece(out, p);
  return out;
}

ArrowheadResult apply_arrowheads(const CurvePath& path, const tindrel_doc::StrokeLayer& s) {
  ArrowheadResult result;
  const auto ranges = tindrel_geom::path::subpath_ranges(path);
  // A start head belongs to the first sub-path and an end head to the last; a closed sub-path has
  // no free end, so it gets none.
  const bool start = !ranges.empty() && !ranges.front().closed && s.start_arrow != tindrel_doc::kNoArrow;
  const bool end = !ranges.empty() && !ranges.back().closed && s.end_arrow != tindrel_doc::kNoArrow;
  if (!start && !end) return result;
  // Round and square caps extend the stroke by half its width past its end, a butt cap by nothing.
  const double m = s.cap == tindrel_doc::LineCap::Butt ? 0.0 : s.width * 0.5;
  auto head_size = [&](double scale) {
    // The scale is a percentage of the stroke width: width 4 at 100 gives size 4, and kind 0 then
    // reaches 8. The lower limit also keeps the later division by size valid.
    const double v = scale * s.width / 100.0;
    return v > 0.25 ? v : 0.25;  // NaN gives 0.25
  };
  // One pair of start and end cuts per sub-path; when the path has a single sub-path, both heads
  // write into the same pair.
  std::vector<std::pair<double, double>> cuts(ranges.size(), {0.0, 0.0});
  ArrowContext ctx{path, s.arrow_align, result.heads};
  if (start) {
    const double size = head_size(s.arrow_scale[0]);
    const double reach = arrow_reach(s.start_arrow, size, m);
    arrow_shape(ctx, s.start_arrow, ranges.front(), true, reach, size);
    if (s.arrow_align) cuts.front().first = reach;
  }
  if (end) {
    const double size = head_size(s.arrow_scale[1]);
    const double reach = arrow_reach(s.end_arrow, size, m);
    arrow_shape(ctx, s.end_arrow, ranges.back(), false, reach, size);
    if (s.arrow_align) cuts.back().second = reach;
  }
  // Without tip alignment trimmed stays empty, and ArrowheadResult::path hands back the input.
  if (!s.arrow_align) return result;
  CurvePath out;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& r = ranges[i];
    // Sub-paths without a cut are copied element by element, which also keeps closed ones closed;
    // cut_back would return them open.
    if (cuts[i].first == 0.0 && cuts[i].second == 0.0) {
      out.insert(out.end(), path.begin() + static_cast<std::ptrdiff_t>(r.start),
                 path.begin() + static_cast<std::ptrdiff_t>(r.end));
      continue;
    }
    // A sub-path used up by its cuts drops out of the trimmed path, while its heads stay in the
    // result.
    if (auto piece = cut_back(path, r, cuts[i].first, cuts[i].second)) out.insert(out.end(), piece->begin(), piece->end());
  }
  result.trimmed = std::move(out);
  return result;
}

}  // namespace tindrel_effects::stroke::arrow
