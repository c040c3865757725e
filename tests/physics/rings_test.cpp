// The shared ring transforms and filters.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/field.hpp"
#include "physics/marble.hpp"
#include "physics/moving_obstacles.hpp"
#include "physics/rings.hpp"

namespace ostrel_physics {
namespace {

TEST(RingLists, TransformsAndFilters) {
  const Rings tri{{{0, 0}, {2, 0}, {0, 2}}, {{5, 5}}};
  auto mirrored = scale_rings_about_oriented(tri, {0, 0}, {-1, 1});
  EXPECT_EQ(mirrored[0], (Ring{{0, 2}, {-2, 0}, {0, 0}}));
  EXPECT_EQ(mirrored[1], (Ring{{-5, 5}}));
  EXPECT_EQ(scale_rings_about_oriented(tri, {0, 0}, {-1, -1})[0][1], (Point{-2, 0}));
  // The moving obstacles' name for it: a counter-clockwise ring stays counter-clockwise when mirrored.
  const Rings ccw{{{0, 0}, {2, 0}, {2, 2}, {0, 2}}};
  const auto kept = moving::scale_rings_keep_orientation(ccw, {1, 1}, {-1, 1});
  EXPECT_EQ(kept[0], (Ring{{2, 2}, {0, 2}, {0, 0}, {2, 0}}));
  EXPECT_GT(ring_areas(kept)[0], 0.0f);
  EXPECT_EQ(moving::scale_rings_keep_orientation(ccw, {1, 1}, {-1, -1})[0][0], (Point{2, 2}));
  EXPECT_TRUE(moving::scale_rings_keep_orientation({}, {0, 0}, {-1, 1}).empty());
  EXPECT_EQ(transform_points_by_pose({{1, 1}}, {3, 4, 0, 1, 1}, {0, 0}), (std::vector<Point>{{4, 5}}));
  auto turned = transform_points_by_pose({{2, 1}}, {0, 0, NAN, 1, 1}, {1, 1});
  EXPECT_TRUE(std::isnan(turned[0][0]));  // a NaN angle takes the turning branch
  EXPECT_EQ(melt::rings_in_lattice_units(tri, {10, 10}, 2).size(), 1u);
  // Into simulation units: every ring, or per shape only those of more than 2 points.
  EXPECT_EQ(normalise_rings(tri, {1, 1}, 2)[1], (Ring{{2, 2}}));
  const std::vector<Rings> shapes{tri, {}};
  EXPECT_EQ(normalise_shapes(shapes, {0, 0}, 2)[0].size(), 2u);
  EXPECT_EQ(normalise_shapes_over_two(shapes, {0, 0}, 2)[0].size(), 1u);
  EXPECT_EQ(normalise_shapes_over_two(shapes, {0, 0}, 2)[0][0][1], (Point{1, 0}));
  EXPECT_TRUE(normalise_shapes(shapes, {0, 0}, 2)[1].empty());
  EXPECT_EQ(melt::rings_in_lattice_units({{{12, 14}, {12, 14}, {12, 14}}}, {10, 10}, 2)[0][0], (Point{1, 2}));
  EXPECT_EQ(ring_areas({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}})[0], 1.0f);
  EXPECT_TRUE(std::signbit(ring_areas({{}})[0]));
  EXPECT_EQ(region::rings_with_three_or_more_points(tri).size(), 1u);
  for (const Ring& keep : {Ring{{0, 0}, {1, 0}, {0, 0.002f}}, Ring{{0, 0.002f}, {1, 0}, {0, 0}}})
    EXPECT_EQ(rigid::rings_with_area({keep}).size(), 1u);
  EXPECT_TRUE(rigid::rings_with_area({{{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {NAN, 0}, {0, 1}}}).empty());
  EXPECT_EQ(rigid::shape_extents({{{{0, 0}, {4, 0}, {4, 1}}}, {{{NAN, NAN}, {1, 2}}}, {{{0, 0}, {INFINITY, 0}}}}),
            (std::vector<float>{4}));
  Rings holed{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {2, 4}, {4, 4}, {4, 2}}};
  EXPECT_EQ(opposed_ring_boxes({holed}, 0.5f), (std::vector<std::array<float, 4>>{{1, 1, 5, 5}}));
  EXPECT_TRUE(opposed_ring_boxes({tri}, 1).empty());
}

// The shared passes over point and ring lists: the listed edge cases, one row each.
TEST(RingLists, SharedPassesEdgeCases) {
  // An empty input gives an empty result.
  EXPECT_TRUE(region::rings_with_three_or_more_points({}).empty());
  const Ring tri3{{0, 0}, {1, 0}, {0, 1}}, tri4{{0, 0}, {2, 0}, {0, 2}}, line{{0, 0}, {1, 1}};
  EXPECT_EQ(region::all_rings_with_three_or_more_points({{line, tri3}, {}, {tri4, line, tri3}}), (Rings{tri3, tri4, tri3}));
  EXPECT_TRUE(region::all_rings_with_three_or_more_points({}).empty());
  EXPECT_TRUE(rigid::rings_with_area({}).empty());
  EXPECT_TRUE(melt::rings_in_lattice_units({}, {0, 0}, 1).empty());
  EXPECT_TRUE(finite_points({}).empty());
  EXPECT_TRUE(field::kept_points({}, {}).empty());
  EXPECT_TRUE(rigid::shape_extents({}).empty());
  EXPECT_TRUE(marble::points_near_segment({}, {0, 0}, {0, 0}, {1, 0}, 1).empty());
  EXPECT_TRUE(region::all_ring_points({}).empty());

  // Three points kept, two dropped; the NaN ring has three points and stays.
  const Ring nan_ring{{0, 0}, {NAN, 0}, {0, 1}};
  EXPECT_EQ(region::rings_with_three_or_more_points({{{0, 0}, {1, 0}}, nan_ring, {{0, 0}, {1, 0}, {0, 1}}}).size(), 2u);
  EXPECT_TRUE(rigid::rings_with_area({nan_ring}).empty());

  const auto finite = finite_points({{INFINITY, 0}, {NAN, 1}, {-0.0f, 3.0e38f}});
  ASSERT_EQ(finite.size(), 1u);
  EXPECT_TRUE(std::signbit(finite[0][0]));
  EXPECT_EQ(finite[0][1], 3.0e38f);

  // Five points and three flags: only the first three points are looked at.
  EXPECT_EQ(field::kept_points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, {1, 0, 1}), (Ring{{0, 0}, {2, 0}}));
  EXPECT_EQ(field::kept_points({{0, 0}, {1, 0}}, {0, 7, 1, 1}), (Ring{{1, 0}}));

