/*
 * Drives obstacles that are moved by setting target poses, mostly against a real engine world and
 * in two cases on the pose data alone. A frame runs in a fixed order: set_target, then
 * prepare_frame, which returns the substep count n, then n pairs of apply_substep and world.step,
 * then finish_frame. Preparing may change the world's step settings for that frame, and finishing
 * puts them back and commits the poses. The checks cover fast turns, long stillness,
 * interpolation, degenerate shapes and contact with a free body.
 */
#include "physics/moving_obstacles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel_physics::moving {
namespace {

// A square of circumradius 100 about the origin.
Rings diamond_square() {
  // 100 / sqrt(2), so each corner lies 100 from the origin while the faces lie at 70.71.
  float h = 70.710678f;
  return {{{-h, -h}, {h, -h}, {h, h}, {-h, h}}};
}

// The collider handle sits at the same index as its rings, so obstacle 0 drives this collider.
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
  // The farthest point sweeps an arc of angle times circumradius: 0.5 * 100 = 50.
  EXPECT_NEAR(fx.m.motion_extent(0), 50.0f, 1e-3f);
  std::uint64_t n = fx.m.prepare_frame(fx.world, 4);
  EXPECT_EQ(n, 24u);  // 25 wanted, bounded to max(D, 24)
  // The frame still covers four ordinary steps of time, only cut into 24 pieces.
  EXPECT_FLOAT_EQ(fx.world.settings().dt, 4 * before.dt / 24);
  // Travel per substep is 50 / 24, about 2.08; with the 1.5 margin and divided by the world's 10
  // this gives 0.3125.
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
  // This frame carries the move, so the count of still frames starts with the next one.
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

TEST(MovingObstacles, InterpolationIsLinearAndBoundsOnlyBetween) {
  // Without a collider handle the poses can be written directly, and no world is needed.
  auto m = MovingObstacles::make({diamond_square()}, {std::nullopt});
  m.start_poses[0] = {0, 0, -3, 0, 0};
  m.target_poses[0] = {10, 0, 3, 1000, -1000};
  struct Case {
    float t;
    Pose want;
  } cases[] = {
      {0.5f, {5, 0, 0, 100, -100}},           // through 0, not round by pi; scales bounded
      {1.0f, {10, 0, 3, 1000, -1000}},        // the target as stored
      {0.0f, {0, 0, -3, 0.01f, 0.01f}},
  };
  for (const auto& c : cases) {
    Pose p = interpolated_pose(m, 0, c.t);
    EXPECT_FLOAT_EQ(p.x, c.want.x) << c.t;
    EXPECT_FLOAT_EQ(p.angle, c.want.angle) << c.t;
    EXPECT_FLOAT_EQ(p.sx, c.want.sx) << c.t;
    EXPECT_FLOAT_EQ(p.sy, c.want.sy) << c.t;
  }
}

TEST(MovingObstacles, NoObstaclesAndShapesWithoutPoints) {
  engine::World world{10, {0, 0}};
  MovingObstacles none = MovingObstacles::make({}, {});
  EXPECT_EQ(none.prepare_frame(world, 3), 3u);
  EXPECT_FALSE(copy_poses_if_any_flagged(none));
  // No finite point: centre, half extents and radius all zero, and poses are still taken.
  auto m = MovingObstacles::make({Rings{{{NAN, NAN}, {NAN, 1}}}}, {std::nullopt});
  EXPECT_EQ(m.centres[0], (Point{0, 0}));
  EXPECT_EQ(m.half_extents[0], (Point{0, 0}));
  EXPECT_EQ(m.radii[0], 0.0f);
  EXPECT_TRUE(m.set_target(world, 0, {1, 2, 3, 1, 1}));
  auto poses = copy_poses_if_any_flagged(m);
  ASSERT_TRUE(poses);
  // The target x is 1, yet the copy still reads 0.
  EXPECT_EQ((*poses)[0].x, 0.0f);  // the start poses, committed only by the frame's finish
}

TEST(MovingObstacles, GrowingShapePushesARestingBodyOutAndBack) {
  Fixture fx;
  auto collider = *fx.m.collider_handles[0];
  auto box = region::compound_collider_shape({{{72, -5}, {82, -5}, {82, 5}, {72, 5}}});
  engine::BodyDef def;
  // The box spans x 72 to 82, so its centre of mass is at 77 and it starts about 1.3 clear of the
  // face at 70.71.
  def.mass = engine::MassProps{{77, 0}, 100, 1000};
  auto body = fx.world.add_body(def);
  ASSERT_TRUE(fx.world.add_collider(*box, {}, body));
  // Read before any frame is prepared, since preparing can shorten dt.
  const float frame_time = 4 * fx.world.settings().dt;
  auto frame = [&] {
    auto n = fx.m.prepare_frame(fx.world, 4);
    for (std::uint64_t k = 0; k < n; ++k) {
      fx.m.apply_substep(fx.world, k, n);
      fx.world.step();
    }
    fx.m.finish_frame(fx.world);
  };
  ASSERT_TRUE(fx.m.set_target(fx.world, 0, {0, 0, 0, 2, 2}));
  frame();
  // Doubling the scale takes the face from 70.71 to 141.42.
  EXPECT_NEAR(fx.world.collider_bounds(collider).max_x, 141.42f, 0.2f);
  // Outside the grown face and leaving at about the speed of the surface (70.7 units per frame).
  EXPECT_GE(fx.world.placement(body).x + 72, 141.3f);
  EXPECT_GT(fx.world.linear_velocity(body)[0], 0.8f * 70.71f / frame_time);
  // Back to the plain scale: the unscaled pieces again.
  ASSERT_TRUE(fx.m.set_target(fx.world, 0, {0, 0, 0, 1, 1}));
  frame();
  EXPECT_NEAR(fx.world.collider_bounds(collider).max_x, 70.71f, 0.2f);
  EXPECT_EQ(fx.m.applied_scale[0], (Point{1, 1}));
}

}  // namespace
}  // namespace ostrel_physics::moving
