// Set-up of rigid runs over large shapes: a self-crossing star (every crossing becomes a vertex of the
// triangulation) and a traced ring of 100,000 points.
#include <benchmark/benchmark.h>

#include <cmath>

#include "physics/rigid.hpp"

namespace {

using ostrel_physics::Ring;
using ostrel_physics::rigid::RigidRequest;

// The regular star {n/k}: n points on a circle, each joined to the one k places on; it crosses
// itself n * (k - 1) times.
Ring star(int n, int k, float radius) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * double(i) * k / n;
    r.push_back({static_cast<float>(500 + radius * std::cos(a)), static_cast<float>(500 + radius * std::sin(a))});
  }
  return r;
}

// A traced outline: a circle of n points whose radius wanders by a few units, as a tracer leaves it.
Ring traced_ring(int n) {
  Ring r;
  std::uint32_t x = 12345;
  for (int i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    double wobble = 3.0 * std::sin(i * 0.013) + double(x >> 8) / double(1u << 24);
    double a = 2 * M_PI * i / n, radius = 2000 + wobble;
    r.push_back({static_cast<float>(2500 + radius * std::cos(a)), static_cast<float>(2500 + radius * std::sin(a))});
  }
  return r;
}

RigidRequest drop(Ring ring) {
  RigidRequest req;
  req.sources.push_back({"s", {std::move(ring)}});
  req.board = std::array<float, 2>{5000, 5000};
  req.settings.bounce = 0.2f;
  req.settings.friction = 0.5f;
  return req;
}

void run_setup(benchmark::State& state, const RigidRequest& req) {
  for (auto _ : state) {
    auto run = ostrel_physics::rigid::start(req);
    state.counters["bodies"] = run ? static_cast<double>(run->body_origins().size()) : 0.0;
    benchmark::DoNotOptimize(run);
  }
}

void BM_SetupStar1001(benchmark::State& state) { run_setup(state, drop(star(1001, static_cast<int>(state.range(0)), 400))); }
BENCHMARK(BM_SetupStar1001)->Arg(3)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SetupTracedRing100k(benchmark::State& state) { run_setup(state, drop(traced_ring(100'000))); }
BENCHMARK(BM_SetupTracedRing100k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
