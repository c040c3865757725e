// The boundary solve's fold count and one evaluation of its energy on a map of the size a 2048 px
// picture gives: square rings of 8 px tiling the canvas (32 points each), every point nudged a little
// off its lattice position. The energy runs on one thread and on all in the same process.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <memory>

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

// range(0): canvas side; range(1): threads (0: all). Each ring is a dark square on white, drawn a
// quarter pixel off the ring's points, so every boundary pixel counts.
void BM_Energy(benchmark::State& state) {
  namespace bopt = scrivet_trace::boundary_opt;
  namespace grad = scrivet_trace::gradient;
  const auto side = static_cast<std::uint32_t>(state.range(0));
  TiledMap m = tiled(side);
  scrivet_trace::planar::PlanarMap map;
  map.width = map.height = side;
  map.face_count = 2;
  for (auto& e : m.edges) e.left = 1;
  map.edges = m.edges;
  std::vector<grad::Rgb> rgb(std::size_t{side} * side, grad::Rgb{1, 1, 1});
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const double u = std::fmod(x + 0.25, 8.0), v = std::fmod(y + 0.25, 8.0);
      if (u >= 0.75 && u <= 7.25 && v >= 0.75 && v <= 7.25) rgb[std::size_t{y} * side + x] = {0.1f, 0.1f, 0.1f};
    }
  const std::vector<grad::RegionFill> fills{grad::RegionFill::flat({1, 1, 1}), grad::RegionFill::flat({0.1f, 0.1f, 0.1f})};
  const bopt::BoundaryVars vars = bopt::build_vars(map);
  const scrivet_trace::AlphaInput alpha;
  bopt::EnergyContext ctx(map, vars, rgb, fills, alpha);
  std::unique_ptr<tbb::global_control> limit;
  if (state.range(1) > 0)
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(state.range(1)));
  std::vector<Point> g(vars.positions.size());
  // Every point moves between one evaluation and the next, so each works out every pixel again (a
  // context reuses the pixels whose pieces did not change).
  std::vector<Point> nudged = vars.positions;
  for (Point& p : nudged) p = {p.x + 1e-6, p.y - 1e-6};
  bool other = false;
  for (auto _ : state) {
    const std::vector<Point>& pos = other ? nudged : vars.positions;
    other = !other;
    std::fill(g.begin(), g.end(), Point{0, 0});
    bopt::rasterize_pieces(ctx, pos);
    benchmark::DoNotOptimize(bopt::data_energy(ctx, pos, g));
  }
  state.counters["pixels"] = static_cast<double>(ctx.active_pixels.size());
  state.counters["threads"] =
      state.range(1) > 0 ? static_cast<double>(state.range(1)) : static_cast<double>(tbb::info::default_concurrency());
}

}  // namespace

BENCHMARK(BM_CountFolds)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Energy)->Args({2048, 1})->Args({2048, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
