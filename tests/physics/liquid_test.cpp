// The particle liquid: empty and lone particles, a still block on a floor, body impulses, and the
// same numbers on any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "physics/liquid.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::sph {
namespace {

LiquidSolid floor_group(float y, float x0, float x1, std::uint64_t kind = 0) {
  LiquidSolid g;
  g.kind = kind;
  for (float x = x0; x <= x1; x += 1.0f)
    for (float d : {0.5f, 1.5f}) g.points.push_back({x, y + d});
  return g;
}

Liquid block(int w, int h, bool body = false) {
  std::vector<Vec> p;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) p.push_back({static_cast<float>(i) + 0.5f, 10.0f - static_cast<float>(j) - 0.5f});
  thick::ThickField t;
  t.viscosity_coefficient = 60;
  t.wall_coefficient = 100;
  return Liquid(p, {floor_group(10, -3, static_cast<float>(w) + 3, body ? 1 : 0)}, t, LiquidParams{});
}

TEST(Liquid, EmptyAndLoneParticles) {
  Liquid empty({}, {floor_group(0, 0, 4)}, {}, {});
  EXPECT_FALSE(empty.step({0, 10}, 0.01f, {}));
  Liquid lone({{100, 100}}, {}, {}, {});
  EXPECT_FALSE(lone.step({0, 10}, 0.01f, {}));
  EXPECT_GT(lone.velocity(0)[1], 0.0f);  // free fall
  Liquid zero({{0, 0}}, {}, {}, {});
  zero.rest_volumes[0] = 0;
  EXPECT_TRUE(zero.step({0, 10}, 0.01f, {}));  // a zero density fails the step
}

TEST(Liquid, BlockRestsOnTheFloorAndPushesABody) {
  Liquid l = block(10, 4);
  for (int s = 0; s < 120; ++s) ASSERT_FALSE(l.step({0, 40}, 1.0f / 240, {}));
  for (std::size_t i = 0; i < l.positions.size(); ++i) {
    ASSERT_TRUE(std::isfinite(l.positions[i][0]) && std::isfinite(l.positions[i][1]));
    EXPECT_LT(l.positions[i][1], 10.0f);  // above the floor
    EXPECT_LT(std::hypot(l.velocity(i)[0], l.velocity(i)[1]), 10.0f);
  }
  Liquid on_body = block(6, 3, true);
  for (int s = 0; s < 20; ++s) on_body.step({0, 40}, 1.0f / 240, {});
  ASSERT_EQ(on_body.body_impulses.size(), 1u);
  EXPECT_GT(on_body.body_impulses[0][3], 0.0f);  // the liquid presses the body down
}

TEST(Liquid, FarParticleTurnsTheGridIntoAMap) {
  // Cells spread past the dense table's limit; neighbours are still found, missing cells skipped.
  Liquid l = block(8, 3);
  l.add_particles({{5e6f, 5e6f}}, {{0, 0}});
  for (int s = 0; s < 10; ++s) ASSERT_FALSE(l.step({0, 40}, 1.0f / 240, {}));
  for (const auto& p : l.positions) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  EXPECT_LT(l.positions[0][1], 10.0f);
}

TEST(Liquid, NeighbourReachTimeStepZeroAndSaturatedCells) {
  // Exactly the smoothing radius apart is still a neighbour (with kernel 0); one step further is not.
  struct Row {
    float x;
    std::size_t entries;  // each particle's own record, and each other's when within reach
  } rows[] = {{2.0f, 4}, {std::nextafter(2.0f, 3.0f), 2}};
  for (const auto& r : rows) {
    Liquid pair({{0, 0}, {r.x, 0}}, {}, {}, {});
    ASSERT_FALSE(pair.step({0, 0}, 0.01f, {}));
    EXPECT_EQ(pair.neighbour_entries(), r.entries) << r.x;
  }
  // dt 0 moves nothing.
  Liquid still({{1, 1}, {1.5f, 1}}, {floor_group(2, 0, 3)}, {}, {});
  const auto before = still.positions;
  ASSERT_FALSE(still.step({0, 40}, 0.0f, {}));
  EXPECT_EQ(still.positions, before);
  // A huge coordinate saturates its cell; the rest of the liquid steps as before.
  Liquid far = block(4, 2);
  far.add_particles({{1e30f, -1e30f}}, {{0, 0}});
  for (int s = 0; s < 5; ++s) ASSERT_FALSE(far.step({0, 40}, 1.0f / 240, {}));
  for (const auto& p : far.positions) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
}

