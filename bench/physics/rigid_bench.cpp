/*
 * Times complete rigid-body runs, set-up included, because start() and the stepping loop both sit
 * inside the timed iteration.
 */
#include <benchmark/benchmark.h>

#include "physics/rigid.hpp"

namespace {

// 500 small squares in a 25 x 20 grid, dropped on one board and stepped through 300 frames.
void BM_Rigid500Bodies300Frames(benchmark::State& state) {
  ostrel_physics::rigid::RigidRequest req;
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 25; ++i) {
      float x = 20.0f + i * 22.0f, y = 20.0f + j * 22.0f;
      req.sources.push_back({"b", {{{x, y}, {x + 18, y}, {x + 18, y + 18}, {x, y + 18}}}});
    }
  req.board = std::array<float, 2>{600, 800};
  req.settings.bounce = 0.2f;
  req.settings.friction = 0.5f;
  for (auto _ : state) {
    auto run = ostrel_physics::rigid::start(req);
    // Nothing here counts frames: the run itself ends the loop by returning false from step().
    while (run->step()) {
    }
    benchmark::DoNotOptimize(run->body_frame());
  }
}
BENCHMARK(BM_Rigid500Bodies300Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
