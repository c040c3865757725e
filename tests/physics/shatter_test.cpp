// Shatter fragments and the shatter run: cuts, splits around islands, limits, strength 0 and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "physics/fragments.hpp"
#include "physics/shatter.hpp"

namespace {

using namespace ostrel_physics;
using namespace ostrel_physics::shatter;

// Corners run so that the signed area is positive; tests reverse the ring to get a hole or a
// negative area.
Ring square(float x, float y, float s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

// Sums signed areas in double, so a piece wound the wrong way would lower the total instead of
// passing unnoticed.
double area_of(const std::vector<Fragment>& fs) {
  double a = 0;
  for (const auto& f : fs)
    for (const auto& p : f.pieces) a += signed_area(p);
  return a;
}

TEST(ShatterFragments, HalfPlaneCut) {
  std::vector<Point> sq{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  // A point stays when its dot product with the normal is at most the limit. Corners (2, 0) and
  // (2, 2) give 2 > 1, so the crossings (1, 0) and (1, 2) take their place.
  auto cut = clip_half_plane(sq, {1, 0}, 1);  // keep x <= 1
  EXPECT_EQ(cut, (std::vector<Point>{{0, 0}, {1, 0}, {1, 2}, {0, 2}}));
  EXPECT_EQ(clip_half_plane(sq, {1, 0}, 2), sq);  // points on the line stay, no crossings added
}

TEST(ShatterFragments, RingAreaCentreAndGroupCentres) {
  struct Case {
    std::vector<Point> ring;
    float area, x, y;
  } cases[] = {
      {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, 4, 1, 1},
      {{{0, 0}, {1, 1}, {2, 2}}, 0, 0, 0},      // no area: the first point, not the mean
      {{{5, 7}, {5, 7}}, 0, 5, 7},
      {{}, 0, 0, 0},
      // Cross products rounded to f32 before they are summed (f64 products give 2758402.75).
      {{{403.0927429199219f, 2542.30126953125f}, {2291.323974609375f, 765.2070922851562f},
        {2694.416748046875f, 3307.518310546875f}},
       2758402.5f, 1796.27783203125f, 2205.0087890625f},
  };
  // Comparisons are exact because the last case differs from a double-precision result by only
  // 0.25.
  for (const auto& c : cases) {
    const auto r = ring_area_centroid(c.ring);
    EXPECT_EQ(r.area, c.area);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
  }
  const std::vector<std::vector<Point>> rings{{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{4, 0}, {6, 0}, {6, 2}, {4, 2}},
                                              {{0, 0}, {1, 1}, {2, 2}}};
  // The squares have equal areas and centres (1, 1) and (5, 1), which average to (3, 1). The other
  // groups have no total area to divide by and give NaN, so callers must check before using a
  // centre.
  const auto g = group_centres({{0, 1}, {}, {2}, {2, 2}}, rings);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0], (Point{3, 1}));
  for (std::size_t k = 1; k < 4; ++k) EXPECT_TRUE(std::isnan(g[k][0]) && std::isnan(g[k][1])) << k;
}

TEST(ShatterFragments, FragmentOutlinesKeepCutsAboveTheMinimumArea) {
  // The cell spans -1 to 11 and contains every polygon, so clipping changes nothing and only the
  // area test decides.
  const Ring cell = square(-1, -1, 12);
  Ring cw = square(0, 0, 2);
  std::reverse(cw.begin(), cw.end());
  // Areas 4, 4 (clockwise: -4), 1 and 9 against a minimum of 4: only the last passes, 4 is not above 4.
  const std::vector<region::RegionPolygon> polys{square(0, 0, 2), cw, square(3, 3, 1), square(5, 0, 3)};
  std::size_t next = 0;
  auto first = fragment_outline_next(polys, cell, 4.0f, next);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 4u);
  // The cursor has passed the three rejected polygons and the accepted one, so the next call finds
  // nothing.
  EXPECT_EQ(next, 4u);
  EXPECT_FALSE(fragment_outline_next(polys, cell, 4.0f, next));  // exhausted
  EXPECT_EQ(fragment_outlines(polys, cell, 4.0f).size(), 1u);
  // Even the clockwise polygon's -4 is above -5, so all four pass.
  EXPECT_EQ(fragment_outlines(polys, cell, -5.0f).size(), 4u);
  EXPECT_TRUE(fragment_outlines({}, cell, 0.0f).empty());
}

TEST(Shatter, ShapeSizesAreRootsOfTheSummedAreas) {
  // Reversed, the unit square counts as -1: the second shape has area 9 - 1 = 8, and the hole on
  // its own has a negative area whose root is NaN.
  Ring hole = square(1, 1, 1);
  std::reverse(hole.begin(), hole.end());
  const auto sizes = fragment_sizes({{{}, {square(0, 0, 2)}}, {{}, {square(0, 0, 3), hole}}, {}});
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0], 2.0f);
  EXPECT_EQ(sizes[1], std::sqrt(8.0f));
  EXPECT_EQ(sizes[2], 0.0f);
  EXPECT_TRUE(std::signbit(sizes[2]));  // a shape without rings gives -0
  EXPECT_TRUE(std::isnan(fragment_sizes({{{}, {hole}}})[0]));
  EXPECT_TRUE(fragment_sizes({}).empty());
  const auto shapes = shape_sizes({{square(0, 0, 2)}, {}});
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0], 2.0f);
  EXPECT_TRUE(std::signbit(shapes[1]));
}

