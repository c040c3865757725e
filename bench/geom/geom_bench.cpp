// Arc length and flattening over a path of 10,000 cubics.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/geom/curve.hpp"

namespace {

// Each cubic starts where the last one ended and moves 10 to the right. Its control points lie at
// s and -s, so most segments bend both ways, by an amount that varies with i.
tindrel_geom::CurvePath wavy_path() {
  using tindrel_geom::CurveElement;
  tindrel_geom::CurvePath c{CurveElement::move_to({0, 0})};
  for (int i = 0; i < 10000; ++i) {
    const double x = i * 10.0, s = std::sin(i * 0.7) * 20.0;
    c.push_back(CurveElement::cubic_to({x + 3, s}, {x + 7, -s}, {x + 10, std::cos(i * 0.3) * 5}));
  }
  return c;
}

void BM_ArcLength(benchmark::State& state) {
  const auto path = wavy_path();
  for (auto _ : state) {
    double total = 0;
    // The lengths are summed so that every segment's result is used; 1e-4 is the tolerance for
    // each segment, not for the total.
    tindrel_geom::walk_segments(path, [&](const tindrel_geom::CurveSegment& s) { total += arclen(s, 1e-4); });
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ArcLength);

void BM_Flatten(benchmark::State& state) {
  const auto path = wavy_path();
  for (auto _ : state) benchmark::DoNotOptimize(tindrel_geom::flatten(path, 0.1));
}
BENCHMARK(BM_Flatten);

}  // namespace
