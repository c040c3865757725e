/*
 * Checks the union, intersection, difference and exclusive or of two filled paths, each read under
 * its own fill rule. Most tests go through combine_paths, which returns the outline of the result;
 * one also calls boolean_op to see the error, and the last asks boolean_inside directly whether
 * given windings count as inside. Results are compared by area, box and counts of contours and
 * anchors, because the starting anchor and direction of an outline are not fixed.
 */
#include "engine/pathops/boolean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/engine/pathops/helpers.hpp"

namespace b = tindrel_pathops::boolean;
using namespace pathops_test;
using b::BooleanOp;
using b::FillRule;

TEST(CombinePaths, CircleOfFourCubicsUnitedWithNothingComesBackAsItself) {
  const auto c = circle(10, 20, 7);
  const auto r = b::combine_paths(c, FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Union);
  ASSERT_EQ(r.subpaths.size(), 1u);
  const auto& sp = r.subpaths[0];
  EXPECT_TRUE(sp.closed);
  ASSERT_EQ(sp.anchors.size(), 4u);
  // The same anchors, possibly starting elsewhere or running the other way.
  const auto& in = c.subpaths[0].anchors;
  // 4 means no match was found, as valid indices are 0 to 3; the assertion below stops the test
  // before it is used as one.
  std::size_t start = 4;
  for (std::size_t k = 0; k < 4; ++k)
    if ((sp.anchors[0].point - in[k].point).hypot() < 1e-9) start = k;
  ASSERT_LT(start, 4u);
  const bool same_way = (sp.anchors[1].point - in[(start + 1) % 4].point).hypot() < 1e-9;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& got = sp.anchors[k];
    // Adding 4 before subtracting keeps the unsigned index from wrapping. With start 1 the reverse
    // walk visits 1, 0, 3, 2.
    const auto& want = in[same_way ? (start + k) % 4 : (start + 4 - k) % 4];
    EXPECT_LT((got.point - want.point).hypot(), 1e-9) << k;
    // Running a contour backwards swaps the roles of its two handles, so they are swapped back
    // before comparing.
    const Point gin = same_way ? got.in : got.out, gout = same_way ? got.out : got.in;
    EXPECT_LT((gin - want.in).hypot(), 1e-9) << k;
    EXPECT_LT((gout - want.out).hypot(), 1e-9) << k;
  }
}

TEST(CombinePaths, SquareCases) {
  // The square a covers x from 0 to 10 and half covers 5 to 15, so they share 5 by 10 = 50. The
  // square far is clear of a, and big covers it entirely.
  const auto a = square(0, 0, 10), far = square(20, 0, 10), big = square(-5, -5, 30), half = square(5, 0, 10);
  EXPECT_NEAR(area(b::combine_paths(a, FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Union)), 100, 1e-9);
  EXPECT_TRUE(b::combine_paths(a, FillRule::NonZero, far, FillRule::NonZero, BooleanOp::Intersection).subpaths.empty());
  EXPECT_TRUE(b::combine_paths(a, FillRule::NonZero, big, FillRule::NonZero, BooleanOp::Difference).subpaths.empty());
  EXPECT_TRUE(b::combine_paths(a, FillRule::NonZero, a, FillRule::NonZero, BooleanOp::Xor).subpaths.empty());
  // The anchor count applies to each contour. The union is a 15 by 10 rectangle: four corners plus
  // the input vertices at x = 5 and x = 10 on its top and bottom make 8.
  struct Case {
    BooleanOp op;
    double area;
    std::size_t contours, anchors;
  } cases[] = {{BooleanOp::Union, 150, 1, 8}, {BooleanOp::Intersection, 50, 1, 4}, {BooleanOp::Difference, 50, 1, 4},
               {BooleanOp::Xor, 100, 2, 4}};
  for (const auto& c : cases) {
    const auto r = b::combine_paths(a, FillRule::NonZero, half, FillRule::NonZero, c.op);
    EXPECT_NEAR(area(r), c.area, 1e-9) << int(c.op);
    EXPECT_EQ(r.subpaths.size(), c.contours) << int(c.op);
    // Corners only; an input vertex on a straight run stays an anchor.
    for (const auto& sp : r.subpaths) EXPECT_EQ(sp.anchors.size(), c.anchors) << int(c.op);
  }
  // Difference is not symmetric: the other remainder lies on the other side.
  const auto ab = b::combine_paths(a, FillRule::NonZero, half, FillRule::NonZero, BooleanOp::Difference);
  const auto ba = b::combine_paths(half, FillRule::NonZero, a, FillRule::NonZero, BooleanOp::Difference);
  EXPECT_LT(gp::path_data_bounds(ab)->x1, 5 + 1e-9);
  EXPECT_GT(gp::path_data_bounds(ba)->x0, 10 - 1e-9);
}

