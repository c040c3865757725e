// The particles: counts, messages, the area grid, frame limits, reproducibility and holes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "physics/particles.hpp"

namespace {

using namespace ostrel_physics;
using namespace ostrel_physics::particles;

Ring square(float x, float y, float side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }

ParticleRequest request(ParticleMode mode, std::uint32_t count) {
  ParticleRequest r;
  r.settings.mode = mode;
  r.settings.count = count;
  r.settings.spread = 0.5f;
  r.stamp_size = {4, 4};
  r.area = {square(0, 0, 100)};
  return r;
}

TEST(Particles, CollectionRoutines) {
  using Cells = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const CellGrid grid{{10, 20}, 2, 3, 2, 5};
  // Inside, left of and above the grid, past its last column and row, NaN: each held to the grid.
  EXPECT_EQ(point_cells({{13, 23}, {0, 0}, {100, 100}, {NAN, 21}}, 7, grid),
            (Cells{{1 + 1 * 5, 7}, {0, 8}, {2 + 1 * 5, 9}, {0, 10}}));
  EXPECT_TRUE(point_cells({}, 0, grid).empty());
  const auto cs = angle_pairs_cos_sin({0.0f, 1.0f});
  EXPECT_EQ(cs[0], (Point{1, 0}));
  EXPECT_EQ(cs[1], (Point{std::cos(1.0f), std::sin(1.0f)}));
  EXPECT_EQ(scaled_values({1, 2.5f}, 2), (std::vector<float>{2, 5}));
  const auto d = scaled_directions(1, 2, {0, 0}, {9, 4}, 3, 4);
  ASSERT_EQ(d.size(), 1u);  // only index 1: speed 3 x sqrt(4 / 4)
  EXPECT_EQ(d[0], (Point{3, 0}));
  EXPECT_TRUE(scaled_directions(2, 2, {0, 0}, {1, 1}, 1, 1).empty());
  // The product left to right, (cos a x f) x sqrt(v / D): f32 rounding tells it from cos a x (f x sqrt).
  const auto e = scaled_directions(0, 1, {0.1f}, {5}, 1.7f, 3);
  EXPECT_EQ(e[0][0], std::cos(0.1f) * 1.7f * std::sqrt(5.0f / 3.0f));
  EXPECT_EQ(e[0][0], 2.18372631f);
}

TEST(Particles, CountsAndFrames) {
  EXPECT_EQ(ParticleRun::start(request(ParticleMode::Scatter, 0))->count(), 1u);
  EXPECT_EQ(ParticleRun::start(request(ParticleMode::Flow, 5000))->count(), 2000u);
  auto r = request(ParticleMode::Scatter, 20);
  r.settings.frames = 10;
  auto run = ParticleRun::start(r);
  ASSERT_TRUE(run);
  int steps = 0;
  while (run->step()) ++steps;
  EXPECT_EQ(steps, 9);
  auto before = run->poses();
  EXPECT_FALSE(run->step());
  EXPECT_EQ(run->poses(), before);
  r.settings.frames = 3;
  EXPECT_EQ(ParticleRun::start(r)->total_frames(), 10u);
  r.settings.frames = 5000;
  EXPECT_EQ(ParticleRun::start(r)->total_frames(), 1800u);
}

TEST(Particles, Messages) {
  auto board_only = [](std::array<float, 2> board) {
    auto r = request(ParticleMode::Scatter, 5);
    r.area = {{{0, 0}, {1, 1}}};  // two points: not an area ring
    r.board = board;
    return r;
  };
  struct Case {
    ParticleRequest r;
    const char* text;
  };
  auto stamp0 = request(ParticleMode::Scatter, 5);
  stamp0.stamp_size = {0, 0};
  auto stamp_inf = request(ParticleMode::Scatter, 5);
  stamp_inf.stamp_size = {INFINITY, 10};
  auto no_area = request(ParticleMode::Scatter, 5);
  no_area.area.clear();
  auto flat = request(ParticleMode::Scatter, 5);
  flat.area = {{{0, 0}, {5, 5}, {10, 10}}};
  auto covered = request(ParticleMode::Scatter, 5);
  covered.obstacles = {square(-10, -10, 120)};
  const Case cases[] = {
      {stamp0, "흩뿌릴 도형을 골라주세요."},
      {stamp_inf, "흩뿌릴 도형을 골라주세요."},
      {no_area, "입자가 놓일 영역을 골라주세요."},
      {board_only({0, 50}), "입자가 놓일 영역이 비어 있어요."},
      {flat, "입자가 놓일 영역이 비어 있어요."},
      {covered, "입자가 놓일 영역이 비어 있어요."},
  };
  for (const auto& c : cases) {
    auto run = ParticleRun::start(c.r);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.text);
  }
  auto board = ParticleRun::start(board_only({100, 50}));
  ASSERT_TRUE(board);
  EXPECT_EQ(board->area.x1, 100.0f);
  EXPECT_EQ(board->area.y1, 50.0f);
  auto wide = request(ParticleMode::Scatter, 5);
  wide.stamp_size = {10, 0};
  EXPECT_TRUE(ParticleRun::start(wide));
}

