// Real pages at 300 dpi on 1, 2, 4 and 8 threads: whole letter and A4 pages imported from PDF files
// made by other programs (a TeX manual's text page, a TikZ page written by pdflatex on first use, an
// Asymptote figure page, LibreOffice Writer, groff, dvips; and from the shared corpus of real files when
// it is there, Word, Print To PDF, Chrome and Quartz), each skipped with what is missing; drawn with a fresh renderer (first-render
// caches included) and with a warm one. Time is real time, CPU time that of all threads. Counters:
// `vs_1_time` and `vs_1_cpu`, this row's time and CPU over the same page's one-thread row of this run
// (the fresh or the warm one); `hash`, the pixels' FNV-1a (the same on every row of a page).
// `vs_pdftoppm/<page>`: the whole job on one thread, import from the file's bytes and render at 300
// dpi with a fresh renderer, against `pdftoppm -r 300` of the same page as a whole process, each
// iteration running both; counters `ours_cpu_ms`, `pdftoppm_cpu_ms` and their `ratio`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/common/cpu_time.hpp"
#include "bench/render/real_pages.hpp"
#include "engine/render/render.hpp"

namespace {

using namespace tl_bench::real;

double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double real_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// range(0): threads; range(1): 1 for a fresh renderer each time, 0 for a warm one.
void real_page(benchmark::State& st, std::size_t k) {
  const Loaded& l = loaded(k);
  if (!l.error.empty()) return st.SkipWithError(l.error.c_str());
  const auto& ab = l.doc.artboards.at(0);
  const auto threads = static_cast<std::uint16_t>(st.range(0));
  const bool fresh = st.range(1) != 0;
  auto warm = tindrel_render::new_renderer();
  warm.thread_count = static_cast<std::uint16_t>(threads - 1);
  std::uint64_t hash = 0;
  auto draw = [&](tindrel_render::RenderState& rs) {
    auto im = tindrel_render::draw_document_area(rs, l.doc, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, kScale, true);
    if (!im) return false;
    if (hash == 0) hash = fnv1a(im->pixels);
    return true;
  };
  if (!fresh && !draw(warm)) return st.SkipWithError("render failed");
  const double c0 = process_cpu(), t0 = real_now();
  for (auto _ : st) {
    if (fresh) {
      auto rs = tindrel_render::new_renderer();
      rs.thread_count = static_cast<std::uint16_t>(threads - 1);
      if (!draw(rs)) return st.SkipWithError("render failed");
    } else if (!draw(warm)) {
      return st.SkipWithError("render failed");
    }
  }
  const double n = double(st.iterations());
  const double cpu = (process_cpu() - c0) / n, time = (real_now() - t0) / n;
  static std::map<std::pair<std::size_t, bool>, std::pair<double, double>> one;
  if (threads == 1) one[{k, fresh}] = {time, cpu};
  if (auto it = one.find({k, fresh}); it != one.end()) {
    st.counters["vs_1_time"] = time / it->second.first;
    st.counters["vs_1_cpu"] = cpu / it->second.second;
  }
  st.counters["hash"] = double(hash >> 12);  // the high bits, exact in a double
  st.counters["threads"] = threads;
}

void vs_pdftoppm(benchmark::State& st, std::size_t k) {
  if (const Loaded& l = loaded(k); !l.error.empty()) return st.SkipWithError(l.error.c_str());
  const std::string cmd = "pdftoppm -r 300 -f " + std::to_string(kPages[k].page + 1) + " -l " +
                          std::to_string(kPages[k].page + 1) + " '" + kPages[k].file().string() + "' >/dev/null 2>&1";
  double ours = 0, theirs = 0;
  for (auto _ : st) {
    const double c0 = tl_bench::process_cpu_seconds();
    Loaded l = import_page(k);
    const auto& ab = l.doc.artboards.at(0);
    auto rs = tindrel_render::new_renderer();
    rs.thread_count = 0;
    auto im = tindrel_render::draw_document_area(rs, l.doc, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, kScale, true);
    benchmark::DoNotOptimize(im->pixels.data());
    const double c1 = tl_bench::process_cpu_seconds(), p0 = tl_bench::children_cpu_seconds();
    if (std::system(cmd.c_str()) != 0) return st.SkipWithError("pdftoppm failed");
    theirs += tl_bench::children_cpu_seconds() - p0;
    ours += c1 - c0;
  }
  const double n = double(st.iterations());
  st.counters["ours_cpu_ms"] = ours / n * 1e3;
  st.counters["pdftoppm_cpu_ms"] = theirs / n * 1e3;
  st.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
}

[[maybe_unused]] const bool registered = [] {
  for (const std::size_t k : {std::size_t{0}, std::size_t{1}})
    benchmark::RegisterBenchmark((std::string("vs_pdftoppm/") + kPages[k].name).c_str(),
                                 [k](benchmark::State& st) { vs_pdftoppm(st, k); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
  for (std::size_t k = 0; k < std::size(kPages); ++k)
    benchmark::RegisterBenchmark((std::string("real_page/") + kPages[k].name).c_str(),
                                 [k](benchmark::State& st) { real_page(st, k); })
        ->ArgNames({"threads", "fresh"})
        ->ArgsProduct({{1, 2, 4, 8}, {1, 0}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->MinTime(1.0);
  return true;
}();

}  // namespace
