// Per-record costs on the rendering path: the catalogue lookup, parameter resolution and reading,
// and the arrowhead trim.
#include <benchmark/benchmark.h>

#include "engine/effects/arrow.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/params.hpp"
#include "engine/effects/shapes.hpp"

namespace te = tindrel_effects;
using tl::json::Value;

static void BM_IsVectorEffect(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(te::is_vector_effect("warp.fisheye"));
}
BENCHMARK(BM_IsVectorEffect);

// The record is built once outside the loop, while resolving and reading both happen on each pass,
// so the time covers the two together. One value is a number and the other is text with a unit.
static void BM_ResolveAndRead(benchmark::State& st) {
  const Value own = Value::object({{"ridges", Value(8)}, {"size", Value("12px")}});
  for (auto _ : st) {
    const Value r = te::resolve_params("distort.zigZag", own);
    benchmark::DoNotOptimize(te::param_f64(r, "size", 10.0));
  }
}
BENCHMARK(BM_ResolveAndRead);

static void BM_RoundCorners(benchmark::State& st) {
  std::vector<tindrel_geom::Point> pts;
  // A zigzag from (0, 0) to (1, 10) to (2, 0) and so on, so the path turns sharply at its inner
  // points.
  for (int i = 0; i < 1000; ++i) pts.push_back({static_cast<double>(i), static_cast<double>((i % 2) * 10)});
  const auto p = tindrel_geom::path::path_data_from_sub_path(tindrel_geom::path::sub_path_from_points(pts, true));
  for (auto _ : st) benchmark::DoNotOptimize(te::stylize::round_corners(p, 3.0));
}
BENCHMARK(BM_RoundCorners);

static void BM_ArrowheadsTip(benchmark::State& st) {
  tindrel_geom::CurvePath p{tindrel_geom::CurveElement::move_to({0, 0})};
  // Each curve starts where the last one ended. For i = 1 the controls are (0.3, 3) and (0.7, -3)
  // and the end is (1, 0), an S across the axis; 200 of them reach x = 200.
  for (int i = 1; i <= 200; ++i) p.push_back(tindrel_geom::CurveElement::cubic_to({i - 0.7, 3}, {i - 0.3, -3}, {double(i), 0}));
  tindrel_doc::StrokeLayer s;
  s.start_arrow = 0;
  s.end_arrow = 20;
  s.arrow_align = true;
  for (auto _ : st) benchmark::DoNotOptimize(te::stroke::arrow::apply_arrowheads(p, s));
}
BENCHMARK(BM_ArrowheadsTip);
