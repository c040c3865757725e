/*
 * Checks rigid-body runs from the request to the last frame. start either refuses a request with a
 * message or returns a run, which step advances one frame at a time until the frame limit. Pointer
 * and obstacle changes are made between steps, and body_frame is read afterwards to see what they
 * did. y grows downwards, so a falling body gains y. Most tests begin with the request from
 * drop_square and change only the fields they are about.
 */
#include "physics/rigid.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "physics/region.hpp"

namespace ostrel_physics::rigid {
namespace {

Ring square(float x0, float y0, float s, bool ccw = true) {
  Ring r{{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}};
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

// The square's centre starts at (200, 30), and the board's floor is at y = 300, so it comes to
// rest with its centre at 290.
RigidRequest drop_square() {
  RigidRequest r;
  r.sources.push_back({"sq", {square(190, 20, 20)}});
  r.board = std::array<float, 2>{400, 300};
  r.settings.bounce = 0.2f;
  r.settings.friction = 0.5f;
  return r;
}

TEST(RigidStart, RefusesSelectionsWithoutClosedShapes) {
  RigidRequest none = drop_square();
  none.sources.clear();
  RigidRequest open = drop_square();
  open.sources = {{"a", {{{0, 0}, {10, 10}}}}};
  RigidRequest nan = drop_square();
  // This ring has three points, so counting points alone would let it through; it is refused
  // because none of them is finite.
  nan.sources = {{"a", {{{NAN, NAN}, {NAN, 1}, {NAN, 2}}}}};
  for (const auto* r : {&none, &open, &nan}) {
    auto run = start(*r);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "떨어뜨릴 닫힌 도형이나 글자를 골라주세요.");
  }
}

TEST(RigidStart, FrameLimitIsClamped) {
  struct Case {
    std::optional<std::uint32_t> frames;
    // No value gives 300 frames, and a given one is held to 10..1800.
    std::uint32_t total;
  } cases[] = {{std::nullopt, 300}, {0, 10}, {5, 10}, {11, 11}, {5000, 1800}};
  for (const auto& c : cases) {
    auto r = drop_square();
    r.settings.frames = c.frames;
    auto run = start(r);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->total_frames(), c.total);
  }
}

TEST(RigidStart, RingWithHoleIsOneBodyCentredOnItsArea) {
  RigidRequest r = drop_square();
  // The inner ring runs the other way and is a hole, so the centre moves away from it: x = (500 -
  // 67.5) / 91, about 4.75 instead of 5.
  r.sources = {{"o", {square(0, 0, 10), square(6, 3, 3, false)}}};
  auto run = start(r);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->body_origins().size(), 1u);
  // Disc 100 at (5,5) minus hole 9 at (7.5,4.5).
  EXPECT_NEAR(run->body_origins()[0].center[0], (500.0f - 9 * 7.5f) / 91.0f, 1e-3f);
  EXPECT_NEAR(run->body_origins()[0].center[1], (500.0f - 9 * 4.5f) / 91.0f, 1e-3f);
}

TEST(RigidStep, SquareFallsAndRestsOnTheFloor) {
  auto run = start(drop_square());
  ASSERT_TRUE(run);
  EXPECT_FLOAT_EQ(run->body_origins()[0].center[0], 200.0f);
  EXPECT_FLOAT_EQ(run->body_origins()[0].center[1], 30.0f);
  int steps = 0;
  bool rested = false;
  while (run->step()) {
    ++steps;
    rested = rested || run->is_at_rest();
  }
  // The starting state counts as a frame, so 300 frames allow 299 successful steps. After that
  // step returns false and the frame number stays put.
  EXPECT_EQ(steps, 299);
  EXPECT_EQ(run->frame(), 299u);
  EXPECT_FALSE(run->step());
  EXPECT_EQ(run->frame(), 299u);
  auto f = run->body_frame();
  ASSERT_EQ(f.size(), 1u);
  // Without inflate a body reports x, y and angle; a scale follows only when inflate is set.
  ASSERT_EQ(f[0].size(), 3u);
  EXPECT_NEAR(f[0][0], 200.0f, 1.0f);
  EXPECT_NEAR(f[0][1], 290.0f, 0.5f);
  EXPECT_NEAR(f[0][2], 0.0f, 1e-3f);
  EXPECT_TRUE(rested);
  // There are no obstacles, so there are no poses to report.
  EXPECT_FALSE(run->flagged_poses());
}

