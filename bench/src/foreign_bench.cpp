// EPS into PDF: our conversion against Ghostscript's ps2pdf on the same ten files, time per file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/numbers.hpp"
#include "shell/spawn.hpp"
#include "src/foreign/convert.hpp"
#include "bench/common/cpu_time.hpp"
#include "bench/common/private_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Ten EPS files of growing size: rows of filled and stroked shapes.
std::vector<std::string> files() {
  std::vector<std::string> out;
  for (int n = 1; n <= 10; ++n) {
    std::string s = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 400 400\n%%EndComments\n";
    for (int i = 0; i < n * 40; ++i) {
      const std::string x = tl::num::integer(std::int64_t(i * 7 % 380)), y = tl::num::integer(std::int64_t(i * 13 % 380));
      s += "0." + tl::num::integer(std::int64_t(i % 10)) + " 0.3 0.6 setrgbcolor newpath " + x + " " + y +
           " moveto 20 0 rlineto 0 15 rlineto closepath fill 0 setgray " + x + " " + y + " 8 0 360 arc stroke\n";
    }
    s += "showpage\n%%EOF\n";
    out.push_back(std::move(s));
  }
  return out;
}

// Both report wall time per iteration and, as cpu_ms, the CPU of every thread of this process (ours:
// the conversion runs on a thread with a large stack) or of the ps2pdf processes (theirs); the
// library's CPU column counts only the calling thread, which does nothing while ps2pdf runs.
void BM_OurEpsToPdf(benchmark::State& state) {
  const auto eps = files();
  const double cpu0 = tl_bench::process_cpu_seconds();
  for (auto _ : state)
    for (const auto& f : eps) {
      std::vector<std::uint8_t> bytes(f.begin(), f.end());
      benchmark::DoNotOptimize(app_lib::foreign::convert_to_pdf(bytes, "postscript"));
    }
  state.counters["cpu_ms"] = benchmark::Counter((tl_bench::process_cpu_seconds() - cpu0) * 1e3 / double(state.iterations()));
  state.SetItemsProcessed(state.iterations() * std::int64_t(eps.size()));
}
BENCHMARK(BM_OurEpsToPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GhostscriptPs2Pdf(benchmark::State& state) {
  if (!fs::exists("/usr/bin/ps2pdf")) {
    state.SkipWithError("ps2pdf is not installed");
    return;
  }
  const auto dir = tl_bench::private_dir() / "tl-bench-ps2pdf";
  fs::create_directories(dir);
  const auto eps = files();
  for (std::size_t i = 0; i < eps.size(); ++i)
    std::ofstream(dir / (tl::num::integer(std::uint64_t(i)) + ".eps"), std::ios::binary) << eps[i];
  const double cpu0 = tl_bench::children_cpu_seconds();
  for (auto _ : state)
    for (std::size_t i = 0; i < eps.size(); ++i) {
      const auto name = tl::num::integer(std::uint64_t(i));
      benchmark::DoNotOptimize(tl::shell::run_capture(
          "/usr/bin/ps2pdf", {"-dEPSCrop", (dir / (name + ".eps")).string(), (dir / (name + ".pdf")).string()}));
    }
  state.counters["cpu_ms"] = benchmark::Counter((tl_bench::children_cpu_seconds() - cpu0) * 1e3 / double(state.iterations()));
  state.SetItemsProcessed(state.iterations() * std::int64_t(eps.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_GhostscriptPs2Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
