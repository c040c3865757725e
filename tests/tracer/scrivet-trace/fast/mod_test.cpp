/*
 * Builds point lists by formula and checks how fit_ring and fit_boundary describe them. fit_ring
 * reports kind 0 for a circle, 1 for an ellipse and -1 when neither is taken and the path alone
 * describes the ring; fit_boundary returns just a path. Rings go in with true as the second
 * argument and open chains with false. The tests read one constant settings object, so they can
 * run in any order.
 */
#include "tracer/scrivet-trace/fast/mod.hpp"

#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-trace/fast/smooth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scrivet_trace::fast {
namespace {

using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

const FastFitSettings kSettings{0.5, 0.5, 0.3, 0.3, 0.2};

// The angle grows by 2 pi / n and stops one step short of a full turn, so the first point, (cx +
// r, cy), is not repeated at the end. With n = 48 the points stand 7.5 degrees apart.
std::vector<Point> circle_ring(double cx, double cy, double r, int n) {
  std::vector<Point> pts;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * k / n;
    pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return pts;
}

TEST(FastFit, CircleRingBecomesFourQuarterArcs) {
  const auto fit = fit_ring(circle_ring(20, 20, 8, 48), true, kSettings);
  EXPECT_EQ(fit.kind, 0);
  EXPECT_EQ(fit.k, 3);
  EXPECT_NEAR(fit.shape[0], 8, 0.2);
  ASSERT_EQ(fit.path.segments.size(), 4u);
  for (const auto& s : fit.path.segments) EXPECT_TRUE(std::holds_alternative<Cubic>(s));
  // Compared without a tolerance: the last segment must end on exactly the start point, or the
  // closed path would have a gap.
  EXPECT_EQ(fit.path.segments.back().end(), fit.path.start);
}

// A circle whose boundary stands half a pixel out over three points in every eight, as grain leaves
// it: a path, in grain as elsewhere (one tolerance for the circle).
TEST(FastFit, CircleInGrain) {
  std::vector<Point> ring = circle_ring(20, 20, 8, 48);
  for (std::size_t k = 0; k < ring.size(); ++k)
    if (k % 8 < 3) {
      // Scales the offset from the centre by 8.5 / 8, so the point moves straight outwards: (28,
      // 20) becomes (28.5, 20). In all 18 of the 48 points move.
      ring[k].x = 20 + (ring[k].x - 20) * (8 + 0.5) / 8;
      ring[k].y = 20 + (ring[k].y - 20) * (8 + 0.5) / 8;
    }
  FastFitSettings grain = kSettings;
  grain.grain = true;
  EXPECT_EQ(fit_ring(ring, true, kSettings).kind, -1);
  EXPECT_EQ(fit_ring(ring, true, grain).kind, -1);
}

TEST(FastFit, SmallCircleAndThinEllipseFallBack) {
  EXPECT_EQ(fit_ring(circle_ring(5, 5, 1.4, 24), true, kSettings).kind, -1);
  std::vector<Point> thin;
  for (int k = 0; k < 48; ++k) {
    const double a = 2 * std::numbers::pi * k / 48;
    // Semi-axes 12 and 1. EllipseRing below has 12 and 6 and is accepted, so here it is the
    // thinness that rules the ellipse out.
    thin.push_back({20 + 12 * std::cos(a), 20 + 1.0 * std::sin(a)});
  }
  EXPECT_EQ(fit_ring(thin, true, kSettings).kind, -1);
}

TEST(FastFit, EllipseRing) {
  std::vector<Point> pts;
  for (int k = 0; k < 64; ++k) {
    const double a = 2 * std::numbers::pi * k / 64;
    pts.push_back({30 + 12 * std::cos(a), 20 + 6 * std::sin(a)});
  }
  const auto fit = fit_ring(pts, true, kSettings);
  EXPECT_EQ(fit.kind, 1);
  EXPECT_EQ(fit.k, 5);
  EXPECT_NEAR(fit.shape[0], 12, 0.3);
  EXPECT_NEAR(fit.shape[1], 6, 0.3);
}

TEST(FastFit, EllipseRingIsTheBestOfEveryStart) {
  // A tilted ellipse with a little wobble: the geometric fit runs from the algebraic fit and the circle's
  // four starts, and the ring carries the cheapest (from the algebraic start alone it costs more).
  std::vector<Point> pts;
  const double rx = 6.74, ry = 3.82, rot = 0.26;
  for (int i = 0; i < 60; ++i) {
    const double a = 2 * std::numbers::pi * i / 60, x = rx * std::cos(a), y = ry * std::sin(a);
    pts.push_back({40 + x * std::cos(rot) - y * std::sin(rot) + 0.2 * std::sin(7.0 * i + 2),
                   40 + x * std::sin(rot) + y * std::cos(rot) + 0.2 * std::cos(5.0 * i)});
  }
  const auto fit = fit_ring(pts, true, kSettings);
  ASSERT_EQ(fit.kind, 1);
  // Repeats the expected steps by hand: smooth the ring, then fit the ellipse to the smoothed
  // points with 0.5 for each. The comparisons below are exact, so they hold only while fit_ring
  // hands the same numbers to the same fit.
  const std::vector<Point> s = smooth::smooth_ring(pts, true);
  const auto best = scrivet_fit::primitives::ellipse::fit_ellipse(s, std::vector<double>(s.size(), 0.5));
  ASSERT_TRUE(best);
  EXPECT_EQ(fit.shape_cost, best->cost);
  EXPECT_EQ(fit.shape[0], best->major);
  EXPECT_EQ(fit.shape[3], best->cx);
}

TEST(FastFit, SmallBoundariesArePolylines) {
  const std::vector<Point> tri{{0, 0}, {4, 0}, {0, 3}};
  const auto p = fit_boundary(tri, true, kSettings);
  // A closed list gets one line per point, the last returning to the first; an open one gets one
  // fewer, and an empty one none.
  ASSERT_EQ(p.segments.size(), 3u);
  EXPECT_EQ(std::get<Line>(p.segments.back()).end, (Point{0, 0}));
  EXPECT_EQ(fit_boundary(std::vector<Point>{{1, 1}, {2, 2}}, false, kSettings).segments.size(), 1u);
  EXPECT_TRUE(fit_boundary({}, false, kSettings).segments.empty());
}

TEST(FastFit, StraightOpenChainIsOneLine) {
  std::vector<Point> pts;
  for (int x = 0; x <= 20; ++x) pts.push_back({double(x), 0});
  const auto p = fit_boundary(pts, false, kSettings);
  ASSERT_EQ(p.segments.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Line>(p.segments[0]));
  EXPECT_EQ(p.start, (Point{0, 0}));
  EXPECT_EQ(p.segments[0].end(), (Point{20, 0}));
}

TEST(FastFit, SquareRingKeepsSharpCorners) {
  // Each loop stops before its side's last corner because the next loop begins with it. The ring
  // therefore has 40 points and no duplicates.
  std::vector<Point> ring;
  for (int x = 0; x < 10; ++x) ring.push_back({double(x), 0});
  for (int y = 0; y < 10; ++y) ring.push_back({10, double(y)});
  for (int x = 10; x > 0; --x) ring.push_back({double(x), 10});
  for (int y = 10; y > 0; --y) ring.push_back({0, double(y)});
  // Starting at a corner: that corner stays.
  const auto fit = fit_ring(ring, true, kSettings);
  EXPECT_EQ(fit.kind, -1);
  EXPECT_NEAR(fit.path.start.x, 0.0, 1e-9);
  EXPECT_NEAR(fit.path.start.y, 0.0, 1e-9);
  EXPECT_EQ(fit.path.segments.back().end(), fit.path.start);
  // Counts the straight segments; the check is a lower bound, so extra segments beside the four
  // sides do not fail it.
  std::size_t lines = 0;
  for (const auto& s : fit.path.segments) lines += std::holds_alternative<Line>(s);
  EXPECT_GE(lines, 4u);
}

}  // namespace
}  // namespace scrivet_trace::fast