TEST(RigidPointer, PressGrabsTopmostBodyAndDragKeepsItAwake) {
  RigidRequest r = drop_square();
  r.sources = {{"a", {square(100, 100, 20)}}, {"b", {square(105, 105, 20)}}};
  r.settings.gravity = false;
  auto run = start(r);
  ASSERT_TRUE(run);
  run->set_pointer({500, 500, true});  // empty space
  EXPECT_EQ(run->state_grabbing_for_test(), -1);
  // The release ends the press that began on empty space, so the next call is a new press that can
  // grab.
  run->set_pointer({500, 500, false});
  // (110, 110) lies inside both squares, and the later source wins, so body 1 is grabbed.
  run->set_pointer({110, 110, true});
  EXPECT_EQ(run->state_grabbing_for_test(), 1);
  run->set_pointer({300, 110, true});
  for (int i = 0; i < 30; ++i) run->step();
  EXPECT_FALSE(run->is_at_rest());
  EXPECT_GT(run->body_frame()[1][0], 150.0f);
  run->set_pointer({300, 110, false});
  EXPECT_EQ(run->state_grabbing_for_test(), -1);
}

TEST(RigidObstacle, MovedObstacleReportsPosesAndPushesBodies) {
  RigidRequest r = drop_square();
  // The second obstacle has too few points for a collider but keeps its index. That is why index 1
  // is accepted below, index 2 is refused, and two poses are reported.
  r.obstacles = {{square(150, 200, 100)}, {{{0, 0}, {1, 1}}}};
  auto run = start(r);
  ASSERT_TRUE(run);
  for (int i = 0; i < 60; ++i) run->step();
  float resting_y = run->body_frame()[0][1];
  EXPECT_NEAR(resting_y, 190.0f, 1.0f);  // on the obstacle's top face
  EXPECT_FALSE(run->set_obstacle_target(2, {}));
  EXPECT_FALSE(run->set_obstacle_target(0, {NAN, 0, 0, 1, 1}));
  EXPECT_TRUE(run->set_obstacle_target(1, {5, 5, 0, 1, 1}));  // no collider: pose still recorded
  // Raises the top face from 200 to 170, so the body resting at about 190 must be carried up. The
  // check below asks for more than 20 of those 30 units within six steps.
  EXPECT_TRUE(run->set_obstacle_target(0, {0, -30, 0, 1, 1}));
  run->step();
  auto poses = run->flagged_poses();
  ASSERT_TRUE(poses);
  ASSERT_EQ(poses->size(), 2u);
  EXPECT_EQ((*poses)[0], (moving::Pose{0, -30, 0, 1, 1}));
  for (int i = 0; i < 5; ++i) run->step();
  EXPECT_LT(run->body_frame()[0][1], resting_y - 20.0f);
}

}  // namespace
}  // namespace ostrel_physics::rigid

