// The three region stages on a 512 × 512 picture of soft-edged discs over a ramp, labelled by the nearest ink.
#include <benchmark/benchmark.h>

#include <cmath>

#include "trace-regions/src/payload.hpp"
#include "trace-regions/src/propose.hpp"
#include "trace-regions/src/settle.hpp"

namespace {

using trace_regions::grid::Cell;
using trace_regions::grid::RgbGrid;

// Cells lie row by row, so pixel (x, y) is at y * n + x. The discs have radius 0.06n and centres
// 0.14n apart in x: at n = 512 that is a diameter of 61.4 against a step of 71.7, so no two
// overlap even with their soft edges.
RgbGrid picture(std::uint64_t n) {
  RgbGrid g;
  g.width = g.height = n;
  g.cells.resize(n * n);
  for (std::uint64_t y = 0; y < n; ++y)
    for (std::uint64_t x = 0; x < n; ++x) {
      // t stays below 1, so at n = 512 the last column has t = 511/512 and red runs from 40 to
      // just under 220.
      const float t = float(x) / float(n);
      Cell c{40 + 180 * t, 60, 200 - 150 * t};
      for (int k = 0; k < 6; ++k) {
        const float cx = float(n) * (0.15f + 0.14f * k), cy = float(n) * (0.3f + 0.08f * (k % 3));
        const float d = std::hypot(float(x) - cx, float(y) - cy) - float(n) * 0.06f;
        // d is the signed distance to the rim, negative inside. Coverage is 1 at d = -1, 0.5 on
        // the rim and 0 at d = 1, an edge two pixels wide.
        const float a = std::clamp(0.5f - d / 2.0f, 0.0f, 1.0f);
        const Cell ink{float(30 * k), 230.0f - float(25 * k), 20.0f + float(35 * k)};
        for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - a) + ink[i] * a;
      }
      g.cells[y * n + x] = c;
    }
  return g;
}

// Labels are bytes, so the palette may hold at most 256 entries. On a tie the strict comparison
// keeps the lower index, and an empty palette leaves each label 0.
std::vector<std::uint8_t> nearest(const RgbGrid& g, const std::vector<Cell>& palette) {
  std::vector<std::uint8_t> labels(g.cells.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < palette.size(); ++k)
      if (trace_regions::grid::distance(g.cells[i], palette[k]) < trace_regions::grid::distance(g.cells[i], palette[best]))
        best = k;
    labels[i] = static_cast<std::uint8_t>(best);
  }
  return labels;
}

void BM_Propose512(benchmark::State& state) {
  const auto g = picture(512);
  for (auto _ : state) benchmark::DoNotOptimize(trace_regions::propose::run(g, 16));
}
BENCHMARK(BM_Propose512)->Unit(benchmark::kMillisecond);

void BM_Settle512(benchmark::State& state) {
  const auto g = picture(512);
  const auto palette = trace_regions::propose::run(g, 16);
  const auto labels = nearest(g, palette);
  // Picture, palette and labels are made before the loop, so the time is that of settling alone.
  for (auto _ : state) benchmark::DoNotOptimize(trace_regions::settle::run(g, labels, palette, true));
}
BENCHMARK(BM_Settle512)->Unit(benchmark::kMillisecond);

void BM_Payload512(benchmark::State& state) {
  const auto g = picture(512);
  const auto palette = trace_regions::propose::run(g, 16);
  // The labels and palette passed on below both come from this one result, so each label indexes
  // the palette it was settled with.
  const auto settled = trace_regions::settle::run(g, nearest(g, palette), palette, false);
  const trace_regions::payload::PayloadSettings settings{.gradients = state.range(0) != 0, .simplify = 28, .pieces = {}};
  for (auto _ : state) benchmark::DoNotOptimize(trace_regions::payload::run(g, settled.labels, settled.palette, settings));
}
BENCHMARK(BM_Payload512)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
