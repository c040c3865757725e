/*
 * Checks that both ellipse tolerance scans stop at the deciding point and leave the caller's
 * iterator just past it.
 */
#include "tracer/scrivet-trace/fast/ellipse_tolerance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

using scrivet_cli::pathdata::Point;
using scrivet_trace::Ellipse;

TEST(GradientEllipseTolerance, WithinStopsAfterFirstFailure) {
  Ellipse e{0, 0, 10, 5, 0};
  std::vector<Point> pts = {{10, 0}, {0, 5.2}, {0, 6}, {-10, 0}};
  auto it = pts.begin();
  EXPECT_FALSE(scrivet_trace::all_within_ellipse(it, pts.end(), e));
  EXPECT_EQ(it - pts.begin(), 3);  // left just after (0, 6)
  std::vector<Point> none;
  auto n = none.begin();
  // An empty range is within and not beyond.
  EXPECT_TRUE(scrivet_trace::all_within_ellipse(n, none.end(), e));
  n = none.begin();
  EXPECT_FALSE(scrivet_trace::any_beyond_ellipse(n, none.end(), e));
}

TEST(GradientEllipseTolerance, BeyondFindsFirstFarPoint) {
  Ellipse e{0, 0, 10, 5, 0};
  std::vector<Point> pts = {{10.5, 0}, {0, 4.3}, {3, 3}};
  auto it = pts.begin();
  EXPECT_TRUE(scrivet_trace::any_beyond_ellipse(it, pts.end(), e));
  // (10.5, 0) is 0.5 off and tolerated; (0, 4.3) lies 0.7 inside the outline, which counts as
  // beyond just like a point outside.
  EXPECT_EQ(it - pts.begin(), 2);
}
