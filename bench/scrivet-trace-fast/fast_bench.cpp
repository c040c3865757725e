// The fast trace (its raster stages, then the planar stages) on a generated logo: a disc, a ring, a diagonal
// bar and a ramp background, with anti-aliased edges.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "tracer/scrivet-trace/fast/faces.hpp"

namespace {

scrivet_trace::coverage::FloatImage logo(std::size_t n) {
  scrivet_trace::coverage::FloatImage img;
  img.width = img.height = n;
  img.data.resize(n * n * 4);
  const double s = static_cast<double>(n);
  for (std::size_t y = 0; y < n; ++y)
    for (std::size_t x = 0; x < n; ++x) {
      const double px = (x + 0.5) / s, py = (y + 0.5) / s;
      float r = static_cast<float>(0.85 - 0.3 * py), g = 0.9f, b = static_cast<float>(0.95 - 0.2 * px);
      auto paint = [&](double cover, float cr, float cg, float cb) {
        const float a = static_cast<float>(std::clamp(cover, 0.0, 1.0));
        r = r * (1 - a) + cr * a;
        g = g * (1 - a) + cg * a;
        b = b * (1 - a) + cb * a;
      };
      const double d = std::hypot(px - 0.35, py - 0.4) * s;
      paint(0.28 * s - d + 0.5, 0.8f, 0.1f, 0.1f);
      const double ring = std::fabs(std::hypot(px - 0.7, py - 0.65) * s - 0.15 * s);
      paint(0.03 * s - ring + 0.5, 0.1f, 0.2f, 0.6f);
      const double bar = std::fabs((px - py) / std::sqrt(2.0)) * s;
      paint(0.02 * s - bar + 0.5, 0.1f, 0.1f, 0.1f);
      float* p = &img.data[(y * n + x) * 4];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 1;
    }
  return img;
}

void BM_FastTrace(benchmark::State& state) {
  const auto img = logo(static_cast<std::size_t>(state.range(0)));
  scrivet_trace::ColourTraceSettings settings;
  settings.fast = true;
  for (auto _ : state) {
    scrivet_trace::PlanarResult result;
    scrivet_trace::fast::faces::trace_fast(result, img, settings, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(result.region_ink.size());
  }
}
BENCHMARK(BM_FastTrace)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
