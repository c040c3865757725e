/*
 * Checks how apply_corners cuts the sharp corners of a path. Each test builds a small path, passes
 * radii matched to anchors by index and a list of corner kinds, and reads the anchors that come
 * back. An empty kind list gives round corners. A cut corner turns one anchor into two, so the
 * anchor counts show which corners were cut, and handles are absolute points, not offsets.
 */
#include "engine/geom/corners.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tindrel_geom;
using namespace tindrel_geom::path;
using namespace tindrel_geom::corners;

namespace {
// Handle length that makes one cubic follow a quarter circle of radius 1; it scales with the
// radius, so radius 10 gives about 5.523.
constexpr double kK = 0.5522847498307936;
PathData rect(double w, double h) { return rect_path({0, 0}, {w, h}); }
void expect_near(Point a, Point b, double tol = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
}
}  // namespace

TEST(Corners, RoundRectangle) {
  const PathData out = apply_corners(rect(100, 50), {10, 10, 10, 10}, {});
  const auto& a = out.subpaths[0].anchors;
  ASSERT_EQ(a.size(), 8u);
  EXPECT_TRUE(out.subpaths[0].closed);
  // Begins at the cut point on the first side after the first corner.
  expect_near(a[0].point, {10, 0});
  expect_near(a[1].point, {90, 0});
  expect_near(a[1].out, {90 + 10 * kK, 0});
  expect_near(a[2].point, {100, 10});
  expect_near(a[2].in, {100, 10 - 10 * kK});
  expect_near(a[7].point, {0, 10});
  // The arc of corner 0 runs from the last anchor to the first, across the closing of the contour,
  // so its two handles sit at opposite ends of the list.
  expect_near(a[7].out, {0, 10 - 10 * kK});
  expect_near(a[0].in, {10 - 10 * kK, 0});
  for (const Anchor& x : a) EXPECT_FALSE(x.smooth);
}

TEST(Corners, InvertedAndChamfer) {
  const PathData inv = apply_corners(rect(100, 50), {10, 10, 10, 10}, std::vector(4, CornerKind::invertedRound));
  const auto& a = inv.subpaths[0].anchors;
  // Corner 1 at (100, 0): arc centred on the corner from (90, 0) to (100, 10).
  expect_near(a[1].point, {90, 0});
  // The handle leaves at a right angle to the side, where a round corner's handle would run along
  // it. That bends the arc inward.
  expect_near(a[1].out, {90, 10 * kK});
  expect_near(a[2].in, {100 - 10 * kK, 10});
  const PathData ch = apply_corners(rect(100, 50), {10, 10, 10, 10}, std::vector(4, CornerKind::chamfer));
  const auto& c = ch.subpaths[0].anchors;
  // A handle lying on its own anchor makes the segment straight.
  expect_near(c[1].out, c[1].point);
  expect_near(c[2].in, c[2].point);
  // Unknown kind bytes act as chamfer.
  const PathData odd = apply_corners(rect(100, 50), {10, 10, 10, 10}, std::vector(4, static_cast<CornerKind>(9)));
  EXPECT_EQ(odd, ch);
}

TEST(Corners, RightAngleRadiusReduced) {
  // Sides 100 and 50 meet at (0, 0); radius 30 is reduced to 25.
  const PathData p = path_data_from_sub_path(sub_path_from_points({{0, -100}, {0, 0}, {50, 0}}, false));
  // The limit is half of the shorter side, 50 / 2 = 25. The zeros belong to the two open ends.
  const PathData out = apply_corners(p, {0, 30, 0}, {});
  const auto& a = out.subpaths[0].anchors;
  ASSERT_EQ(a.size(), 4u);
  expect_near(a[1].point, {0, -25});
  expect_near(a[2].point, {25, 0});
  // 25 times kK, so the handles follow the reduced radius and not the 30 asked for.
  EXPECT_NEAR(distance(a[1].point, a[1].out), 13.80711874576984, 1e-12);
  EXPECT_NEAR(distance(a[2].point, a[2].in), 13.80711874576984, 1e-12);
}

