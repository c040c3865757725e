/*
 * Checks how a physics world answers queries about contacts, materials, boxes, handles, polygon
 * shapes and mass. A test that needs a world builds its own, so no state passes from one test to
 * another. The usual path is to add a body, attach a collider to it or leave the collider without
 * a parent, perhaps step the world, then query through the returned handles. Adding a collider can
 * fail, so its result is asserted before the handle is used. Polygon rules are checked on plain
 * point lists, without a world.
 */
#include "physics/engine.hpp"
#include "physics/moving_obstacles.hpp"
#include "physics/polygon_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel_physics::engine {
namespace {

// The first two arguments are the corner with the smallest coordinates, not the centre, so box(-5,
// -5, 10, 10) is the one centred on its body's origin. The result is dereferenced directly, so the
// size must be one that compound_of accepts.
region::CompoundShape box(float x0, float y0, float w, float h) {
  return *region::compound_of({region::ConvexPiece{{{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}}});
}

TEST(EngineContact, SignedDistanceNormalAndPointOfPlacedColliders) {
  struct Case {
    float bx, by;
    bool touching;
    float distance;
    // Points from the first collider toward the second: with b at y = -9.5 it is (0, -1).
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
    // A placement is the angle, then x and y. At (9, 3) the boxes overlap by 10 - 9 = 1 along x
    // and 10 - 3 = 7 along y, so x gives the distance of -1. No step runs before the query, which
    // must see this placement at once.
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

// The wall has restitution 0.5 and the box 1.0. Taking the larger sends the box back at 10 x 1.0 =
// 10, the smaller at 10 x 0.5 = 5. The flag is set on the box alone, so one collider asking is
// enough.
TEST(EngineMaterial, RestitutionTakesTheLargerUnlessAColliderAsksForTheSmaller) {
  struct Case {
    bool least;
    float speed_back;
  } cases[] = {{false, 10.0f}, {true, 5.0f}};
  for (const auto& c : cases) {
    World w(1, {0, 0});
    ASSERT_TRUE(w.add_collider(box(3, -5, 1, 10), {0.0f, 0.5f}, std::nullopt));  // a wall at x = 3
    BodyDef def;
    // Centre, mass and inertia of a unit square: 1 x (1 + 1) / 12 = 1/6.
    def.mass = MassProps{{0.5f, 0.5f}, 1, 1.0f / 6};
    auto body = w.add_body(def);
    ASSERT_TRUE(w.add_collider(box(0, 0, 1, 1), {0.0f, 1.0f, c.least}, body));
    w.set_linear_velocity(body, {10, 0}, true);
    // The box's right face starts at x = 1 and the wall begins at x = 3, so the steps must cover a
    // gap of 2 and the bounce before the velocity is read.
    for (int i = 0; i < 60; ++i) w.step();
    EXPECT_NEAR(w.linear_velocity(body)[0], -c.speed_back, 0.3f) << c.least;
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
  // The square lies on the smaller-y side of the floor, so the normal from floor to square is -y.
  EXPECT_NEAR(got->normal[1], -1, 1e-5f);
  w.step();
  auto partners = w.contact_partners(*c);
  ASSERT_EQ(partners.size(), 1u);
  EXPECT_EQ(partners[0], *floor);
  // The floor begins at y = 10 and has no body, so it stays out on both counts. The square reaches
  // up to about y = 5 - 7.07 = -2.07 and covers the origin.
  auto boxes = w.dynamic_colliders_in_box({-1, -1, 1, 1});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, *c);
}

}  // namespace
}  // namespace ostrel_physics::engine

namespace ostrel_physics::engine {
namespace {

TEST(EngineQueries, CollidersAndSleepingBodiesInABox) {
  World w(10, {0, 0});
  auto still = w.add_body({});
  auto awake = w.add_body({});
  BodyDef fixed_def;
  fixed_def.type = BodyType::Fixed;
  auto fixed = w.add_body(fixed_def);
  auto c0 = w.add_collider(box(-5, -5, 10, 10), {}, still);
  auto c1 = w.add_collider(box(20, -5, 10, 10), {}, awake);
  auto c2 = w.add_collider(box(40, -5, 10, 10), {}, fixed);
  auto c3 = w.add_collider(box(60, -5, 10, 10), {}, std::nullopt);
  // A second collider on the same body, far outside the box named all, to tell results per
  // collider from results per body.
  auto c4 = w.add_collider(box(200, 200, 10, 10), {}, still);
  ASSERT_TRUE(c0 && c1 && c2 && c3 && c4);
  // Without gravity or contacts the bodies stay still long enough to fall asleep. One is then
  // woken, and no further step runs, so the queries see one sleeping and one awake body.
  for (int i = 0; i < 300; ++i) w.step();
  ASSERT_TRUE(w.sleeping(still));
  w.wake(awake);
  ASSERT_FALSE(w.sleeping(awake));
  const Box all{-100, -100, 100, 100};
  using Pairs = std::vector<std::pair<ColliderHandle, BodyHandle>>;
  // Only colliders of dynamic bodies, asleep or awake, in slot order; the far one is outside.
  EXPECT_EQ(moving::colliders_in_box(w, all), (Pairs{{*c0, still}, {*c1, awake}}));
  // c0 starts at (-5, -5), exactly where this box ends, so the overlap test must count equal
  // bounds as touching.
  EXPECT_EQ(moving::colliders_in_box(w, {-100, -100, -5, -5}), (Pairs{{*c0, still}}));  // touching corners
  // c2 and c3 both lie inside the box; they are refused because one has a fixed body and the other
  // has none.
  EXPECT_FALSE(moving::collider_in_box(w, *c2, all));
  EXPECT_FALSE(moving::collider_in_box(w, *c3, all));
  EXPECT_EQ(moving::collider_in_box(w, *c4, {0, 0, 1000, 1000}), (std::pair{*c4, still}));
  // Never an awake, fixed or parentless one; a body once per overlapping collider.
  EXPECT_EQ(moving::sleeping_bodies_in_box(w, all), (std::vector<BodyHandle>{still}));
  // This box reaches both c0 and c4, which share a body, so a caller that wants a body once must
  // remove repeats.
  EXPECT_EQ(moving::sleeping_bodies_in_box(w, {-1000, -1000, 1000, 1000}), (std::vector<BodyHandle>{still, still}));
  // The slot is a cursor kept by the caller. The first call finds c0 in slot 0 and leaves the
  // cursor at 1; the next passes an awake, a fixed, a parentless and a distant collider and finds
  // nothing. Calling again at the end stays empty.
  std::uint32_t slot = 0;
  EXPECT_EQ(moving::sleeping_bodies_in_box_next(w, all, slot), still);
  EXPECT_EQ(slot, 1u);
  EXPECT_FALSE(moving::sleeping_bodies_in_box_next(w, all, slot));
  EXPECT_FALSE(moving::sleeping_bodies_in_box_next(w, all, slot));
  EXPECT_TRUE(moving::colliders_in_box(w, {500, 500, 600, 600}).empty());
}

// A sleeping body wakes when the box overlaps its collider's whole box, also in the gap between two
// pieces of one collider.
TEST(EngineQueries, ASleepingBodyIsFoundByItsColliderBoxNotByEachPiece) {
  World w(10, {0, 0});
  auto still = w.add_body({});
  const auto two = region::compound_of({region::ConvexPiece{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
                                        region::ConvexPiece{{{100, 0}, {110, 0}, {110, 10}, {100, 10}}}});
  ASSERT_TRUE(two);
  ASSERT_TRUE(w.add_collider(*two, {}, still));
  for (int i = 0; i < 300; ++i) w.step();
  ASSERT_TRUE(w.sleeping(still));
  // The pieces span x 0 to 10 and 100 to 110, so their common box is 0 to 110 by 0 to 10. This
  // query touches neither piece but lies within that box; the next one starts at y = 20, beyond
  // it.
  EXPECT_EQ(moving::sleeping_bodies_in_box(w, {50, 2, 60, 8}), (std::vector<BodyHandle>{still}));
  EXPECT_TRUE(moving::sleeping_bodies_in_box(w, {50, 20, 60, 30}).empty());
}

TEST(EngineHandles, RemovalBumpsTheGenerationSoStaleHandlesAreRefused) {
  World w(10, {0, 0});
  auto body = w.add_body({});
  auto collider = w.add_collider(box(0, 0, 10, 10), {}, body);
  ASSERT_TRUE(collider);
  w.remove_body(body);
  EXPECT_EQ(w.body_count(), 0u);
  EXPECT_THROW(w.placement(body), InvalidHandle);
  EXPECT_THROW(w.collider_bounds(*collider), InvalidHandle);  // went with its body
  auto again = w.add_body({});
  // The freed slot is used again, so the index alone would let the old handle reach the new body.
  // The generation is what tells them apart.
  EXPECT_EQ(again.index, body.index);
  EXPECT_NE(again.generation, body.generation);
  EXPECT_THROW(w.placement(body), InvalidHandle);
  EXPECT_NO_THROW(w.placement(again));
  auto fixed = w.add_collider(box(0, 0, 1, 1), {}, std::nullopt);
  ASSERT_TRUE(fixed);
  w.remove_collider(*fixed);
  EXPECT_THROW(w.collider_bounds(*fixed), InvalidHandle);
  auto reused = w.add_collider(box(0, 0, 1, 1), {}, std::nullopt);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->index, fixed->index);
  EXPECT_NE(reused->generation, fixed->generation);
}

// The engine's polygon constructor: what it keeps as given, what it welds or drops, what it refuses.
TEST(EnginePolygonRules, KeepsOnlyWhatItsOwnHullRoutineKeeps) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::optional<std::size_t> hull;  // points of the engine's hull, none when it would assert
  } cases[] = {
      {"unit square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4},
      {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 4},
      {"collinear midpoint dropped", {{0, 0}, {0.5f, 0}, {1, 0}, {1, 1}}, 3},
      {"point within the weld", {{0, 0}, {1, 0}, {1, 1}, {1, 1.001f}}, 3},
      {"square under the weld", {{0, 0}, {0.002f, 0}, {0.002f, 0.002f}, {0, 0.002f}}, std::nullopt},
      {"sliver below the float epsilon", {{0, 0}, {1, 0}, {1, 1e-7f}, {0, 1e-7f}}, std::nullopt},
      {"nine points", {{0, 0}, {1, 0}, {2, 0.1f}, {3, 0.3f}, {4, 0.6f}, {4, 2}, {3, 3}, {1, 3}, {0, 2}}, std::nullopt},
      {"two points", {{0, 0}, {1, 1}}, std::nullopt},
      {"non-finite", {{0, 0}, {1, 0}, {NAN, 1}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = engine_hull(c.points);
    ASSERT_EQ(h.has_value(), c.hull.has_value());
    if (h) {
      EXPECT_EQ(h->size(), *c.hull);
    }
    // A polygon counts as kept only if the hull exists and has as many points as were given. The
    // clockwise square passes with 4 of 4; the one with a collinear midpoint has a hull of 3 from
    // 4 points and does not.
    EXPECT_EQ(engine_keeps(c.points), c.hull && *c.hull == c.points.size());
  }
  // The points span only 0.002 on each axis, the size refused in the table above, and become
  // usable once widened with 0.005. This variable hides the box helper for the rest of the test.
  auto box = widened_box({{0, 0}, {0.002f, 0}, {0.002f, 0.002f}}, 0.005f);
  EXPECT_TRUE(engine_keeps(box));
  // Non-finite input gives an empty list, so callers must check for that before using the polygon.
  EXPECT_TRUE(widened_box({{0, 0}, {NAN, 0}}, 0.005f).empty());
}

// A piece the engine would weld away is widened instead of refused; far from the origin the mass data
// is about the body's own centre.
TEST(EngineBodies, SmallPiecesAndFarBodiesReachTheEngine) {
  World w(1000, {0, 9810}, {20000, 20000});
  BodyDef def;
  // Inertia of a 2 by 2 square of mass 4 about its own centre: 4 x (4 + 4) / 12 = 2.67. Taken
  // about the coordinate origin it would be some 3.2e9 larger, which the inverse inertia check
  // below would expose.
  def.mass = MassProps{{20001, 20001}, 4, 4 * 8 / 12.0f};
  auto body = w.add_body(def);
  auto c = w.add_collider(box(20000, 20000, 2, 2), {}, body);
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(w.center_of_mass(body)[0], 20001);
  EXPECT_NEAR(1 / w.inverse_inertia(body), 4 * 8 / 12.0f, 1e-3f);
  EXPECT_TRUE(w.collider_contains(*c, {20001, 20001}));
  // The shape's own coordinates carry the distance of 20000; the body's placement stays at zero
  // until the world is stepped.
  EXPECT_NEAR(w.placement(body).x, 0, 1e-4f);
  EXPECT_NEAR(w.placement(body).y, 0, 1e-4f);
  for (int i = 0; i < 30; ++i) w.step();
  EXPECT_GT(w.center_of_mass(body)[1], 20001);
  EXPECT_TRUE(std::isfinite(w.placement(body).y));
  EXPECT_FALSE(w.mass_fits({{0, 0}, 1e-35f, 1}));  // below the engine's smallest normal float
  // Zero inertia is refused even when the mass is positive.
  EXPECT_FALSE(w.mass_fits({{0, 0}, 1, 0}));
}

}  // namespace
}  // namespace ostrel_physics::engine
