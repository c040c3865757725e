// The whole road, RGBA in and SVG out, on a generated logo (quality and fast mode, 512 and 2048 px,
// on one thread and on all of them) and on a generated 512 px photo-like picture (soft blobs over
// two-dimensional ramps with +-6 levels of noise), the input where quality mode is slowest, also under
// a time budget beside the busy scene.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/scrivet/images.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using bench_images::logo;
using bench_images::photo;

// Traces the n x n picture once an iteration; a failed trace ends the benchmark with its message.
void trace_each_iteration(benchmark::State& state, const std::vector<std::uint8_t>& px, std::uint32_t n,
                          const scrivet::Options& o) {
  for (auto _ : state) {
    auto r = scrivet::trace_rgba(px, n, n, o);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->svg.data());
  }
}

// range(0): side in pixels; range(1): threads, 0 for all.
void trace(benchmark::State& state, const char* mode) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto threads = state.range(1) > 0 ? static_cast<std::size_t>(state.range(1))
                                          : static_cast<std::size_t>(tbb::info::default_concurrency());
  tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
  const auto px = state.range(2) ? photo(n) : logo(n);
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = mode;
  trace_each_iteration(state, px, n, o);
  state.counters["threads"] = static_cast<double>(threads);
}

// A quality trace of a 512 px photo-like picture under a time budget; the wall time against it.
// range(0): budget in seconds; range(1): 0 for the soft photo, 1 for the busy scene.
void BM_TraceQualityBudget(benchmark::State& state) {
  constexpr std::uint32_t n = 512;
  const auto px = state.range(1) ? bench_images::scene(n) : photo(n);
  scrivet::Options o = scrivet::Options::defaults();
  o.time_budget = static_cast<double>(state.range(0));
  trace_each_iteration(state, px, n, o);
  state.counters["budget_s"] = o.time_budget;
}

void BM_TraceQuality(benchmark::State& state) { trace(state, "quality"); }
void BM_TraceFast(benchmark::State& state) { trace(state, "fast"); }

}  // namespace

// range(2): 0 for the logo, 1 for the photo.
BENCHMARK(BM_TraceQuality)->ArgsProduct({{512, 2048}, {1, 0}, {0}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceFast)->ArgsProduct({{512, 2048}, {1, 0}, {0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceQuality)->Args({256, 0, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceQuality)->Args({512, 0, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceFast)->Args({512, 0, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceQualityBudget)->ArgsProduct({{20, 5}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);
