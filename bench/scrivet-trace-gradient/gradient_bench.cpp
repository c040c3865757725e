#include <benchmark/benchmark.h>

#include <cmath>

#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/gradient/bands.hpp"

using namespace scrivet_trace::gradient;

namespace {

RegionSamples radial_region(std::size_t side) {
  RegionSamples s;
  for (std::size_t y = 0; y < side; ++y)
    for (std::size_t x = 0; x < side; ++x) {
      float v = static_cast<float>(std::hypot(double(x) - side / 2.0, double(y) - side / 3.0) / side);
      s.push(y * side + x, double(x), double(y), Rgb{v, 0.5f * v, 1 - v});
    }
  return s;
}

void BM_FillCandidates(benchmark::State& state) {
  RegionSamples s = radial_region(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fill_candidates(s, static_cast<std::size_t>(state.range(0)), true, 0.01, 5));
}
BENCHMARK(BM_FillCandidates)->Arg(32)->Arg(128);

void BM_MergeBands(benchmark::State& state) {
  std::size_t w = 96, h = 48, bands = 8;
  std::vector<Rgb> image, palette;
  std::vector<std::uint16_t> labels;
  for (std::size_t b = 0; b < bands; ++b) palette.push_back(Rgb{float(b) / bands, 0.3f, 0.6f});
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      image.push_back(Rgb{float(x) / w, 0.3f, 0.6f});
      labels.push_back(static_cast<std::uint16_t>(x * bands / w));
    }
  for (auto _ : state) {
    auto lab = labels;
    benchmark::DoNotOptimize(bands::merge_bands(lab, image, w, h, palette, 0.004, 4, std::nullopt, {}, true));
  }
}
BENCHMARK(BM_MergeBands);

}  // namespace