// Half the f32 shoelace sum of each piece, summed in f32 from -0: far from the origin its rounding shows.
TEST(Shatter, FragmentSizesUseTheSinglePrecisionShoelace) {
  // Products here are near 1,000,000, where neighbouring floats lie 0.0625 apart, while the ring's
  // area is only about 3.06. A sum done in double would therefore give a different size.
  const Ring far = {{1000.1f, 1000.3f}, {1001.83f, 1000.3f}, {1001.83f, 1002.07f}, {1000.1f, 1002.07f}};
  const Ring near = square(0.2f, 0.1f, 1.3f);
  // Repeats the expected arithmetic step by step; the order of operations and the float type
  // matter, since the results are compared exactly.
  auto half_shoelace = [](const Ring& r) {
    float s = -0.0f;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const Point a = r[i], b = r[(i + 1) % r.size()];
      s += a[0] * b[1] - b[0] * a[1];
    }
    return s * 0.5f;
  };
  const std::vector<Fragment> fs{{{}, {far}}, {{}, {near, far}}};
  const auto sizes = fragment_sizes(fs);
  ASSERT_EQ(sizes.size(), 2u);
  // Adding to -0 leaves any value unchanged, whereas a start of +0 would lose the -0 expected for
  // a shape without rings.
  EXPECT_EQ(sizes[0], std::sqrt(-0.0f + half_shoelace(far)));
  EXPECT_EQ(sizes[1], std::sqrt(-0.0f + half_shoelace(near) + half_shoelace(far)));
}

TEST(Shatter, DensityPieceCountRoundsInSinglePrecision) {
  // This is 2 to the power -0.8, about 0.574; a setting of 0.5 in place of 0.3 would give exactly
  // 1.
  const float k = std::exp2((2 * 0.3f - 1) * 2);
  struct Row {
    float area, k;
    std::uint32_t count;
  };
  // The count is area * k / 200, rounded, then held between 1 and 200: 3600 * 1 / 200 = 18, while
  // 1e6 * 4 / 200 = 20000 is cut to 200. An infinite area gives 1, not the upper limit.
  const Row rows[] = {
      {870.550476f, k, 3},  // A k / 200 is 2.5 in f32 (2.49999995 in f64)
      {1566.99084f, k, 5},
      {3600, 1, 18},
      {100, 1, 1},  // 0.5 rounds away from zero
      {99, 1, 1},   // raised to 1
      {1e6f, 4, 200},
      {NAN, 1, 1},
      {INFINITY, 1, 1},
  };
  for (const auto& r : rows) EXPECT_EQ(density_piece_count(r.area, r.k), r.count) << r.area;
}

TEST(Shatter, ShapeCollidersOnePerShapeWithoutABody) {
  engine::World w(10, {0, 0});
  const auto one = insert_shape_collider({{{0, 0}, {5, 5}}}, w, {});
  // Two layers are checked: the outer result says the call succeeded, the inner one whether a
  // collider was made.
  ASSERT_TRUE(one);
  EXPECT_FALSE(*one);  // two points make no region
  const auto all = obstacle_colliders({{square(0, 0, 4)}, {}, {square(10, 0, 4)}}, w, {});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // Results stay aligned with the input, so the empty shape keeps an empty slot instead of
  // shifting the third one.
  EXPECT_TRUE((*all)[0] && !(*all)[1] && (*all)[2]);
  EXPECT_EQ(w.body_count(), 0u);
  // The flag is set before the call and the work limit is the largest possible, so the refusal can
  // only come from the flag.
  std::atomic<bool> stop{true};
  EXPECT_EQ(obstacle_colliders({{square(0, 0, 4)}}, w, {std::numeric_limits<std::size_t>::max(), &stop}).error(),
            cdt::Refusal::Stopped);
}

