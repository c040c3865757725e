/*
 * Checks how a centreline and a half-width become filled rings, and how such a ring is scored
 * against an ink map. Scoring rests on the area a ring covers in each unit cell, so clipping is
 * tested by itself.
 */
#include "tracer/scrivet-trace/centerline/outline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scrivet_trace::centerline::outline {
namespace {

TEST(CenterlineOutline, OpenSegmentRingWithRoundCaps) {
  const std::vector<Point> path{{0, 0}, {10, 0}};
  const auto o = stroke_outline(path, false, 1.0);
  // Each side gives 2 points and each cap 16, in steps of pi/16: 2 * (2 + 16) = 36. Eight steps
  // past outer[1] is a quarter turn, hence outer[9] below.
  ASSERT_EQ(o.outer.size(), 36u);
  EXPECT_FALSE(o.hole);
  EXPECT_NEAR(o.outer[0].y, 1, 1e-12);
  EXPECT_NEAR(o.outer[1].x, 10, 1e-12);
  EXPECT_NEAR(o.outer[9].x, 11, 1e-12);  // cap passes (11, 0)
  // The 10 by 2 body is 20; the two caps are 32 triangles of area sin(pi/16) / 2.
  EXPECT_NEAR(std::fabs(shoelace_area(o.outer)), 20 + 16 * std::sin(std::numbers::pi / 16), 1e-9);
}

TEST(CenterlineOutline, ClosedSquareHasAHoleInside) {
  const std::vector<Point> sq{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const auto o = stroke_outline(sq, true, 1.0);
  ASSERT_TRUE(o.hole);
  EXPECT_GT(std::fabs(shoelace_area(o.outer)), std::fabs(shoelace_area(*o.hole)));
  // The outer ring runs outside the square (its left side at x = -1), the hole inside it.
  double min_outer = 1e9;
  for (const auto& p : o.outer) min_outer = std::min(min_outer, p.x);
  EXPECT_NEAR(min_outer, -1, 1e-9);
  // Length 40 times width 2 is 80; rounded outer corners make it 140 + pi - 64, about 79.1.
  EXPECT_NEAR(std::fabs(shoelace_area(o.outer)) - std::fabs(shoelace_area(*o.hole)), 80, 2);
}

TEST(CenterlineOutline, DegenerateStrokesHaveNoOutline) {
  EXPECT_TRUE(stroke_outline(std::vector<Point>{{1, 1}}, false, 1).outer.empty());
  EXPECT_TRUE(stroke_outline(std::vector<Point>{{1, 1}, {1, 1}}, false, 1).outer.empty());
  EXPECT_TRUE(stroke_outline(std::vector<Point>{{0, 0}, {1, 1}}, false, 0).outer.empty());
  const InkCoverageMap cov{};
  // Without an outline the error is infinite, so such a stroke cannot beat a finite score.
  EXPECT_TRUE(std::isinf(composite_error(cov, {}, std::vector<Point>{{1, 1}}, false, 1, 0, 0, 0, 0)));
}

TEST(CenterlineOutline, JoinArcSteps) {
  // Quarter turn: 8 arc points; 0.01 rad: 1.
  const auto quarter = offset_side(std::vector<Point>{{0, 0}, {10, 0}, {10, 10}}, false, 1, true);
  EXPECT_EQ(quarter.size(), 2u + 8u + 1u);  // two ends of edge 0, the arc, the far end
  const auto slight =
      offset_side(std::vector<Point>{{0, 0}, {10, 0}, {10 + 10 * std::cos(0.01), 10 * std::sin(0.01)}}, false, 1, true);
  EXPECT_EQ(slight.size(), 2u + 1u + 1u);
}

TEST(CenterlineOutline, CellAreaAndClipping) {
  std::vector<Point> a, b;
  const std::vector<Point> big{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
  EXPECT_DOUBLE_EQ(cell_area(big, 0, 0, a, b), 1.0);
  EXPECT_DOUBLE_EQ(cell_area(big, 10, 10, a, b), 0.0);
  const std::vector<Point> half{{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}};
  // The result is 0.5 only if cell (0, 0) spans 0 to 1 on both axes; centred on the origin it
  // would be 0.25.
  EXPECT_DOUBLE_EQ(cell_area(half, 0, 0, a, b), 0.5);
  // An edge crossing x = 1 whose x values differ by 1e-13 adds no crossing point.
  const std::vector<Point> thin{{1 - 5e-14, 0}, {1 + 5e-14, 0}, {1 + 5e-14, 1}};
  std::vector<Point> out;
  clip_half_plane(thin, out, Axis::X, 1, true);
  // Only the two points past x = 1 remain; a crossing on each of the two edges through it would
  // make four.
  EXPECT_EQ(out.size(), 2u);
}

TEST(CenterlineOutline, RenderOthersAndCompositeError) {
  const std::vector<CenterlineStroke> strokes{{{{2, 2}, {8, 2}}, 2, false}, {{{2, 6}, {8, 6}}, 2, false}};
  EXPECT_TRUE(render_others(strokes, 0, 5, 0, 4, 4).empty());
  const auto win = render_others(strokes, 0, 0, 0, 10, 10);
  ASSERT_EQ(win.size(), 100u);
  EXPECT_EQ(win[2 * 10 + 5], 0.0f);  // stroke 0 left out
  EXPECT_EQ(win[6 * 10 + 5], 1.0f);
  std::vector<float> values(100, 0.0f);
  for (std::size_t x = 2; x <= 8; ++x) values[2 * 10 + x] = 1.0f;
  const InkCoverageMap cov{values, 10, 10};
  const std::vector<float> none(100, 0.0f);
  EXPECT_EQ(composite_error(cov, none, strokes[0].points, false, 1, 3, 3, 3, 3), 0.0);
  // Half-width 0.5 fits the single row of ink; 2.0 spreads over blank rows beside it and must
  // score worse.
  const double good = composite_error(cov, none, strokes[0].points, false, 0.5, 0, 0, 10, 10);
  const double bad = composite_error(cov, none, strokes[0].points, false, 2.0, 0, 0, 10, 10);
  EXPECT_LT(good, bad);
}

}  // namespace
}  // namespace scrivet_trace::centerline::outline