TEST(CombinePaths, StarFollowsItsFillRule) {
  std::vector<Point> star;
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees skip every other point, so the outline crosses itself and winds twice
    // around the centre.
    const double a = M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({50 + 40 * std::cos(a), 50 + 40 * std::sin(a)});
  }
  const auto s = polygon(star);
  const auto nz = b::combine_paths(s, FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Union);
  const auto eo = b::combine_paths(s, FillRule::EvenOdd, {}, FillRule::NonZero, BooleanOp::Union);
  EXPECT_EQ(nz.subpaths.size(), 1u);
  // Five tips and the five crossings between them.
  EXPECT_EQ(nz.subpaths[0].anchors.size(), 10u);
  EXPECT_EQ(eo.subpaths.size(), 5u);  // five points, each a triangle; the centre (winding 2) is left out
  // The paths differ by the central pentagon, whose area is about 555.
  EXPECT_GT(area(nz), area(eo) + 100);
}

TEST(CombinePaths, OppositeSquaresCancelUnderNonZero) {
  gp::PathData two = square(0, 0, 10);
  auto back = square(0, 0, 10).subpaths[0];
  // The same square run backwards adds -1 to the first one's +1, so the winding is 0 everywhere
  // and nothing is filled.
  gp::sub_path_reverse(back);
  two.subpaths.push_back(back);
  EXPECT_TRUE(b::combine_paths(two, FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Union).subpaths.empty());
}

TEST(CombinePaths, OpenAndSingleAnchorSubpaths) {
  // An open contour is filled as if closed: the triangle has 10 · 10 / 2 = 50. The lone point
  // encloses nothing and leaves no contour.
  gp::PathData open = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {10, 0}, {10, 10}}, false));
  open.subpaths.push_back(gp::sub_path_from_points({{50, 50}}, false));
  const auto r = b::combine_paths(open, FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Union);
  ASSERT_EQ(r.subpaths.size(), 1u);
  EXPECT_NEAR(area(r), 50, 1e-9);
}

TEST(BooleanOp, NanAnywhereIsNonFinite) {
  auto a = square(0, 0, 10);
  a.subpaths[0].anchors[2].point.y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(b::boolean_op(a, FillRule::NonZero, square(1, 1, 2), FillRule::NonZero, BooleanOp::Union, 0.01).error(),
            b::SweepError::NonFiniteCoordinate);
  // The same NaN, now in the second operand: combine_paths reports no error and returns an empty
  // path.
  EXPECT_TRUE(b::combine_paths(square(1, 1, 2), FillRule::NonZero, a, FillRule::NonZero, BooleanOp::Union).subpaths.empty());
}

TEST(CombinePaths, TopsWithinEpsilonMeetWithoutAStep) {
  const auto r = b::combine_paths(square(0, 0, 10), FillRule::NonZero, polygon({{5, 5e-7}, {15, 5e-7}, {15, 10}, {5, 10}}),
                                  FillRule::NonZero, BooleanOp::Union);
  ASSERT_EQ(r.subpaths.size(), 1u);
  // Exact equality is intended: the tops, 5e-7 apart, must end on one common y, or a tiny step
  // would remain in the outline.
  for (const auto& a : r.subpaths[0].anchors) EXPECT_TRUE(a.point.y == 0.0 || a.point.y == 10.0) << a.point.y;
  // The exact union lacks 5 · 5e-7 = 2.5e-6 of area on the right, which the tolerance allows for.
  EXPECT_NEAR(area(r), 150, 1e-5);
}

TEST(BooleanInside, Table) {
  const std::vector<FillRule> rules{FillRule::NonZero, FillRule::EvenOdd};
  // Each pair is a shape index and its winding, and the index also picks the rule. A winding of -1
  // is inside under NonZero, and 2 is outside under EvenOdd. Shape 7 has no rule and doesn't
  // count, so the exclusive or sees shape 0 alone and is true.
  const b::ShapeWindings both{{{0, 1}, {1, 1}}}, only0{{{0, -1}}}, even1{{{1, 2}}}, stray{{{0, 1}, {7, 1}}};
  EXPECT_TRUE(b::boolean_inside(BooleanOp::Intersection, rules, both));
  EXPECT_TRUE(b::boolean_inside(BooleanOp::Difference, rules, only0));
  EXPECT_FALSE(b::boolean_inside(BooleanOp::Union, rules, even1));
  EXPECT_TRUE(b::boolean_inside(BooleanOp::Xor, rules, stray));
  EXPECT_FALSE(b::boolean_inside(BooleanOp::Xor, rules, both));
}
