#include "physics/moving_obstacles.hpp"

#include <gtest/gtest.h>

namespace ostrel_physics::moving {
namespace {

// A square of circumradius 100 about the origin.
Rings diamond_square() {
  float h = 70.710678f;
  return {{{-h, -h}, {h, -h}, {h, h}, {-h, h}}};
}

struct Fixture {
  engine::World world{10, {0, 0}};
  MovingObstacles m;
  Fixture() {
    auto shape = region::compound_collider_shape(diamond_square());
    auto c = world.add_collider(*shape, {}, std::nullopt);
    m = MovingObstacles::make({diamond_square()}, {c});
  }
};

TEST(MovingObstacles, FastTurnRaisesSubstepsAndPredictionForOneFrame) {
  Fixture fx;
  engine::Settings before = fx.world.settings();
  EXPECT_EQ(fx.m.prepare_frame(fx.world, 4), 4u);  // nothing moves yet
  ASSERT_TRUE(fx.m.set_target(fx.world, 0, {0, 0, 0.5f, 1, 1}));
  EXPECT_NEAR(fx.m.motion_extent(0), 50.0f, 1e-3f);
  std::uint64_t n = fx.m.prepare_frame(fx.world, 4);
  EXPECT_EQ(n, 24u);  // 25 wanted, bounded to max(D, 24)
  EXPECT_FLOAT_EQ(fx.world.settings().dt, 4 * before.dt / 24);
  EXPECT_FLOAT_EQ(fx.world.settings().prediction_distance, 1.5f * 50.0f / 24 / 10);
  for (std::uint64_t k = 0; k < n; ++k) {
    fx.m.apply_substep(fx.world, k, n);
    fx.world.step();
  }
  fx.m.finish_frame(fx.world);
  EXPECT_EQ(fx.world.settings(), before);
  EXPECT_FALSE(fx.m.is_moving());
  EXPECT_NEAR(fx.world.collider_placement(*fx.m.collider_handles[0]).angle, 0.5f, 1e-5f);
}

TEST(MovingObstacles, StillColliderDetachesAtTheFifteenthFrameAndReattaches) {
  Fixture fx;
  auto collider = *fx.m.collider_handles[0];
  ASSERT_TRUE(fx.m.set_target(fx.world, 0, {5, 0, 0, 1, 1}));
  auto frame = [&] {
    auto n = fx.m.prepare_frame(fx.world, 2);
    for (std::uint64_t k = 0; k < n; ++k) {
      fx.m.apply_substep(fx.world, k, n);
      fx.world.step();
    }
    fx.m.finish_frame(fx.world);
  };
  frame();
  for (int still = 1; still <= 14; ++still) {
    frame();
    EXPECT_TRUE(fx.world.collider_parent(collider)) << still;
  }
  frame();
  EXPECT_FALSE(fx.world.collider_parent(collider));
  EXPECT_NEAR(fx.world.collider_placement(collider).x, 5.0f, 1e-4f);  // left where it was
  ASSERT_TRUE(fx.m.set_target(fx.world, 0, {6, 0, 0, 1, 1}));
  frame();
  EXPECT_TRUE(fx.world.collider_parent(collider));
  EXPECT_NEAR(fx.world.collider_placement(collider).x, 6.0f, 1e-4f);
}

}  // namespace
}  // namespace ostrel_physics::moving
