// The melt run: settings at the start, seeding, the frame loop to its limit, frames independent of the
// liquid's thread count, and outlines of a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "physics/melt.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::melt {
namespace {

MeltRequest square_request(std::optional<std::uint32_t> frames = std::nullopt, float amount = 1.0f) {
  MeltRequest r;
  MeltSource s;
  s.owner = "sq";
  s.loops = {{{40, 40}, {60, 40}, {60, 60}, {40, 60}}};
  s.fill = colour::SolidFill{"#3366cc"};
  r.sources.push_back(s);
  r.board = std::array<float, 2>{100, 100};
  r.settings.amount = amount;
  r.settings.viscosity = 0.3f;
  r.settings.seed = 7;
  r.settings.frames = frames;
  r.settings.density = 0.0f;  // fewer particles: a quick run
  return r;
}

TEST(MeltStart, FrameLimitsSeedStateAndRefusals) {
  EXPECT_EQ(frame_limit(5), 10u);
  EXPECT_EQ(frame_limit(5000), 600u);
  EXPECT_EQ(frame_limit(std::nullopt), 120u);
  EXPECT_EQ(particle_state(0), 1u);
  EXPECT_EQ(particle_state(1), 2654435761u);
  MeltRequest empty;
  EXPECT_EQ(start(empty).error(), kNothingToMelt);
  MeltRequest line = square_request();
  line.sources[0].loops = {{{0, 0}, {10, 10}}};
  EXPECT_EQ(start(line).error(), kNothingToMelt);
  auto run = start(square_request());
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->frames.size(), 1u);
  EXPECT_EQ(run->frame_limit, 120u);
  EXPECT_GT(run->group.size(), 100u);
  ASSERT_TRUE(run->colours);
  ASSERT_EQ(run->colour_history.size(), 1u);
  EXPECT_EQ(run->colour_history[0][0], 0x3366ccu);
  // Every particle starts inside the square (with its small offset).
  for (const auto& p : run->frames[0]) {
    EXPECT_GT(p[0], 39.0f);
    EXPECT_LT(p[0], 61.0f);
  }
}

std::vector<std::vector<Point>> frames_on(std::size_t threads, std::uint32_t limit) {
  auto pool = sph::Pool::create(threads, "melt-test-");
  EXPECT_TRUE(pool);
  std::vector<std::vector<Point>> frames;
  (*pool)->run([&] {
    auto run = start(square_request(limit));
    if (!run) return;
    std::uint32_t steps = 0;
    while (run->step()) ++steps;
    EXPECT_EQ(steps, limit - 1);
    EXPECT_EQ(run->frame, limit - 1);
    EXPECT_FALSE(run->step());  // the frame number stays
    EXPECT_EQ(run->frame, limit - 1);
    frames = run->frames;
  });
  return frames;
}

TEST(MeltStep, LimitGivesLimitMinusOneStepsAndTheSameFramesOnAnyThreadCount) {
  auto one = frames_on(1, 12);
  auto four = frames_on(4, 12);
  ASSERT_EQ(one.size(), 12u);
  ASSERT_EQ(four.size(), 12u);
  for (std::size_t f = 0; f < one.size(); ++f) {
    ASSERT_EQ(one[f].size(), four[f].size());
    EXPECT_EQ(std::memcmp(one[f].data(), four[f].data(), one[f].size() * sizeof(Point)), 0) << "frame " << f;
  }
  // The liquid falls: the lowest particle went down.
  float y0 = 0, y1 = 0;
  for (const auto& p : one.front()) y0 = std::max(y0, p[1]);
  for (const auto& p : one.back()) y1 = std::max(y1, p[1]);
  EXPECT_GT(y1, y0);
  for (const auto& fr : one)
    for (const auto& p : fr) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
}

TEST(MeltFrames, OutlinesOfTheFirstFrame) {
  auto run = start(square_request(10));
  ASSERT_TRUE(run);
  auto all = run_frame_on_pool(*run, 0);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].owner, "sq");
  ASSERT_FALSE((*all)[0].loops.empty());
  const Box b = rings_bounds((*all)[0].loops);
  EXPECT_NEAR(b.min_x, 40.0f, 2.0f);
  EXPECT_NEAR(b.max_x, 60.0f, 2.0f);
  EXPECT_EQ((*all)[0].colour, "#3366cc");
  auto parts = take_on_pool(*run, 1000);  // past the last frame: the last stored one
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first.size(), 1u);
  EXPECT_FALSE(parts->first[0].loops.empty());
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltObstacles, DragIsCappedPerFrameAndRecordedInFrames) {
  auto req = square_request(10);
  req.obstacles = {{{{20, 80}, {80, 80}, {80, 85}, {20, 85}}}};
  auto run = start(req);
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->frame_at(0));
  ASSERT_TRUE(run->step());
  run->request_obstacle_pose(0, {100 * run->spacing, 0, 0, 1, 1});  // 100 lattice units in one frame
  run->request_obstacle_pose(5, {1, 1, 0, 1, 1});                   // no such obstacle: nothing
  ASSERT_TRUE(run->step());
  ASSERT_EQ(run->moving.size(), 1u);
  EXPECT_NEAR(run->obstacle_poses->applied[0].x, 72 * run->spacing, 1e-3);
  auto poses = run->frame_at(2);
  ASSERT_TRUE(poses);
  EXPECT_NEAR((*poses)[0].x, 72 * run->spacing, 1e-3);
  EXPECT_FALSE(run->frame_at(1));  // computed before the first move
  ASSERT_TRUE(run->step());
  EXPECT_NEAR(run->obstacle_poses->applied[0].x, 100 * run->spacing, 1e-3);  // the rest follows
  EXPECT_GT(run->last_substeps, 0u);
  // The moved obstacle is tested at its pose: its old place is free, its new one blocked.
  auto now = run->frame_at(3);
  EXPECT_FALSE(run->point_in_obstacle({25, 82}, &*now));
  EXPECT_TRUE(run->point_in_obstacle({25 + 100 * run->spacing, 82}, &*now));
  EXPECT_TRUE(run->point_in_obstacle({-0.001f, 10}, nullptr));  // outside the board
  EXPECT_FALSE(run->point_in_obstacle({50, -500}, nullptr));    // far above it
}

}  // namespace
}  // namespace ostrel_physics::melt