TEST(ShatterFragments, CountsCoverTheShape) {
  Rings shape{square(0, 0, 100)};
  // Asking for 0 pieces returns the shape whole, as one fragment with its full area of 10000.
  auto one = fragments_of_shapes(shape, {50, 50}, 0, 0, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(area_of(one), 10000.0, 1.0);
  auto many = fragments_of_shapes(shape, {50, 50}, 30, 0, 1);
  EXPECT_GT(many.size(), 10u);
  EXPECT_LE(many.size(), 30u);
  EXPECT_NEAR(area_of(many), 10000.0, 1.0);
  // Changing the fourth argument from 0 to 2 takes material away between fragments, so the area no
  // longer adds up to 10000.
  auto cracked = fragments_of_shapes(shape, {50, 50}, 30, 2, 1);
  EXPECT_LT(area_of(cracked), 9900.0);
  EXPECT_EQ(fragments_of_shapes(shape, {50, 50}, 30, 0, 1).size(), many.size());  // same input, same fragments
  // A request for 1000 is capped at 200 fragments.
  EXPECT_LE(fragments_of_shapes(shape, {50, 50}, 1000, 0, 1).size(), 200u);
  EXPECT_TRUE(fragments_of_shapes({{{0, 0}, {1, 1}}}, {0, 0}, 5, 0, 1).empty());
}

TEST(ShatterFragments, IslandsSplit) {
  // The squares are 20 apart and the impact falls in the gap. No cuts are requested, yet fragments
  // must be connected, so each island becomes its own.
  Rings two{square(0, 0, 10), square(30, 0, 10)};
  auto fs = fragments_of_shapes(two, {20, 5}, 0, 0, 0);
  EXPECT_EQ(fs.size(), 2u);
}

// One 60 by 60 square, 3600 units of area, well inside a 400 by 300 board; only the strength
// varies.
ShatterRequest request(float strength) {
  ShatterRequest r;
  r.sources.push_back({"sq", {square(100, 100, 60)}});
  r.board = std::array<float, 2>{400, 300};
  r.settings.strength = strength;
  r.settings.pieces = 12;
  return r;
}

TEST(Shatter, StrengthZeroListsPiecesAndNeverMoves) {
  // Negative and NaN strengths must behave just like 0: the pieces are listed but the run is
  // already at rest.
  for (float s : {0.0f, -1.0f, NAN}) {
    auto run = start(request(s));
    ASSERT_TRUE(run);
    EXPECT_GT(run->pieces().size(), 3u);
    EXPECT_EQ(run->frame_bodies().size(), run->pieces().size());
    EXPECT_TRUE(run->is_at_rest());
    EXPECT_FALSE(run->step());
    // The pointer presses at the middle of the square, where it would reach pieces if the run
    // could move.
    run->set_pointer({130, 130, 50, true});
    EXPECT_EQ(run->frame_bodies()[0][0], run->pieces()[0].center[0]);
  }
}

TEST(Shatter, FramesAndMessages) {
  struct F {
    std::optional<std::uint32_t> frames;
    std::uint32_t total;
  };
  // No count gives the default 240; 5 is raised to 10 and 5000 cut to 1800.
  for (auto f : {F{std::nullopt, 240}, F{5, 10}, F{5000, 1800}}) {
    auto r = request(1);
    r.settings.frames = f.frames;
    EXPECT_EQ(start(r)->total_frames(), f.total);
  }
  ShatterRequest empty;
  EXPECT_EQ(start(empty).error(), kSelectShapes);
  // A source whose only ring has two points counts the same as no source at all.
  empty.sources.push_back({"line", {{{0, 0}, {5, 5}}}});
  EXPECT_EQ(start(empty).error(), kSelectShapes);
  auto far = request(1);
  // One source out of range refuses the whole request, although the first source is usable.
  far.sources.push_back({"far", {square(3e7f, 0, 10)}});
  EXPECT_EQ(start(far).error(), rigid::kOutOfRange);
}

TEST(Shatter, PiecesFlyFallAndRepeat) {
  auto r = request(1);
  // Two runs from one request must match exactly after 60 steps, so nothing in the simulation may
  // depend on time or on state shared between runs.
  auto a = start(r), b = start(r);
  ASSERT_TRUE(a && b);
  for (int f = 0; f < 60; ++f) {
    a->step();
    b->step();
  }
  EXPECT_EQ(a->frame_bodies(), b->frame_bodies());
  // The floor is at y = 300; the extra 0.5 allows for slight sinking at contact.
  for (const auto& p : a->frame_bodies()) EXPECT_LT(p[1], 300.5f);  // held by the floor
  // An impact with a NaN coordinate is ignored: the pieces fly out from the shape's own centroid.
  auto centred = r;
  centred.impact = Point{NAN, 120};
  auto c = start(centred);
  ASSERT_TRUE(c);
  auto plain = start(r);
  // One step is enough to compare, because the impact point already decides how the pieces set
  // off.
  c->step();
  plain->step();
  EXPECT_EQ(c->frame_bodies(), plain->frame_bodies());
  // A finite impact at the square's corner must change the motion, which shows that the NaN case
  // really fell back to the centroid.
  centred.impact = Point{100, 100};
  auto aimed = start(centred);
  aimed->step();
  EXPECT_NE(aimed->frame_bodies(), plain->frame_bodies());
  // A density of 0.5 gives a factor of 2 to the power 0 = 1, so 3600 * 1 / 200 = 18.
  r.settings.density = 0.5f;  // 3600 units of area: 18 pieces wanted
  auto d = start(r);
  EXPECT_GT(d->pieces().size(), 10u);
}

}  // namespace
