// A loop-heavy program (arithmetic, dictionary look-ups, forall) in our interpreter and in
// Ghostscript (`gs -dNODISPLAY`) in the same run. The Ghostscript figure includes its start-up; the
// empty-program benchmark measures that start-up alone. Times are wall times; our CPU time is that of all
// threads, Ghostscript's is the counter `child_cpu_s`.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/cpu_time.hpp"
#include "engine/eps/import/interp.hpp"

extern char** environ;

namespace {

using namespace tindrel_eps::import;

constexpr const char* kProgram = R"(
/sum 0 def
/tbl 64 dict def
0 1 63 { tbl exch dup 3 mul put } for
0 1 99999 {
  /i exch def
  /sum sum i 3 mul 7 add 13 mod add def
  tbl i 63 and get pop
} for
[ 0 1 999 { } for ]
200 { dup 0 exch { add } forall pop } repeat pop
)";

void BM_TindrelLoops(benchmark::State& state) {
  for (auto _ : state) {
    InterpOptions opt;
    opt.hash_seed = 1;
    auto in = new_interpreter(kProgram, PsGraphicsState{}, PsImportState{}, opt);
    auto r = run_program(*in);
    if (!r) state.SkipWithError("the program failed");
    benchmark::DoNotOptimize(in->steps);
    state.counters["steps"] = static_cast<double>(in->steps);
    teardown(*in);
  }
}
BENCHMARK(BM_TindrelLoops)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

bool run_gs(const std::string& file) {
  std::vector<std::string> args = {"gs", "-dNODISPLAY", "-dSAFER", "-q", "-dNOPAUSE", "-dBATCH", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string write_program(const char* name, const char* text) {
  auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path) << text;
  return path.string();
}

void BM_GhostscriptLoops(benchmark::State& state) {
  const std::string file = write_program("tl_bench_eps_loops.ps", kProgram);
  const double before = tl_bench::children_cpu_seconds();
  for (auto _ : state)
    if (!run_gs(file)) state.SkipWithError("gs is not installed or failed");
  state.counters["child_cpu_s"] =
      benchmark::Counter(tl_bench::children_cpu_seconds() - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GhostscriptLoops)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GhostscriptStartup(benchmark::State& state) {
  const std::string file = write_program("tl_bench_eps_empty.ps", "");
  const double before = tl_bench::children_cpu_seconds();
  for (auto _ : state)
    if (!run_gs(file)) state.SkipWithError("gs is not installed or failed");
  state.counters["child_cpu_s"] =
      benchmark::Counter(tl_bench::children_cpu_seconds() - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GhostscriptStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