namespace ostrel_physics::rigid {
namespace {

// Inflate 0.5 means a target scale of 1 + 0.5. The scale must never shrink on the way, never pass
// 1.5, and be exactly 1.5 after 59 steps. While f < 30 the run may not report rest, even if the
// body hardly moves.
TEST(RigidInflate, LoneBodyGrowsToTheTargetAndReportsItsScale) {
  RigidRequest r = drop_square();
  r.settings.inflate = 0.5f;
  auto run = start(r);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->body_frame()[0].size(), 4u);
  EXPECT_EQ(run->body_frame()[0][3], 1.0f);
  float previous = 1.0f;
  for (int f = 1; f <= 59; ++f) {
    ASSERT_TRUE(run->step());
    float sc = run->body_frame()[0][3];
    EXPECT_GE(sc, previous);
    EXPECT_LE(sc, 1.5f);
    previous = sc;
    if (f < 30) {
      EXPECT_FALSE(run->is_at_rest());
    }
  }
  EXPECT_EQ(previous, 1.5f);
  while (run->step()) {
  }
  auto f = run->body_frame()[0];
  EXPECT_EQ(f[3], 1.5f);
  EXPECT_NEAR(f[1], 300.0f - 15.0f, 0.5f);  // a 30 x 30 square now rests on the floor
  EXPECT_TRUE(run->is_at_rest());
}

TEST(RigidInflate, SqueezedBodiesStopGrowing) {
  RigidRequest r = drop_square();
  // The two 20-wide squares fill the 40-wide board from wall to wall. Each body has a single scale
  // for both axes, so free space above does not let it grow either, and the target of 2 stays out
  // of reach.
  r.board = std::array<float, 2>{40, 300};
  r.sources = {{"a", {square(0, 280, 20)}}, {"b", {square(20, 280, 20)}}};
  r.settings.inflate = 1.0f;
  r.settings.frames = 120;
  auto run = start(r);
  ASSERT_TRUE(run);
  while (run->step()) {
  }
  for (const auto& b : run->body_frame()) {
    EXPECT_GE(b[3], 1.0f);
    EXPECT_LT(b[3], 1.1f);  // the walls leave no room to grow
    EXPECT_GT(b[0], 0.0f);
    EXPECT_LT(b[0], 40.0f);
  }
}

TEST(RigidStir, StrokeCarriesNearBodiesAndNeverGrabs) {
  RigidRequest r = drop_square();
  // With no board and no gravity, nothing but the stroke can move the bodies.
  r.board.reset();
  r.settings.gravity = false;
  r.settings.stir = true;
  r.sources = {{"near", {square(90, 90, 20)}}, {"far", {square(500, 90, 20)}}};
  auto run = start(r);
  ASSERT_TRUE(run);
  run->set_pointer({60, 100, true});
  EXPECT_EQ(run->state_grabbing_for_test(), -1);
  // The pointer goes from x = 60 to 132 in steps of 8, straight through the near body, whose
  // centre starts at x = 100.
  for (int i = 0; i < 10; ++i) {
    run->set_pointer({60.0f + 8.0f * static_cast<float>(i), 100, true});
    run->step();
    EXPECT_FALSE(run->is_at_rest());
  }
  auto f = run->body_frame();
  EXPECT_GT(f[0][0], 102.0f);          // pushed along the stroke (+x)
  // The comparison is exact: a body out of reach must get no push at all, not just a small one.
  EXPECT_EQ(f[1][0], 510.0f);          // out of reach
  EXPECT_EQ(f[0].size(), 3u);
  // Held still, the smoothed velocity decays and the stroke fades out.
  for (int i = 0; i < 40; ++i) run->step();
  float x = run->body_frame()[0][0];
  // The release is placed far from the last position on purpose. If that jump counted as part of
  // the stroke, the body would be thrown; it may move by less than one unit.
  run->set_pointer({500, 500, false});
  run->step();
  EXPECT_NEAR(run->body_frame()[0][0], x, 1.0f);
}

TEST(RigidObstacle, GrowingObstaclePushesTheBodyOutAndAlong) {
  RigidRequest r = drop_square();
  r.board.reset();
  r.settings.gravity = false;
  r.sources = {{"b", {square(125, 95, 10)}}};
  r.obstacles = {{square(80, 80, 40)}};
  auto run = start(r);
  ASSERT_TRUE(run);
  // The obstacle scales about its own centre (100, 100), so its right face moves from 120 to 140.
  // The body is 10 wide, so its centre has to end up at 140 + 5 = 145 or more.
  ASSERT_TRUE(run->set_obstacle_target(0, {0, 0, 0, 2, 2}));  // now spans x 60 .. 140
  run->step();
  float x1 = run->body_frame()[0][0];
  EXPECT_GE(x1, 145.0f - 0.05f);
  // The obstacle gets no new target here, so the further movement comes from speed the body kept
  // from the push.
  run->step();
  EXPECT_GT(run->body_frame()[0][0], x1);  // carried by the surface speed
  auto poses = run->flagged_poses();
  ASSERT_TRUE(poses);
  EXPECT_EQ((*poses)[0], (moving::Pose{0, 0, 0, 2, 2}));
}

}  // namespace
}  // namespace ostrel_physics::rigid