TEST(Particles, SquareAreaGrid) {
  auto a = ParticleArea::build({square(0, 0, 100)}, {}, 1.0f);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->nx, 256u);
  EXPECT_EQ(a->ny, 256u);
  EXPECT_FLOAT_EQ(a->cell, 100.0f / 256);
  EXPECT_EQ(a->listed.size(), 256u * 256u);
  EXPECT_NEAR(a->measure, 10000.0f, 1.0f);
  auto thin = ParticleArea::build({{{0, 0}, {1, 0}, {1, 100}, {0, 100}}}, {}, 1.0f);
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->nx, 3u);
  // An obstacle far outside the area still files its edges, in the border cells.
  auto far = ParticleArea::build({square(0, 0, 100)}, {square(1e7f, 1e7f, 10)}, 1.0f);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->segments.size(), 8u);
}

TEST(Particles, AreaMeasureIsCellSquaredTimesTheCount) {
  // 256 x 200 whole cells: the f32 product cell² × 51200 differs in its last bit from 51200 × cell × cell.
  const float cell = 13.7f / 256, h = cell * 200.0f;
  auto a = ParticleArea::build({{{0, 0}, {13.7f, 0}, {13.7f, h}, {0, h}}}, {}, 1.0f);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->nx * a->ny, 256u * 200u);
  EXPECT_EQ(a->measure, cell * cell * 51200.0f);
}

TEST(Particles, FitFactorTakesPiTimesTheSquaredRadius) {
  // Flock, 60 particles of a square stamp on a 100 x 100 area: R = 1.55 × S / 2 and π R² > W H, so
  // g = √(0.45 A / (π × R² × 60)); a stamp side is taken where (π × R) × R rounds otherwise.
  const float pi = 3.14159265358979323846f;
  bool found = false;
  for (float side = 8.0f; side < 40.0f && !found; side += 0.0625f) {
    const float r = 1.55f * side / 2;
    auto q = request(ParticleMode::Flock, 60);
    q.stamp_size = {side, side};
    auto run = ParticleRun::start(q);
    ASSERT_TRUE(run);
    const float a = run->area.measure;
    const float g = std::min(1.0f, std::sqrt(0.45f * a / (std::max(pi * (r * r), side * side) * 60.0f)));
    if (g == std::min(1.0f, std::sqrt(0.45f * a / (std::max(pi * r * r, side * side) * 60.0f)))) continue;
    found = true;
    ASSERT_LT(g, 1.0f);
    EXPECT_EQ(run->sizes[0], g) << side;
  }
  EXPECT_TRUE(found);
}

