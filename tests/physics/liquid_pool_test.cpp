// The liquid's pool size from its environment switch, the pool's jobs, and the viscosity pass.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "physics/sph.hpp"
#include "physics/thick.hpp"

namespace ostrel_physics {
namespace {

TEST(LiquidPool, ThreadCountFromTheSwitch) {
  struct Case {
    std::optional<std::string_view> text;
    std::size_t want;
  } cases[] = {{std::nullopt, 8}, {"+3", 3},  {"3", 3}, {"-3", 8}, {"3x", 8}, {"", 8},
               {"+", 8},          {"-", 8},   {"12", 12}, {"0", 0}, {"99999999999999999999999", 8},
               {"1000", 1000}, {"18446744073709551615", SIZE_MAX}, {"18446744073709551616", 8}};
  for (const auto& c : cases) EXPECT_EQ(sph::liquid_thread_count(c.text, 8), c.want) << (c.text ? *c.text : "unset");
  EXPECT_GE(sph::default_liquid_threads(), 1u);
  EXPECT_LE(sph::default_liquid_threads(), 8u);
}

TEST(LiquidPool, JobsRunInsideThePoolAndSpreadTheirIndices) {
  auto pool = sph::Pool::create(4, "test-pool-");
  ASSERT_TRUE(pool) << pool.error();
  std::vector<int> slots(1000, 0);
  std::atomic<bool> inside{false};
  (*pool)->run([&] {
    inside = (*pool)->owns_current_thread();
    sph::parallel_for(slots.size(), [&](std::size_t i) { slots[i] = static_cast<int>(i) * 2; });
  });
  EXPECT_TRUE(inside);
  for (std::size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int>(i) * 2);
  // An index error inside a job reaches the caller as an exception, not a crash.
  EXPECT_THROW((*pool)->run([&] { sph::parallel_for(10, [&](std::size_t i) { (void)slots.at(i + 995); }); }),
               std::out_of_range);
  EXPECT_EQ(&sph::liquid_pool(), &sph::liquid_pool());
  // Any size asked for builds a pool that runs its jobs.
  for (std::size_t asked : {std::size_t(1000), std::size_t(1) << 31, SIZE_MAX}) {
    auto huge = sph::Pool::create(asked, "test-huge-");
    ASSERT_TRUE(huge) << huge.error();
    std::vector<int> out(100, 0);
    (*huge)->run([&] { sph::parallel_for(out.size(), [&](std::size_t i) { out[i] = 1; }); });
    EXPECT_EQ(std::count(out.begin(), out.end(), 1), 100) << asked;
  }
  EXPECT_GE(sph::pool_default_threads(), 1u);
}

TEST(LiquidPoolDeathTest, APoolThatCannotBeBuiltEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sph::pool_or_stop(std::unexpected(std::string("no threads"))), testing::ExitedWithCode(101),
              "the liquid's threads: no threads");
}

TEST(LiquidPool, RangesNestAndRunSideBySide) {
  // Two callers' jobs at once, each range's body opening a range of its own, over and over.
  auto pool = sph::Pool::create(4, "test-nest-");
  ASSERT_TRUE(pool) << pool.error();
  std::vector<std::vector<int>> out(2, std::vector<int>(64 * 32, 0));
  auto job = [&](std::size_t k) {
    for (int round = 1; round <= 50; ++round)
      (*pool)->run([&] {
        sph::parallel_for(64, [&](std::size_t i) {
          sph::parallel_for(32, [&](std::size_t j) { out[k][i * 32 + j] += round; });
        });
      });
  };
  std::thread a(job, 0), b(job, 1);
  a.join();
  b.join();
  for (const auto& o : out)
    for (int v : o) ASSERT_EQ(v, 50 * 51 / 2);
}

struct Pass {
  std::vector<thick::NeighbourChunk> chunks;
  std::vector<float> masses, densities, boundary_weights;
  std::vector<thick::Vec> boundary_velocities, damping, velocities, acc;
  thick::ViscosityInputs in(float dt) {
    return {dt, dt > 0 ? 1 / dt : 0, 1.0f, &chunks, &masses, &densities, &boundary_weights, &boundary_velocities,
            &damping, &velocities};
  }
};

TEST(Viscosity, DampingNeighboursAndEmptyPasses) {
  Pass p;
  // Particles 0 and 1 see each other; 2 is fully damped; 3 has neither neighbours nor damping.
  p.velocities = {{2, 0}, {0, 0}, {1, 1}, {1, 1}};
  p.acc.assign(4, {0, 0});
  p.masses = {1, 1, 1, 1};
  p.densities = {1, 1, 1, 1};
  thick::NeighbourChunk c;
  c.fluid_offsets = {0, 1, 2, 2, 2};
  c.fluid = {{0, 0, 1, 0.5f}, {0, 0, 0, 0.5f}};
  c.boundary_offsets = {0, 0, 0, 0, 0};
  p.chunks = {c};
  p.damping = {{0, 1}, {0, 1}, {1, 1}};  // shorter than the particles: the rest use (0, 1)
  thick::ThickField f;
  f.viscosity_coefficient = 100;
  f.wall_coefficient = 100;
  f.apply_viscosity(p.in(0), p.acc);
  EXPECT_FALSE(f.ready);
  EXPECT_EQ(p.acc[0], (thick::Vec{0, 0}));
  const float dt = 0.01f;
  f.apply_viscosity(p.in(dt), p.acc);
  EXPECT_TRUE(f.ready);
  EXPECT_LT(p.acc[0][0], 0.0f);  // the two velocities draw together
  EXPECT_GT(p.acc[1][0], 0.0f);
  EXPECT_NEAR(p.acc[0][0], -p.acc[1][0], 1e-3);
  EXPECT_NEAR(p.acc[2][0], -1 / dt, 1e-3);  // predicted velocity cancelled
  EXPECT_EQ(p.acc[3], (thick::Vec{0, 0}));
  // The same pass with every particle's neighbours split over two threads gives the same numbers.
  auto pool = sph::Pool::create(3, "test-visc-");
  ASSERT_TRUE(pool);
  std::vector<thick::Vec> again(4, {0, 0});
  thick::ThickField g = f;
  (*pool)->run([&] { g.apply_viscosity(p.in(dt), again); });
  EXPECT_EQ(again, p.acc);
}

}  // namespace
}  // namespace ostrel_physics
