// The melt run's solid bodies: shape moments, defaults and bounds of the material, the board walls,
// the exchange with the liquid, the speed limit, the turn, and obstacle moves.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/solids.hpp"

namespace ostrel_physics::solids {
namespace {

MeltSolid square(float side, std::optional<float> density = 1.0f, std::optional<float> bounce = std::nullopt) {
  return {"sq", {{{0, 0}, {side, 0}, {side, side}, {0, side}}}, bounce, density};
}

TEST(Solids, SquareOfSideTwoHasItsAreaMassAndInertia) {
  auto s = solid_from_shape({}, square(2));
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->area, 4.0f);
  EXPECT_NEAR(s->inertia, 16.0f / 6.0f, 1e-5);
  EXPECT_FLOAT_EQ(s->centroid[0], 1.0f);
  auto run = build_solids({square(2)}, {}, {}, std::nullopt, {0, 0}, 100, {0, 0}, 1);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->solids.size(), 1u);
  EXPECT_FLOAT_EQ(run->solids[0].mass, 4000.0f);
  EXPECT_NEAR(run->solids[0].angular_mass, 2666.6667f, 0.01);
  EXPECT_TRUE(run->solids[0].field);
  EXPECT_FALSE(run->solids[0].samples.empty());
  EXPECT_NEAR(run->solids[0].radius, std::sqrt(2.0f), 1e-5);
  ASSERT_EQ(run->frames.size(), 1u);
  EXPECT_FLOAT_EQ(run->frames[0][0].x, 1.0f);
  EXPECT_EQ(run->origins[0].owner, "sq");
}

TEST(Solids, WorldPosesScaleMoveAndKeepTheTurn) {
  std::vector<SolidState> st(2);
  st[0].position = {1, 2};
  st[0].turn = 0.5f;
  st[1].position = {-3, 0};
  const auto p = melt::solid_world_poses(st, 2, {10, 20});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].x, 12.0f);
  EXPECT_EQ(p[0].y, 24.0f);
  EXPECT_EQ(p[0].angle, 0.5f);
  EXPECT_EQ(p[1].x, 4.0f);
  EXPECT_TRUE(melt::solid_world_poses({}, 2, {0, 0}).empty());
}

TEST(Solids, DensityAndBounceDefaultsAndBounds) {
  struct Case {
    std::optional<float> density, bounce;
    float want_density, want_bounce;
  } cases[] = {{std::nullopt, std::nullopt, 1.5f, 0.2f},
               {NAN, NAN, 1.5f, 0.2f},
               {100.0f, 2.0f, 50.0f, 1.0f},
               {0.01f, -1.0f, 0.05f, 0.0f}};
  for (const auto& c : cases) {
    auto s = solid_from_shape({}, square(2, c.density, c.bounce));
    ASSERT_TRUE(s);
    EXPECT_FLOAT_EQ(s->density, c.want_density);
    EXPECT_FLOAT_EQ(s->bounce, c.want_bounce);
  }
}

TEST(Solids, UnusableShapesGiveNoBody) {
  EXPECT_FALSE(solid_from_shape({}, {"line", {{{0, 0}, {5, 5}}}, {}, {}}));
  EXPECT_FALSE(solid_from_shape({}, square(0.03f)));  // area 0.0009
  EXPECT_FALSE(build_solids({square(0.03f)}, {}, {}, std::nullopt, {0, 10}, 100, {0, 0}, 1));
  // Simulation units: the document square of side 20 at scale 10 is a side-2 square.
  auto s = solid_from_shape({{10, 10}, 10}, {"d", {{{10, 10}, {30, 10}, {30, 30}, {10, 30}}}, {}, 1.0f});
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->area, 4.0f);
}

