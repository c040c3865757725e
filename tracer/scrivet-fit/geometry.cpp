/*
 * Supplies the geometry and the costs the fitters work with: arc centres, segment costs, bounds,
 * areas, evaluation and reversal of paths, and the chi-square of points against a path. For the
 * last, path_chi2 samples the path into a polyline, and each_distance walks the points along it
 * and can stop early. Arcs are stored by their end points, so whatever needs a position on one
 * first goes through arc_center. The two cost overrides are shared by all threads and replace
 * built-in defaults while set, whereas the run flag belongs to each thread.
 */
#include "tracer/scrivet-fit/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace scrivet_fit {

std::atomic<double> cubic_cost_override{std::numeric_limits<double>::quiet_NaN()};
std::atomic<double> corner_angle_override{std::numeric_limits<double>::quiet_NaN()};

// A local static is built on first use, once even with several threads, so the lock can be used
// during static initialisation too.
std::shared_mutex& cost_override_lock() {
  static std::shared_mutex lock;
  return lock;
}

// Each thread sees its own flag, so clear_run_flag affects the calling thread alone.
bool& run_flag() {
  thread_local bool flag = false;
  return flag;
}

void clear_run_flag() { run_flag() = false; }

// Takes no lock itself: the caller must hold cost_override_lock() exclusively. The two stores are
// separate and relaxed, so a reader without the lock may see one override cleared and the other
// still set.
void clear_cost_overrides() {
  cubic_cost_override.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
  corner_angle_override.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
}

double effective_cubic_cost() {
  const double v = cubic_cost_override.load(std::memory_order_relaxed);
  // The default matches the six coordinates a cubic stores, two control points and an end.
  return std::isnan(v) ? 6.0 : v;
}

namespace {

// Turns an arc given by its end points into centre form, with phi in radians. The template flag
// drops the two arctangents for callers that need only the centre and radii.
template <bool with_angles>
ArcCenter arc_center_of(Point start, double rx, double ry, double phi, bool large_arc, bool sweep, Point end) {
  const Point h{(start.x - end.x) / 2.0, (start.y - end.y) / 2.0};
  // With a vanishing radius or coinciding ends there is no arc to solve for, and the divisions
  // below would fail. The result has zero sweep and a centre |rx| to the left of the start: start
  // (5, 2) with rx 3 gives (2, 2), so for phi 0 angle 0 is the start again.
  if (std::fabs(ry) <= 1e-12 || std::fabs(rx) <= 1e-12 || h.x * h.x + h.y * h.y <= 1e-24) {
    return ArcCenter{{start.x - std::fabs(rx), start.y}, std::fabs(rx), std::fabs(ry), phi, 0.0, 0.0};
  }
  // A circle's (phi 0) cosine and sine without the calls: cos(+-0) is 1 and sin(+-0) is phi itself.
  const double c = phi == 0.0 ? 1.0 : std::cos(phi), s = phi == 0.0 ? phi : std::sin(phi);
  // Half the chord, turned into the ellipse's axes. Seen from the chord's middle, the start is
  // (x1, y1) and the end (-x1, -y1).
  const double x1 = c * h.x + s * h.y;
  const double y1 = -s * h.x + c * h.y;
  double arx = std::fabs(rx), ary = std::fabs(ry);
  const double lam = x1 * x1 / (arx * arx) + y1 * y1 / (ary * ary);
  // The radii are too small to span the chord, so both grow by the factor that just reaches. A
  // chord of 10 with radius 3 has lam = 25/9 and k = 5/3, giving radius 5 and a centre at the
  // chord's middle.
  if (lam > 1.0) {
    const double k = std::sqrt(lam);
    arx *= k;
    ary *= k;
  }
  const double den = arx * arx * y1 * y1 + ary * ary * x1 * x1;
  const double num = arx * arx * ary * ary - den;
  // After the radii have grown, num should be zero but rounding can leave it slightly negative;
  // the clamp keeps the root from becoming NaN.
  double coef = den > 0.0 ? std::sqrt(std::max(num, 0.0) / den) : 0.0;
  // Two centres fit the ends and radii, one on each side of the chord, and the flags choose. From
  // (0, 0) to (6, 0) with radius 5, coef is 4/3; a small arc with sweep set has centre (3, 4), and
  // with both flags set it is (3, -4).
  if (large_arc == sweep) coef = -coef;
  const double cxp = coef * arx * y1 / ary;
  const double cyp = -coef * ary * x1 / arx;
  if constexpr (!with_angles) {
    // Must stay the same expression as in the version with angles below, or the two would differ
    // in the last bits.
    const Point center{c * cxp - s * cyp + (start.x + end.x) / 2.0, s * cxp + c * cyp + (start.y + end.y) / 2.0};
    return ArcCenter{center, arx, ary, phi, 0.0, 0.0};
  }
  const double t1 = std::atan2((y1 - cyp) / ary, (x1 - cxp) / arx);
  const double t2 = std::atan2((-y1 - cyp) / ary, (-x1 - cxp) / arx);
  double dt = t2 - t1;
  // The difference of two arctangents may have the wrong sign for the direction of travel, and a
  // full turn corrects it: t1 = 3 and t2 = -3 give -6, which with sweep set becomes about 0.283.
  if (sweep && dt < 0.0) dt += 2.0 * std::numbers::pi;
  if (!sweep && dt > 0.0) dt -= 2.0 * std::numbers::pi;
  const Point center{c * cxp - s * cyp + (start.x + end.x) / 2.0, s * cxp + c * cyp + (start.y + end.y) / 2.0};
  return ArcCenter{center, arx, ary, phi, t1, dt};
}

}  // namespace

