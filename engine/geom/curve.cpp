/*
 * Evaluates, measures, splits, bounds and flattens lines, quadratics and cubics, and builds arcs
 * from cubics. Functions on a general segment treat lines directly and often quadratics too, and
 * pass the rest to the cubic version. Arc length is a numeric integral of the speed, refined by
 * halving, and inv_arclen searches on top of it by measuring the piece from 0 to a trial
 * parameter. Tolerances that are not positive are replaced by 1e-9 where they are used.
 */
#include "engine/geom/curve.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tindrel_geom {
namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool all_finite(const CubicBez& c) { return finite(c.p0) && finite(c.p1) && finite(c.p2) && finite(c.p3); }

// 8-point Gauss-Legendre nodes and weights on [-1, 1].
constexpr double kGlX[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                            0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
constexpr double kGlW[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                            0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

// Integrates the speed over [a, b] by moving the nodes from [-1, 1] into that range. For [0, 0.5]
// both half and mid are 0.25, so the samples lie between about 0.01 and 0.49.
double gauss(const CubicBez& c, double a, double b) {
  const double half = 0.5 * (b - a);
  const double mid = 0.5 * (a + b);
  double sum = 0.0;
  for (int i = 0; i < 8; ++i) sum += kGlW[i] * deriv(c, mid + half * kGlX[i]).hypot();
  return sum * half;
}

// Most Gauss evaluations one arc length may spend; with the depth limit it bounds the work on
// pathological input (the estimate reached is returned).
constexpr int kArclenEvaluations = 4096;

// Adaptive subdivision until the two halves agree with the whole. A NaN disagreement stops at
// once rather than splitting to the depth limit.
double adaptive(const CubicBez& c, double a, double b, double whole, double acc, int depth, int& evaluations) {
  const double m = 0.5 * (a + b);
  const double l = gauss(c, a, m);
  const double r = gauss(c, m, b);
  // The counter is shared by the whole recursion. Once it is used up, each call still waiting does
  // its own two sums and returns.
  evaluations -= 2;
  if (depth >= 24 || evaluations <= 0 || !(std::abs(l + r - whole) > acc)) return l + r;
  // Each half gets half of the error allowance, so the parts together stay within acc. Its
  // estimate is handed down as the new whole and need not be computed again.
  const double left = adaptive(c, a, m, l, acc * 0.5, depth + 1, evaluations);
  return left + adaptive(c, m, b, r, acc * 0.5, depth + 1, evaluations);
}

double cubic_arclen(const CubicBez& c, double acc) {
  if (!all_finite(c)) return std::nan("");
  if (!(acc > 0.0)) acc = 1e-9;
  const Point d1 = c.p1 - c.p0, d2 = c.p2 - c.p1, d3 = c.p3 - c.p2, d = c.p3 - c.p0;
  // Control points so far apart that their differences leave the double range: not measurable.
  if (!finite(d1) || !finite(d2) || !finite(d3) || !finite(d)) return std::nan("");
  // Collinear control points spaced along the chord in order: the chord is the curve.
  const double chord = d.hypot();
  const double poly = d1.hypot() + d2.hypot() + d3.hypot();
  // The curve is at least as long as its chord and at most as long as its control polygon. When
  // the two nearly agree, the chord is within acc / 1000 of the true length.
  if (poly - chord <= acc * 1e-3) return chord;
  const double whole = gauss(c, 0.0, 1.0);
  if (!std::isfinite(whole)) return whole;
  int evaluations = kArclenEvaluations;
  return adaptive(c, 0.0, 1.0, whole, acc, 0, evaluations);
}

// Adds the curve points at the interior roots to the box. Roots at 0 and 1 can be left out because
// the caller has already added both ends.
void add_root_points(const CurveSegment& s, double a, double b, double c, Rect& r) {
  // Roots of a t^2 + b t + c in (0, 1).
  auto add = [&](double t) {
    if (t > 0.0 && t < 1.0) rect_add(r, eval(s, t));
  };
  const double scale = std::max({std::abs(a), std::abs(b), std::abs(c)});
  if (!(scale > 0.0)) return;
  // The test is relative to the largest coefficient, so a nearly linear equation is solved as
  // linear at any scale instead of being divided by a tiny a.
  if (std::abs(a) <= 1e-12 * scale) {
    if (std::abs(b) > 0.0) add(-c / b);
    return;
  }
  const double disc = b * b - 4.0 * a * c;
  if (disc < 0.0) return;
  const double sq = std::sqrt(disc);
  // Giving the root the same sign as b avoids subtracting two nearly equal numbers; the second
  // root then comes from c / q. For 8, -6, 1 the root is 2 and q is 4, which gives 4 / 8 = 0.5 and
  // 1 / 4 = 0.25.
  const double q = -0.5 * (b + (b >= 0.0 ? sq : -sq));
  add(q / a);
  if (q != 0.0) add(c / q);
}

}  // namespace

Point eval(const CubicBez& c, double t) {
  const double mt = 1.0 - t;
  const double a = mt * mt * mt, b = 3.0 * mt * mt * t, d = 3.0 * mt * t * t, e = t * t * t;
  return {a * c.p0.x + b * c.p1.x + d * c.p2.x + e * c.p3.x, a * c.p0.y + b * c.p1.y + d * c.p2.y + e * c.p3.y};
}

// Not normalized: its length is the speed that gauss integrates and inv_arclen divides by.
Point deriv(const CubicBez& c, double t) {
  const double mt = 1.0 - t;
  return 3.0 * mt * mt * (c.p1 - c.p0) + 6.0 * mt * t * (c.p2 - c.p1) + 3.0 * t * t * (c.p3 - c.p2);
}

Point eval(const CurveSegment& s, double t) {
  switch (s.kind) {
    case SegKind::Line: return s.p[0] + t * (s.p[1] - s.p[0]);
    case SegKind::Quad: {
      const double mt = 1.0 - t;
      return mt * mt * s.p[0] + 2.0 * mt * t * s.p[1] + t * t * s.p[2];
    }
    case SegKind::Cubic: break;
  }
  return eval(CubicBez{s.p[0], s.p[1], s.p[2], s.p[3]}, t);
}

Point deriv(const CurveSegment& s, double t) {
  switch (s.kind) {
    case SegKind::Line: return s.p[1] - s.p[0];
    case SegKind::Quad: return 2.0 * (1.0 - t) * (s.p[1] - s.p[0]) + 2.0 * t * (s.p[2] - s.p[1]);
    case SegKind::Cubic: break;
  }
  return deriv(CubicBez{s.p[0], s.p[1], s.p[2], s.p[3]}, t);
}

// Repeated interpolation between the control points. Both halves share the point g, so they meet
// exactly.
std::pair<CubicBez, CubicBez> subdivide(const CubicBez& c, double t) {
  const Point a = c.p0.lerp(c.p1, t), b = c.p1.lerp(c.p2, t), d = c.p2.lerp(c.p3, t);
  const Point e = a.lerp(b, t), f = b.lerp(d, t);
  const Point g = e.lerp(f, t);
  return {CubicBez{c.p0, a, e, g}, CubicBez{g, f, d, c.p3}};
}

// Takes the end points from the curve and the handles from its derivative, scaled by a third of
// the parameter span. With t0 equal to t1 all four points coincide, and with t0 above t1 the piece
// runs backwards.
CubicBez subsegment(const CubicBez& c, double t0, double t1) {
  const Point p0 = eval(c, t0), p3 = eval(c, t1);
  const double scale = (t1 - t0) * (1.0 / 3.0);
  const Point p1 = p0 + scale * deriv(c, t0);
  const Point p2 = p3 - scale * deriv(c, t1);
  return {p0, p1, p2, p3};
}

CurveSegment subsegment(const CurveSegment& s, double t0, double t1) {
  switch (s.kind) {
    case SegKind::Line: return CurveSegment::line(eval(s, t0), eval(s, t1));
    case SegKind::Quad: {
      const Point p0 = eval(s, t0), p2 = eval(s, t1);
      const Point p1 = p0 + (0.5 * (t1 - t0)) * deriv(s, t0);
      return CurveSegment::quad(p0, p1, p2);
    }
    case SegKind::Cubic: break;
  }
  const CubicBez c = subsegment(to_cubic(s), t0, t1);
  return CurveSegment::cubic(c.p0, c.p1, c.p2, c.p3);
}

CubicBez to_cubic(const CurveSegment& s) {
  switch (s.kind) {
    // Handles at one and two thirds keep the speed along the line constant, so t still means the
    // same fraction of its length.
    case SegKind::Line: return {s.p[0], s.p[0].lerp(s.p[1], 1.0 / 3.0), s.p[0].lerp(s.p[1], 2.0 / 3.0), s.p[1]};
    case SegKind::Quad:
      // The same curve written as a cubic: each handle lies two thirds of the way from its end to
      // the quadratic's control point.
      return {s.p[0], s.p[0] + (2.0 / 3.0) * (s.p[1] - s.p[0]), s.p[2] + (2.0 / 3.0) * (s.p[1] - s.p[2]), s.p[2]};
    case SegKind::Cubic: break;
  }
  return {s.p[0], s.p[1], s.p[2], s.p[3]};
}

double arclen(const CubicBez& c, double accuracy) { return cubic_arclen(c, accuracy); }

double arclen(const CurveSegment& s, double accuracy) {
  if (s.kind == SegKind::Line) return (s.p[1] - s.p[0]).hypot();
  return cubic_arclen(to_cubic(s), accuracy);
}

// Finds the parameter at which the curve has the given length, using Newton steps held inside a
// shrinking bracket. Lengths that are zero, negative or not a number give 0, and lengths at or
// past the end give 1, as does a curve that cannot be measured.
double inv_arclen(const CubicBez& c, double len, double accuracy) {
  if (!(len > 0.0)) return 0.0;
  if (!(accuracy > 0.0)) accuracy = 1e-9;
  const double total = cubic_arclen(c, accuracy * 0.25);
  if (!std::isfinite(total) || len >= total) return 1.0;
  double lo = 0.0, hi = 1.0;
  double t = len / total;
  for (int i = 0; i < 64; ++i) {
    // The piece from 0 to t is measured afresh each time, more finely than the stopping test
    // below, so measuring errors do not hide the result.
    const double f = cubic_arclen(subsegment(c, 0.0, t), accuracy * 0.25) - len;
    if (std::abs(f) <= accuracy * 0.5) break;
    // The wanted parameter stays between lo and hi, because length grows with t.
    if (f < 0.0) lo = t; else hi = t;
    const double speed = deriv(c, t).hypot();
    double next = speed > 1e-12 ? t - f / speed : 0.5 * (lo + hi);
    // A Newton step that leaves the bracket, or is not a number, is replaced by the midpoint.
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (hi - lo <= 1e-16) break;
    t = next;
  }
  return t;
}

double inv_arclen(const CurveSegment& s, double len, double accuracy) {
  if (s.kind == SegKind::Line) {
    if (!(len > 0.0)) return 0.0;
    const double total = (s.p[1] - s.p[0]).hypot();
    // A line of zero length also ends here, before the division by total.
    if (!(len < total)) return 1.0;
    return len / total;
  }
  return inv_arclen(to_cubic(s), len, accuracy);
}

Rect bounding_box(const CurveSegment& s) {
  Rect r{s.p[0].x, s.p[0].y, s.p[0].x, s.p[0].y};
  rect_add(r, s.end());
  switch (s.kind) {
    case SegKind::Line: break;
    case SegKind::Quad: {
      // Half the derivative is a * t + b. For x values 0, 2, 0 this is -4t + 2, zero at t = 0.5,
      // where the curve reaches 1; the box therefore ends at 1 and not at the control point's 2.
      const Point a = s.p[0] - 2.0 * s.p[1] + s.p[2];
      const Point b = s.p[1] - s.p[0];
      add_root_points(s, 0.0, a.x, b.x, r);
      add_root_points(s, 0.0, a.y, b.y, r);
      break;
    }
    case SegKind::Cubic: {
      // Coefficients of a third of the derivative, which has the same roots.
      const Point a = -1.0 * s.p[0] + 3.0 * s.p[1] - 3.0 * s.p[2] + s.p[3];
      const Point b = 2.0 * (s.p[0] - 2.0 * s.p[1] + s.p[2]);
      const Point c = s.p[1] - s.p[0];
      add_root_points(s, a.x, b.x, c.x, r);
      add_root_points(s, a.y, b.y, c.y, r);
      break;
    }
  }
  return r;
}

// Area swept between the segment and the coordinate origin, the integral of (x dy - y dx) / 2. A
// single value depends on where the origin lies; summed around a closed contour that dependence
// cancels, and the sign tells the direction of travel.
double signed_area(const CurveSegment& s) {
  const Point* p = s.p.data();
  switch (s.kind) {
    case SegKind::Line: return 0.5 * (p[0].x * p[1].y - p[1].x * p[0].y);
    case SegKind::Quad:
      return (p[0].x * (2.0 * p[1].y + p[2].y) + 2.0 * p[1].x * (p[2].y - p[0].y) - p[2].x * (p[0].y + 2.0 * p[1].y)) *
             (1.0 / 6.0);
    case SegKind::Cubic: break;
  }
  return (p[0].x * (6.0 * p[1].y + 3.0 * p[2].y + p[3].y) +
          3.0 * (p[1].x * (-2.0 * p[0].y + p[2].y + p[3].y) - p[2].x * (p[0].y + p[1].y - 2.0 * p[3].y)) -
          p[3].x * (p[0].y + 3.0 * p[1].y + 6.0 * p[2].y)) *
         (1.0 / 20.0);
}

double signed_area(const CurvePath& path) {
  double sum = 0.0;
  walk_segments(path, [&](const CurveSegment& s) { sum += signed_area(s); });
  return sum;
}

namespace {

// Pieces needed so that the chords stay within tol (Wang's bound), capped against hostile input.
int flatten_count(const CurveSegment& s, double tol) {
  double m = 0.0, factor = 0.0;
  if (s.kind == SegKind::Quad) {
    m = (s.p[0] - 2.0 * s.p[1] + s.p[2]).hypot();
    factor = 0.25;
  } else {
    m = std::max((s.p[0] - 2.0 * s.p[1] + s.p[2]).hypot(), (s.p[1] - 2.0 * s.p[2] + s.p[3]).hypot());
    factor = 0.75;
  }
  // A cubic with m = 100 and tol = 0.1 gives the square root of 750, about 27.4, so 28 pieces.
  const double n = std::ceil(std::sqrt(factor * m / tol));
  // Control differences past the double range (or not numbers): the chord alone.
  if (!(n >= 1.0) || !std::isfinite(n)) return 1;
  return n > 65536.0 ? 65536 : static_cast<int>(n);
}

}  // namespace

// Gives one polyline per contour. A lone move yields a polyline of a single point, so callers must
// accept those.
std::vector<Polyline> flatten(const CurvePath& path, double tolerance) {
  if (!(tolerance > 0.0)) tolerance = 1e-9;
  std::vector<Polyline> out;
  Point start{}, cur{};
  bool open = false;
  auto begin_at = [&](Point p) {
    out.push_back(Polyline{{p}, false});
    open = true;
  };
  for (const CurveElement& e : path) {
    if (e.kind == ElemKind::MoveTo) {
      start = cur = e.p[0];
      begin_at(cur);
      continue;
    }
    if (e.kind == ElemKind::ClosePath) {
      if (open) {
        auto& pts = out.back().points;
        // The closed flag already implies the last edge, so a repeated start point is dropped.
        if (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
        out.back().closed = true;
        open = false;
      }
      cur = start;
      continue;
    }
    // Drawing may go on after a close without a new move; the next polyline then begins at the old
    // start point, which cur was set back to.
    if (!open) begin_at(cur);
    CurveSegment s;
    switch (e.kind) {
      case ElemKind::LineTo: s = CurveSegment::line(cur, e.p[0]); break;
      case ElemKind::QuadTo: s = CurveSegment::quad(cur, e.p[0], e.p[1]); break;
      default: s = CurveSegment::cubic(cur, e.p[0], e.p[1], e.p[2]); break;
    }
    auto& pts = out.back().points;
    if (s.kind != SegKind::Line) {
      const int n = flatten_count(s, tolerance);
      for (int i = 1; i < n; ++i) pts.push_back(eval(s, static_cast<double>(i) / n));
    }
    cur = s.end();
    // The end point is copied from the segment instead of evaluated, so neighbouring segments join
    // exactly and the equality test at a close can succeed.
    pts.push_back(cur);
  }
  return out;
}

std::vector<CubicBez> arc_to_cubics(Point centre, double rx, double ry, double rotation, double start, double sweep) {
  std::vector<CubicBez> out;
  if (!std::isfinite(sweep) || !std::isfinite(start) || sweep == 0.0) return out;
  const double quarter = std::numbers::pi / 2.0;
  // One piece per started quarter turn. The small allowance keeps rounding from turning a full
  // circle's 4 pieces into 5.
  const double pieces = std::ceil(std::abs(sweep) / quarter - 1e-12);
  const int n = std::clamp(static_cast<int>(pieces), 1, 1 << 16);
  const double step = sweep / n;
  // Handle length as a fraction of the radius, about 0.5523 for a quarter turn. A negative sweep
  // makes it negative too, so the handles follow the direction of travel.
  const double k = (4.0 / 3.0) * std::tan(step / 4.0);
  const double cr = std::cos(rotation), sr = std::sin(rotation);
  auto place = [&](Point p) { return Point{centre.x + cr * p.x - sr * p.y, centre.y + sr * p.x + cr * p.y}; };
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Both angles are computed from the index instead of being added up, so the end of one piece
    // and the start of the next are the same point.
    const double a0 = start + step * i, a1 = start + step * (i + 1);
    const Point q0{rx * std::cos(a0), ry * std::sin(a0)}, q1{rx * std::cos(a1), ry * std::sin(a1)};
    const Point d0{-rx * std::sin(a0), ry * std::cos(a0)}, d1{-rx * std::sin(a1), ry * std::cos(a1)};
    out.push_back({place(q0), place(q0 + k * d0), place(q1 - k * d1), place(q1)});
  }
  return out;
}

std::vector<CubicBez> circle_to_cubics(Point centre, double r) {
  return arc_to_cubics(centre, r, r, 0.0, 0.0, 2.0 * std::numbers::pi);
}

}  // namespace tindrel_geom
