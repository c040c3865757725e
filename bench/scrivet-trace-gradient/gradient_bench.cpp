#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/gradient/bands.hpp"
#include "tracer/scrivet-trace/gradient/stops.hpp"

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

// The stop search alone on a noisy two-colour ramp with a bend (range(0): side; the search reads at most
// 8191 of the side * side samples), from the plain linear seed in linear light.
void BM_RefineStops(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  RegionSamples s;
  std::uint32_t seed = 7;
  for (std::size_t y = 0; y < side; ++y)
    for (std::size_t x = 0; x < side; ++x) {
      const double u = double(x) / side, v = double(y) / side;
      const double bend = u < 0.6 ? u / 0.6 * 0.3 : 0.3 + (u - 0.6) / 0.4 * 0.7;
      Rgb c{};
      for (int i = 0; i < 3; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<int>((seed >> 24) % 13) - 6) / 255.0;
        c[i] = static_cast<float>(std::clamp(0.1 + 0.8 * (i == 1 ? v : bend) + noise, 0.0, 1.0));
      }
      s.push(y * side + x, double(x), double(y), c);
    }
  const auto fill = fit_linear(s, s.linear, InterpSpace::LinearRgb);
  if (!fill) {
    state.SkipWithError("no linear seed");
    return;
  }
  stops::StopContext ctx{&s, median_flat(s).as_flat()->colour, 3.0 / 255, {&s, 0.01, 5}};
  stops::StopJob job{&s.linear, InterpSpace::LinearRgb, &*fill};
  for (auto _ : state) benchmark::DoNotOptimize(stops::refine_stops(ctx, job));
}
BENCHMARK(BM_RefineStops)->Arg(48)->Arg(128)->Unit(benchmark::kMicrosecond);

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

// A photo-like picture (two-dimensional ramps, a fine texture, soft blobs, +-6 levels of noise) cut into the bands of
// a 216-colour palette along its clean colours: many band regions, where merging is slowest.
// range(0): side in pixels.
void BM_MergeBandsPhoto(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  std::vector<Rgb> image, palette;
  std::vector<std::uint16_t> labels;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) palette.push_back(Rgb{0.1f + 0.15f * r, 0.1f + 0.15f * g, 0.1f + 0.15f * b});
  std::uint32_t seed = 12345;
  for (std::size_t y = 0; y < side; ++y)
    for (std::size_t x = 0; x < side; ++x) {
      const double u = double(x) / side, v = double(y) / side;
      const double tex = 0.06 * std::sin(u * 40) * std::sin(v * 37);
      double c[3] = {0.25 + 0.5 * u + tex, 0.35 + 0.4 * v - tex, 0.75 - 0.2 * (u + v) + tex};
      for (int k = 0; k < 5; ++k) {
        const double bx = 0.15 + 0.17 * k, by = 0.5 + 0.3 * std::sin(k * 1.7);
        const double w = std::exp(-((u - bx) * (u - bx) + (v - by) * (v - by)) / 0.015);
        c[k % 3] += 0.3 * w;
      }
      Rgb px{};
      std::uint16_t label = 0;
      for (int i = 0; i < 3; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noisy = std::clamp(c[i] + (static_cast<int>((seed >> 24) % 13) - 6) / 255.0, 0.0, 1.0);
        px[i] = static_cast<float>(noisy);
        label = static_cast<std::uint16_t>(label * 6 + std::clamp(static_cast<int>(std::lround((c[i] - 0.1) / 0.15)), 0, 5));
      }
      image.push_back(px);
      labels.push_back(label);
    }
  for (auto _ : state) {
    auto lab = labels;
    benchmark::DoNotOptimize(bands::merge_bands(lab, image, side, side, palette, 0.004, 4, std::nullopt, {}, true));
  }
}
BENCHMARK(BM_MergeBandsPhoto)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