ArcCenter arc_center(Point start, double rx, double ry, double phi, bool large_arc, bool sweep, Point end) {
  return arc_center_of<true>(start, rx, ry, phi, large_arc, sweep, end);
}

ArcCenter arc_center_only(Point start, double rx, double ry, double phi, bool large_arc, bool sweep, Point end) {
  return arc_center_of<false>(start, rx, ry, phi, large_arc, sweep, end);
}

// Its own function so that the constants fold into the template's body.
ArcCenter small_circle_center(Point start, double r, bool sweep, Point end) {
  return arc_center_of<false>(start, r, r, 0.0, false, sweep, end);
}

double segment_cost(const Segment& seg) {
  if (std::holds_alternative<scrivet_cli::pathdata::Line>(seg)) return 2.0;
  if (std::holds_alternative<scrivet_cli::pathdata::Cubic>(seg)) return effective_cubic_cost();
  const auto& a = std::get<scrivet_cli::pathdata::Arc>(seg);
  // An arc counts as a circle only if phi is exactly 0 and the radii agree to 1e-9 of rx, or of 1
  // for smaller radii. A circle stored with a rotation is charged 7.
  return (a.phi == 0.0 && std::fabs(a.rx - a.ry) <= 1e-9 * std::max(std::fabs(a.rx), 1.0)) ? 5.0 : 7.0;
}

double subpath_cost(const TracedPath& path) {
  double c = 2.0;
  for (const auto& s : path.segments) c += segment_cost(s);
  return c;
}

Bounds point_bounds(const std::vector<Point>& pts) {
  if (pts.empty()) return {};
  Bounds b{pts[0].x, pts[0].x, pts[0].y, pts[0].y};
  for (const auto& p : pts) {
    b.minx = std::min(b.minx, p.x);
    b.maxx = std::max(b.maxx, p.x);
    b.miny = std::min(b.miny, p.y);
    b.maxy = std::max(b.maxy, p.y);
  }
  return b;
}