  EXPECT_EQ(region::all_ring_points({{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}}}), (std::vector<Point>{{0, 0}, {1, 0}, {0, 1}, {5, 5}}));

  // Teeth: a stroke of no length measures from S + o; a tooth exactly r away is not taken; order kept.
  const std::vector<Point> offsets{{3, 0}, {0, 0}, {-3, 0}};
  struct Row {
    Point S, E;
    float r;
    std::vector<Point> taken;
  };
  const Row rows[] = {
      {{0, 0}, {0, 0}, 5.0f, {{0, 0}}},                      // (3, 0) and (-3, 0) lie exactly 5 from P = (0, 4)
      {{0, 0}, {0, 0}, 5.0001f, {{3, 0}, {0, 0}, {-3, 0}}},  // just past it every tooth is in
      {{-10, 0}, {10, 0}, 4.0f, {}},                         // the strokes pass 4 below P
      {{-10, 0}, {10, 0}, 4.001f, {{3, 0}, {0, 0}, {-3, 0}}},
      {{0, 0}, {10, 0}, 4.5f, {{0, 0}, {-3, 0}}},  // from (3, 0) the stroke starts 5 away
  };
  for (const Row& row : rows)
    EXPECT_EQ(marble::points_near_segment(offsets, {0, 4}, row.S, row.E, row.r), row.taken) << row.r;
}

}  // namespace
}  // namespace ostrel_physics
