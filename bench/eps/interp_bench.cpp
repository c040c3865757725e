// A loop-heavy program (arithmetic, dictionary look-ups, forall) in our interpreter and in
// Ghostscript (`gs -dNODISPLAY`) in the same run. The Ghostscript figure includes its start-up; the
// empty-program benchmark measures that start-up alone. Times are wall times; our CPU time is that of all
// threads, Ghostscript's is the counter `child_cpu_s`.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/cpu_time.hpp"
#include "engine/eps/import/interp.hpp"
#include "bench/common/private_dir.hpp"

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
  auto path = tl_bench::private_dir() / name;
  std::ofstream(path) << text;
  return path.string();
}

// Ghostscript's start-up (about 0.23 s) dwarfs the loops, so every iteration also runs the empty
// program and `net_ms` is the mean difference: the loops' own time, to read against ours.
void BM_GhostscriptLoops(benchmark::State& state) {
  const std::string file = write_program("tl_bench_eps_loops.ps", kProgram);
  const std::string empty = write_program("tl_bench_eps_empty.ps", "");
  const double before = tl_bench::children_cpu_seconds();
  double net = 0, empty_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double c0 = tl_bench::children_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!run_gs(empty)) state.SkipWithError("gs is not installed or failed");
    const auto t1 = std::chrono::steady_clock::now();
    empty_cpu += tl_bench::children_cpu_seconds() - c0;
    state.ResumeTiming();
    if (!run_gs(file)) state.SkipWithError("gs is not installed or failed");
    const auto t2 = std::chrono::steady_clock::now();
    net += std::chrono::duration<double, std::milli>((t2 - t1) - (t1 - t0)).count();
  }
  state.counters["child_cpu_s"] = benchmark::Counter(tl_bench::children_cpu_seconds() - before - empty_cpu,
                                                     benchmark::Counter::kAvgIterations);
  state.counters["net_ms"] = benchmark::Counter(net, benchmark::Counter::kAvgIterations);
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
