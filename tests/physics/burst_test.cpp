// The burst run: its random streams, counts and frame limits, fading, the board, obstacles and the push.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "physics/burst.hpp"
#include "physics/shape_tests.hpp"

namespace {

using namespace ostrel_physics;
using namespace ostrel_physics::burst;

BurstRequest square(float strength = 1) {
  BurstRequest r;
  r.stamp_size = {10, 10};
  r.stamp = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
  r.origin = {100, 100};
  r.settings.strength = strength;
  return r;
}

// An outline of two points encloses no area, so the 4 by 2 size is used as a rectangle around the
// origin: x from -2 to 2, y from -1 to 1. Three points are enough for the outline to be kept.
TEST(Burst, ShapeOutlinesFallBackToTheSizeRectangle) {
  const auto o = shape_outlines({{{4, 2}, {{0, 0}, {1, 1}}}, {{4, 2}, {{0, 0}, {2, 0}, {0, 2}}}});
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0], (Ring{{-2, -1}, {2, -1}, {2, 1}, {-2, 1}}));
  EXPECT_EQ(o[1].size(), 3u);
}

TEST(Burst, EmissionStreamStartsWithTheKnownDraws) {
  shapes::SplitMix em{0x6275727374005EEDull};
  for (float want : {0.32978576f, 0.92114037f, 0.81802177f, 0.57953686f, 0.56113362f, 0.33427823f})
    EXPECT_FLOAT_EQ(em.uniform(), want);
}

TEST(Burst, CountsAndFrameLimits) {
  struct Case {
    std::uint32_t count;
    std::optional<std::uint32_t> frames;
    bool fade;
    std::size_t pieces;
    std::uint32_t total;
  };
  // Count is held to 1 through 2000 and frames to 10 through 1800: 0 becomes 1, 5000 becomes 2000,
  // 5 becomes 10 and 99999 becomes 1800. With neither frames nor fade given, the limit is the full
  // 1800.
  for (auto c : {Case{0, 5, true, 1, 10}, Case{5000, 100, true, 2000, 100}, Case{3, 99999, true, 3, 1800},
                 Case{3, std::nullopt, false, 3, 1800}}) {
    auto r = square();
    r.settings.count = c.count;
    r.settings.frames = c.frames;
    r.settings.fade = c.fade;
    auto run = start(r);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->count(), c.pieces);
    EXPECT_EQ(run->total_frames(), c.total);
  }
  auto r = square();
  auto run = start(r);  // fade on, no frames: longest life, at least 150
  EXPECT_GE(run->total_frames(), 150u);
  EXPECT_LE(run->total_frames(), 1800u);
  // A density that is not a number is ignored and the count of 4 stands; a usable density takes
  // the place of the count.
  r.settings.density = NAN;
  r.settings.count = 4;
  EXPECT_EQ(start(r)->count(), 4u);
  r.settings.density = 0.5f;
  EXPECT_GT(start(r)->count(), 4u);
}

TEST(Burst, DensityCountTakesTheMeanOutlineAreaInFloat) {
  // Three right triangles whose areas summed in f32 give a mean one ulp above the f64 sum's; on this
  // board the count then lands on 1422.5 (rounded up) instead of just below it.
  BurstRequest r;
  // The areas are half the product of the legs, about 27.78, 4.48 and 36.72, with a mean near
  // 22.99. A count of 1422 would mean that the sum was taken in a wider type.
  for (Point legs : {Point{7.22288036f, 7.69271421f}, Point{2.07891703f, 4.3091917f}, Point{8.69114971f, 8.44896889f}})
    r.stamps.push_back({legs, {{0, 0}, {legs[0], 0}, {0, legs[1]}}});
  r.origin = {60, 30};
  r.board = std::array<float, 2>{132.25f, 66.125f};
  r.settings.strength = 1;
  r.settings.density = 0.5f;
  auto run = start(r);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->count(), 1423u);
}

TEST(Burst, RefusesUnusableStamps) {
  auto r = square();
  r.stamp_size = {0, 0};
  EXPECT_EQ(start(r).error(), kSelectStamp);
  r = square();
  r.stamps = {{{10, 10}, {}}, {{NAN, 10}, {}}};
  EXPECT_EQ(start(r).error(), kSelectStamp);
  r = square();
  r.origin = {INFINITY, 0};
  EXPECT_EQ(start(r).error(), kSelectStamp);
  r = square();
  // This origin is finite, so it passes the stamp check and is refused by the limit on size and
  // distance, which has its own message.
  r.origin = {1e30f, 0};
  EXPECT_EQ(start(r).error(), "도형이나 보드가 너무 크거나 서로 너무 멀리 떨어져 있어 시뮬레이션할 수 없습니다.");
}

