#include "tracer/scrivet-trace/fast/polygon.hpp"

#include <gtest/gtest.h>

namespace scrivet_trace::fast::polygon {
namespace {

using V = std::vector<std::size_t>;

TEST(FastPolygon, LongStraightLineSpansAtMost160Edges) {
  std::vector<Point> pts;
  for (int i = 0; i < 500; ++i) pts.push_back({static_cast<double>(i), 0});
  EXPECT_EQ(simplify_open(pts, 0.5), (V{0, 19, 179, 339, 499}));
}

TEST(FastPolygon, StaircaseDependsOnTolerance) {
  const std::vector<Point> stairs{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}};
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

TEST(FastPolygon, RotatedRingRepeatsItsStart) {
  const std::vector<Point> ring{{0, 0}, {1, 0}, {2, 0}};
  const auto r = rotated_ring(ring, 1);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (Point{1, 0}));
  EXPECT_EQ(r[3], (Point{1, 0}));
}

}  // namespace
}  // namespace scrivet_trace::fast::polygon
