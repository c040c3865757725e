// Raster effects on a 2000 × 2000 picture on 1, 2, 4 and 8 threads (read against an 8-thread
// control, not the machine's every core): the Gaussian blur the renderer
// uses for feather and blur steps, each brush-stroke effect, and ImageMagick's -blur of the same
// picture at the same sigma as the baseline (skipped when ImageMagick is not installed). Time is real
// time; CPU time is that of all threads (ImageMagick's, a child process, is the counter child_cpu_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <tbb/task_arena.h>

#include "common/json.hpp"
#include "engine/effects/raster/raster.hpp"
#include "shell/spawn.hpp"
#include "bench/common/cpu_time.hpp"
#include "bench/common/private_dir.hpp"

namespace {

namespace px = tindrel_effects::pixel;
constexpr std::uint32_t kSide = 2000;
constexpr double kSigma = 5.0;

const std::vector<std::uint8_t>& picture() {
  static const std::vector<std::uint8_t> p = [] {
    std::vector<std::uint8_t> out(std::size_t(kSide) * kSide * 4);
    const double c = kSide / 2.0, r = kSide * 0.42;
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const double a = std::clamp(r - std::hypot(x + 0.5 - c, y + 0.5 - c) + 0.5, 0.0, 1.0);
        std::uint8_t* q = &out[4 * (std::size_t(y) * kSide + x)];
        q[0] = static_cast<std::uint8_t>(std::lround(a * (x * 255.0 / kSide)));
        q[1] = static_cast<std::uint8_t>(std::lround(a * (y * 255.0 / kSide)));
        q[2] = static_cast<std::uint8_t>(std::lround(a * (127.5 + 127.5 * std::sin(x * 0.02 + y * 0.013))));
        q[3] = static_cast<std::uint8_t>(std::lround(a * 255.0));
      }
    return out;
  }();
  return p;
}

int threads_of(const benchmark::State& st) { return static_cast<int>(st.range(0)); }

// This row's wall time over its one-thread row's of the same run (`vs_1_time`).
void against_one_thread(benchmark::State& st, const std::string& name, double seconds) {
  static std::map<std::string, double> one;
  if (threads_of(st) == 1) one[name] = seconds;
  if (auto it = one.find(name); it != one.end() && it->second > 0) st.counters["vs_1_time"] = seconds / it->second;
}

template <class F>
void in_arena(benchmark::State& st, const std::string& name, F&& run) {
  tbb::task_arena arena(threads_of(st));
  std::vector<std::uint8_t> buf;
  double seconds = 0;
  for (auto _ : st) {
    st.PauseTiming();
    buf = picture();
    st.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    arena.execute([&] { run(buf); });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(buf.data());
  }
  against_one_thread(st, name, seconds / double(st.iterations()));
  st.counters["threads"] = threads_of(st);
  st.counters["Mpix/s"] = benchmark::Counter(double(kSide) * kSide * st.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_GaussianBlur(benchmark::State& st) {
  in_arena(st, "blur", [](std::vector<std::uint8_t>& b) { px::gaussian_blur_rgba8(b, kSide, kSide, kSigma); });
}
BENCHMARK(BM_GaussianBlur)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_StrokeEffect(benchmark::State& st, std::string_view id) {
  const auto params = tindrel_effects::read_raster_keyword_params(id, tl::json::Value::object());
  px::RasterContext ctx;
  ctx.origin = {kSide / 2.0, kSide / 2.0};
  ctx.half_diagonal = kSide * 0.7071;
  in_arena(st, std::string(id), [&](std::vector<std::uint8_t>& b) { px::apply_raster_effect(params, b, kSide, kSide, ctx); });
}
#define TL_STROKE_BENCH(name, id) \
  BENCHMARK_CAPTURE(BM_StrokeEffect, name, id)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
TL_STROKE_BENCH(accentedEdges, "brushStrokes.accentedEdges");
TL_STROKE_BENCH(angledStrokes, "brushStrokes.angledStrokes");
TL_STROKE_BENCH(crosshatch, "brushStrokes.crosshatch");
TL_STROKE_BENCH(darkStrokes, "brushStrokes.darkStrokes");
TL_STROKE_BENCH(inkOutlines, "brushStrokes.inkOutlines");
TL_STROKE_BENCH(spatter, "brushStrokes.spatter");
TL_STROKE_BENCH(sprayedStrokes, "brushStrokes.sprayedStrokes");
TL_STROKE_BENCH(sumiE, "brushStrokes.sumiE");

// ImageMagick's convert, when installed; the stand-in some machines put first in PATH is skipped.
std::optional<std::string> imagemagick() {
  for (const char* p : {"magick", "/usr/bin/convert-im6.q16", "/usr/bin/convert"}) {
    auto r = tl::shell::run_capture(p, {"-version"});
    if (r && r->exit_code == 0 && r->out.find("ImageMagick") != std::string::npos) return std::string(p);
  }
  return std::nullopt;
}

// Wall time of one convert run over the raw picture, with or without the blur; `limit` caps its threads.
void BM_ImageMagick(benchmark::State& st, bool blur) {
  const auto im = imagemagick();
  if (!im) {
    st.SkipWithError("ImageMagick is not installed");
    return;
  }
  const auto& dir = tl_bench::private_dir();
  const std::string in = (dir / "tl_raster_bench_in.rgba").string(), out = (dir / "tl_raster_bench_out.rgba").string();
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(picture().data()), static_cast<std::streamsize>(picture().size()));
  }
  std::vector<std::string> args = {"-limit", "thread", std::to_string(threads_of(st)), "-size", "2000x2000",
                                    "-depth", "8", "rgba:" + in};
  if (blur) {
    args.push_back("-blur");
    args.push_back("0x5");
  }
  args.push_back("rgba:" + out);
  const double before = tl_bench::children_cpu_seconds();
  double seconds = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = tl::shell::run_capture(*im, args);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r || r->exit_code != 0) {
      st.SkipWithError("convert failed");
      break;
    }
  }
  against_one_thread(st, blur ? "imagemagick blur" : "imagemagick read_write_only", seconds / double(st.iterations()));
  st.counters["threads"] = threads_of(st);
  // The CPU column is this process's; convert's own, every thread of it, is this counter.
  st.counters["child_cpu_ms"] =
      benchmark::Counter((tl_bench::children_cpu_seconds() - before) * 1e3, benchmark::Counter::kAvgIterations);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}
BENCHMARK_CAPTURE(BM_ImageMagick, blur, true)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageMagick, read_write_only, false)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