TEST(Burst, FadeShrinksAndRunEndsAtRest) {
  auto r = square();
  r.settings.count = 3;
  r.settings.life = 0.5f;
  auto run = start(r);
  ASSERT_TRUE(run);
  int frames = 0;
  while (run->step()) ++frames;
  EXPECT_LT(static_cast<std::uint32_t>(frames), run->total_frames() - 1);
  EXPECT_TRUE(run->is_at_rest());
  for (float o : run->opacities()) EXPECT_EQ(o, 0.0f);
  auto before = run->body_data();
  // A finished run stays finished: another step returns false and must leave the bodies untouched.
  EXPECT_FALSE(run->step());
  EXPECT_EQ(run->body_data(), before);
}

TEST(Burst, IdentityMatricesAndStampChoice) {
  auto r = square();
  r.stamps = {{{10, 10}, {}}, {{20, 5}, {}}};
  r.settings.count = 50;
  auto run = start(r);
  ASSERT_TRUE(run);
  bool saw[2] = {false, false};
  // With no shape jitter set, each piece keeps the identity matrix. Fifty picks between two stamps
  // are enough for both to turn up, and equal requests give equal runs, so the outcome does not
  // vary.
  for (const auto& e : run->start_entries()) {
    EXPECT_EQ(e.matrix, (std::array<float, 4>{1, 0, 0, 1}));
    saw[e.stamp] = true;
  }
  EXPECT_TRUE(saw[0] && saw[1]);
  r.settings.shape_jitter = 1;
  int mirrored = 0;
  for (const auto& e : start(r)->start_entries()) {  // area is kept: |det| = 1
    float det = e.matrix[0] * e.matrix[3] - e.matrix[1] * e.matrix[2];
    EXPECT_NEAR(std::fabs(det), 1.0f, 1e-4f);
    // A stretch and shear about a turned axis, not a turn: unmirrored, the trace is t + 1/t >= 2.
    if (det > 0) {
      EXPECT_GE(e.matrix[0] + e.matrix[3], 2.0f - 1e-4f);
    }
    mirrored += det < 0;
  }
  EXPECT_GT(mirrored, 0);
}

TEST(Burst, BoardKeepsPiecesInside) {
  auto r = square();
  r.board = std::array<float, 2>{200, 200};
  r.settings.count = 40;
  r.settings.fade = false;
  r.settings.gravity = true;
  r.settings.frames = 90;
  auto run = start(r);
  ASSERT_TRUE(run);
  while (run->step()) {
  }
  auto d = run->body_data();
  ASSERT_GE(d.size(), 8u);
  const auto second = body_ids(*run, 1);  // one copy's four numbers, as the frame lists them
  EXPECT_TRUE(std::equal(second.begin(), second.end(), d.begin() + 4));
  // Each piece takes four numbers, x and y first, so piece 1 starts at 4. The positions must lie
  // within the 200 by 200 board on the left, right and bottom; the test makes no demand at the
  // top.
  for (std::size_t i = 0; i < d.size(); i += 4) {
    EXPECT_GE(d[i], 0.0f);
    EXPECT_LE(d[i], 200.0f);
    EXPECT_LE(d[i + 1], 200.0f);
  }
}

TEST(Burst, PieceStopsAboveObstacleAndRests) {
  auto r = square();
  r.settings.count = 1;
  r.settings.strength = 0;
  r.settings.fade = false;
  r.settings.gravity = true;
  r.board = std::array<float, 2>{400, 400};
  // The bar's top edge is at y = 150 and y grows downwards. The square reaches 5 below its centre
  // when flat and about 7.07 on a corner, so it should rest with its centre near 143 to 145,
  // inside the 130 to 150 tested below.
  r.obstacles = {{{{0, 150}, {400, 150}, {400, 170}, {0, 170}}}, {{{0, 0}, {1, 1}}}};
  auto run = start(r);
  ASSERT_TRUE(run);
  for (int f = 0; f < 60; ++f) run->step();
  auto d = run->body_data();
  EXPECT_LT(d[1], 150.0f);
  EXPECT_GT(d[1], 130.0f);
  EXPECT_FALSE(run->set_obstacle(1, {}));  // the two-point obstacle was dropped
  EXPECT_FALSE(run->flagged_poses());
  EXPECT_TRUE(run->set_obstacle(0, {0, 300, 0, 1, 1}));
  EXPECT_TRUE(run->flagged_poses());
  EXPECT_TRUE(run->is_at_rest());  // its only piece lies on the obstacle: the run is over
  EXPECT_FALSE(run->step());
}