namespace ostrel_physics::rigid {
namespace {

TEST(RigidStart, TwoSmallSquaresFarApartAreOneBody) {
  RigidRequest r = drop_square();
  r.board.reset();
  // Rings of one source form one body even when they do not touch. The squares are equal, so the
  // centre lies halfway between 1 and 1001, at 501, where there is no material.
  r.sources = {{"pair", {square(0, 0, 2), square(1000, 0, 2)}}};
  auto run = start(r);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->body_origins().size(), 1u);
  EXPECT_NEAR(run->body_origins()[0].center[0], 501.0f, 1e-3f);
  for (int i = 0; i < 30; ++i) run->step();
  auto f = run->body_frame();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_GT(f[0][1], 1.0f);  // it falls, both squares together
  EXPECT_NEAR(f[0][0], 501.0f, 1e-2f);
}

TEST(RigidStart, SelfCrossingOutlineWeighsBothLobes) {
  RigidRequest r = drop_square();
  // The outline crosses itself at x = y = 200 / 3, leaving lobes of about 3333 and 13333 that wind
  // opposite ways. Both must add to the mass; signed areas would subtract the small lobe and shift
  // the centre.
  Ring bow_tie{{0, 0}, {200, 200}, {200, 0}, {0, 100}};
  r.sources = {{"bow", {bow_tie}}};
  auto run = start(r);
  ASSERT_TRUE(run);
  auto c = region::region_centroid({bow_tie});
  ASSERT_TRUE(c);
  EXPECT_NEAR(run->body_origins()[0].center[0], (*c)[0], 1e-2f);
  EXPECT_NEAR(run->body_origins()[0].center[1], (*c)[1], 1e-2f);
  while (run->step()) {
  }
  EXPECT_TRUE(std::isfinite(run->body_frame()[0][2]));
}

// The regular star {n/k}: it crosses itself n * (k - 1) times.
Ring star(int n, int k) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    // Consecutive points lie k steps of 1/n turn apart. With n = 1001 and the k values used here,
    // which share no factor with it, the ring visits each point once before closing.
    double a = 2 * M_PI * double(i) * k / n;
    r.push_back({static_cast<float>(500 + 400 * std::cos(a)), static_cast<float>(500 + 400 * std::sin(a))});
  }
  return r;
}

TEST(RigidStart, CostLimitsAndStopAnswerTheirMessages) {
  RigidRequest r = drop_square();
  r.sources = {{"star", {star(1001, 50)}}};
  SetupLimits few_vertices;
  // The {1001/50} star has 1001 × 49 = 49,049 crossings, far above 5000. The next limit fails on
  // the input itself, 1001 points against 1000. Both give the same message.
  few_vertices.max_vertices = 5000;
  EXPECT_EQ(start(r, few_vertices).error(), kTooComplex);
  SetupLimits few_points;
  few_points.max_points = 1000;
  EXPECT_EQ(start(r, few_points).error(), kTooComplex);
  std::atomic<bool> stop{true};
  SetupLimits stopped;
  stopped.stop = &stop;
  EXPECT_EQ(start(r, stopped).error(), kSetupStopped);
  // With k = 3 there are only 2002 crossings, which the default limits allow, and the star is a
  // single body.
  r.sources = {{"star", {star(1001, 3)}}};
  auto run = start(r);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->body_origins().size(), 1u);
}

TEST(RigidStart, StopDuringTheSetUpEndsIt) {
  RigidRequest r = drop_square();
  r.sources = {{"star", {star(1001, 200)}}};  // 200,000 crossings: seconds of work
  std::atomic<bool> stop{false};
  SetupLimits limits;
  limits.stop = &stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  auto run = start(r, limits);
  // Join before any assertion: ASSERT_FALSE returns from the test on failure, and destroying a
  // thread that is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kSetupStopped);
}

