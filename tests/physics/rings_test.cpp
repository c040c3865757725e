// The shared ring transforms and filters.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/rings.hpp"

namespace ostrel_physics {
namespace {

TEST(RingLists, TransformsAndFilters) {
  const Rings tri{{{0, 0}, {2, 0}, {0, 2}}, {{5, 5}}};
  auto mirrored = scale_rings_about_oriented(tri, {0, 0}, {-1, 1});
  EXPECT_EQ(mirrored[0], (Ring{{0, 2}, {-2, 0}, {0, 0}}));
  EXPECT_EQ(mirrored[1], (Ring{{-5, 5}}));
  EXPECT_EQ(scale_rings_about_oriented(tri, {0, 0}, {-1, -1})[0][1], (Point{-2, 0}));
  EXPECT_EQ(transform_points_by_pose({{1, 1}}, {3, 4, 0, 1, 1}, {0, 0}), (std::vector<Point>{{4, 5}}));
  auto turned = transform_points_by_pose({{2, 1}}, {0, 0, NAN, 1, 1}, {1, 1});
  EXPECT_TRUE(std::isnan(turned[0][0]));  // a NaN angle takes the turning branch
  EXPECT_EQ(lattice_rings(tri, {10, 10}, 2).size(), 1u);
  EXPECT_EQ(lattice_rings({{{12, 14}, {12, 14}, {12, 14}}}, {10, 10}, 2)[0][0], (Point{1, 2}));
  EXPECT_EQ(ring_areas({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}})[0], 1.0f);
  EXPECT_TRUE(std::signbit(ring_areas({{}})[0]));
  EXPECT_EQ(rings_with_three_or_more_points(tri).size(), 1u);
  for (const Ring& keep : {Ring{{0, 0}, {1, 0}, {0, 0.002f}}, Ring{{0, 0.002f}, {1, 0}, {0, 0}}})
    EXPECT_EQ(rings_with_area({keep}).size(), 1u);
  EXPECT_TRUE(rings_with_area({{{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {NAN, 0}, {0, 1}}}).empty());
  EXPECT_EQ(shape_extents({{{{0, 0}, {4, 0}, {4, 1}}}, {{{NAN, NAN}, {1, 2}}}, {{{0, 0}, {INFINITY, 0}}}}),
            (std::vector<float>{4}));
  Rings holed{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {2, 4}, {4, 4}, {4, 2}}};
  EXPECT_EQ(opposed_ring_boxes({holed}, 0.5f), (std::vector<std::array<float, 4>>{{1, 1, 5, 5}}));
  EXPECT_TRUE(opposed_ring_boxes({tri}, 1).empty());
}

}  // namespace
}  // namespace ostrel_physics
