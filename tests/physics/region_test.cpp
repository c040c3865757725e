/*
 * Checks the geometry that turns rings into filled regions, convex pieces and collision shapes.
 * Rings are filled wherever their winding number is not zero, so the direction of an inner ring
 * decides whether it cuts a hole. The filled region is split into polygons of positive signed
 * area, and the later tests measure, clean or join such polygons. Input that encloses nothing,
 * such as slivers, short rings or non-finite points, must give an empty result, except where
 * shape_region can use a size rectangle instead.
 */
#include "physics/region.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel_physics::region {
namespace {

// With ccw true the signed area is positive; reversing the points makes it negative, which is how
// the tests build holes.
Ring square(float x0, float y0, float s, bool ccw = true) {
  Ring r{{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}};
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

TEST(RegionPolygons, RingPointsFromAnOffsetWrap) {
  const Ring r{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  // Entry i of the half-open range [0, 4) is r[(i + 3) mod 4], so the copy starts at point 3 and
  // wraps to 0. Equal bounds, as in the last check, give an empty ring.
  EXPECT_EQ(ring_points_from_offset(r, 0, 4, 3), (Ring{{3, 0}, {0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(ring_points_from_offset(r, 1, 3, 2), (Ring{{3, 0}, {0, 0}}));  // entries (1 + 2), (2 + 2) mod 4
  EXPECT_TRUE(ring_points_from_offset(r, 2, 2, 1).empty());
}

TEST(RegionArea, HoleCutsOnlyWhenItRunsOpposite) {
  struct Case {
    bool hole_ccw;
    // Run the opposite way, the 4 x 4 ring has winding 1 - 1 = 0 and leaves 100 - 16 = 84. Run the
    // same way, its winding is 2, which still counts as filled, so the area stays 100.
    float area;
  } cases[] = {{false, 84.0f}, {true, 100.0f}};
  for (const auto& c : cases) {
    Rings rings{square(0, 0, 10), square(3, 3, 4, c.hole_ccw)};
    EXPECT_FLOAT_EQ(region_area(rings), c.area) << c.hole_ccw;
    for (const auto& p : region_polygons(rings)) EXPECT_GT(signed_area(p), 0.0f);
  }
}

TEST(RegionPolygons, SquareMergesIntoOnePolygon) {
  auto polys = region_polygons({square(0, 0, 10)});
  // The square must come back whole, with its four corners, and not as separate triangles.
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].size(), 4u);
  auto c = region_centroid({square(0, 0, 10)});
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ((*c)[0], 5.0f);
  EXPECT_FLOAT_EQ((*c)[1], 5.0f);
}

TEST(RegionPolygons, FigureEightFillsBothLobes) {
  // Each lobe is a triangle of base 10 and height 5, so 25 + 25 = 50. A signed sum over the whole
  // ring would give 0, because the lobes cancel.
  Ring eight{{0, 0}, {10, 10}, {10, 0}, {0, 10}};  // crosses itself at (5, 5)
  EXPECT_NEAR(region_area({eight}), 50.0f, 1e-3f);
  // The two lobes wind opposite ways and both count as filled.
  EXPECT_EQ(winding_number({eight}, {8, 5}) * winding_number({eight}, {2, 5}), -1);
}

TEST(RegionPolygons, OverlapSlivesAndShortRings) {
  struct Case {
    const char* name;
    Rings rings;
    float area;
  } cases[] = {
      // Same direction: the union, the overlap (winding 2) kept once.
      {"overlap", {square(0, 0, 10), square(5, 0, 10)}, 150.0f},
      {"thin but not a sliver", {{{0, 0}, {1, 0}, {2, 1e-6f}}}, 5e-7f},
      {"sliver", {{{0, 0}, {1, 0}, {2, 1e-13f}}}, 0.0f},
      // A ring too short to triangulate still widens the scale, and with it the sliver limit.
      {"short ring widens the scale", {{{0, 0}, {1, 0}, {0, 1e-4f}}, {{0, 0}, {1e5f, 0}}}, 0.0f},
      {"without the short ring", {{{0, 0}, {1, 0}, {0, 1e-4f}}}, 5e-5f},
  };
  // The tolerance is a share of the expected area, so the rows that expect 0 must give exactly 0.
  // The thin triangle has area 1 × 1e-6 / 2 = 5e-7 and has to survive.
  for (const auto& c : cases) EXPECT_NEAR(region_area(c.rings), c.area, c.area * 1e-4f) << c.name;
  EXPECT_EQ(winding_number({square(0, 0, 10), square(5, 0, 10)}, {7, 5}), 2);
}

TEST(RegionPolygons, DegenerateInputGivesNothing) {
  EXPECT_TRUE(region_polygons({{{0, 0}, {1, 1}}}).empty());
  EXPECT_TRUE(region_polygons({}).empty());
  float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(region_polygons({{{-inf, 0}, {1, 0}, {1, 1}}}).empty());
  EXPECT_TRUE(region_polygons({{{0, 0}, {inf, 0}, {1, 1}}}).empty());
  EXPECT_EQ(region_area({}), 0.0f);
  // Both zeros compare equal, so the check above cannot tell them apart; this one pins the empty
  // area to -0.0.
  EXPECT_TRUE(std::signbit(region_area({})));
}

TEST(RingEnclosesFill, OutlineYesHoleNo) {
  Rings rings{square(0, 0, 10), square(3, 3, 4, false)};
  EXPECT_TRUE(ring_encloses_fill(rings, rings[0]));
  // The hole's ring has area of its own, but what lies inside it is not filled.
  EXPECT_FALSE(ring_encloses_fill(rings, rings[1]));
  EXPECT_FALSE(ring_encloses_fill(rings, Ring{{0, 0}, {1e-7f, 0}, {0, 1e-7f}}));
  EXPECT_FALSE(ring_encloses_fill(rings, Ring{}));
}

TEST(ConvexHull, DropsDuplicatesAndCollinearPoints) {
  auto h = convex_hull({{0, 0}, {1, 1}, {1, 1}, {1, 1}, {2, 0}, {1, -1}});
  // The hull starts at the leftmost point and runs with positive signed area; the three copies of
  // (1, 1) become one.
  EXPECT_EQ(h, (std::vector<Point>{{0, 0}, {1, -1}, {2, 0}, {1, 1}}));
  // Points on one line leave just the two ends, so a caller can get a hull with fewer than three
  // points. In the next check the NaN point is left out.
  EXPECT_EQ(convex_hull({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), (std::vector<Point>{{0, 0}, {3, 3}}));
  EXPECT_EQ(convex_hull({{1, 0}, {0, NAN}}), (std::vector<Point>{{1, 0}}));
}

TEST(ConvexPiece, CleansCollinearAndNearDuplicatePoints) {
  struct Case {
    RegionPolygon in;
    std::size_t points;  // 0: no piece
  } cases[] = {
      {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 4},      // collinear midpoint dropped
      {{{0, 0}, {10, 0}, {5, 0}, {5, 5}}, 3},                  // triangle plus a collinear point
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 4},       // closing duplicate
      {{{0, 0}, {1e-6f, 0}, {10, 0}, {10, 10}}, 3},            // near duplicate
      {{}, 0},
      {{{1, 1}, {1, 1}, {1, 1}}, 0},
      {{{0, 0}, {5, 0}, {10, 0}}, 3},                          // collinear removal keeps 3
      {{{0, 0}, {3e19f, 0}, {0, 3e19f}}, 3},                   // long edges are finite
      {{{0, 0}, {1e-24f, 0}, {0, 1e-24f}}, 3},                 // tiny edges are not empty
  };
  // The last two rows guard against squared lengths in f32: 3e19 squared is 9e38, above the
  // largest float of about 3.4e38, and 1e-24 squared is 1e-48, which rounds to 0.
  for (const auto& c : cases) {
    auto p = convex_piece(c.in);
    EXPECT_EQ(p ? p->points.size() : 0u, c.points);
  }
}

TEST(CompoundCollider, NoAreaNoShape) {
  // Neither ring has three points, and the next case is a sliver; both must give no shape at all,
  // not an empty compound.
  EXPECT_FALSE(compound_collider_shape({{{0, 0}, {1, 1}}, {{2, 2}}}));
  EXPECT_FALSE(compound_collider_shape({{{0, 0}, {1, 0}, {2, 1e-13f}}}));
  auto s = compound_collider_shape({square(0, 0, 10)});
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->size(), 1u);
}

TEST(PolylineShape, SegmentsCloseEachRing) {
  EXPECT_FALSE(ring_polyline_shape({{{0, 0}}, {{1, 1}}}));
  // Two points are enough: the ring closes back on itself, giving the segment in both directions.
  auto two = ring_polyline_shape({{{0, 0}, {1, 0}}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->segments, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {1, 0}}));
  auto s = ring_polyline_shape({{{0, 0}, {1, 0}, {1, 1}}, {{5, 5}, {6, 5}, {6, 6}}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->vertices.size(), 6u);
  using Seg = std::array<std::uint32_t, 2>;
  // Indices of the second ring are shifted by the three vertices of the first, and each ring
  // closes on its own first vertex, so no segment joins the two.
  EXPECT_EQ(s->segments, (std::vector<Seg>{{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}}));
}

}  // namespace
}  // namespace ostrel_physics::region

namespace ostrel_physics::region {
namespace {

TEST(ShapeRegion, SizeRectangleWhenTheRingsEncloseNothing) {
  Rings open{{{0, 0}, {10, 10}}};
  auto s = shape_region(open, {40, 20});
  ASSERT_TRUE(s);
  ASSERT_EQ(s->polygons.size(), 1u);
  // The 40 x 20 rectangle is centred on the origin, so its farthest corner lies at hypot(20, 10),
  // the expected radius.
  EXPECT_EQ(s->polygons[0], (RegionPolygon{{-20, -10}, {20, -10}, {20, 10}, {-20, 10}}));
  EXPECT_EQ(s->area, 800.0f);
  EXPECT_FLOAT_EQ(s->radius, std::hypot(20.0f, 10.0f));
  for (std::array<float, 2> size : {std::array<float, 2>{0, 20}, {40, NAN}, {INFINITY, 5}, {-3, 4}})
    EXPECT_FALSE(shape_region(open, size)) << size[0] << " x " << size[1];
}

TEST(ShapeRegion, ManyPiecesBecomeTheirHull) {
  // A comb of 30 teeth splits into far more than 24 convex pieces.
  Ring comb{{0, 0}, {59, 0}};
  for (int t = 29; t >= 0; --t) {
    float x = 2.0f * static_cast<float>(t);
    comb.push_back({x + 1, 12});
    comb.push_back({x, 12});
    if (t > 0) {
      comb.push_back({x, 2});
      comb.push_back({x - 1, 2});
    }
  }
  // Makes sure the comb really exceeds 24 pieces; otherwise the single polygon below would prove
  // nothing about the hull.
  ASSERT_GE(region_polygons({comb}).size(), 25u);
  auto s = shape_region({comb}, {0, 0});
  ASSERT_TRUE(s);
  ASSERT_EQ(s->polygons.size(), 1u);
  // This is the hull's area, 59 × 12 = 708. The comb itself covers only 59 × 2 + 30 × 10 = 418.
  // The radius is measured from the origin to (59, 12), not from the hull's centre.
  EXPECT_NEAR(s->area, 59.0f * 12.0f, 1e-3f);
  EXPECT_FLOAT_EQ(s->radius, std::hypot(59.0f, 12.0f));
  // A plain square keeps its own polygon and its measures.
  auto sq = shape_region({{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}}, {0, 0});
  ASSERT_TRUE(sq);
  EXPECT_EQ(sq->area, 4.0f);
}

}  // namespace
}  // namespace ostrel_physics::region