TEST(Liquid, MergedImpulsesLandByKindAndBody) {
  Liquid l({{0, 0}}, {}, {}, {});
  LiquidSolid body;
  body.kind = 1;
  body.index = 2;  // bodies 0 and 1 have no group: the count is still 3
  body.points = {{50, 50}};
  l.solids.push_back(body);
  ASSERT_FALSE(l.step({0, 0}, 0.01f, {}));
  ASSERT_EQ(l.body_count(), 3u);
  const auto before = l.body_impulses;
  const std::vector<PartialImpulse> sum(5, PartialImpulse{1, 2, 3, 4, 5});  // entries past the count are dropped
  l.merge_body_impulses(sum, true);
  l.merge_body_impulses(sum, false);
  ASSERT_EQ(l.body_impulses.size(), 3u);
  const float want[8] = {8, 10, 1, 2, 3, 1, 2, 3};  // c and c r² from both merges; pressure, then drag
  for (std::size_t j = 0; j < 3; ++j)
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(l.body_impulses[j][k] - (j < before.size() ? before[j][k] : 0.0f), want[k]) << j << " " << k;
}

TEST(Liquid, PiledParticlesKeepBoundedNeighbourLists) {
  // 2,500 particles heaped within 0.01 of one point over a heap of floor points: each lies within the
  // smoothing radius of every other, so an unbounded search would list 6.25 million fluid pairs a step.
  std::vector<Vec> p;
  for (int i = 0; i < 2500; ++i) p.push_back({50.0f + static_cast<float>(i % 50) * 2e-4f, 50.0f + static_cast<float>(i / 50) * 2e-4f});
  LiquidSolid heap;
  for (int i = 0; i < 2000; ++i) heap.points.push_back({50.5f + static_cast<float>(i % 40) * 2e-4f, 50.5f});
  thick::ThickField t;
  t.viscosity_coefficient = 60;
  t.wall_coefficient = 100;
  Liquid l(p, {heap}, t, LiquidParams{});
  l.step({0, 40}, 1.0f / 240, {});
  EXPECT_GT(l.neighbour_entries(), p.size());
  EXPECT_LE(l.neighbour_entries(), p.size() * Liquid::kMaxNeighbours);
  for (std::size_t i = 0; i < l.positions.size(); ++i)
    ASSERT_TRUE(std::isfinite(l.positions[i][0]) && std::isfinite(l.positions[i][1]));
}

TEST(Liquid, SameNumbersOnAnyThreadCount) {
  // Enough chunks of particles that every thread of the pool takes some and takes from the others, and
  // enough particles that the cell list is sorted in more than one block.
  struct State {
    std::vector<Vec> positions, velocities;
    std::vector<BodyLiquidImpulse> impulses;
  };
  auto run = [](std::size_t threads) {
    auto pool = Pool::create(threads, "liquid-test-");
    EXPECT_TRUE(pool);
    Liquid l = block(70, 60, true);
    (*pool)->run([&] {
      for (int s = 0; s < 5; ++s) l.step({0, 40}, 1.0f / 240, std::vector<Vec>(l.positions.size(), Vec{0.5f, 1}));
    });
    return State{l.positions, l.velocities, l.body_impulses};
  };
  const State one = run(1);
  for (std::size_t threads : {2, 3, 8}) {
    const State many = run(threads);
    ASSERT_EQ(one.positions.size(), many.positions.size());
    ASSERT_EQ(one.impulses.size(), many.impulses.size());
    EXPECT_EQ(std::memcmp(one.positions.data(), many.positions.data(), one.positions.size() * sizeof(Vec)), 0) << threads;
    EXPECT_EQ(std::memcmp(one.velocities.data(), many.velocities.data(), one.velocities.size() * sizeof(Vec)), 0)
        << threads;
    EXPECT_EQ(std::memcmp(one.impulses.data(), many.impulses.data(), one.impulses.size() * sizeof(BodyLiquidImpulse)), 0)
        << threads;
  }
}

}  // namespace
}  // namespace ostrel_physics::sph
