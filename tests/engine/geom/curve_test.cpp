#include "engine/geom/curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace tindrel_geom;

namespace {
const CubicBez kArc{{1, 0}, {1, 0.5522847498307936}, {0.5522847498307936, 1}, {0, 1}};
}

TEST(Curve, ArcLengthMeetsAccuracy) {
  // A quarter circle of radius 1 drawn by one cubic is within 3e-4 of pi/2; compare against a
  // fine polyline instead of the circle.
  double ref = 0.0;
  Point prev = kArc.p0;
  for (int i = 1; i <= 200000; ++i) {
    const Point q = eval(kArc, i / 200000.0);
    ref += distance(prev, q);
    prev = q;
  }
  for (double acc : {1e-4, 1e-6, 1e-9}) EXPECT_NEAR(arclen(kArc, acc), ref, acc) << acc;
  // A cusp: the curve doubles back on itself.
  const CubicBez cusp{{0, 0}, {10, 0}, {-10, 0}, {1, 0}};
  EXPECT_GT(arclen(cusp, 1e-6), 1.0);
  EXPECT_DOUBLE_EQ(arclen(CurveSegment::line({0, 0}, {3, 4}), 1e-4), 5.0);
  EXPECT_TRUE(std::isnan(arclen(CubicBez{{0, 0}, {std::nan(""), 0}, {1, 1}, {2, 2}}, 1e-4)));
  EXPECT_TRUE(std::isnan(arclen(CubicBez{{0, 0}, {1, 0}, {1, 1}, {INFINITY, 2}}, 1e-4)));
}

// Control points near the ends of the double range: their differences overflow, and the old
// subdivision split every NaN estimate down to depth 24 (seconds per segment).
TEST(Curve, OverflowingControlPointsGiveNoLengthAtOnce) {
  const CubicBez wide{{-1.7e308, 0}, {1.7e308, 1.7e308}, {-1.7e308, -1.7e308}, {1.7e308, 0}};
  EXPECT_TRUE(std::isnan(arclen(wide, 1e-4)));
  EXPECT_TRUE(std::isnan(arclen(CurveSegment::quad({-1.7e308, 0}, {1.7e308, 1}, {0, 0}), 1e-6)));
  EXPECT_EQ(inv_arclen(wide, 5.0, 1e-4), 1.0);
  // Differences that fit while the derivative does not: the length is past the range too.
  const CubicBez steep{{-8e307, 0}, {8e307, 0}, {-8e307, 1}, {8e307, 1}};
  EXPECT_FALSE(std::isfinite(arclen(steep, 1e-4)));
  // An accuracy no double can meet stops on the evaluation count with the estimate reached.
  EXPECT_NEAR(arclen(kArc, 1e-300), arclen(kArc, 1e-9), 1e-9);
  // Flattened, such a curve is its chord.
  const auto lines = flatten({CurveElement::move_to(wide.p0), CurveElement::cubic_to(wide.p1, wide.p2, wide.p3)}, 0.1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].points, (std::vector<Point>{wide.p0, wide.p3}));
}