TEST(Burst, PieceAndObstacleQueriesByName) {
  // A quarter turn about (0, 0) with t = (10, 0): (10, 1) goes back to (1, 0); with the residual scale
  // (2, 1) about c = (1, 0) it stays at (1, 0), (10, 3) goes to (2, 0).
  const float cs = 0, sn = 1;
  EXPECT_EQ(rotate_scale_points({{10, 1}}, cs, sn, {10, 0}, {0, 0}, {1, 1}), (std::vector<Point>{{1, 0}}));
  EXPECT_EQ(rotate_scale_points({{10, 3}}, cs, sn, {10, 0}, {1, 0}, {2, 1}), (std::vector<Point>{{2, 0}}));
  EXPECT_TRUE(rotate_scale_points({}, cs, sn, {10, 0}, {0, 0}, {2, 1}).empty());
  // The box corners go the other way, from local to placed. Corner 0, at (0, 0), just moves by t
  // to (10, 0). Corner 2, at (2, 1), is scaled to (4, 1), turned to (-1, 4) and moved to (9, 4).
  const auto corners = posed_box_corners({0, 0, 2, 1}, cs, sn, {10, 0}, {0, 0}, {2, 1});
  EXPECT_EQ(corners[0], (Point{10, 0}));
  EXPECT_EQ(corners[2], (Point{9, 4}));
  auto r = square();
  r.settings.count = 3;
  r.obstacles = {{{{90, 90}, {110, 90}, {110, 110}, {90, 110}}}};
  auto run = start(r);
  ASSERT_TRUE(run);
  const auto all = run->body_data();
  EXPECT_EQ(body_data(*run), all);
  // The end of 9 is cut to the 3 pieces, which leaves pieces 1 and 2 with four numbers each.
  const auto states = piece_states(*run, 1, 9);
  ASSERT_EQ(states.size(), 8u);
  EXPECT_EQ(std::vector<float>(all.begin() + 4, all.end()), states);
  EXPECT_TRUE(run->overlaps_obstacle(0, {100, 100}, 0, 0));
  EXPECT_TRUE(run->overlaps_any(0, {100, 100}, 0));
  EXPECT_FALSE(run->overlaps_obstacle(0, {100, 100}, 0, 1));
  // The obstacle ends at x = 110, so a centre one unit more than the piece's radius beyond that
  // edge cannot touch it.
  const float far = 110 + run->piece_radius(0) + 1;
  EXPECT_FALSE(run->overlaps_any(0, {far, 100}, 0));
  EXPECT_EQ(run->piece_outline(0, {far, 100}, 0).size(), 4u);
}

TEST(Burst, ObstacleRecordsAndShapeMatricesByName) {
  const Rings square_ring{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, flat{{{0, 0}, {1, 1}, {2, 2}}};
  const auto records = build_pieces({flat, square_ring});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);  // the collinear shape has no collider but keeps its place
  EXPECT_EQ((*records)[0].index, 1u);
  EXPECT_EQ((*records)[0].local.max_x, 10.0f);
  EXPECT_FALSE((*records)[0].posed);
  EXPECT_TRUE((*records)[0].contains_point({5, 5}));
  bool refused = false;
  EXPECT_FALSE(piece_from_shape(0, flat, nullptr, refused));
  EXPECT_FALSE(refused);
  // Positions count every shape from the caller's first one, also a shape that gives nothing.
  const auto counted = build_pieces({flat, square_ring, square_ring}, 5);
  ASSERT_TRUE(counted);
  ASSERT_EQ(counted->size(), 2u);
  EXPECT_EQ((*counted)[0].index, 6u);
  EXPECT_EQ((*counted)[1].index, 7u);
  EXPECT_TRUE(build_pieces({})->empty());
  EXPECT_EQ(shape_matrices(7, 2, 0.0f), (std::vector<std::array<float, 4>>(2, {1, 0, 0, 1})));
  auto r = square();
  r.settings.count = 4;
  r.settings.seed = 7;
  r.settings.shape_jitter = 0.5f;
  auto run = start(r);
  ASSERT_TRUE(run);
  const auto m = shape_matrices(7, 4, 0.5f);
  const auto entries = run->start_entries();
  // Both sides use seed 7, so they draw the same matrices, but the two middle elements are stored
  // in swapped order.
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(entries[k].matrix, (std::array<float, 4>{m[k][0], m[k][2], m[k][1], m[k][3]})) << k;
}

