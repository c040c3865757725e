// The particle spacing test and its searches, area segments, flow waves and the jelly piece records.
#include <gtest/gtest.h>

#include "physics/spacing.hpp"

namespace ostrel_physics {
namespace {

using namespace particles;

// The view points at this object's own vectors, so a copy would still read the original's.
struct Two {
  std::vector<Point> pos, axes;
  std::vector<float> angles, scales, radii;
  SpacingView view;
  Two(Point b, float ra, float rb) : pos{{0, 0}, b}, axes{{1, 0}, {1, 0}}, angles{0, 0}, scales{1, 1}, radii{ra, rb} {
    view = {&pos, &axes, &angles, &scales, &radii, 4, 2};
  }
};

TEST(ParticleSpacing, RectangleAndPaddedRules) {
  Two t({10, 0}, 3, 3);
  // Half widths of 4 and 4 reach 8, and the padded rule adds a twentieth, 8.4. The last field
  // shifts the centre distance of 10, so -2 leaves 8 to beat.
  EXPECT_FALSE(too_close({&t.view, 0, true, false, 0}, 1));   // 8 is not above 10
  EXPECT_FALSE(too_close({&t.view, 0, false, false, 0}, 1));  // 8.4
  EXPECT_TRUE(too_close({&t.view, 0, false, false, -2}, 1));  // 8.4 > 8
  EXPECT_FALSE(too_close({&t.view, 0, true, false, -2}, 1));  // 8 is not above 8
  EXPECT_FALSE(too_close({&t.view, 0, true, false, 0}, 0));   // never with itself
  Two same({0, 0}, 0, 0);
  EXPECT_TRUE(too_close({&same.view, 0, true, false, 100}, 1));
  Two flock({9, 0}, 1, 5);
  // Without extents only the radii 1 and 5 decide: at distance 9 the flock rule wants twice the
  // larger, the plain rule their sum.
  flock.view.half_w = flock.view.half_h = 0;
  EXPECT_TRUE(too_close({&flock.view, 0, false, true, 0}, 1));   // needs 10
  EXPECT_FALSE(too_close({&flock.view, 0, false, false, 0}, 1));  // needs 6
  std::vector<std::uint64_t> list{0, 1, 0};
  ListSearch s{&list};
  // Index 0 is the particle itself, so entry 1 is the hit and the search stops one past it. The
  // next call resumes at 2, meets index 0 again and ends.
  EXPECT_TRUE(spacing_violations_next({&same.view, 0, true, false, 0}, s));
  EXPECT_EQ(s.position, 2u);
  EXPECT_FALSE(spacing_violations_next({&same.view, 0, true, false, 0}, s));
}

TEST(ParticleSpacing, BlockSearchShrinksAtTheCorner) {
  Two t({0.5f, 0}, 1, 1);
  SpacingGrid g{std::vector<std::vector<std::uint64_t>>(9), 3};
  g.cells[0] = {0};
  g.cells[4] = {1};  // (1, 1): inside the corner block of (0, 0)
  g.cells[8] = {1};  // (2, 2): outside it
  auto s = block_search(0, 0, 3);
  EXPECT_TRUE(block_too_close_next({&t.view, 0, true, false, 0}, g, s));
  EXPECT_FALSE(block_too_close_next({&t.view, 0, true, false, 0}, g, s));
  // A search keeps its place between calls, so this second look needs a new one. Particle 1 is now
  // left only in cell 8.
  g.cells[4].clear();
  auto again = block_search(0, 0, 3);
  EXPECT_FALSE(block_too_close_next({&t.view, 0, true, false, 0}, g, again));
}

TEST(ParticleSpacing, AreaSegmentsWavesAndEntries) {
  // Ring a has four closed edges, but the one between its two equal points has no length and is
  // skipped, which leaves 3. The single point of b yields none.
  Rings a{{{0, 0}, {1, 0}, {1, 0}, {0, 1}}}, b{{{5, 5}}};
  AreaSegments s{&a, &b};
  int n = 0;
  while (auto seg = area_segments_next(s)) {
    EXPECT_NE((*seg)[0], (*seg)[1]);
    ++n;
  }
  EXPECT_EQ(n, 3);
  shapes::SplitMix x{7}, y{7};
  auto w16 = random_directions(x, 100, 2, 16);
  auto w8 = random_directions(y, 100, 2, 8);
  auto w8b = random_directions(y, 100, 2, 8);
  w8.insert(w8.end(), w8b.begin(), w8b.end());
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(w16[i].phase, w8[i].phase);
  // Sixteen waves advance the generator 64 steps, four for each wave, so splitting a batch must
  // not change the order of the draws.
  EXPECT_EQ(x.state, 7 + 64 * 0x9E3779B97F4A7C15ull);
  Two t({3, 4}, 1, 1);
  EXPECT_EQ(particle_entries(t.view, 1, 2), (std::vector<std::array<float, 4>>{{3, 4, 0, 1}}));
}

TEST(JellyHelpers, PieceRecordsAndPointGathers) {
  auto r = jelly::piece_values({{0, 2}, {2, 2}, {2, 3}}, {{0, 0}, {0, 0}, {3, 4}}, 0.5f);
  ASSERT_EQ(r.size(), 3u);
  // The empty piece and the one with both points at the origin get the floor of 0.001. Point (3,
  // 4) lies 5 from the origin and gives 10.
  EXPECT_EQ(r[0].piece_size, 0.001f);
  EXPECT_EQ(r[1].piece_size, 0.001f);
  EXPECT_EQ(r[2].piece_size, 10.0f);
  EXPECT_FLOAT_EQ(r[0].frequency, 18.849556f);
  EXPECT_FLOAT_EQ(r[0].squash, 0.175f);
  EXPECT_FLOAT_EQ(r[0].stretch_limit, 0.0875f);
  EXPECT_EQ(r[0].airborne_substeps, 0xFFFF);
  EXPECT_EQ(r[0].stretch, (Point{0, 0}));
  EXPECT_EQ(r[0].timer, 0.0f);
  EXPECT_EQ(r[0].jump_phase, 0);
  EXPECT_EQ(jelly::gather_scaled_points({{1, 1}, {5, 5}}, {1}, {{2, 0}}, {0.5f}), (std::vector<Point>{{6, 5}}));
  EXPECT_EQ(jelly::flagged_point_values({1, 0}, {{3, 3}, {9, 9}}, {{0, 0}, {1, 1}, {2, 2}}, 1),
            (std::vector<Point>{{2, 2}, {0, 0}}));
}

}  // namespace
}  // namespace ostrel_physics
