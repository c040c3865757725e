/*
 * Measures how many frames per second the jelly and particle simulations reach when stepped from
 * the benchmark's thread. Each benchmark fills a request, starts a fresh run from it in every
 * iteration and passes the run to drive, which steps it and reads each frame out through a
 * callback. The fps counter covers stepping and read-out alone, whereas the benchmark's own time
 * also includes start().
 */
#include <benchmark/benchmark.h>

#include <chrono>

#include "physics/jelly.hpp"
#include "physics/particles.hpp"

namespace {

namespace op = ostrel_physics;
using Clock = std::chrono::steady_clock;

op::Ring square(float x, float y, float s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

// Frames per second of `run` stepped on this thread, the frame's read-out included.
template <class Run, class Read>
void drive(benchmark::State& state, Run& run, int frames, Read read) {
  double sim = 0;
  int made = 0;
  for (int f = 0; f < frames; ++f) {
    auto t0 = Clock::now();
    if (!run.step()) break;
    auto out = read(run);
    benchmark::DoNotOptimize(out);
    sim += std::chrono::duration<double>(Clock::now() - t0).count();
    ++made;
  }
  // A run that stops early is rated on the frames it made, and the floor keeps the division finite
  // when there were none.
  state.counters["fps"] = made / std::max(sim, 1e-9);
}

// A few hundred jelly squares falling onto the board and onto each other.
void BM_Jelly(benchmark::State& state) {
  op::jelly::JellyRequest r;
  int n = static_cast<int>(state.range(0));
  // Twenty columns at a pitch of 12: i = 25 lands at (60, 12), and 300 squares fill 15 rows.
  for (int i = 0; i < n; ++i)
    r.sources.push_back({"s", {square(static_cast<float>(i % 20) * 12, static_cast<float>(i / 20) * 12, 10)}});
  r.settings.softness = 0.5f;
  r.settings.springback = 0.5f;
  r.settings.gravity = true;
  r.board = std::array<float, 2>{240, 400};
  for (auto _ : state) {
    auto run = op::jelly::JellyRun::start(r);
    state.counters["points"] = static_cast<double>(run->positions.size());
    drive(state, *run, 30, [](const op::jelly::JellyRun& j) { return j.shapes(); });
  }
}
BENCHMARK(BM_Jelly)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Particles(benchmark::State& state) {
  op::particles::ParticleRequest r;
  // The argument is cast straight to the enum, so 0, 1 and 2 below follow its numbering.
  r.settings.mode = static_cast<op::particles::ParticleMode>(state.range(0));
  r.settings.count = 300;
  r.settings.spread = 0.5f;
  r.stamp_size = {6, 6};
  r.board = std::array<float, 2>{300, 300};
  r.obstacles = {square(100, 100, 60)};
  for (auto _ : state) {
    auto run = op::particles::ParticleRun::start(r);
    drive(state, *run, 120, [](const op::particles::ParticleRun& p) { return p.poses(); });
  }
}
BENCHMARK(BM_Particles)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
