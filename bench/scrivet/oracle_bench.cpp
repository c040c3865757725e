// Our trace beside VTracer's on the same pictures: two 512 px photo-like pictures (soft blobs over ramps,
// a busy scene of small shapes) and a 2048 px logo, in quality and fast mode, each SVG rendered back with
// librsvg and compared with its input. VTracer runs through node from the folder that
// bench/scrivet/vtracer/install fills (or SCRIVET_VTRACER_DIR); without it only our side runs.
#include <benchmark/benchmark.h>
#include <tbb/info.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/scrivet/images.hpp"
#include "common/env.hpp"
#include "common/numbers.hpp"
#include "tracer/scrivet-restore/external.hpp"
#include "tracer/scrivet-sr/detect.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

struct Picture {
  const char* name;
  std::uint32_t side;
  std::vector<std::uint8_t> (*make)(std::uint32_t);
};
const Picture kPictures[] = {
    {"photo", 512, bench_images::photo}, {"scene", 512, bench_images::scene}, {"logo", 2048, bench_images::logo}};

std::vector<std::uint8_t> pixels(const Picture& p) { return p.make(p.side); }

// Mean error (0..255 per channel) and the share of pixels off by more than 32 in some channel, the
// rendering composited on white as the opaque input is.
void render_error(benchmark::State& state, const std::string& svg, const std::vector<std::uint8_t>& px, std::uint32_t n) {
  auto r = scrivet_sr::detect::render_svg(svg, n, n);
  if (!r || !*r) {
    state.SkipWithError(r ? "the SVG renders to nothing" : r.error().c_str());
    return;
  }
  const auto& img = **r;
  double sum = 0;
  std::size_t far = 0;
  for (std::size_t i = 0; i < std::size_t{n} * n; ++i) {
    double worst = 0;
    for (int c = 0; c < 3; ++c) {
      const double a = px[i * 4 + c];
      const double b = (img.data[i * 4 + c] * img.data[i * 4 + 3] + (1 - img.data[i * 4 + 3])) * 255.0;
      sum += std::abs(a - b);
      worst = std::max(worst, std::abs(a - b));
    }
    if (worst > 32) ++far;
  }
  state.counters["mean_err"] = sum / (3.0 * n * n);
  state.counters["far_pct"] = 100.0 * double(far) / (double(n) * n);
  state.counters["svg_kB"] = double(svg.size()) / 1024.0;
}

void ours(benchmark::State& state, Picture pic, const char* mode) {
  const auto px = pixels(pic);
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = mode;
  std::string svg;
  for (auto _ : state) {
    auto r = scrivet::trace_rgba(px, pic.side, pic.side, o);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    svg = std::move(r->svg);
  }
  render_error(state, svg, px, pic.side);
  state.counters["threads"] = static_cast<double>(tbb::info::default_concurrency());
}

std::filesystem::path vtracer_dir() {
  if (auto d = tl::env::get("SCRIVET_VTRACER_DIR"); d && !d->empty()) return *d;
  return SCRIVET_VTRACER_DEFAULT_DIR;
}

bool vtracer_installed() {
  std::error_code ec;
  return std::filesystem::exists(vtracer_dir() / "node_modules" / "@neplex" / "vectorizer" / "package.json", ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Timed by the script around the trace call alone, so node's start is not counted.
void vtracer(benchmark::State& state, Picture pic) {
  const auto px = pixels(pic);
  auto dir = scrivet_restore::external::make_temp_dir("scrivet-vtracer-bench");
  if (!dir) {
    state.SkipWithError(dir.error().c_str());
    return;
  }
  const auto in = dir->path() / "in.rgba", out = dir->path() / "out.svg", ms = dir->path() / "out.ms";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
  }
  const std::string side = tl::num::integer(std::uint64_t{pic.side});
  const std::vector<std::string> args{SCRIVET_VTRACER_SCRIPT, vtracer_dir().string(), "{in}", side, side, "{out}", ms.string()};
  for (auto _ : state) {
    if (auto r = scrivet_restore::external::run_external("VTracer", "node", args, std::nullopt, in, out); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    const auto t = tl::num::parse_f64(read_file(ms));
    if (!t) {
      state.SkipWithError("VTracer wrote no time");
      return;
    }
    state.SetIterationTime(*t / 1000.0);
  }
  render_error(state, read_file(out), px, pic.side);
}

const bool registered = [] {
  const bool with_vtracer = vtracer_installed();
  for (const Picture& p : kPictures) {
    const std::string at = std::string(p.name) + "/" + tl::num::integer(std::uint64_t{p.side});
    benchmark::RegisterBenchmark(("Ours/quality/" + at).c_str(), ours, p, "quality")
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("Ours/fast/" + at).c_str(), ours, p, "fast")
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    if (with_vtracer)
      benchmark::RegisterBenchmark(("VTracer/" + at).c_str(), vtracer, p)
          ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
  }
  if (!with_vtracer)
    std::fprintf(stderr, "VTracer is not installed in %s: its side is skipped (bench/scrivet/vtracer/install fills it)\n",
                 vtracer_dir().string().c_str());
  return true;
}();

}  // namespace
