/*
 * Checks the polygon simplifiers, which return the indices of the points they keep, not the
 * points. Small cases compare with index lists worked out by hand. For larger ones
 * plain_simplify_open is a slower reference: it goes forward through the chain, records for each
 * point the fewest edges that reach it and the least squared error among those, then follows the
 * recorded sources back from the last point. simplify_open must return the identical list, so a
 * change to tie-breaking or limits in one has to be made in the other.
 */
#include "tracer/scrivet-trace/fast/polygon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>

namespace scrivet_trace::fast::polygon {
namespace {

using V = std::vector<std::size_t>;

// Running totals of coordinates and their products. Subtracting two of them gives the totals over
// a range of points without visiting the range.
struct Sums {
  double x = 0, y = 0, xx = 0, xy = 0, yy = 0;
};
// Positive when b lies counterclockwise of a (y upwards), zero when they are parallel; the cone
// tests below rest on this sign.
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
// Turns u by the angle with sine s and cosine c, counterclockwise if positive is set, else
// clockwise. With u = (1, 0), s = 0.6 and c = 0.8 the results are (0.8, 0.6) and (0.8, -0.6).
Point rotate(Point u, double s, double c, bool positive) {
  return positive ? Point{c * u.x - s * u.y, s * u.x + c * u.y} : Point{c * u.x + s * u.y, c * u.y - s * u.x};
}

// The walk as it was before any point was skipped: every reached point walks its whole cone.
std::vector<std::size_t> plain_simplify_open(std::span<const Point> p, double tol) {
  const std::size_t n = p.size();
  if (n <= 2) {
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    return all;
  }
  // Coordinates relative to point 0 keep the prefix sums small.
  const Point o = p[0];
  // pre[k] covers points 0 to k - 1, hence the extra element. pre[m] minus pre[j + 1] then covers
  // exactly the points strictly between j and m.
  std::vector<Sums> pre(n + 1);
  for (std::size_t k = 0; k < n; ++k) {
    const double x = p[k].x - o.x, y = p[k].y - o.y;
    pre[k + 1] = {pre[k].x + x, pre[k].y + y, pre[k].xx + x * x, pre[k].xy + x * y, pre[k].yy + y * y};
  }
  // Larger than any real count, so the first offer to a point always wins. Unreached points are
  // skipped as sources, so adding 1 never wraps it to 0.
  constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> edges(n, kUnreached);
  std::vector<double> error(n, std::numeric_limits<double>::infinity());
  std::vector<std::optional<std::size_t>> from(n);
  edges[0] = 0;
  error[0] = 0;

  // Fewer edges win whatever the error, and error decides only between equal counts. Both
  // comparisons are strict, so on a full tie the earliest source stays.
  auto offer = [&](std::size_t target, std::uint32_t e, double err, std::size_t src) {
    if (e < edges[target] || (e == edges[target] && err < error[target])) {
      edges[target] = e;
      error[target] = err;
      from[target] = src;
    }
  };

  // Offers go only to later points, so the entry for j is final by the time j is used as a source.
  for (std::size_t j = 0; j + 1 < n; ++j) {
    if (edges[j] == kUnreached) continue;
    const Point v = p[j];
    const double ax = p[j + 1].x - v.x, ay = p[j + 1].y - v.y;
    const double a = std::hypot(ax, ay);
    if (tol + a < 0) continue;
    // An edge to the next point skips nothing and adds no error. A next point that coincides with
    // j gets no offer, so the two never become consecutive vertices.
    if (a > 1e-12) offer(j + 1, edges[j] + 1, error[j], j);
    if (j + 2 >= n) continue;
    bool active = false;
    Point cl{}, cr{};
    if (a > tol) {
      // Seen from v, a circle of radius tol around a point at distance a spans an angle whose half
      // has sine tol / a. With tol 0.5 and a = 1 that is 30 degrees either side. A chord from v
      // must stay within the cones of all the points it skips.
      const double s = std::min(tol / a, 1.0);
      const double c = std::sqrt(std::max(1.0 - s * s, 0.0));
      const Point u{ax / a, ay / a};
      cl = rotate(u, s, c, true);
      cr = rotate(u, s, c, false);
      active = true;
    }
    double far = std::max(a, 0.0);
    const double vx = v.x - o.x, vy = v.y - o.y;
    // The last m tried is j + 160, so no edge spans more than 160 steps.
    const std::size_t stop = std::min(j + 161, n);
    for (std::size_t m = j + 2; m < n; ++m) {
      const Point jv{p[m].x - v.x, p[m].y - v.y};
      const double lm = std::hypot(jv.x, jv.y);
      // Ends the scan once the chain has come back towards v by more than tol. With far = 10 and
      // tol = 0.5, a point at distance 9.4 stops it and one at 9.5 does not.
      if (far > tol + lm) break;
      const Point d{jv.x / lm, jv.y / lm};
      if (lm > 1e-12) {
        // An offer of more edges than m has is refused whatever its error, so that is not worked out:
        // a point well inside a run is mostly reached with fewer from before it.
        if ((!active || (cross(cr, d) >= -1e-9 && cross(d, cl) >= -1e-9)) && edges[j] + 1 <= edges[m]) {
          // Sum over points j+1..m-1 of cross(J, q - v)^2 / |J|^2 from the prefix sums.
          double e = 0;
          const double jj = jv.x * jv.x + jv.y * jv.y;
          // Chords shorter than 1e-9 count as having no error, which avoids dividing by a tiny
          // square.
          if (jj >= 1e-18) {
            const Sums& hi = pre[m];
            const Sums& lo = pre[j + 1];
            const double cnt = static_cast<double>(m - j - 1);
            // Expands the sum of (x - vx)^2 into sum x^2 - 2 vx sum x + cnt vx^2, so the cost does
            // not grow with the number of skipped points. syy and sxy are built the same way.
            const double sxx = (hi.xx - lo.xx) - 2 * vx * (hi.x - lo.x) + cnt * vx * vx;
            const double syy = (hi.yy - lo.yy) - 2 * vy * (hi.y - lo.y) + cnt * vy * vy;
            const double sxy = (hi.xy - lo.xy) - vx * (hi.y - lo.y) - vy * (hi.x - lo.x) + cnt * vx * vy;
            // cross(J, q) = Jx qy - Jy qx
            double num = jv.x * jv.x * syy - 2 * jv.x * jv.y * sxy + jv.y * jv.y * sxx;
            // Rounding in the subtractions can leave a sum of squares slightly below zero.
            num = std::max(num, 0.0);
            e = num / jj;
          }
          offer(m, edges[j] + 1, error[j] + e, j);
        }
      }
      // Comes after the offer, so m is judged by the cone of the points before it and narrows the
      // cone only for later ones. It also applies when m itself was refused.
      if (lm > tol) {
        const double s = std::min(tol / lm, 1.0);
        const double c = std::sqrt(std::max(1.0 - s * s, 0.0));
        const Point lmn = rotate(d, s, c, true), rmn = rotate(d, s, c, false);
        if (!active) {
          cl = lmn;
          cr = rmn;
          active = true;
        } else {
          // Each side moves only inwards: the left one clockwise, the right one counterclockwise.
          if (cross(cl, lmn) < 0) cl = lmn;
          if (cross(cr, rmn) > 0) cr = rmn;
          // The scan goes on only while cl is not clockwise of cr and lies less than a quarter
          // turn from it. The cross product alone is also zero for opposite directions, hence the
          // dot product.
          if (!(cross(cr, cl) >= 0 && (cr.x * cl.x + cr.y * cl.y) > 0)) {
            if (!std::isnan(lm)) far = std::max(far, lm);
            break;
          }
        }
      }
      if (!std::isnan(lm)) far = std::max(far, lm);
      if (m + 1 >= stop) break;
    }
  }

  std::vector<std::size_t> out;
  std::size_t k = n - 1;
  out.push_back(k);
  while (k != 0) {
    // Only the last point can lack a source, since a point has to be reached before it makes
    // offers. If nothing reached it, every point is kept.
    if (!from[k]) {
      std::vector<std::size_t> all(n);
      for (std::size_t i = 0; i < n; ++i) all[i] = i;
      return all;
    }
    k = *from[k];
    out.push_back(k);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

TEST(FastPolygon, LongStraightLineSpansAtMost160Edges) {
  std::vector<Point> pts;
  for (int i = 0; i < 500; ++i) pts.push_back({static_cast<double>(i), 0});
  // 499 steps need four edges of at most 160. All errors are zero, so ties go to the earliest
  // source: 499 comes from 339, then 179, then 19, which leaves the short edge at the start.
  EXPECT_EQ(simplify_open(pts, 0.5), (V{0, 19, 179, 339, 499}));
}

TEST(FastPolygon, StaircaseDependsOnTolerance) {
  const std::vector<Point> stairs{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}};
  // The outer corners of the steps lie 1 / sqrt(2), about 0.71, from the diagonal: within 0.8, so
  // one chord is enough, but beyond 0.2.
  EXPECT_EQ(simplify_open(stairs, 0.8), (V{0, 6}));
  EXPECT_EQ(simplify_open(stairs, 0.2), (V{0, 1, 2, 3, 4, 5, 6}));
}

TEST(FastPolygon, SquareRingKeepsItsCornersFromTheFirst) {
  std::vector<Point> ring;
  for (int x = 0; x < 3; ++x) ring.push_back({double(x), 0});
  for (int y = 0; y < 3; ++y) ring.push_back({3, double(y)});
  for (int x = 3; x > 0; --x) ring.push_back({double(x), 3});
  for (int y = 3; y > 0; --y) ring.push_back({0, double(y)});
  EXPECT_EQ(simplify_closed(ring, 0.2), (V{0, 3, 6, 9}));
}

TEST(FastPolygon, SmallInputsKeepEverything) {
  EXPECT_EQ(simplify_closed(std::vector<Point>{{0, 0}, {1, 0}, {0, 1}}, 1.0), (V{0, 1, 2}));
  EXPECT_EQ(simplify_open(std::vector<Point>{{0, 0}, {1, 0}}, 1.0), (V{0, 1}));
  EXPECT_EQ(simplify_open(std::vector<Point>{}, 1.0), V{});
}

TEST(FastPolygon, HairpinIsNotShortcut) {
  // Out along the x axis and back, 0.3 below.
  std::vector<Point> pts;
  for (int i = 0; i <= 10; ++i) pts.push_back({double(i), 0});
  for (int i = 10; i >= 0; --i) pts.push_back({double(i), 3});
  const auto kept = simplify_open(pts, 0.5);
  EXPECT_GE(kept.size(), 4u);
}

TEST(FastPolygon, CoincidentPointsAreNeverConsecutiveVertices) {
  const std::vector<Point> pts{{0, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 2}};
  const auto kept = simplify_open(pts, 0.1);
  for (std::size_t k = 1; k < kept.size(); ++k) EXPECT_FALSE(kept[k - 1] == 1 && kept[k] == 2);
  EXPECT_EQ(kept.front(), 0u);
  EXPECT_EQ(kept.back(), 4u);
}

// Under a tolerance below 1e-12 a point too near the start to be reached still narrows the cone: here
// it empties it, the scan from 0 ends, nothing reaches the last point and every point is kept.
TEST(FastPolygon, PointTooNearToReachStillNarrowsTheCone) {
  const std::vector<Point> pts{{0, 0}, {3e-13, 0}, {0, 4e-13}, {10, 0}};
  // From point 0 the cone is the single direction (1, 0); point 2 asks for (0, 1), and the two
  // share no direction.
  EXPECT_EQ(simplify_open(pts, 0.0), (V{0, 1, 2, 3}));
  EXPECT_EQ(plain_simplify_open(pts, 0.0), (V{0, 1, 2, 3}));
}

// Pixel staircases (steps along the axes), the same rotated off them, and noisy curves, at several
// tolerances: the pruned walk keeps exactly the plain one's vertices.
TEST(FastPolygon, SimplifyOpenMatchesThePlainWalk) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::uniform_int_distribution<int> step(0, 3);
  std::vector<std::vector<Point>> chains;
  for (int c = 0; c < 12; ++c) {
    std::vector<Point> stairs{{0, 0}}, turned, curve;
    // Lengths run from 40 to 370 steps, so the longer chains can also meet the limit of 160 steps
    // per edge.
    for (int k = 0; k < 40 + 30 * c; ++k) {
      const int s = step(rng);
      const Point last = stairs.back();
      stairs.push_back({last.x + (s == 0 ? -1 : s == 1 ? 0 : 1), last.y + (s == 3 ? 1 : s == 2 ? 0 : -1) * 0.5});
    }
    // 0.96^2 + 0.28^2 = 1, so this is a pure rotation, by about 16 degrees, and keeps all
    // distances.
    for (const Point& q : stairs) turned.push_back({0.96 * q.x - 0.28 * q.y, 0.28 * q.x + 0.96 * q.y});
    for (int k = 0; k < 60 + 25 * c; ++k) {
      const double t = 0.05 * k;
      curve.push_back({10 * std::cos(t) + jitter(rng), 7 * std::sin(1.3 * t) + jitter(rng)});
    }
    chains.push_back(stairs);
    chains.push_back(turned);
    chains.push_back(curve);
  }
  for (const auto& chain : chains)
    for (const double tol : {0.0, 0.2, 0.5, 1.0, 3.0})
      EXPECT_EQ(simplify_open(chain, tol), plain_simplify_open(chain, tol)) << chain.size() << " points, " << tol;
}

TEST(FastPolygon, RotatedRingRepeatsItsStart) {
  const std::vector<Point> ring{{0, 0}, {1, 0}, {2, 0}};
  // The copy begins at index 1, wraps past the end and closes on its first point: 1, 2, 0, 1, one
  // more than the ring holds.
  const auto r = rotated_ring(ring, 1);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (Point{1, 0}));
  EXPECT_EQ(r[3], (Point{1, 0}));
}

}  // namespace
}  // namespace scrivet_trace::fast::polygon
