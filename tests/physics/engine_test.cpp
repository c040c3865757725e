#include "physics/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel_physics::engine {
namespace {

region::CompoundShape box(float x0, float y0, float w, float h) {
  return *region::compound_of({region::ConvexPiece{{{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}}});
}

TEST(EngineContact, SignedDistanceNormalAndPointOfPlacedColliders) {
  struct Case {
    float bx, by;
    bool touching;
    float distance;
    Point normal;
  } cases[] = {
      {8, 0, true, -2, {1, 0}},    // overlap of 2 along x
      {9, 3, true, -1, {1, 0}},    // the shallower axis wins
      {0, -9.5f, true, -0.5f, {0, -1}},
      {10, 0, true, 0, {1, 0}},    // faces touching
      {12, 0, false, 0, {0, 0}},   // apart
  };
  for (const auto& c : cases) {
    World w(10, {0, 0});
    auto a = w.add_collider(box(0, 0, 10, 10), {}, std::nullopt);
    auto body = w.add_body({});
    auto b = w.add_collider(box(0, 0, 10, 10), {}, body);
    ASSERT_TRUE(a && b);
    w.set_placement(body, {0, c.bx, c.by});
    auto got = w.contact(*a, *b);
    ASSERT_EQ(got.has_value(), c.touching) << c.bx << "," << c.by;
    if (!got) continue;
    EXPECT_NEAR(got->distance, c.distance, 1e-4f);
    EXPECT_NEAR(got->normal[0], c.normal[0], 1e-6f);
    EXPECT_NEAR(got->normal[1], c.normal[1], 1e-6f);
    // The point lies on the first collider's boundary.
    bool on_x = std::fabs(got->point[0]) < 1e-4f || std::fabs(got->point[0] - 10) < 1e-4f;
    bool on_y = std::fabs(got->point[1]) < 1e-4f || std::fabs(got->point[1] - 10) < 1e-4f;
    EXPECT_TRUE(on_x || on_y);
  }
}

TEST(EngineContact, RotatedColliderAndPartnersOfThePair) {
  World w(10, {0, 0});
  auto floor = w.add_collider(box(-50, 10, 100, 10), {}, std::nullopt);
  auto body = w.add_body({});
  auto c = w.add_collider(box(-5, -5, 10, 10), {}, body);
  ASSERT_TRUE(floor && c);
  // A square turned by 45 degrees sinks its corner 7.07 - 5 = 2.07 below y = 10 when centred at y = 5.
  w.set_placement(body, {0.78539816f, 0, 5});
  auto got = w.contact(*floor, *c);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->distance, -(7.0710678f - 5), 1e-3f);
  EXPECT_NEAR(got->normal[1], -1, 1e-5f);
  w.step();
  auto partners = w.contact_partners(*c);
  ASSERT_EQ(partners.size(), 1u);
  EXPECT_EQ(partners[0], *floor);
  auto boxes = w.dynamic_colliders_in_box({-1, -1, 1, 1});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, *c);
}

}  // namespace
}  // namespace ostrel_physics::engine
