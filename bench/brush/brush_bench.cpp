// A scatter brush and an art brush along a wavy path 10,000 units long.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/brush/dispatch.hpp"
#include "engine/brush/warp.hpp"

namespace {

using tindrel_geom::CurveElement;

tindrel_geom::CurvePath long_path() {
  // Thirty-seven cubic waves of about 270 units each.
  tindrel_geom::CurvePath p{CurveElement::move_to({0, 0})};
  // Each wave advances 240 in x, so the path ends at x = 8,880; its length along the curve is what
  // comes to about 10,000.
  for (int i = 0; i < 37; ++i) {
    const double x = i * 240.0;
    // Control points above and below the axis make an S. A wave leaves in the direction (80, 60)
    // and the next one starts in it, so the joins are smooth.
    p.push_back(CurveElement::cubic_to({x + 80, 60}, {x + 160, -60}, {x + 240, 0}));
  }
  return p;
}

void BM_ScatterBrush(benchmark::State& state) {
  const auto path = long_path();
  // Picked by position: a change in the order of the default brushes changes what is measured.
  const auto& brush = tindrel_brush::defaults::default_brushes()[7];  // Confetti
  const auto stroke = tindrel_doc::appearance::new_stroke_layer(
      tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.2f, 0.4f, 0.8f), {}, 1.0f}, 2.0);
  for (auto _ : state) benchmark::DoNotOptimize(tindrel_brush::stroke_with_brush(brush, path, stroke));
}
BENCHMARK(BM_ScatterBrush)->Unit(benchmark::kMillisecond);

void BM_ArtBrush(benchmark::State& state) {
  const auto path = long_path();
  const auto& brush = tindrel_brush::defaults::default_brushes()[3];  // Charcoal
  const auto stroke = tindrel_doc::appearance::new_stroke_layer(
      tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.2f, 0.4f, 0.8f), {}, 1.0f}, 2.0);
  // Path and stroke match the scatter benchmark's, so the two times differ by the brush alone.
  for (auto _ : state) benchmark::DoNotOptimize(tindrel_brush::stroke_with_brush(brush, path, stroke));
}
BENCHMARK(BM_ArtBrush)->Unit(benchmark::kMillisecond);

}  // namespace

