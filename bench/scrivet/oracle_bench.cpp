// Our trace beside VTracer's on the same pictures: two 512 px photo-like pictures (soft blobs over ramps,
// a busy scene of small shapes) and a 2048 px logo, in quality and fast mode (quality also on one
// thread for the photo and for every corpus picture, fast on one thread for every picture), each SVG rendered back with librsvg and
// compared with its input over white; `cpu_ms_all` is the CPU time of all threads a trace.
// VTracer runs through node from the folder that bench/scrivet/vtracer/install fills (or
// SCRIVET_VTRACER_DIR); without it only our side runs.
//
// SCRIVET_ORACLE_CORPUS names a text file with one image path a line (PNG, JPEG, ...): each image is
// run the same way, on its own size, in place of the built-in pictures, named by its folder and file.
// debian-corpus.txt lists images that Debian packages ship (icons, plots, diagrams, line art);
// trace-corpus.txt the road corpus of tests/corpora/trace with its noisy and JPEG copies (run from the
// repository root).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/cpu_time.hpp"
#include "bench/scrivet/images.hpp"
#include "common/env.hpp"
#include "common/image.hpp"
#include "common/numbers.hpp"
#include "tracer/scrivet-restore/external.hpp"
#include "tracer/scrivet-sr/detect.hpp"
#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

struct Picture {
  std::string name;
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;  // RGBA
};
using PicturePtr = std::shared_ptr<const Picture>;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Root mean square and mean error (0..255 per channel), the share of pixels off by more than 32 in some
// channel and the connected ink pieces of the render beside the image's, all over white.
void render_error(benchmark::State& state, const std::string& svg, const Picture& pic) {
  auto r = scrivet_sr::detect::render_svg(svg, pic.w, pic.h);
  if (!r || !*r) {
    state.SkipWithError(r ? "the SVG renders to nothing" : r.error().c_str());
    return;
  }
  const auto& img = **r;
  const std::size_t n = std::size_t{pic.w} * pic.h;
  double sum = 0, sq = 0;
  std::size_t far = 0;
  std::vector<double> grey_in(n), grey_out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double worst = 0, gi = 0, go = 0;
    const double ia = pic.px[i * 4 + 3] / 255.0, ra = img.data[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const double a = (pic.px[i * 4 + c] / 255.0 * ia + (1 - ia)) * 255.0;
      const double b = (img.data[i * 4 + c] * ra + (1 - ra)) * 255.0;
      sum += std::abs(a - b);
      sq += (a - b) * (a - b);
      worst = std::max(worst, std::abs(a - b));
      gi += a / 3;
      go += b / 3;
    }
    grey_in[i] = gi;
    grey_out[i] = go;
    if (worst > 32) ++far;
  }
  state.counters["rmse"] = std::sqrt(sq / (3.0 * double(n)));
  state.counters["mean_err"] = sum / (3.0 * double(n));
  state.counters["far_pct"] = 100.0 * double(far) / double(n);
  state.counters["svg_kB"] = double(svg.size()) / 1024.0;
  state.counters["pieces"] = double(road::ink_pieces(grey_out, pic.w, pic.h));
  state.counters["src_pieces"] = double(road::ink_pieces(grey_in, pic.w, pic.h));
}

using tl_bench::process_cpu_seconds;

void ours(benchmark::State& state, PicturePtr pic, const char* mode, int threads) {
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = mode;
  std::unique_ptr<tbb::global_control> limit;
  if (threads > 0)
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(threads));
  std::string svg;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    auto r = scrivet::trace_rgba(pic->px, pic->w, pic->h, o);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    svg = std::move(r->svg);
  }
  // All threads' CPU time a trace, beside the wall time: with the 1-thread run it gives the serial part.
  state.counters["cpu_ms_all"] = (process_cpu_seconds() - cpu_before) * 1000.0 / static_cast<double>(state.iterations());
  render_error(state, svg, *pic);
  state.counters["threads"] = threads > 0 ? threads : static_cast<double>(tbb::info::default_concurrency());
}

std::filesystem::path vtracer_dir() {
  if (auto d = tl::env::get("SCRIVET_VTRACER_DIR"); d && !d->empty()) return *d;
  return SCRIVET_VTRACER_DEFAULT_DIR;
}

bool vtracer_installed() {
  std::error_code ec;
  return std::filesystem::exists(vtracer_dir() / "node_modules" / "@neplex" / "vectorizer" / "package.json", ec);
}

// Timed by the script around the trace call alone, so node's start is not counted.
void vtracer(benchmark::State& state, PicturePtr pic) {
  auto dir = scrivet_restore::external::make_temp_dir("scrivet-vtracer-bench");
  if (!dir) {
    state.SkipWithError(dir.error().c_str());
    return;
  }
  const auto in = dir->path() / "in.rgba", out = dir->path() / "out.svg", ms = dir->path() / "out.ms";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pic->px.data()), static_cast<std::streamsize>(pic->px.size()));
  }
  const std::vector<std::string> args{SCRIVET_VTRACER_SCRIPT, vtracer_dir().string(), "{in}",
                                      tl::num::integer(std::uint64_t{pic->w}), tl::num::integer(std::uint64_t{pic->h}),
                                      "{out}", ms.string()};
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
  render_error(state, read_file(out), *pic);
}

std::vector<PicturePtr> built_in() {
  struct Made {
    const char* name;
    std::uint32_t side;
    std::vector<std::uint8_t> (*make)(std::uint32_t);
  };
  const Made made[] = {{"photo", 512, bench_images::photo}, {"scene", 512, bench_images::scene}, {"logo", 2048, bench_images::logo}};
  std::vector<PicturePtr> out;
  for (const Made& m : made)
    out.push_back(std::make_shared<Picture>(
        Picture{std::string(m.name) + "/" + tl::num::integer(std::uint64_t{m.side}), m.side, m.side, m.make(m.side)}));
  return out;
}

std::vector<PicturePtr> corpus(const std::string& list) {
  std::vector<PicturePtr> out;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::string bytes = read_file(line);
    auto px = tl::image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!px || px->layout != tl::image::Layout::Rgba8) {
      std::fprintf(stderr, "skipped %s: %s\n", line.c_str(), px ? "not RGBA" : px.error().message().c_str());
      continue;
    }
    out.push_back(std::make_shared<Picture>(
        Picture{(std::filesystem::path(line).parent_path().filename() / std::filesystem::path(line).filename()).string(),
                px->width, px->height, std::move(px->data)}));
  }
  return out;
}

const bool registered = [] {
  const bool with_vtracer = vtracer_installed();
  const auto list = tl::env::get("SCRIVET_ORACLE_CORPUS");
  const bool from_corpus = list && !list->empty();
  for (const PicturePtr& p : from_corpus ? corpus(*list) : built_in()) {
    const std::string& at = p->name;
    benchmark::RegisterBenchmark(("Ours/quality/" + at).c_str(), ours, p, "quality", 0)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    // On a corpus every picture: its time against VTracer's one-thread time, both taken in the process
    // around the trace call alone, is the comparison of like with like.
    if (from_corpus || at.starts_with("photo"))
      benchmark::RegisterBenchmark(("Ours/quality/1-thread/" + at).c_str(), ours, p, "quality", 1)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("Ours/fast/" + at).c_str(), ours, p, "fast", 0)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::RegisterBenchmark(("Ours/fast/1-thread/" + at).c_str(), ours, p, "fast", 1)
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
