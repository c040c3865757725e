// A page of 10,000 stroked paths: every stroke outlined, then a zig-zag and offset stack on every
// path, on one worker and on all of them. Each path is its own job, so the results do not depend
// on the thread count. Time is real time, CPU time that of all threads.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <vector>

#include "engine/effects/catalogue.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/effects/stroke_outline.hpp"

namespace te = tindrel_effects;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;

namespace {

// Lays the paths out on a grid of 100 columns, 6 apart, and 100 rows, 8 apart. Index 205 is column
// 5 of row 2, so it starts at (30, 16). Each path is one S-shaped cubic followed by two straight
// edges, so both curves and corners get outlined and offset.
std::vector<CurvePath> page() {
  std::vector<CurvePath> out;
  out.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    // The row comes from an integer division, done before the multiplication by 8.0 turns it into
    // a double; dividing as doubles would give each path its own y instead of 100 shared rows.
    const double x = (i % 100) * 6.0, y = (i / 100) * 8.0;
    CurvePath p{CurveElement::move_to({x, y})};
    p.push_back(CurveElement::cubic_to({x + 1, y - 3}, {x + 3, y + 3}, {x + 4, y}));
    p.push_back(CurveElement::line_to({x + 4, y + 5}));
    p.push_back(CurveElement::line_to({x, y + 5}));
    // Odd indices are closed and even ones stay open, so half the page has two free ends to cap
    // and the other half has a join there instead.
    if (i % 2) p.push_back(CurveElement::close_path());
    out.push_back(std::move(p));
  }
  return out;
}

// An argument of 0 stands for every worker the current arena can offer; any other value is taken
// as the thread count itself.
int threads(const benchmark::State& st) {
  return st.range(0) == 0 ? tbb::this_task_arena::max_concurrency() : static_cast<int>(st.range(0));
}

}  // namespace

static void BM_OutlinePage(benchmark::State& st) {
  const auto paths = page();
  tindrel_doc::StrokeLayer s;
  s.width = 1.5;
  s.cap = tindrel_doc::LineCap::Round;
  s.join = tindrel_doc::LineJoin::Round;
  // One slot per path is allocated before the loop starts. Job i writes only out[i], so the jobs
  // need no lock and no slot moves while they run.
  std::vector<CurvePath> out(paths.size());
  // The limit holds for as long as this object lives, so it has to be declared ahead of the loop
  // and stay in scope until the loop ends.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads(st));
  for (auto _ : st) {
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) { out[i] = te::stroke::outline_stroke(paths[i], s, 1.5, 0.05); });
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["threads"] = threads(st);
}
BENCHMARK(BM_OutlinePage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

static void BM_ZigZagOffsetPage(benchmark::State& st) {
  const auto paths = page();
  tl::json::Value zig = tl::json::Value::object();
  zig.set("size", 1.0);
  zig.set("ridges", 3);
  tl::json::Value off = tl::json::Value::object();
  off.set("offset", 0.5);
  off.set("joins", "round");
  // Order matters here: the zig-zag comes first, so the offset works on the ridged outline rather
  // than on the plain path.
  const std::vector<tindrel_doc::Effect> stack{{"distort.zigZag", zig, true}, {"path.offsetPath", off, true}};
  std::vector<tindrel_geom::path::PathData> out(paths.size());
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads(st));
  for (auto _ : st) {
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
      const auto pd = tindrel_geom::path::path_data_from_curve_path(paths[i]);
      // A path without bounds falls back to a default Rect, so the effect call still gets a
      // rectangle to work with.
      const auto r = tindrel_geom::path::path_data_bounds(pd).value_or(tindrel_geom::Rect{});
      out[i] = te::apply_vector_effect(stack, pd, r, {});
    });
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["threads"] = threads(st);
}
BENCHMARK(BM_ZigZagOffsetPage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The two halves of the stack apart: the zig-zag alone, and the offset of the zig-zagged paths.
static void BM_StackHalvesPage(benchmark::State& st) {
  const auto paths = page();
  tl::json::Value zig = tl::json::Value::object();
  zig.set("size", 1.0);
  zig.set("ridges", 3);
  tl::json::Value off = tl::json::Value::object();
  off.set("offset", 0.5);
  off.set("joins", "round");
  // The second argument picks the half to be timed: 0 for the zig-zag, anything else for the
  // offset. The first is the thread count, as in the other benchmarks.
  const bool offset_half = st.range(1) != 0;
  std::vector<tindrel_geom::path::PathData> zigged(paths.size()), out(paths.size());
  // The zig-zagged paths are made here, before the timed loop, so that the offset half pays only
  // for the offset. They are read but not changed afterwards, which lets all the jobs share them.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto pd = tindrel_geom::path::path_data_from_curve_path(paths[i]);
    zigged[i] = te::run_effect("distort.zigZag", te::resolve_params("distort.zigZag", zig), pd,
                               tindrel_geom::path::path_data_bounds(pd).value_or(tindrel_geom::Rect{}), {});
  }
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads(st));
  for (auto _ : st) {
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
      if (offset_half) {
        out[i] = te::run_effect("path.offsetPath", off, zigged[i], {}, {});
      } else {
        // The zig-zag half starts from the curve path on every iteration, so its time takes in the
        // conversion to path data and the bounds as well as the effect.
        const auto pd = tindrel_geom::path::path_data_from_curve_path(paths[i]);
        out[i] = te::run_effect("distort.zigZag", zig, pd, tindrel_geom::path::path_data_bounds(pd).value_or(tindrel_geom::Rect{}), {});
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["threads"] = threads(st);
}
// The pairs are {threads, half}: the zig-zag on one worker and on all, then the offset on one and
// on all.
BENCHMARK(BM_StackHalvesPage)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