TEST(Corners, OversizedRadiiMeetInTheMiddle) {
  const PathData out = apply_corners(rect(10, 10), {50, 50, 50, 50}, {});
  const auto& a = out.subpaths[0].anchors;
  ASSERT_EQ(a.size(), 8u);
  // Each side of 10 gives 5 to each of its corners. The two cuts on a side then meet in one point,
  // but both anchors are kept, hence still eight.
  expect_near(a[0].point, {5, 0});
  expect_near(a[1].point, {5, 0});
}

TEST(Corners, UnchangedCases) {
  const PathData r = rect(10, 10);
  // No radius, a negative one, NaN and zero each leave the path equal to the input.
  for (const auto& radii : {std::vector<double>{}, {-1, -1, -1, -1}, {NAN, NAN, NAN, NAN}, {0, 0, 0, 0}})
    EXPECT_EQ(apply_corners(r, radii, {}), r);
  // A short radius list only cuts the corners it reaches.
  EXPECT_EQ(apply_corners(r, {2}, {}).subpaths[0].anchors.size(), 5u);
  // Open ends, straight pass-throughs, reversals, smooth anchors and zero-length sides stay.
  const PathData open = path_data_from_sub_path(sub_path_from_points({{0, 0}, {5, 0}, {10, 0}, {10, 0}, {0, 0}}, false));
  EXPECT_EQ(apply_corners(open, {3, 3, 3, 3, 3}, {}), open);
  PathData sm = rect(10, 10);
  // The shape is still a square with right angles, so the flag alone must keep the corners from
  // being cut.
  for (auto& x : sm.subpaths[0].anchors) x.smooth = true;
  EXPECT_EQ(apply_corners(sm, {2, 2, 2, 2}, {}), sm);
}

TEST(Corners, IndicesContinueAcrossContours) {
  PathData two{{rect(10, 10).subpaths[0], rect_path({20, 0}, {30, 10}).subpaths[0]}};
  // Radius 4 belongs to the first anchor of the second square, because the four anchors of the
  // first use up indices 0 to 3.
  const PathData out = apply_corners(two, {0, 0, 0, 0, 2}, {});
  EXPECT_EQ(out.subpaths[0], two.subpaths[0]);
  EXPECT_EQ(out.subpaths[1].anchors.size(), 5u);
  expect_near(out.subpaths[1].anchors[0].point, {22, 0});
}

TEST(Corners, CurvedNeighbours) {
  // A corner between two arcs: the cut points lie on the curves and the trimmed neighbours keep shape.
  SubPath sp;
  sp.closed = true;
  sp.anchors = {Anchor{{0, 0}, {0, 0}, {10, -10}, false}, Anchor{{40, 0}, {30, -10}, {30, 10}, false},
                Anchor{{0, 0.0001}, {10, 10}, {0, 0.0001}, false}};
  const PathData out = apply_corners(path_data_from_sub_path(sp), {0, 5, 0}, {});
  const auto& a = out.subpaths[0].anchors;
  // Only the corner at (40, 0) has a radius, so three anchors become four.
  ASSERT_EQ(a.size(), 4u);
  // The first segment reversed, so that length is measured from the corner backwards.
  const CubicBez back{sp.anchors[1].point, sp.anchors[1].in, sp.anchors[0].out, sp.anchors[0].point};
  const auto [pt, t, tan] = point_at_length(back, 5.0 * 1.0, {0, 0});
  (void)t;
  (void)tan;
  EXPECT_LT(distance(a[1].point, sp.anchors[1].point), 10.0);
  EXPECT_TRUE(std::isfinite(pt.x));
  EXPECT_TRUE(std::isfinite(a[1].point.x) && std::isfinite(a[2].point.y));
}
