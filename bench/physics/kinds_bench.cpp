/*
 * Measures five simulations (pack, burst, shatter, marble and rope) together with the cost of
 * turning their frames into JSON. Each benchmark builds one request, starts a new run from it per
 * iteration and gives it to drive, which alternates step() with a payload callback and
 * serialization. The callback picks the numbers that a frame of that kind carries; marble's also
 * moves the pointer between steps.
 */
#include <benchmark/benchmark.h>

#include <chrono>

#include "common/json.hpp"
#include "physics/burst.hpp"
#include "physics/marble.hpp"
#include "physics/pack.hpp"
#include "physics/rope.hpp"
#include "physics/shatter.hpp"
#include "src/live/worker.hpp"

namespace {

namespace op = ostrel_physics;
using Clock = std::chrono::steady_clock;
using app_lib::live::NumberLists;

// Steps `run` through `frames` frames on this thread, encoding each frame as the worker sends it;
// reports frames per second of simulation alone and the encoding's share of the whole.
template <class Run, class Payload>
void drive(benchmark::State& state, Run& run, int frames, Payload payload) {
  double sim = 0, enc = 0;
  int made = 0;
  for (int f = 0; f < frames; ++f) {
    auto t0 = Clock::now();
    if (!run.step()) break;
    auto t1 = Clock::now();
    // The payload callback runs inside the encoding interval, so gathering the numbers counts as
    // encoding, not simulation.
    std::string text = tl::json::write(app_lib::live::frame_event(run.frame(), payload(run), std::nullopt));
    benchmark::DoNotOptimize(text);
    auto t2 = Clock::now();
    sim += std::chrono::duration<double>(t1 - t0).count();
    enc += std::chrono::duration<double>(t2 - t1).count();
    ++made;
  }
  state.counters["fps"] = made / std::max(sim, 1e-9);
  // With 0.3 s of steps and 0.1 s of encoding the share is 0.25.
  state.counters["encode_share"] = enc / std::max(sim + enc, 1e-9);
}

op::Ring square(float x, float y, float s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

void BM_Pack500(benchmark::State& state) {
  op::pack::PackRequest r;
  // The outline spans -5 to 5 on both axes, centred on the origin and matching the 10 by 10 stamp
  // size. 500 of them would cover 50,000 of the board's 90,000 square units.
  r.stamps.push_back({{10, 10}, {square(-5, -5, 10)}});
  r.board = std::array<float, 2>{300, 300};
  r.settings.count = 500;
  for (auto _ : state) {
    auto run = op::pack::start(r);
    drive(state, *run, 120, [](const op::pack::PackRun& p) { return NumberLists{p.body_entries(), {}}; });
  }
}
BENCHMARK(BM_Pack500)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Burst500(benchmark::State& state) {
  op::burst::BurstRequest r;
  r.stamp_size = {10, 10};
  r.origin = {300, 300};
  r.board = std::array<float, 2>{600, 600};
  r.obstacles = {{square(200, 450, 200)}};
  r.settings.strength = 0.7f;
  r.settings.count = 500;
  r.settings.gravity = true;
  for (auto _ : state) {
    auto run = op::burst::start(r);
    drive(state, *run, 120, [](const op::burst::BurstRun& b) { return NumberLists{b.body_data(), b.opacities()}; });
  }
}
BENCHMARK(BM_Burst500)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Shatter500(benchmark::State& state) {
  op::shatter::ShatterRequest r;
  // Left edges fall at 50, 160, 270, 380 and 490, so the last square ends at 590, inside the
  // 600-unit board.
  for (int i = 0; i < 5; ++i) r.sources.push_back({"s", {square(50.0f + i * 110, 100, 100)}});
  r.board = std::array<float, 2>{600, 600};
  r.settings.strength = 0.6f;
  r.settings.pieces = 100;
  for (auto _ : state) {
    auto run = op::shatter::start(r);
    // Reports the pieces start() really made, as nothing here holds them to 500.
    state.counters["bodies"] = static_cast<double>(run->pieces().size());
    drive(state, *run, 120, [](const op::shatter::ShatterRun& s) { return s.frame_bodies(); });
  }
}
BENCHMARK(BM_Shatter500)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Marble500(benchmark::State& state) {
  op::marble::MarbleRequest r;
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 25; ++i) r.sources.push_back({"m", {square(i * 24.0f, j * 24.0f, 16)}});
  for (auto _ : state) {
    auto run = op::marble::start(r);
    int f = 0;
    // drive calls this after step(), so the first step has no stroke yet. f is captured by
    // reference to advance between frames and restarts with each run: x goes from 10 to 10 + 8 *
    // 19 = 162.
    drive(state, *run, 20, [&f](op::marble::MarbleRun& m) {
      // One stylus stroke every frame keeps the ink moving.
      float x = 10.0f + 8.0f * static_cast<float>(f++);
      m.set_pointer({x, 0, 6, true});
      m.set_pointer({x + 4, 480, 6, true});
      return m.frame_positions();
    });
  }
}
BENCHMARK(BM_Marble500)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Rope500(benchmark::State& state) {
  op::rope::RopeRequest r;
  for (int i = 0; i < 500; ++i) {
    float y = 10.0f + static_cast<float>(i);
    r.sources.push_back({"r", {{10, y}, {200, y}}, false});
  }
  r.board = std::array<float, 2>{600, 600};
  // Values are matched to members by position, so reordering the settings' fields would change
  // this scene.
  r.settings = {0.3f, 0.5f, true, true, 200};
  for (auto _ : state) {
    auto run = op::rope::start(r);
    drive(state, *run, 60, [](const op::rope::RopeRun& p) { return p.shapes(); });
  }
}
BENCHMARK(BM_Rope500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
