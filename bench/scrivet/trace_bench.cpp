// Whole traces through trace_rgba: quality and fast mode, 512 and 2048 pixels a side, one thread and
// all threads (the output is the same either way; a test checks that on a small image).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tracer/scrivet/trace.hpp"

namespace {

std::vector<std::uint8_t> logo(std::uint32_t n) {
  std::vector<std::uint8_t> px(std::size_t{n} * n * 4, 255);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * n + x) * 4];
      const double u = (x + 0.5) / n, v = (y + 0.5) / n;
      if (std::hypot(u - 0.3, v - 0.5) < 0.22) p[1] = p[2] = 30;
      else if (u > 0.55 && u < 0.92 && v > 0.2 && v < 0.45) p[0] = 30, p[1] = 60, p[2] = 200;
      else if (v > 0.55 && v < 0.85 && u > 0.55 && std::abs(u - 0.74) < (v - 0.55) * 0.6) p[0] = 40, p[2] = 70;
    }
  return px;
}

void BM_Trace(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const bool fast = state.range(1) != 0;
  const int threads = state.range(2) != 0 ? tbb::info::default_concurrency() : 1;
  tbb::global_control gc(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  const auto px = logo(n);
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = fast ? "fast" : "quality";
  for (auto _ : state) {
    auto r = scrivet::trace_rgba(px, n, n, o);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Trace)
    ->ArgNames({"side", "fast", "all_threads"})
    ->ArgsProduct({{512, 2048}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