TEST(Burst, PushOncePerPress) {
  auto r = square();
  r.settings.count = 1;
  r.settings.strength = 0;
  r.settings.fade = false;
  auto run = start(r);
  ASSERT_TRUE(run);
  for (int f = 0; f < 100 && run->step(); ++f) {
  }
  auto d = run->body_data();
  run->set_pointer({d[0] - 1, d[1], 10, true});
  EXPECT_TRUE(run->step());
  auto moved = run->body_data();
  EXPECT_GT(moved[0], d[0]);
  run->set_pointer({d[0] - 1, d[1], 10, true});  // held: no second push
  EXPECT_FALSE(run->is_at_rest());
}

TEST(Burst, SameRequestSameFrames) {
  auto r = square();
  r.settings.count = 30;
  r.settings.pattern = Pattern::Flutter;
  r.settings.shape_jitter = 0.5f;
  r.board = std::array<float, 2>{300, 300};
  auto a = start(r), b = start(r);
  // Stepped in turn, so random state shared between the runs would make them drift apart. The
  // comparison is exact, with no tolerance.
  for (int f = 0; f < 40; ++f) {
    a->step();
    b->step();
  }
  EXPECT_EQ(a->body_data(), b->body_data());
  EXPECT_EQ(a->opacities(), b->opacities());
}

TEST(Burst, FlutterDrawsPlacedOutlinesAndStartEntries) {
  // One generator draws through the function and the other by hand from the same seed, which also
  // fixes the order: three draws for each piece. A draw of 0.5 gives about 3.14, 1.0 and 0.625.
  // The exact factors matter, since the results are compared without tolerance.
  shapes::SplitMix a{0x62757273740004F3ull}, b{0x62757273740004F3ull};
  const auto angles = random_angles(0, 2, a);
  ASSERT_EQ(angles.size(), 2u);
  for (const auto& f : angles) {
    EXPECT_EQ(f[0], b.uniform() * 6.2831855f);
    EXPECT_EQ(f[1], b.uniform() * 0.79999995f + 0.6f);
    EXPECT_EQ(f[2], b.uniform() * 0.54999995f + 0.35f);
  }
  EXPECT_TRUE(random_angles(3, 3, a).empty());
  // Stamp choices: one draw each among two or more stamps, none (and index 0) for fewer.
  shapes::SplitMix c{5}, d{5};
  EXPECT_EQ(random_indices(0, 3, 1, c), (std::vector<std::uint64_t>{0, 0, 0}));
  EXPECT_EQ(c.state, 5u);
  const auto picks = random_indices(0, 3, 3, c);
  ASSERT_EQ(picks.size(), 3u);
  // Each draw is scaled by 3 and cut to a whole number, so 0.5 gives 1.5 and index 1. The cap at 2
  // holds the index in range should the product round up to 3.
  for (auto i : picks) EXPECT_EQ(i, std::min<std::uint64_t>(static_cast<std::uint64_t>(3.0f * d.uniform()), 2));
  // The matrix is read by rows: x = 2*1 + 0*2 + 10 = 12 and y = 1*1 + 3*2 + 20 = 27.
  EXPECT_EQ(map_points_affine({1, 2}, {2, 0, 1, 3}, {10, 20}), (Point{12, 27}));
  const Ring ring{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(transformed_point_run(ring, 1, 3, {1, 0, 0, 1}, {5, 5}, false), (std::vector<Point>{{6, 5}, {6, 6}}));
  EXPECT_EQ(transformed_point_run(ring, 1, 3, {1, 0, 0, 1}, {5, 5}, true), (std::vector<Point>{{6, 6}, {6, 5}}));
  // Reversed, a position range reads the backwards ring: positions 0 and 1 are points 3 and 2.
  EXPECT_EQ(transformed_point_run(ring, 0, 2, {1, 0, 0, 1}, {5, 5}, true), (std::vector<Point>{{5, 6}, {6, 6}}));
  auto r = square();
  r.settings.count = 3;
  auto run = start(r);
  ASSERT_TRUE(run);
  const auto all = run->start_entries();
  ASSERT_EQ(all.size(), 3u);
  const auto tail = body_entries(*run, 1, 10);  // clipped to the run
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1].matrix, all[2].matrix);
}

}  // namespace