TEST(Particles, SameRequestSameRunAndHolesStayEmpty) {
  for (auto mode : {ParticleMode::Scatter, ParticleMode::Flock, ParticleMode::Flow}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto r = request(mode, 60);
    r.area.push_back(square(30, 30, 40));  // a hole by the even-odd rule
    auto a = ParticleRun::start(r), b = ParticleRun::start(r);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->poses(), b->poses());
    r.settings.seed = 7;
    EXPECT_NE(ParticleRun::start(r)->poses(), a->poses());
    for (int k = 0; k < 10; ++k) {
      a->step();
      b->step();
    }
    EXPECT_EQ(a->poses(), b->poses());
    EXPECT_NEAR(a->time, 10.0f / 30, 1e-4f);
    for (const auto& p : a->positions) {
      EXPECT_FALSE(p[0] > 30.5f && p[0] < 69.5f && p[1] > 30.5f && p[1] < 69.5f) << p[0] << ", " << p[1];
      EXPECT_TRUE(a->area.contains(p));
    }
  }
}

TEST(Particles, ScatterSettlesApartAndThePointerPushes) {
  auto r = request(ParticleMode::Scatter, 30);
  auto run = ParticleRun::start(r);
  ASSERT_TRUE(run);
  for (int k = 0; k < 20; ++k) run->step();
  std::size_t broken = 0;
  for (std::size_t i = 0; i < run->count(); ++i)
    for (std::size_t j = i + 1; j < run->count(); ++j) broken += run->breaks_spacing(j, i, true, false, 0.01f);
  EXPECT_EQ(broken, 0u);
  Point p = run->positions[0];
  run->set_pointer({p[0], p[1], 5, false});
  run->step();
  EXPECT_NE(run->positions[0], p);
}

TEST(Particles, FlowWrapsAcrossTheBox) {
  auto run = ParticleRun::start(request(ParticleMode::Flow, 1));
  ASSERT_TRUE(run);
  // One wave with crests along x: a current of about 1200 units a second to the right.
  run->waves = {FlowWave{0, 1e-3f, 1.2e6f, 0, 0}};
  run->positions[0] = {99, 50};
  ASSERT_TRUE(run->step());
  EXPECT_LT(run->positions[0][0], 99.0f);  // came back in at the left
  EXPECT_NEAR(run->positions[0][1], 50.0f, 1e-3f);
  EXPECT_NEAR(run->angles[0], 0.0f, 1e-6f);
}

TEST(Particles, SpacingRules) {
  auto run = ParticleRun::start(request(ParticleMode::Scatter, 2));
  ASSERT_TRUE(run);
  run->headings = {{1, 0}, {1, 0}};
  run->sizes = {1, 0.5f};
  run->radii = {1, 3};
  float hx = run->half_size[0];
  // Side by side along x: the radius term against 1.05 of the boxes, or the boxes alone.
  EXPECT_FLOAT_EQ(run->pair_spacing(0, 1, {1, 0}, false), std::max(4.0f, 1.05f * hx * 1.5f));
  EXPECT_FLOAT_EQ(run->pair_spacing(0, 1, {1, 0}, true), std::max(6.0f, 1.05f * hx * 1.5f));
  run->positions = {{50, 50}, {50 + hx * 1.5f + 0.01f, 50}};
  EXPECT_FALSE(run->breaks_spacing(1, 0, true, false, 0));
  EXPECT_TRUE(run->breaks_spacing(1, 0, false, false, 0));
  run->positions[1] = run->positions[0];  // coincident centres always break
  EXPECT_TRUE(run->breaks_spacing(1, 0, true, false, 1e6f));
  // A pass over a list with nothing flagged moves nothing.
  std::vector<std::uint8_t> none(2, 0);
  auto before = run->positions;
  EXPECT_EQ(run->relax_spacing(false, &none), none);
  EXPECT_EQ(run->positions, before);
  // Over all particles, coincident ones part along the angle of the smaller number (0: along +x).
  run->relax_spacing(false, nullptr);
  EXPECT_LT(run->positions[0][0], before[0][0]);
  EXPECT_GT(run->positions[1][0], before[1][0]);
  EXPECT_EQ(run->positions[0][1], before[0][1]);
}

}  // namespace