TEST(Solids, MomentsCountEitherWindingPositive) {
  auto ccw = polygon_moments({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  auto cw = polygon_moments({{0, 2}, {2, 2}, {2, 0}, {0, 0}});
  EXPECT_EQ(ccw, cw);
  EXPECT_DOUBLE_EQ(ccw[0], 4.0);
  EXPECT_EQ(polygon_moments({}), (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(Solids, FallsOntoTheBoardFloorAndTurnsUnwrapped) {
  auto run = build_solids({square(2)}, {}, {}, Board{-10, -10, 20, 15}, {0, 30}, 1000, {0, 0}, 1);
  ASSERT_TRUE(run);
  for (int i = 0; i < 240; ++i) exchange_and_step(*run, {}, 1.0f / 60.0f);
  // The floor's face is at y = 5: the square's centre rests about one unit above it.
  EXPECT_NEAR(run->solids[0].position[1], 4.0f, 0.05f);
  EXPECT_NEAR(run->solids[0].previous_position[1], run->solids[0].position[1], 1e-3);
}

TEST(Solids, ExchangeSpeedLimitAndSpin) {
  MeltSolid apart = square(2);
  for (auto& p : apart.loops[0]) p[0] += 10;
  auto run = build_solids({square(2), apart}, {}, {}, std::nullopt, {0, 0}, 5, {0, 0}, 1);
  ASSERT_TRUE(run);
  // Only the first solid gets the record; a linear impulse of 40000 on mass 4000 gives 10 units/s,
  // held to the limit of 5; the spin past the limit at the rim is held to 5 / radius.
  ExchangeRecord r;
  r.E = {40000, 0};
  r.h = 1e6f;
  exchange_and_step(*run, {r}, 1.0f / 60.0f);
  EXPECT_NEAR(std::hypot(run->solids[0].velocity[0], run->solids[0].velocity[1]), 5.0f, 1e-4);
  EXPECT_NEAR(std::fabs(run->solids[0].angular_velocity) * run->solids[0].radius, 5.0f, 1e-3);
  EXPECT_EQ(run->solids[1].velocity, (Point{0, 0}));
  // Non-finite records are skipped.
  r.E = {NAN, 0};
  auto before = run->solids[1].velocity;
  exchange_and_step(*run, {ExchangeRecord{}, r}, 1.0f / 60.0f);
  EXPECT_EQ(run->solids[1].velocity, before);
  // Liquid impulse: r = 4000 / (w + 4000).
  auto still = build_solids({square(2)}, {}, {}, std::nullopt, {0, 0}, 100, {0, 0}, 1);
  apply_liquid_forces(*still, {{4000, 0, 0, 4000}});
  EXPECT_NEAR(still->solids[0].velocity[0], 0.5f, 1e-5);
  apply_liquid_forces(*still, {{4000, 0, 0, 0}});  // no mass: no contact
  EXPECT_NEAR(still->solids[0].velocity[0], 0.5f, 1e-5);
}

TEST(Solids, BoardWallsFollowTheBoardSize) {
  // With a board 100 x 50 at (0, 0), T = 100: a solid dropped beside the board's left edge meets the
  // left wall, whose inner face is x = 0.
  auto run = build_solids({{"s", {{{1, 10}, {3, 10}, {3, 12}, {1, 12}}}, {}, 1.0f}}, {}, {}, Board{0, 0, 100, 50},
                          {-30, 0}, 1000, {0, 0}, 1);
  ASSERT_TRUE(run);
  for (int i = 0; i < 120; ++i) exchange_and_step(*run, {}, 1.0f / 60.0f);
  EXPECT_NEAR(run->solids[0].position[0], 1.0f, 0.05f);
}

TEST(Solids, ObstacleMoveMakesOneKinematicBodyAndPushes) {
  Rings wall{{{10, -5}, {12, -5}, {12, 5}, {10, 5}}};
  auto run = build_solids({square(2)}, {}, {wall, Rings{}}, std::nullopt, {0, 0}, 1000, {0, 0}, 1);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->obstacle_colliders.size(), 2u);
  EXPECT_FALSE(run->obstacle_colliders[1]);
  move_obstacle(*run, 1, {0, 0}, {0, 0}, 0);  // no collider: nothing
  move_obstacle(*run, 7, {0, 0}, {0, 0}, 0);
  EXPECT_FALSE(run->obstacle_bodies[0]);
  for (int i = 1; i <= 60; ++i) {
    move_obstacle(*run, 0, {11, 0}, {11.0f - 0.2f * i, 0}, 0);
    if (i == 1) {
      ASSERT_TRUE(run->obstacle_bodies[0]);
    }
    exchange_and_step(*run, {}, 1.0f / 60.0f);
  }
  const auto first = *run->obstacle_bodies[0];
  move_obstacle(*run, 0, {11, 0}, {0, 0}, 0);
  EXPECT_EQ(*run->obstacle_bodies[0], first);
  EXPECT_LT(run->solids[0].position[0], 0.0f);  // pushed left by the wall
  // A move far out of the engine's reach is refused.
  move_obstacle(*run, 0, {11, 0}, {1e12f, 0}, 0);
  EXPECT_LT(std::fabs(run->world.next_placement(first)->x), 1e6f);
}

TEST(Solids, TurnAddsTheWrappedDifference) {
  auto run = build_solids({square(2)}, {}, {}, std::nullopt, {0, 0}, 1e6f, {0, 0}, 1);
  ASSERT_TRUE(run);
  // Spin at 0.5 rad per step (30 rad/s at 60 Hz): the turn keeps growing past pi.
  run->world.set_angular_velocity(run->solids[0].body, 30.0f, true);
  for (int i = 0; i < 10; ++i) exchange_and_step(*run, {}, 1.0f / 60.0f);
  EXPECT_NEAR(run->solids[0].turn, 5.0f, 1e-3);
  EXPECT_LE(std::fabs(run->solids[0].angle), 3.1415927f);
}

TEST(Solids, SourcesBounds) {
  auto b = sources_bounds({{{{0, 1}, {NAN, 5}, {3, -2}}}, {{{-1, 0}}}});
  EXPECT_EQ(b.min_x, -1.0f);
  EXPECT_EQ(b.max_x, 3.0f);
  EXPECT_EQ(b.min_y, -2.0f);
  EXPECT_EQ(b.max_y, 5.0f);  // each coordinate counts on its own
}

}  // namespace
}  // namespace ostrel_physics::solids
