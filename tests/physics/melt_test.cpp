// The melt run: settings at the start, seeding, the frame loop to its limit, frames independent of the
// liquid's thread count, and outlines of a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "physics/melt.hpp"
#include "physics/melt_shared.hpp"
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

// The advance pass on one particle without obstacles: bad numbers and still-solid particles go back,
// the speed is limited by the factor cap / |v|, the reach by cap dt, and the board's floor and walls hold.
TEST(MeltStart, SourceBoundsSkipNaN) {
  std::vector<MeltSource> sources(3);
  sources[0].loops = {{{1, 2}, {NAN, 9}, {3, -1}}};
  sources[2].loops = {{{5, 5}}, {{-1, 7}}};
  const auto b = source_bounds(sources);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].min_x, 1.0f);
  EXPECT_EQ(b[0].max_y, 9.0f);  // the y of (NaN, 9) still counts
  EXPECT_EQ(b[0].max_x, 3.0f);
  EXPECT_EQ(b[1].min_x, INFINITY);  // a source without points
  EXPECT_EQ(b[1].max_y, -INFINITY);
  EXPECT_EQ(b[2].min_x, -1.0f);
  EXPECT_EQ(b[2].max_y, 7.0f);
  EXPECT_TRUE(source_bounds({}).empty());
}

TEST(MeltFrames, PointCellKeysFloorSaturateAndKeepTheIndex) {
  using K = std::vector<std::array<std::int32_t, 3>>;
  const std::vector<Point> pts{{-0.5f, 3.9f}, {NAN, 2}, {1e30f, -1e30f}, {4, 4}};
  EXPECT_EQ(point_cell_keys({3, 0, 1, 2}, pts, 2),
            (K{{2, 2, 3}, {-1, 1, 0}, {0, 1, 1}, {2147483647, -2147483647 - 1, 2}}));
  EXPECT_TRUE(point_cell_keys({}, pts, 2).empty());
}

TEST(MeltPasses, AdvanceOneParticle) {
  struct Row {
    Point p0, p, v;
    float firmness;
    bool board;
    Point want_p, want_v;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float cap = 7.3f, dt = 1.0f / 30;
  const Point v0{7.4137001f, 4.52235699f};  // v x (cap / |v|) and (v x cap) / |v| round apart
  const float f = cap / std::hypot(v0[0], v0[1]);
  const Point limited{v0[0] * f, v0[1] * f};
  const Row rows[] = {
      {{1, 1}, {1.1f, 1}, {nan, 0}, 0, false, {1, 1}, {0, 0}},
      {{1, 1}, {2e5f, 1}, {1, 0}, 0, false, {1, 1}, {0, 0}},
      {{1, 1}, {1.1f, 1}, {1, 0}, 1, false, {1, 1}, {0, 0}},
      {{1, 1}, {1.1f, 1.05f}, v0, 0.5f, false, {1.1f, 1.05f}, limited},
      {{1, 1}, {5, 1}, {1, 0}, 0, false, {1 + 4 * (cap * dt) / 4, 1}, {1, 0}},
      {{5, 9.9f}, {5, 10.1f}, {0, 3}, 0, true, {5, 9.9f}, {0, 0}},     // below the floor: back, no fall
      {{5, 9.99f}, {5, 10.1f}, {0, 3}, 0, true, {5, 10 - 0.05f}, {0, 0}},
      {{0.1f, 5}, {-0.1f, 5}, {-2, 1}, 0, true, {0.1f, 5}, {0, 1}},  // past the left wall
      {{0.01f, 5}, {-0.1f, 5}, {-2, 1}, 0, true, {0.05f, 5}, {0, 1}},
  };
  for (const Row& r : rows) {
    const std::vector<Point> p0{r.p0};
    const std::vector<float> firmness{r.firmness};
    const std::optional<Field> field;
    const std::optional<std::array<float, 3>> board =
        r.board ? std::optional<std::array<float, 3>>(std::array<float, 3>{0, 20, 10}) : std::nullopt;
    const std::vector<MovingObstacle> moving;
    const detail::AdvanceContext c{&p0, &firmness, cap, dt, &field, &board, 0.5f, &moving};
    detail::Vec p{r.p[0], r.p[1]}, v{r.v[0], r.v[1]};
    detail::advance_particle_job(c, 0, p, v);
    EXPECT_EQ(p, (detail::Vec{r.want_p[0], r.want_p[1]})) << r.p[0] << " " << r.p[1];
    EXPECT_EQ(v, (detail::Vec{r.want_v[0], r.want_v[1]})) << r.p[0] << " " << r.p[1];
  }
}

// The obstacle and source loops of the run's fields keep every ring: a two-point obstacle is a thin
// wall in the obstacle field, while the liquid's boundary takes rings of three or more points only.
TEST(MeltStart, FieldLoopsKeepShortRings) {
  MeltRequest r = square_request();
  r.sources[0].loops.push_back({{45, 45}, {46, 46}});
  r.obstacles = {{{{10, 80}, {30, 80}}}, {{{70, 70}, {90, 70}, {90, 90}, {70, 90}}, {{5, 5}}}};
  auto run = start(r);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->obstacle_loops.size(), 2u);
  ASSERT_EQ(run->obstacle_loops[0].size(), 1u);
  EXPECT_EQ(run->obstacle_loops[1].size(), 2u);
  EXPECT_EQ(run->source_loops.size(), 2u);
  EXPECT_TRUE(run->liquid_input.obstacle_loops[0].empty());
  EXPECT_EQ(run->liquid_input.obstacle_loops[1].size(), 1u);
  const float s = run->spacing;
  EXPECT_EQ(run->obstacle_loops[0][0][1], (Point{(30 - run->origin[0]) / s, (80 - run->origin[1]) / s}));
  ASSERT_TRUE(run->obstacle_field);
  // On the line the field is inside; half way between the line and the square it is outside.
  EXPECT_LT(run->obstacle_field->sample_at({(20 - run->origin[0]) / s, (80 - run->origin[1]) / s}), 0.0f);
  EXPECT_GT(run->obstacle_field->sample_at({(50 - run->origin[0]) / s, (80 - run->origin[1]) / s}), 0.0f);
}