double extent_of(std::span<const Point> span) {
  double e = 0.0;
  if (span.empty()) return e;
  for (const auto& p : span) e = std::max(e, std::hypot(p.x - span[0].x, p.y - span[0].y));
  return e;
}

// max(rx, ry) > 1000 max(extent_of(span), 1), deciding from the largest squared distance when it is
// clear by a wide margin (its root is within a few ulps of the largest hypot) and from the hypots
// only near the threshold or where a square does not stay finite.
bool too_large(double r, std::span<const Point> span) {
  double far2 = 0.0;
  for (const auto& p : span) {
    const double dx = p.x - span[0].x, dy = p.y - span[0].y;
    const double d2 = dx * dx + dy * dy;
    // For coordinate differences around 1e200 the square overflows while the hypot is still
    // finite, so the hypots decide.
    if (!std::isfinite(d2)) return r > 1000.0 * std::max(extent_of(span), 1.0);
    far2 = std::max(far2, d2);
  }
  const double far = std::sqrt(far2);
  // For a farthest distance of 10, r above 10000.01 is too large and r up to 9999.99 is not; only
  // values between go on to the hypots.
  if (r > 1000.0 * std::max(far * (1.0 + 1e-6), 1.0)) return true;
  if (r <= 1000.0 * std::max(far * (1.0 - 1e-6), 1.0)) return false;
  return r > 1000.0 * std::max(extent_of(span), 1.0);
}

double signed_area(std::span<const Point> ring) {
  double s = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // The modulo joins the last point to the first, so the ring need not repeat its start. The
    // square (0,0), (1,0), (1,1), (0,1) gives 1, and the same points in reverse order give -1.
    const Point a = ring[i], b = ring[(i + 1) % ring.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return 0.5 * s;
}

}  // namespace scrivet_fit

