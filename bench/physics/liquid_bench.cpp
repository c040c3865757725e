// The liquid's viscosity pass and its whole step over 20,000 particles (about 18 neighbours each),
// on a pool of 1, 2, 4 and 8 threads (the benchmark's argument); wall time and (cpu_ms) the CPU time of all
// the process's threads, which counts the pool's threads while they watch for the next pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "bench/common/cpu_time.hpp"
#include "physics/sph.hpp"
#include "physics/thick.hpp"

namespace {

namespace op = ostrel_physics;

struct Liquid {
  std::vector<op::thick::NeighbourChunk> chunks;
  std::vector<float> masses, densities, boundary_weights;
  std::vector<op::thick::Vec> boundary_velocities, damping, velocities, acc;
};

Liquid make(std::size_t n) {
  Liquid l;
  const std::size_t cols = 200;
  std::vector<op::thick::Vec> pos(n);
  for (std::size_t i = 0; i < n; ++i)
    pos[i] = {static_cast<float>(i % cols) + 0.5f * ((i / cols) % 2), static_cast<float>(i / cols) * 0.866f};
  l.masses.assign(n, 1.0f);
  l.densities.assign(n, 1.0f);
  l.velocities.resize(n);
  for (std::size_t i = 0; i < n; ++i) l.velocities[i] = {std::sin(0.01f * i), std::cos(0.013f * i)};
  l.acc.assign(n, {0, 0});
  l.chunks.resize((n + op::thick::kChunk - 1) / op::thick::kChunk);
  for (std::size_t c = 0; c < l.chunks.size(); ++c) {
    auto& ch = l.chunks[c];
    for (std::size_t i = c * op::thick::kChunk; i < std::min(n, (c + 1) * op::thick::kChunk); ++i) {
      ch.fluid_offsets.push_back(static_cast<std::uint32_t>(ch.fluid.size()));
      ch.boundary_offsets.push_back(0);
      const std::size_t row = i / cols;
      for (std::size_t r = row > 2 ? row - 2 : 0; r <= row + 2 && r * cols < n; ++r)
        for (std::size_t j = r * cols; j < std::min(n, (r + 1) * cols); ++j) {
          const float dx = pos[j][0] - pos[i][0], dy = pos[j][1] - pos[i][1];
          const float q = (dx * dx + dy * dy) / (1.7f * 1.7f);
          if (q < 1.0f) ch.fluid.push_back({dx, dy, static_cast<std::uint32_t>(j), (1 - q) * (1 - q) * (1 - q)});
        }
    }
    ch.fluid_offsets.push_back(static_cast<std::uint32_t>(ch.fluid.size()));
    ch.boundary_offsets.push_back(0);
  }
  return l;
}

// The pool's size is the argument; wall time of the timed part (manual), with the CPU time of all
// threads over the same part as the counter cpu_ms.
void on_threads(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8);
  b->Unit(benchmark::kMillisecond)->UseManualTime();
}

// One iteration on the pool: `reset` puts back the saved state, then `timed` runs under the clocks.
// The pool's threads sleep after a short while without work (as they may not between passes of a
// step): an empty range wakes them after the reset, so every thread count starts its timed part
// with the threads awake, as when steps follow one another.
void iteration(benchmark::State& state, op::sph::Pool& pool, double& cpu, const std::function<void()>& reset,
               const std::function<void()>& timed) {
  double wall = 0, used = 0;
  pool.run([&] {
    reset();
    op::sph::parallel_for(pool.size(), [](std::size_t) {});
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = tl_bench::process_cpu_seconds();
    timed();
    used = tl_bench::process_cpu_seconds() - c0;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
  state.SetIterationTime(wall);
  cpu += used;
}

void report(benchmark::State& state, double cpu) {
  state.counters["particles"] = 20000;
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_ViscosityPass(benchmark::State& state) {
  auto pool = op::sph::Pool::create(static_cast<std::size_t>(state.range(0)), "bench-liquid-");
  if (!pool) {
    state.SkipWithError(pool.error().c_str());
    return;
  }
  Liquid l = make(20000);
  op::thick::ThickField f;
  f.viscosity_coefficient = 1500 * 0.25f + 60;
  f.wall_coefficient = 400 * 0.5f + 100;
  const op::thick::ViscosityInputs in{1.0f / 60, 60.0f, 1.0f, &l.chunks, &l.masses, &l.densities, &l.boundary_weights,
                                      &l.boundary_velocities, &l.damping, &l.velocities};
  // Every timed pass starts from the same accelerations.
  const std::vector<op::thick::Vec> acc0 = l.acc;
  double cpu = 0;
  for (auto _ : state) {
    iteration(state, **pool, cpu, [&] { l.acc = acc0; }, [&] { f.apply_viscosity(in, l.acc); });
    benchmark::DoNotOptimize(l.acc.data());
  }
  report(state, cpu);
}
BENCHMARK(BM_ViscosityPass)->Apply(on_threads);

}  // namespace

#include "physics/liquid.hpp"

namespace {

// One liquid step over a block of 20,000 particles resting on a floor of boundary particles.
void BM_LiquidStep(benchmark::State& state) {
  auto pool = op::sph::Pool::create(static_cast<std::size_t>(state.range(0)), "bench-step-");
  if (!pool) {
    state.SkipWithError(pool.error().c_str());
    return;
  }
  std::vector<op::sph::Vec> p;
  for (int j = 0; j < 100; ++j)
    for (int i = 0; i < 200; ++i) p.push_back({static_cast<float>(i) + 0.5f, 100.0f - static_cast<float>(j) - 0.5f});
  op::sph::LiquidSolid floor;
  for (float x = -3; x <= 203; x += 1.0f)
    for (float d : {0.5f, 1.5f}) floor.points.push_back({x, 100 + d});
  op::thick::ThickField t;
  t.viscosity_coefficient = 1500 * 0.09f + 60;
  t.wall_coefficient = 400 * 0.3f + 100;
  op::sph::Liquid liquid(p, {floor}, t, op::sph::LiquidParams{});
  const std::vector<op::sph::Vec> pairs(p.size(), op::sph::Vec{0, 1});
  // The first step has no previous time step (so no viscosity and none of its buffers): two before.
  for (int s = 0; s < 2; ++s) (*pool)->run([&] { liquid.step({0, 40}, 1.0f / 240, pairs); });
  // Every timed step starts from the state after those, so that each thread count times the same work
  // (the block would otherwise settle further the more steps a run makes).
  const op::sph::Liquid start = liquid;
  double cpu = 0;
  for (auto _ : state) {
    iteration(state, **pool, cpu, [&] { liquid = start; }, [&] { liquid.step({0, 40}, 1.0f / 240, pairs); });
    benchmark::DoNotOptimize(liquid.positions.data());
  }
  report(state, cpu);
}
BENCHMARK(BM_LiquidStep)->Apply(on_threads);

}  // namespace