// Item after item, each ring (p - origin) / scale, every ring kept: an empty one and a one-point one too.
TEST(MeltStart, NormalisedRingsNextAppendsItemAfterItem) {
  struct Item {
    Rings rings;
    Point origin;
    float scale;
  };
  const std::vector<Item> items = {{{{{12, 14}, {10, 10}, {14, 10}}, {}}, {10, 10}, 2},
                                   {{{{11, 10}}}, {10, 10}, 2},
                                   {{{{3, 6}, {0, 0}}}, {0, 0}, 3}};
  const Rings want = {{{1, 2}, {0, 0}, {2, 0}}, {}, {{0.5f, 0}}, {{1, 2}, {0, 0}}};
  Rings out;
  for (const auto& it : items) normalised_rings_next(it.rings, it.origin, it.scale, out);
  EXPECT_EQ(out, want);

  // The start's source loops: every source's rings in lattice units, in source order.
  MeltRequest r = square_request();
  MeltSource second;
  second.owner = "b";
  second.loops = {{{70, 20}, {90, 20}, {90, 30}}, {{75, 25}}};
  r.sources.push_back(second);
  auto run = start(r);
  ASSERT_TRUE(run) << run.error();
  Rings expected = lattice_rings(r.sources[0].loops, run->origin, run->spacing);
  for (const auto& ring : lattice_rings(second.loops, run->origin, run->spacing)) expected.push_back(ring);
  EXPECT_EQ(run->source_loops, expected);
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

namespace ostrel_physics::melt {
namespace {

TEST(MeltStart, DensityBoardAndIgnoredBurst) {
  // The particle count factor D is 0.35, 1 and 2 at density 0, 0.5 and 1: one particle per s² of cover.
  std::vector<float> spacing;
  for (float d : {0.0f, 0.5f, 1.0f}) {
    auto req = square_request(10);
    req.settings.density = d;
    req.settings.inflate = 0.5f;  // fewer particles, still clear of the spacing clamp
    auto run = start(req);
    ASSERT_TRUE(run) << run.error();
    spacing.push_back(run->spacing);
  }
  EXPECT_NEAR(spacing[0] / spacing[1], std::sqrt(1 / 0.35f), 1e-4);
  EXPECT_NEAR(spacing[1] / spacing[2], std::sqrt(2.0f), 1e-4);

  // With a board the box holds the board whatever the selection: here it lies right of the board.
  auto right = square_request(10);
  right.sources[0].loops = {{{140, 40}, {160, 40}, {160, 60}, {140, 60}}};
  auto run = start(right);
  ASSERT_TRUE(run) << run.error();
  EXPECT_LE(run->origin[0], 0.0f);
  EXPECT_GE(run->origin[0] + run->field_bounds[2] * run->spacing, 160.0f - 1e-3f);
  EXPECT_GE(run->origin[1] + run->field_bounds[3] * run->spacing, 100.0f - 1e-3f);

  // A burst with a non-finite origin is no burst at all: same box, schedule and frames.
  auto plain = square_request(4);
  auto bad = plain;
  bad.settings.burst = Burst{{std::nanf(""), 10}, 1.0f};
  auto a = start(plain), b = start(bad);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->origin, b->origin);
  EXPECT_EQ(a->burst_speed_limit, b->burst_speed_limit);
  ASSERT_EQ(a->melt_event.size(), b->melt_event.size());
  for (std::size_t i = 0; i < a->melt_event.size(); ++i) {
    ASSERT_EQ(a->melt_event[i].kind, b->melt_event[i].kind);
    ASSERT_EQ(a->melt_event[i].start, b->melt_event[i].start);
  }
  while (a->step()) ASSERT_TRUE(b->step());
  ASSERT_EQ(a->frames.back().size(), b->frames.back().size());
  EXPECT_EQ(std::memcmp(a->frames.back().data(), b->frames.back().data(), a->frames.back().size() * sizeof(Point)), 0);
}

TEST(MeltState, MeltScheduleGivesFirmness) {
  auto run = start(square_request(10));
  ASSERT_TRUE(run);
  run->melt_event[0] = {1, 0};
  run->melt_frames[0] = 1;
  run->melt_event[1] = {0, 0};
  run->frame = 0;
  run->update_particle_state();
  EXPECT_EQ(run->firmness[0], 1.0f);
  run->frame = 1;
  run->update_particle_state();
  EXPECT_EQ(run->firmness[0], 0.0f);
  EXPECT_EQ(run->firmness[1], 1.0f);
  EXPECT_EQ(run->material[0], (Point{0, 1}));
  run->frame = 5;
  run->update_particle_state();
  EXPECT_EQ(run->firmness[0], 0.0f);
  EXPECT_EQ(run->hardening[1], 0.0f);  // a solid particle never hardens
}

TEST(MeltStep, RestEndsTheRunUntilAnObstacleMoves) {
  auto req = square_request(20);
  req.obstacles = {{{{20, 80}, {80, 80}, {80, 85}, {20, 85}}}};
  auto run = start(req);
  ASSERT_TRUE(run) << run.error();
  for (auto& e : run->melt_event) e = {0, 0};  // everything solid again, nothing pending
  EXPECT_FALSE(run->step());
  EXPECT_EQ(run->frame, 0u);
  EXPECT_EQ(run->frames.size(), 1u);
  run->request_obstacle_pose(0, {5, 0, 0, 1, 1});
  ASSERT_TRUE(run->step());  // an obstacles-only frame
  EXPECT_EQ(run->frame, 1u);
  EXPECT_EQ(run->last_substeps, 0u);
  EXPECT_EQ(run->obstacle_poses->applied[0], (moving::Pose{5, 0, 0, 1, 1}));
  EXPECT_EQ(run->frames.size(), 2u);
  EXPECT_FALSE(run->step());  // at rest again
  EXPECT_EQ(run->frame, 1u);
}

TEST(MeltStep, TimingsOfTheLastFrame) {
  auto run = start(square_request(10));
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->step());
  const auto ns = [](const Duration& d) { return d.seconds * 1'000'000'000ull + d.nanoseconds; };
  const auto& t = run->timings;
  EXPECT_GT(ns(t.liquid), 0u);
  EXPECT_GT(ns(t.total), 0u);
  EXPECT_LE(ns(t.preparation) + ns(t.liquid) + ns(t.particle_passes) + ns(t.colour) + ns(t.finishing), ns(t.total));
  for (const auto* d : {&t.preparation, &t.liquid, &t.particle_passes, &t.colour, &t.finishing, &t.total})
    EXPECT_LT(d->nanoseconds, 1'000'000'000u);
}

TEST(MeltStep, PoseChangesAndInflowSources) {
  const float nan = std::nanf("");
  ObstaclePoses poses;
  poses.applied = {{}, {}, {}, {nan, 0, 0, 1, 1}};
  poses.requested = {{}, {0, 0, 0, 1, 2}, {}, {nan, 0, 0, 1, 1}};
  const auto changes = changed_obstacle_poses(poses);
  ASSERT_EQ(changes.size(), 2u);  // a NaN never equals itself
  EXPECT_EQ(changes[0].index, 1u);
  EXPECT_EQ(changes[0].requested.sy, 2.0f);
  EXPECT_EQ(changes[1].index, 3u);
  EXPECT_EQ(mostly_liquid_particles({0.5f, 0.49f, 1.0f, 0.0f, nan}), (std::vector<std::size_t>{1, 3}));
  MovingObstacle m;
  m.index = 1;
  const std::vector<Rings> loops = {{{{0, 0}}}, {{{1, 1}}}, {{{2, 2}}}};
  const auto still = still_obstacle_loops(loops, {m});
  ASSERT_EQ(still.size(), 2u);
  EXPECT_EQ(still[1][0][0], (Point{2, 2}));
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltLiquid, BoundaryGroupsWallsAndSettings) {
  struct Row {
    float viscosity;
    bool water;
    float c1, c2, c3, c4, wall, thick_v, thick_w;
  };
  for (const Row& row : {Row{0, false, 0.02f, 0.05f, 2.4f, 0.2f, 40, 60, 100},
                         Row{1, false, 0.9f, 1.0f, 5.6f, 1.0f, 40, 1560, 500},
                         Row{1, true, 0.88f * std::pow(0.35f, 1.2f) + 0.02f, 0.95f * 0.35f + 0.05f, 3.2f * 0.35f + 2.4f,
                             0.8f * 0.35f + 0.2f, 0, 1500 * 0.35f * 0.35f + 60, 400 * 0.35f + 100}}) {
    auto req = square_request(10);
    req.settings.viscosity = row.viscosity;
    req.settings.water = row.water;
    // An obstacle without loops and one too thin for a sample keep their places, without a group.
    req.obstacles = {{}, {{{20, 80}, {80, 80}}}, {{{20, 80}, {80, 80}, {80, 85}, {20, 85}}}};
    auto run = start(req);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->obstacle_boundaries.size(), 3u);
    EXPECT_FALSE(run->obstacle_boundaries[0].present);
    EXPECT_FALSE(run->obstacle_boundaries[1].present);
    ASSERT_TRUE(run->obstacle_boundaries[2].present);
    EXPECT_EQ(run->obstacle_boundaries[2].index, 0u);
    const auto& liq = *run->liquid;
    ASSERT_EQ(liq.solids.size(), 4u);  // the obstacle, then floor, left and right walls
    // Each wall row gives ceil(length) samples per edge, both edges, two rows.
    const float s = run->spacing;
    EXPECT_EQ(liq.solids[1].points.size(), 4 * static_cast<std::size_t>(std::ceil(100 / s)));
    EXPECT_EQ(liq.params.max_density_iterations, 12u);
    EXPECT_EQ(liq.params.max_divergence_iterations, 8u);
    EXPECT_NEAR(liq.params.viscosity, row.c1, 1e-6);
    EXPECT_NEAR(liq.params.boundary_viscosity, row.c2, 1e-6);
    EXPECT_NEAR(liq.params.cohesion, row.c3, 1e-6);
    EXPECT_NEAR(liq.params.adhesion, row.c4, 1e-6);
    EXPECT_EQ(liq.params.rest_density, 1000.0f);
    EXPECT_EQ(liq.params.cohesion_boost, row.wall);
    EXPECT_NEAR(liq.thick.viscosity_coefficient, row.thick_v, 1e-3);
    EXPECT_NEAR(liq.thick.wall_coefficient, row.thick_w, 1e-3);
  }
  auto open = square_request(10);
  open.board.reset();
  auto run = start(open);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->liquid->solids.empty());  // no board, no obstacle: no group
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltBurst, WarpedNearestSeedRows) {
  using Seeds = std::vector<std::array<float, 3>>;
  struct Row {
    Seeds seeds;
    Point p;
    std::uint64_t want;
  };
  for (const Row& row : {Row{{}, {3, 4}, 0},
                         Row{{{0, 0, 1}, {2, 0, 1}}, {1, 0}, 0},      // equal scores: the earlier seed
                         Row{{{2, 0, 1}, {0, 0, 1}}, {1, 0}, 0},
                         Row{{{0, 0, 1}, {3, 0, 4}}, {1, 0}, 1},      // distance over radius, not distance
                         Row{{{0, 0, 1}, {3, 0, 1}}, {2.5f, 0}, 1}})
    EXPECT_EQ(warped_nearest_seed(7.9788456f, 71, 7.9788456f, 72, 0.0f, row.seeds, row.p), row.want);
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltFrames, WaterRunHasNoSolidPart) {
  auto req = square_request(10);
  req.settings.water = true;
  auto run = start(req);
  ASSERT_TRUE(run) << run.error();
  for (const auto& e : run->melt_event) ASSERT_EQ(e.kind, 1u);
  auto parts = take_on_pool(*run, 0);
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->second.size(), 1u);
  EXPECT_TRUE(parts->second[0].loops.empty());
  EXPECT_FALSE(parts->second[0].colour);
  EXPECT_FALSE(parts->first[0].loops.empty());
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltSeeding, OverlapAmountAndMissingFill) {
  auto one = square_request(10);
  auto two = one;
  MeltSource other;
  other.owner = "b";
  other.loops = {{{50, 40}, {70, 40}, {70, 60}, {50, 60}}};  // no fill, overlapping the right half
  two.sources.push_back(other);
  auto b = start(two);
  ASSERT_TRUE(b) << b.error();
  // The lattice is shared: the overlap keeps one particle per point, of the later source.
  const auto& P = b->frames[0];
  const float s = b->spacing;
  for (std::size_t i = 0; i < P.size(); ++i)
    for (std::size_t j = i + 1; j < P.size(); ++j)
      ASSERT_GT(std::hypot(P[i][0] - P[j][0], P[i][1] - P[j][1]), 0.9f * s) << i << " " << j;
  const std::size_t only_right = std::count_if(P.begin(), P.end(), [](Point p) { return p[0] > 60.5f; });
  std::size_t later = 0;
  for (std::size_t i = 0; i < b->group.size(); ++i) {
    const Point p = b->frames[0][i];
    if (p[0] < 49.5f) {
      EXPECT_EQ(b->group[i], 0u);
    }
    if (p[0] > 50.5f) {
      EXPECT_EQ(b->group[i], 1u);
      EXPECT_EQ(b->colour_history[0][i], 0u);  // the unfilled source takes the all-zero colour
      ++later;
    }
  }
  EXPECT_GT(later, only_right);
  // amount >= 0.98 melts every particle of a plain run; amount 0 only the rim.
  auto all = square_request(10, 0.98f), rim = square_request(10, 0.0f);
  auto x = start(all), y = start(rim);
  ASSERT_TRUE(x && y);
  for (const auto& e : x->melt_event) ASSERT_EQ(e.kind, 1u);
  std::size_t melting = 0;
  for (std::size_t i = 0; i < y->melt_event.size(); ++i)
    if (y->melt_event[i].kind == 1) {
      ++melting;
      const Point p = y->frames[0][i];
      EXPECT_LT(std::min({p[0] - 40, 60 - p[0], p[1] - 40, 60 - p[1]}), 2.0f);
    }
  EXPECT_GT(melting, 0u);
  EXPECT_LT(melting, y->melt_event.size() / 2);
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltObstacles, WindingOfOverlapsAndHoles) {
  auto req = square_request(10);
  const Ring a{{10, 70}, {30, 70}, {30, 90}, {10, 90}}, b{{15, 75}, {35, 75}, {35, 95}, {15, 95}};
  const Ring outer{{60, 70}, {90, 70}, {90, 95}, {60, 95}}, hole{{70, 78}, {70, 88}, {80, 88}, {80, 78}};
  req.obstacles = {{a, b}, {outer, hole}};
  auto run = start(req);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->point_in_obstacle({20, 80}, nullptr));   // winding 2
  EXPECT_TRUE(run->point_in_obstacle({65, 80}, nullptr));
  EXPECT_FALSE(run->point_in_obstacle({75, 83}, nullptr));  // the hole: winding 0
  EXPECT_TRUE(run->point_in_obstacle({100.5f, 10}, nullptr));
  EXPECT_FALSE(run->point_in_obstacle({100, 10}, nullptr));  // the wall line itself is inside the board
  EXPECT_TRUE(run->point_in_obstacle({50, 100.5f}, nullptr));
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

// A water run keeps its sources' small holes open only while the requested frame is at most 12, also
// when the request lies beyond the stored frames (the last stored one is drawn then).
TEST(MeltFrames, WaterHolesFollowTheRequestedFrame) {
  MeltRequest req;
  MeltSource s;
  s.owner = "o";
  s.loops = {{{0, 0}, {20, 0}, {20, 20}, {0, 20}}, {{8.5f, 8.5f}, {8.5f, 11.5f}, {11.5f, 11.5f}, {11.5f, 8.5f}}};
  req.sources.push_back(s);
  req.settings.water = true;
  req.settings.seed = 3;
  auto run = start(req);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->frames.size(), 1u);
  const auto rings_at = [&](std::uint64_t i) { return run->frame_outlines(i, FramePart::All).at(0).loops.size(); };
  EXPECT_EQ(rings_at(0), 2u);
  EXPECT_EQ(rings_at(12), 2u);
  EXPECT_EQ(rings_at(13), 1u);
}

}  // namespace
}  // namespace ostrel_physics::melt