namespace scrivet_cli::pathdata {

namespace {
// theta is the ellipse's parameter before the rotation by phi, as the angles of arc_center are,
// and not the direction from the centre to the point.
Point arc_point(const scrivet_fit::ArcCenter& ac, double theta) {
  const double c = std::cos(ac.phi), s = std::sin(ac.phi);
  const double ex = ac.rx * std::cos(theta), ey = ac.ry * std::sin(theta);
  return {ac.center.x + c * ex - s * ey, ac.center.y + s * ex + c * ey};
}
Point bezier(Point p0, Point p1, Point p2, Point p3, double t) {
  const double u = 1.0 - t;
  const double b0 = u * u * u, b1 = 3.0 * u * u * t, b2 = 3.0 * u * t * t, b3 = t * t * t;
  return {b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
}
}  // namespace

// A segment stores only its end, so the caller must pass the end of the one before. From t = 1 on,
// the stored end is returned exactly, without rounding from the curve formulas.
Point Segment::point_at(Point start, double t) const {
  if (!(t > 0.0)) return start;  // also NaN: clamped to the start
  if (t >= 1.0) return end();
  if (const auto* l = std::get_if<Line>(this)) {
    return {start.x + t * (l->end.x - start.x), start.y + t * (l->end.y - start.y)};
  }
  if (const auto* c = std::get_if<Cubic>(this)) return bezier(start, c->c1, c->c2, c->end, t);
  const auto& a = std::get<Arc>(*this);
  const auto ac = scrivet_fit::arc_center(start, a.rx, a.ry, a.phi, a.large_arc, a.sweep, a.end);
  return arc_point(ac, ac.start_angle + t * ac.sweep_angle);
}

// Each segment's old beginning becomes its new end. A start A, line to B and cubic to C turn into
// start C, cubic to B with its control points swapped, and line to A.
TracedPath TracedPath::reversed() const {
  TracedPath out;
  out.closed = closed;
  out.start = segments.empty() ? start : segments.back().end();
  out.segments.reserve(segments.size());
  // Tests before decrementing, so the unsigned index runs from the last segment down to 0 without
  // wrapping.
  for (std::size_t k = segments.size(); k-- > 0;) {
    const Point begin = k == 0 ? start : segments[k - 1].end();
    const Segment& s = segments[k];
    if (std::holds_alternative<Line>(s)) {
      out.segments.push_back(Line{begin});
    } else if (const auto* c = std::get_if<Cubic>(&s)) {
      out.segments.push_back(Cubic{c->c2, c->c1, begin});
    } else {
      const auto& a = std::get<Arc>(s);
      // Travelling backwards flips the direction, but the arc covers the same angle, so large_arc
      // is kept.
      out.segments.push_back(Arc{a.rx, a.ry, a.phi, a.large_arc, !a.sweep, begin});
    }
  }
  return out;
}

}  // namespace scrivet_cli::pathdata

namespace scrivet_fit::curves {

namespace {
using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

// ceil(v) as an unsigned count: negative or NaN gives 0, large values saturate at the cap.
std::size_t count_of(double v, std::size_t cap) {
  const double c = std::ceil(v);
  // Both tests come before the cast, because converting a NaN or an out-of-range double to an
  // integer is undefined.
  if (!(c > 0.0)) return 0;
  if (c >= static_cast<double>(cap)) return cap;
  return static_cast<std::size_t>(c);
}
}  // namespace

// Each segment adds its points after its beginning, up to and including its end, so joints are not
// doubled. Steps are about `spacing` long, but a segment gets at most 4096 of them.
std::vector<Point> sample_path(Point start, const std::vector<Segment>& segments, double spacing) {
  std::vector<Point> out{start};
  Point a = start;
  for (const auto& seg : segments) {
    if (const auto* l = std::get_if<Line>(&seg)) {
      std::size_t n = count_of(std::hypot(l->end.x - a.x, l->end.y - a.y) / spacing, 4096);
      // A line of zero length still adds its end point; one of length 1 at spacing 0.25 gets 4
      // steps.
      if (n == 0) n = 1;
      for (std::size_t u = 1; u <= n; ++u) {
        const double t = static_cast<double>(u) / static_cast<double>(n);
        out.push_back({a.x + t * (l->end.x - a.x), a.y + t * (l->end.y - a.y)});
      }
    } else if (const auto* c = std::get_if<Cubic>(&seg)) {
      // The control polygon is never shorter than the curve, so this count keeps the average step
      // within `spacing` until the cap is reached.
      const double len = std::hypot(c->c1.x - a.x, c->c1.y - a.y) + std::hypot(c->c2.x - c->c1.x, c->c2.y - c->c1.y) +
                         std::hypot(c->end.x - c->c2.x, c->end.y - c->c2.y);
      std::size_t n = count_of(len / spacing, 4096);
      // A short cubic gets at least 4 pieces, so its bend is not lost.
      if (n < 5) n = 4;
      for (std::size_t u = 1; u <= n; ++u) {
        const double t = static_cast<double>(u) / static_cast<double>(n);
        out.push_back(seg.point_at(a, t));
        if (u == n) out.back() = c->end;
      }
    } else {
      const auto& arc = std::get<Arc>(seg);
      const auto ac = arc_center(a, arc.rx, arc.ry, arc.phi, arc.large_arc, arc.sweep, arc.end);
      const double r = std::fmax(ac.rx, ac.ry);
      // The larger radius bounds the arc's length from above. A half circle of radius 1 at spacing
      // 0.25 gives 12.57, rounded up to 13 pieces.
      std::size_t n = count_of(std::fabs(r * ac.sweep_angle) / spacing, 4096);
      if (n < 3) n = 2;
      const double cph = std::cos(ac.phi), sph = std::sin(ac.phi);
      for (std::size_t j = 1; j < n; ++j) {
        const double th = ac.start_angle + static_cast<double>(j) * ac.sweep_angle / static_cast<double>(n);
        const double ex = ac.rx * std::cos(th), ey = ac.ry * std::sin(th);
        out.push_back({ac.center.x + cph * ex - sph * ey, ac.center.y + sph * ex + cph * ey});
      }
      // The stored end is used in place of a computed one, so the next segment starts exactly
      // where this one stops.
      out.push_back(arc.end);
    }
    a = seg.end();
  }
  return out;
}

namespace {

// Each point's distance from the polyline, in order, handed to `take` until it answers false (a
// point's search starts from the vertex nearest the point before it).
template <class Take>
void each_distance(const std::vector<Point>& points, const std::vector<Point>& path_poly, Take take) {
  const std::size_t n = points.size();
  const std::size_t m = path_poly.size();
  // The window below follows the points along the polyline from its first vertex. A closed path may
  // start elsewhere on the ring (a closed fit starts at its seam), so a closed polyline is read from
  // the vertex nearest the first point: the same edges, in step with the points.
  std::vector<Point> turned;
  const Point first = m > 0 ? path_poly.front() : Point{}, last = m > 0 ? path_poly.back() : Point{};
  if (n > 0 && m > 2 && std::hypot(first.x - last.x, first.y - last.y) <= 1e-9) {
    std::size_t off = 0;
    double least = std::numeric_limits<double>::infinity();
    // Leaves out the last vertex, which repeats the first.
    for (std::size_t v = 0; v + 1 < m; ++v) {
      const double dx = points[0].x - path_poly[v].x, dy = points[0].y - path_poly[v].y;
      if (dx * dx + dy * dy < least) {
        least = dx * dx + dy * dy;
        off = v;
      }
    }
    if (off != 0) {
      turned.reserve(m);
      // Drops the repeated closing vertex and closes the ring at the new start: A, B, C, A read
      // from B becomes B, C, A, B. The vertex count stays m.
      turned.insert(turned.end(), path_poly.begin() + static_cast<std::ptrdiff_t>(off), path_poly.end() - 1);
      turned.insert(turned.end(), path_poly.begin(), path_poly.begin() + static_cast<std::ptrdiff_t>(off) + 1);
    }
  }
  const std::vector<Point>& poly = turned.empty() ? path_poly : turned;
  if (m == 0) {
    // Without a polyline every distance is infinite, and `take` can still end the walk.
    for (std::size_t i = 0; i < n; ++i)
      if (!take(i, std::numeric_limits<double>::infinity())) return;
    return;
  }
  // The window is an eighth of the polyline, held between 16 and 512 vertices: 80 vertices give
  // 16, 400 give 50 and 8000 give 512.
  std::size_t w = m / 8 >= 17 ? m / 8 : 16;
  w = std::min<std::size_t>(w, 512);
  std::size_t b = 0;
  auto edge_dist = [&](const Point& p, std::size_t i0, std::size_t i1) {
    const Point a = poly[i0], e = poly[i1];
    const double dx = e.x - a.x, dy = e.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // An edge of almost no length is treated as a point, which avoids dividing by nearly zero.
    if (len2 <= 1e-24) return std::hypot(p.x - a.x, p.y - a.y);
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
    // Keeps the foot of the perpendicular on the edge; beyond either end the distance is to that
    // end.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
  };
  for (std::size_t i = 0; i < n; ++i) {
    // The point's proportional place on the polyline: point 2 of 5 against 101 vertices gives 50,
    // and the last point gives the last vertex.
    const std::size_t g = n < 2 ? 0 : (m - 1) * i / (n - 1);
    const std::size_t half = w / 2;
    const std::size_t lo_b = b > half ? b - half : 0;
    // The search centres on the later of the proportional place and half a window before the last
    // nearest vertex, so it cannot fall behind the points' progress.
    const std::size_t l = std::max(lo_b, g);
    const std::size_t lo = l > w ? l - w : 0;
    // The window spans at most 2w + 1 vertices, 1025 for the largest w, which is the size of sq.
    // Raising the limit on w means enlarging that array as well.
    const std::size_t hi = std::min(l + w, m - 1);
    const Point p = points[i];
    // The first nearest vertex by hypot. Squared distances are within a few units in the last place
    // of the hypots squared, so a vertex more than a part in 1e10 (or 1e-300) past the least of them
    // is farther by hypot too: only the few near the least take a hypot, in order.
    double sq[1025];
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t v = lo; v <= hi; ++v) {
      const double dx = p.x - poly[v].x, dy = p.y - poly[v].y;
      sq[v - lo] = dx * dx + dy * dy;
      least = std::min(least, sq[v - lo]);
    }
    const double near = least * (1.0 + 1e-10) + 1e-300;
    double best = std::numeric_limits<double>::infinity();
    std::size_t bi = lo;
    for (std::size_t v = lo; v <= hi; ++v) {
      // If every square overflows, `near` is infinite too and all vertices take the hypot.
      if (!(sq[v - lo] <= near) && !std::isnan(sq[v - lo])) continue;
      const double d = std::hypot(p.x - poly[v].x, p.y - poly[v].y);
      if (d < best) {
        best = d;
        bi = v;
      }
    }
    b = bi;
    double d = best;
    // Only the edges meeting at the nearest vertex are measured, which suits closely spaced
    // vertices such as path_chi2's sampling. The first and last vertices have one such edge.
    if (b > 0) d = std::min(d, edge_dist(p, b - 1, b));
    if (b + 1 < m) d = std::min(d, edge_dist(p, b, b + 1));
    if (!take(i, d)) return;
  }
}

}  // namespace

std::vector<double> distances_to_polyline(const std::vector<Point>& points, const std::vector<Point>& poly) {
  std::vector<double> out(points.size(), std::numeric_limits<double>::infinity());
  // The lambda's comma expression stores the distance and answers true, so the walk covers all
  // points.
  each_distance(points, poly, [&](std::size_t i, double d) { return out[i] = d, true; });
  return out;
}

double path_chi2(const std::vector<Point>& points, const std::vector<double>& sigmas, Point start,
                 const std::vector<Segment>& segments) {
  // An infinite `stop` turns the early exit off, so this gives the whole sum.
  return path_chi2(points, sigmas, start, segments, std::numeric_limits<double>::infinity());
}

double path_chi2(const std::vector<Point>& points, const std::vector<double>& sigmas, Point start,
                 const std::vector<Segment>& segments, double stop) {
  // A path without segments gets an infinite misfit, even when there are no points.
  if (segments.empty()) return std::numeric_limits<double>::infinity();
  const auto poly = sample_path(start, segments, 0.25);
  // With every point, sigma and polyline vertex finite, each distance is a number (or +inf) and so
  // is each term, never negative: a partial sum past `stop` leaves the whole sum past it too.
  auto finite = [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  // Sigmas beyond the number of points are never used, so they do not count in the finiteness
  // test.
  const auto sigmas_used = sigmas.begin() + static_cast<std::ptrdiff_t>(std::min(sigmas.size(), points.size()));
  const bool numbers = stop < std::numeric_limits<double>::infinity() &&
                       std::all_of(points.begin(), points.end(), finite) && std::all_of(poly.begin(), poly.end(), finite) &&
                       std::all_of(sigmas.begin(), sigmas_used, [](double s) { return std::isfinite(s); });
  double sum = 0.0;
  each_distance(points, poly, [&](std::size_t i, double d) {
    // The floor of 0.001 keeps a zero sigma from dividing by zero, and a point without a sigma
    // gets 0.5. A distance of 0.2 adds 4 at sigma 0.1 and 0.16 at the fallback.
    const double s = i < sigmas.size() ? std::max(sigmas[i], 0.001) : 0.5;
    const double q = d / s;
    sum += q * q;
    return !(numbers && sum > stop);
  });
  return sum;
}

}  // namespace scrivet_fit::curves