TEST(Curve, InverseArcLength) {
  const double total = arclen(kArc, 1e-9);
  for (double frac : {0.1, 0.37, 0.5, 0.93}) {
    const double t = inv_arclen(kArc, total * frac, 1e-6);
    EXPECT_NEAR(arclen(subsegment(kArc, 0.0, t), 1e-9), total * frac, 1e-6);
  }
  EXPECT_EQ(inv_arclen(kArc, -1.0, 1e-6), 0.0);
  EXPECT_EQ(inv_arclen(kArc, total * 2, 1e-6), 1.0);
  EXPECT_EQ(inv_arclen(kArc, std::nan(""), 1e-6), 0.0);
  // A degenerate cubic (all four points equal) ends at once.
  EXPECT_EQ(inv_arclen(CubicBez{{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0.5, 1e-6), 1.0);
}

TEST(Curve, SubdivideAndSubsegmentAgree) {
  const auto [l, r] = subdivide(kArc, 0.3);
  EXPECT_EQ(l.p0, kArc.p0);
  EXPECT_EQ(r.p3, kArc.p3);
  const Point mid = eval(kArc, 0.3);
  EXPECT_NEAR(l.p3.x, mid.x, 1e-15);
  const CubicBez s = subsegment(kArc, 0.0, 0.3);
  EXPECT_NEAR(s.p1.x, l.p1.x, 1e-12);
  EXPECT_NEAR(s.p2.y, l.p2.y, 1e-12);
}

TEST(Curve, TightBoundsAreNotControlBounds) {
  const auto s = CurveSegment::cubic({0, 0}, {0, 10}, {10, 10}, {10, 0});
  const Rect b = bounding_box(s);
  EXPECT_DOUBLE_EQ(b.y1, 7.5);
  EXPECT_DOUBLE_EQ(b.x0, 0.0);
  EXPECT_DOUBLE_EQ(b.x1, 10.0);
  const Rect q = bounding_box(CurveSegment::quad({0, 0}, {5, 10}, {10, 0}));
  EXPECT_DOUBLE_EQ(q.y1, 5.0);
}

TEST(Curve, SignedAreaTerms) {
  // Unit circle from four cubics is about pi (counter-clockwise in math axes).
  CurvePath c;
  const auto arcs = circle_to_cubics({0, 0}, 1.0);
  ASSERT_EQ(arcs.size(), 4u);
  c.push_back(CurveElement::move_to(arcs[0].p0));
  for (const auto& a : arcs) c.push_back(CurveElement::cubic_to(a.p1, a.p2, a.p3));
  c.push_back(CurveElement::close_path());
  EXPECT_NEAR(signed_area(c), std::numbers::pi, 2e-3);
  // A quadratic's exact term: region under a parabola closed by its chord is 2/3 of the triangle.
  CurvePath q{CurveElement::move_to({0, 0}), CurveElement::quad_to({1, 2}, {2, 0}), CurveElement::close_path()};
  EXPECT_NEAR(std::abs(signed_area(q)), 4.0 / 3.0, 1e-15);
}

TEST(Curve, FlattenKeepsLinesAndTolerance) {
  CurvePath c{CurveElement::move_to({0, 0}), CurveElement::line_to({10, 0}),
              CurveElement::cubic_to({10, 5}, {5, 10}, {0, 10}), CurveElement::close_path()};
  const auto lines = flatten(c, 0.01);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].closed);
  EXPECT_EQ(lines[0].points[0], (Point{0, 0}));
  EXPECT_EQ(lines[0].points[1], (Point{10, 0}));
  const CubicBez cb{{10, 0}, {10, 5}, {5, 10}, {0, 10}};
  // Every chord midpoint stays close to the curve.
  for (std::size_t i = 2; i + 1 < lines[0].points.size(); ++i) {
    const Point m = lines[0].points[i].lerp(lines[0].points[i + 1], 0.5);
    double best = 1e9;
    for (int k = 0; k <= 2000; ++k) best = std::min(best, distance(m, eval(cb, k / 2000.0)));
    EXPECT_LE(best, 0.01);
  }
  // A straight segment stays two points, a straight cubic too; hostile input stays bounded.
  EXPECT_EQ(flatten({CurveElement::move_to({0, 0}), CurveElement::line_to({5, 5})}, 0.1)[0].points.size(), 2u);
  EXPECT_EQ(flatten({CurveElement::move_to({0, 0}), CurveElement::cubic_to({1, 0}, {2, 0}, {3, 0})}, 0.1)[0].points.size(),
            2u);
  const auto nan_line = flatten({CurveElement::move_to({0, 0}), CurveElement::cubic_to({NAN, 0}, {2, 0}, {3, 0})}, 0.1);
  EXPECT_EQ(nan_line[0].points.size(), 2u);
  const auto huge = flatten({CurveElement::move_to({0, 0}), CurveElement::cubic_to({1e300, 0}, {-1e300, 0}, {3, 0})}, 1e-9);
  EXPECT_LE(huge[0].points.size(), 65537u);
}

TEST(Curve, WalkAddsClosingLineOnlyWhenNeeded) {
  int count = 0;
  walk_segments(CurvePath{CurveElement::move_to({0, 0}), CurveElement::line_to({1, 0}), CurveElement::close_path()},
                [&](const CurveSegment&) { ++count; });
  EXPECT_EQ(count, 2);
  count = 0;
  walk_segments(CurvePath{CurveElement::move_to({0, 0}), CurveElement::line_to({1, 0}), CurveElement::line_to({0, 0}),
                          CurveElement::close_path()},
                [&](const CurveSegment&) { ++count; });
  EXPECT_EQ(count, 2);
}

TEST(Curve, ArcsToCubics) {
  const auto half = arc_to_cubics({0, 0}, 2, 1, 0, 0, std::numbers::pi);
  ASSERT_EQ(half.size(), 2u);
  EXPECT_NEAR(half[1].p3.x, -2.0, 1e-15);
  EXPECT_NEAR(eval(half[0], 0.5).x, 2 * std::cos(std::numbers::pi / 4), 1e-3);
  EXPECT_TRUE(arc_to_cubics({0, 0}, 1, 1, 0, 0, NAN).empty());
}
