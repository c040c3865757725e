/*
 * Turns strokes into closed rings and measures by polygon clipping how much of each pixel they
 * cover. Centre line points go through offset_side into stroke_outline; cell_area then cuts a ring
 * down to one pixel square with four half-plane clips and takes the area left. render_others draws
 * the strokes except one into a window, and composite_error lays a candidate for that one over the
 * window and sums squared differences from the image. Both calls need the same rectangle, because
 * the window carries no position of its own.
 */
#include "tracer/scrivet-trace/centerline/outline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tracer/scrivet-fit/geometry.hpp"

namespace scrivet_trace::centerline::outline {

// Shifts each edge by r along its normal (-dy, dx) / len. Walking the points backwards flips the
// normals, so the same code yields the other side of the stroke. The result is empty when no edge
// has a usable length, as with one point or only duplicates.
std::vector<Point> offset_side(std::span<const Point> pts, bool closed, double r, bool forward) {
  const std::size_t n = pts.size();
  std::vector<Point> out;
  if (n == 0) return out;
  auto vertex = [&](std::size_t k) { return forward ? pts[k] : pts[n - 1 - k]; };
  const std::size_t edges = closed ? n : n - 1;
  bool have_prev = false;
  Point prev_normal{};
  for (std::size_t k = 0; k < edges; ++k) {
    const Point a = vertex(k), b = vertex((k + 1) % n);
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    // Skips repeated points, which have no direction to take a normal from; written as a negation,
    // the test also skips a NaN length. prev_normal stays that of the last real edge, so the join
    // still turns by the right angle.
    if (!(len > 1e-12)) continue;
    const Point nrm{-dy / len, dx / len};
    if (!have_prev) {
      out.push_back({a.x + r * nrm.x, a.y + r * nrm.y});
    } else {
      const double phi0 = std::atan2(prev_normal.y, prev_normal.x);
      const double phi1 = std::atan2(nrm.y, nrm.x);
      double delta = phi1 - phi0;
      while (delta <= -std::numbers::pi) delta += 2 * std::numbers::pi;
      while (delta > std::numbers::pi) delta -= 2 * std::numbers::pi;
      // Eight chords per quarter turn, at least one: a 45 degree turn gives 4, a 10 degree turn
      // gives 1.
      const auto steps = static_cast<std::size_t>(
          std::max(1.0, std::ceil(std::fabs(delta) / (std::numbers::pi / 2) * 8)));
      for (std::size_t j = 1; j <= steps; ++j) {
        const double ang = phi0 + static_cast<double>(j) * delta / static_cast<double>(steps);
        out.push_back({a.x + r * std::cos(ang), a.y + r * std::sin(ang)});
      }
    }
    out.push_back({b.x + r * nrm.x, b.y + r * nrm.y});
    prev_normal = nrm;
    have_prev = true;
  }
  return out;
}

double shoelace_area(std::span<const Point> ring) { return scrivet_fit::signed_area(ring); }

StrokeOutline stroke_outline(std::span<const Point> pts, bool closed, double r) {
  StrokeOutline o;
  if (pts.size() < 2 || !(r > 0)) return o;
  if (closed) {
    // The two sides of a closed line are separate rings. Which of them is the outer one depends on
    // the direction of the points, so the larger absolute area decides.
    std::vector<Point> l = offset_side(pts, true, r, true), rr = offset_side(pts, true, r, false);
    if (l.size() < 3) {
      o.outer = std::move(rr);
    } else if (rr.size() < 3) {
      o.outer = std::move(l);
    } else if (std::fabs(shoelace_area(l)) >= std::fabs(shoelace_area(rr))) {
      o.outer = std::move(l);
      o.hole = std::move(rr);
    } else {
      o.outer = std::move(rr);
      o.hole = std::move(l);
    }
    return o;
  }
  std::vector<Point> ring = offset_side(pts, false, r, true);
  if (ring.size() < 2) return {};
  const std::vector<Point> back = offset_side(pts, false, r, false);
  if (!back.empty()) {
    const Point c = pts.back();
    const double phi0 = std::atan2(ring.back().y - c.y, ring.back().x - c.x);
    for (int j = 1; j <= 16; ++j) {
      // Turning backwards from the left-hand normal carries the cap out past the end of the line.
      // For (0,0) to (10,0) with r = 1 the ring stands at (10,1); step 8 reaches (11,0) and step
      // 16 (10,-1), where the returning side begins.
      const double a = phi0 - j * std::numbers::pi / 16;
      ring.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    ring.insert(ring.end(), back.begin(), back.end());
    const Point c0 = pts.front();
    const double phi1 = std::atan2(ring.back().y - c0.y, ring.back().x - c0.x);
    for (int j = 1; j <= 16; ++j) {
      const double a = phi1 - j * std::numbers::pi / 16;
      ring.push_back({c0.x + r * std::cos(a), c0.y + r * std::sin(a)});
    }
  }
  o.outer = std::move(ring);
  return o;
}

// One Sutherland-Hodgman step. Points on the line count as inside. out is cleared first, so poly
// must not be a view of it.
void clip_half_plane(std::span<const Point> poly, std::vector<Point>& out, Axis axis, double t, bool keep_above) {
  out.clear();
  auto coord = [&](Point p) { return axis == Axis::X ? p.x : p.y; };
  auto inside = [&](Point p) { return keep_above ? coord(p) >= t : coord(p) <= t; };
  const std::size_t n = poly.size();
  if (n == 1) {
    if (inside(poly[0])) out.push_back(poly[0]);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Point p = poly[i], q = poly[(i + 1) % n];
    const bool pi = inside(p), qi = inside(q);
    if (pi) out.push_back(p);
    if (pi != qi && std::fabs(coord(q) - coord(p)) > 1e-12) {
      // Fraction of the way from p to q at which the edge meets the line: from 1 to 5 with t = 2
      // it is 0.25.
      const double f = (t - coord(p)) / (coord(q) - coord(p));
      out.push_back({p.x + f * (q.x - p.x), p.y + f * (q.y - p.y)});
    }
  }
}

// Area of poly within the unit square whose low corner is (sx, sy). The clips alternate between a
// and b so that none reads the buffer it writes; poly must view neither. Taking the absolute value
// makes the ring's direction irrelevant.
double cell_area(std::span<const Point> poly, double sx, double sy, std::vector<Point>& a, std::vector<Point>& b) {
  if (poly.empty()) return 0;
  clip_half_plane(poly, a, Axis::X, sx, true);
  if (a.empty()) return 0;
  clip_half_plane(a, b, Axis::X, sx + 1, false);
  if (b.empty()) return 0;
  clip_half_plane(b, a, Axis::Y, sy, true);
  if (a.empty()) return 0;
  clip_half_plane(a, b, Axis::Y, sy + 1, false);
  if (b.size() < 3) return 0;
  return std::fabs(shoelace_area(b));
}

double inner_ring_area(std::span<const Point> ring, double sx, double sy) {
  std::vector<Point> a, b;
  a.reserve(32);
  b.reserve(32);
  return cell_area(ring, sx, sy, a, b);
}

double pixel_coverage(const StrokeOutline& o, double x, double y, std::vector<Point>& a, std::vector<Point>& b) {
  // Pixel centres lie on whole coordinates, so pixel (3, 4) is the square from (2.5, 3.5) to (3.5,
  // 4.5).
  double c = cell_area(o.outer, x - 0.5, y - 0.5, a, b);
  if (o.hole && o.hole->size() > 2) c -= cell_area(*o.hole, x - 0.5, y - 0.5, a, b);
  // A ring that overlaps itself, as on the inside of a sharp bend, can count the same area twice
  // and exceed 1.
  return std::clamp(c, 0.0, 1.0);
}

std::vector<float> render_others(std::span<const CenterlineStroke> strokes, std::size_t leave_out, std::size_t x0,
                                 std::size_t y0, std::size_t x1, std::size_t y1) {
  // The sizes are unsigned, so a reversed rectangle would wrap round to a huge window.
  if (x1 < x0 || y1 < y0) return {};
  const std::size_t w = x1 - x0;
  std::vector<float> win(w * (y1 - y0), 0.0f);
  std::vector<Point> a, b;
  a.reserve(32);
  b.reserve(32);
  for (std::size_t k = 0; k < strokes.size(); ++k) {
    if (k == leave_out || strokes[k].points.empty()) continue;
    const StrokeOutline o = stroke_outline(strokes[k].points, strokes[k].closed, strokes[k].width * 0.5);
    if (o.outer.size() <= 2) continue;
    for (std::size_t y = y0; y < y1; ++y)
      for (std::size_t x = x0; x < x1; ++x) {
        const auto c = static_cast<float>(pixel_coverage(o, static_cast<double>(x), static_cast<double>(y), a, b));
        float& e = win[(x - x0) + (y - y0) * w];
        // Overlapping strokes keep the larger coverage instead of adding up.
        if (!std::isnan(e)) e = std::max(e, c);
      }
  }
  return win;
}

double composite_error(const InkCoverageMap& cov, std::span<const float> window, std::span<const Point> points,
                       bool closed, double r, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  const StrokeOutline o = stroke_outline(points, closed, r);
  // An outline with no area gets an infinite error, so it loses to any candidate with a finite
  // one.
  if (o.outer.size() <= 2) return std::numeric_limits<double>::infinity();
  std::vector<Point> a, b;
  a.reserve(32);
  b.reserve(32);
  double sum = 0;
  const std::size_t w = x1 > x0 ? x1 - x0 : 0;
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) {
      const double c = pixel_coverage(o, static_cast<double>(x), static_cast<double>(y), a, b);
      const float e = window[(x - x0) + (y - y0) * w];
      // Same rule as in render_others: with 0.3 from this stroke, 0.8 from the others and 1.0 in
      // the image, the model is 0.8 and the pixel adds 0.04.
      const double m = std::isnan(e) ? c : std::max(c, static_cast<double>(e));
      const double d = m - static_cast<double>(cov.values[x + y * cov.width]);
      sum += d * d;
    }
  return sum;
}

}  // namespace scrivet_trace::centerline::outline
