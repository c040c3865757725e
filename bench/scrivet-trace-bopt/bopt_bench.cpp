// The boundary solve's fold count on a map of the size a 2048 px picture gives: square rings of 8 px
// tiling the canvas (32 points each), every point nudged a little off its lattice position.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tracer/scrivet-trace/boundary_opt/boundary_opt.hpp"

namespace {

using scrivet_trace::boundary_opt::Point;

struct TiledMap {
  std::vector<scrivet_trace::planar::PlanarEdge> edges;
  std::vector<std::vector<std::uint32_t>> vars;
  std::vector<Point> pos;
};

TiledMap tiled(std::uint32_t side) {
  TiledMap m;
  constexpr int kCell = 8;
  for (std::uint32_t cy = 0; cy + kCell <= side; cy += kCell)
    for (std::uint32_t cx = 0; cx + kCell <= side; cx += kCell) {
      scrivet_trace::planar::PlanarEdge e;
      e.closed = true;
      std::vector<std::uint32_t> v;
      auto add = [&](double x, double y) {
        // A fixed wobble of under a tenth of a pixel: no two neighbouring rings touch.
        const double k = static_cast<double>(m.pos.size());
        const Point p{x + 0.05 * std::sin(k * 0.7), y + 0.05 * std::cos(k * 1.3)};
        e.points.push_back(p);
        v.push_back(static_cast<std::uint32_t>(m.pos.size()));
        m.pos.push_back(p);
      };
      const double x0 = cx + 0.5, y0 = cy + 0.5, s = kCell - 1;
      for (int i = 0; i < kCell; ++i) add(x0 + i * s / kCell, y0);
      for (int i = 0; i < kCell; ++i) add(x0 + s, y0 + i * s / kCell);
      for (int i = 0; i < kCell; ++i) add(x0 + s - i * s / kCell, y0 + s);
      for (int i = 0; i < kCell; ++i) add(x0, y0 + s - i * s / kCell);
      m.edges.push_back(std::move(e));
      m.vars.push_back(std::move(v));
    }
  return m;
}

// range(0): canvas side in pixels.
void BM_CountFolds(benchmark::State& state) {
  const TiledMap m = tiled(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    const std::uint64_t folds = scrivet_trace::boundary_opt::count_folds(m.edges, m.vars, m.pos);
    if (folds != 0) {
      state.SkipWithError("the tiled rings must not fold");
      break;
    }
    benchmark::DoNotOptimize(folds);
  }
  state.counters["points"] = static_cast<double>(m.pos.size());
}

}  // namespace

BENCHMARK(BM_CountFolds)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
