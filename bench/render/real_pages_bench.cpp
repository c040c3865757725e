// Real pages at 300 dpi on 1, 2, 4 and 8 threads: whole letter and A4 pages imported from PDF files
// made by other programs (a TeX manual's text page, a TikZ page written by pdflatex on first use, an
// Asymptote figure page, LibreOffice Writer, groff, dvips; and from the shared corpus of real files when
// it is there, Word, Print To PDF, Chrome and Quartz), each skipped with what is missing; drawn with a fresh renderer (first-render
// caches included) and with a warm one. Time is real time, CPU time that of all threads. Counters:
// `vs_1_time` and `vs_1_cpu`, this row's time and CPU over the same page's one-thread row of this run
// (the fresh or the warm one); `hash`, the pixels' FNV-1a (the same on every row of a page).
// `vs_pdftoppm/<page>`: the text pages and the corpus's letter pages as a user waits for them, our
// whole process (render_page: start, import, render at 300 dpi on one thread, exit) against the
// whole process of `pdftoppm -r 300`, both started anew in each iteration; counters: each side's
// least and median CPU and their ratios (`ratio_min`, `ratio_med`).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// One whole process, its output thrown away: its user+system CPU seconds as wait4 gives them, or a
// negative value when it could not run or failed.
double child_cpu(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The whole job as a user waits for it, process against process: render_page (start, import of the
// page from the file, a fresh renderer's drawing on one thread at 300 dpi, exit) against `pdftoppm
// -r 300` of the same page, each started directly (no shell) and alternating in every iteration, so
// both meet the same load. Counters: each side's least and median CPU and the ratios of both.
void vs_pdftoppm(benchmark::State& st, std::size_t k) {
  if (const Loaded& l = loaded(k); !l.error.empty()) return st.SkipWithError(l.error.c_str());
  const std::string page = std::to_string(kPages[k].page + 1);
  const std::vector<std::string> ours{TL_RENDER_PAGE, kPages[k].name, "1", "1", "fresh", "nohash"};
  const std::vector<std::string> theirs{"pdftoppm", "-r", "300", "-f", page, "-l", page, kPages[k].file().string()};
  // Once each unmeasured: caches filled (our font registry, fontconfig's), files in memory.
  if (child_cpu(ours) < 0) return st.SkipWithError("render_page failed (build the render_page target)");
  if (child_cpu(theirs) < 0) return st.SkipWithError("pdftoppm is missing or failed (Debian's poppler-utils)");
  std::vector<double> a, b;
  for (auto _ : st) {
    const double x = child_cpu(ours), y = child_cpu(theirs);
    if (x < 0 || y < 0) return st.SkipWithError(x < 0 ? "render_page failed" : "pdftoppm failed");
    a.push_back(x);
    b.push_back(y);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  const double a_min = *std::min_element(a.begin(), a.end()), b_min = *std::min_element(b.begin(), b.end());
  const double a_med = median(a), b_med = median(b);
  st.counters["ours_min_ms"] = a_min * 1e3;
  st.counters["pdftoppm_min_ms"] = b_min * 1e3;
  st.counters["ratio_min"] = b_min > 0 ? a_min / b_min : 0.0;
  st.counters["ours_med_ms"] = a_med * 1e3;
  st.counters["pdftoppm_med_ms"] = b_med * 1e3;
  st.counters["ratio_med"] = b_med > 0 ? a_med / b_med : 0.0;
}

[[maybe_unused]] const bool registered = [] {
  // The text pages, then the letter-size pages of the shared corpus.
  for (const char* name : {"text_r_intro", "a4_groff", "text_bashref", "letter_word", "letter_print_to_pdf"})
    for (std::size_t k = 0; k < std::size(kPages); ++k)
      if (std::string_view(kPages[k].name) == name)
        benchmark::RegisterBenchmark((std::string("vs_pdftoppm/") + name).c_str(), [k](benchmark::State& st) { vs_pdftoppm(st, k); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(9);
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