TEST(RigidStart, OutOfRangeRequestsAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    RigidRequest req;
  };
  std::vector<Case> cases;
  RigidRequest far = drop_square();
  far.sources = {{"a", {square(2e8f, 0, 10)}}};
  cases.push_back({"coordinate beyond 1e8", far});
  RigidRequest inf = drop_square();
  inf.sources = {{"a", {{{0, 0}, {INFINITY, 0}, {1, 1}}}}};
  cases.push_back({"infinite coordinate", inf});
  RigidRequest board = drop_square();
  board.board = std::array<float, 2>{1e9f, 1e9f};
  cases.push_back({"board", board});
  RigidRequest apart = drop_square();
  apart.board.reset();
  // Each square is harmless alone; the distance between them is what is refused, with the board
  // removed so that it cannot be the cause.
  apart.sources = {{"a", {square(0, 0, 1)}}, {"b", {square(1e6f, 0, 1)}}};
  cases.push_back({"sources beyond the engine's reach of each other", apart});
  RigidRequest obstacle = drop_square();
  obstacle.obstacles = {{square(3e7f, 0, 10)}};
  cases.push_back({"obstacle beyond the reach", obstacle});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = start(c.req);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), kOutOfRange);
  }
  auto run = start(drop_square());
  ASSERT_TRUE(run);
  // Index 0 does not exist here, so the call returns false even for a default pose.
  EXPECT_FALSE(run->set_obstacle_target(0, {}));  // no obstacle
  RigidRequest with_obstacle = drop_square();
  with_obstacle.obstacles = {{square(150, 200, 100)}};
  auto moved = start(with_obstacle);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->set_obstacle_target(0, {1e9f, 0, 0, 1, 1}));
  EXPECT_FALSE(moved->set_obstacle_target(0, {0, 0, 1e30f, 1, 1}));
  // A normal move still works after the two refused ones.
  EXPECT_TRUE(moved->set_obstacle_target(0, {10, 0, 0, 1, 1}));
}

TEST(RigidNesting, IndexedTestAnswersAsThePairTest) {
  Rings rings{square(0, 0, 100), square(10, 10, 20), square(10, 10, 20), square(50, 50, 80), square(200, 0, 5),
              square(12, 12, 5, false), {{0, 0}, {NAN, 1}, {5, 5}}};
  std::vector<const Ring*> list;
  for (const auto& r : rings) list.push_back(&r);
  std::vector<std::size_t> expected;
  // The plain test of each ring against the others is the reference; the indexed version must give
  // the same indices in the same order.
  for (std::size_t a = 0; a < list.size(); ++a)
    if (ring_pair_test(list, a)) expected.push_back(a);
  auto got = rings_passing_pair_test(list, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, expected);
  // Fixed values keep both versions from being wrong together. Rings 1, 2 and 5 lie inside ring 0
  // and are left out, ring 3 reaches beyond it to 130, ring 4 stands apart, and the ring with a
  // NaN passes as well.
  EXPECT_EQ(expected, (std::vector<std::size_t>{0, 3, 4, 6}));
}

TEST(RigidStart, OutlinesSizesAndScaledPolygons) {
  const Rings rings{square(0, 0, 10), square(2, 2, 3, false), {{0, 0}, {20, 20}}, square(40, 0, 4)};
  // The result holds pointers into the first argument, so that list must outlive it, and the
  // comparison is by identity, not by points.
  EXPECT_EQ(rings_passing_bbox_test(rings, rings), (std::vector<const Ring*>{&rings[0], &rings[3]}));  // no hole, no 2-point ring
  EXPECT_TRUE(rings_passing_bbox_test({}, rings).empty());
  // Against other reference rings: the small square is a hole of the big one's fill.
  const Rings small{square(2, 2, 3)};
  EXPECT_TRUE(rings_passing_bbox_test(small, Rings{square(0, 0, 10), square(2, 2, 3, false)}).empty());
  EXPECT_EQ(rings_passing_bbox_test(small, small).size(), 1u);
  const std::vector<Source> sources{{"a", {square(0, 0, 10), {{0, 0}, {0, 30}}}}, {"none", {}}, {"nan", {{{NAN, NAN}}}},
                                    {"b", {square(5, 5, 2)}}};
  // One number per measurable source, the longer side of the box around all its rings: the
  // two-point ring stretches the first from 10 to 30. The empty and NaN sources are left out, so
  // positions here do not match source indices.
  EXPECT_EQ(shape_bounds(sources), (std::vector<float>{30, 2}));
  // Each point moves away from (2, 2) by the factor: x = 4 becomes 2 + 2 × 1.5 = 5, and y = 6
  // becomes 2 + 4 × 1.5 = 8.
  EXPECT_EQ(scale_rings_uniform_about({{{2, 2}, {4, 2}, {4, 6}}}, {2, 2}, 1.5f),
            (std::vector<std::vector<Point>>{{{2, 2}, {5, 2}, {5, 8}}}));
}

}  // namespace
}  // namespace ostrel_physics::rigid
