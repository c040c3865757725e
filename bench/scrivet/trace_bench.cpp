// The whole road, RGBA in and SVG out, on a generated logo (quality and fast mode, 512 and 2048 px,
// on one thread and on all of them) and on a generated 512 px photo-like picture (soft blobs over
// two-dimensional ramps with +-6 levels of noise), the input where quality mode is slowest, also under
// a time budget beside the busy scene; the candidate fits of one large soft region, the serial refits
// that bound quality mode's band merge, with two of their parts apart (the ramp centre searches and
// the gathering of a merged region's samples).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/scrivet/images.hpp"
#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/gradient/evidence.hpp"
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

// Every fill candidate of one n x n region of the photo-like picture (a soft blob over ramps, noisy).
// range(0): side; range(1): threads, 0 for all.
void BM_FitLargeRegion(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto threads = state.range(1) > 0 ? static_cast<std::size_t>(state.range(1))
                                          : static_cast<std::size_t>(tbb::info::default_concurrency());
  tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
  const auto px = photo(512);
  scrivet_trace::gradient::RegionSamples s;
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * 512 + x) * 4];
      s.push(static_cast<std::size_t>(y) * 512 + x, x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f});
    }
  for (auto _ : state) {
    auto c = scrivet_trace::gradient::fill_candidates(s, 512, true, 1.0 / 510, 1.0);
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["samples"] = static_cast<double>(s.size());
  state.counters["threads"] = static_cast<double>(threads);
}

// The centre searches of the radial and elliptic ramps (both mixing spaces) on one n x n region of the
// photo-like picture, on the calling thread. range(0): side.
void BM_RampCentreSearch(benchmark::State& state) {
  using namespace scrivet_trace::gradient;
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto px = photo(512);
  RegionSamples s;
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      const std::uint8_t* p = &px[(static_cast<std::size_t>(y + 100) * 512 + x + 100) * 4];
      s.push(static_cast<std::size_t>(y + 100) * 512 + x + 100, x + 100, y + 100,
             {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f});
    }
  const std::vector<Colour64> srgb = working_colours(s, InterpSpace::Srgb);
  for (auto _ : state) {
    for (auto [interp, colours] : {std::pair{InterpSpace::LinearRgb, &std::as_const(s.linear)}, std::pair{InterpSpace::Srgb, &srgb}}) {
      auto r = fit_radial(s, *colours, interp, 512);
      if (r) benchmark::DoNotOptimize(fit_ellipse(s, *colours, interp, *r));
    }
  }
  state.counters["samples"] = static_cast<double>(s.size());
}

// Gathering the strict-interior samples of a 256 x 256 region whose pixel list is `range(0)` ascending
// parts one after the other, as repeated merges leave it. Each iteration takes about 3 MB afresh: where
// the allocator hands it back to the system between iterations, page faults weigh in.
void BM_GatherMergedRegion(benchmark::State& state) {
  using namespace scrivet_trace::gradient;
  constexpr std::size_t side = 256;
  const auto parts = static_cast<std::size_t>(state.range(0));
  std::vector<Rgb> img(side * side);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = {float(i % 256) / 255, float(i / 256) / 255, 0.5f};
  std::vector<std::size_t> list;
  for (std::size_t part = 0; part < parts; ++part)
    for (std::size_t i = 0; i < img.size(); ++i)
      if (i / side % parts == part) list.push_back(i);
  auto all = [](std::size_t) { return true; };
  for (auto _ : state) benchmark::DoNotOptimize(gather_samples(img, side, side, list, all, {}, true));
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
BENCHMARK(BM_RampCentreSearch)->Arg(32)->Arg(96)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatherMergedRegion)->Arg(1)->Arg(2)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitLargeRegion)->ArgsProduct({{96, 256}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceQualityBudget)->ArgsProduct({{20, 5}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);
