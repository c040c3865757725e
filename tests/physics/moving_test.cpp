/*
 * Checks that checked_pose bounds a pose's scales or refuses the pose, and that encode_poses uses
 * one entry width for a whole list.
 */
#include "physics/moving.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel_physics::moving {
namespace {

TEST(CheckedPose, BoundsScalesAndRefusesNonFinite) {
  auto p = checked_pose({0, 0, 0, 1000.0f, -0.001f});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sx, 100.0f);
  EXPECT_EQ(p->sy, -0.01f);
  EXPECT_FALSE(checked_pose({0, std::numeric_limits<float>::quiet_NaN(), 0, 1, 1}));
  EXPECT_FALSE(checked_pose({0, 0, std::numeric_limits<float>::infinity(), 1, 1}));
  // Either zero becomes +0.01, while -0.001 above keeps its sign and becomes -0.01.
  auto z = checked_pose({1, 2, 3, -0.0f, 0.0f});
  ASSERT_TRUE(z);
  EXPECT_EQ(z->sx, 0.01f);
  EXPECT_EQ(z->sy, 0.01f);
}

TEST(EncodePoses, OneWidthForAll) {
  std::vector<Pose> poses{{1, 2, 0.5f, 1, 1}, {0, 0, 0, 1, 1}};
  auto three = encode_poses(poses);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0], (std::vector<float>{1, 2, 0.5f}));
  EXPECT_EQ(three[1], (std::vector<float>{0, 0, 0}));
  // One mirrored pose (sy = -1) widens all three entries to five numbers.
  poses.push_back({0, 0, 0, 1, -1});
  auto five = encode_poses(poses);
  for (const auto& e : five) EXPECT_EQ(e.size(), 5u);
  EXPECT_TRUE(encode_poses({}).empty());
}

}  // namespace
}  // namespace ostrel_physics::moving
