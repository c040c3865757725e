// A loop-heavy program (arithmetic, dictionary look-ups, forall) in our interpreter and in
// Ghostscript (`gs -dNODISPLAY`) in the same run. Ghostscript's figures are net of its start-up, which
// the empty-program benchmark measures alone. Times are wall times; our CPU time is that of all
// threads, Ghostscript's is the counter `child_cpu_s`.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // No time bound: under callgrind the run takes longer than the import allows.
    in->time_limit = std::chrono::nanoseconds::max();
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
// program and reports the difference: the Time column (manual time) and `child_cpu_s` are the loops'
// own wall and CPU time. Each iteration also runs our interpreter on the same program, so `vs_gs` is
// our wall time over Ghostscript's net one measured side by side (and `vs_gs_cpu` for CPU).
void BM_GhostscriptLoops(benchmark::State& state) {
  const std::string file = write_program("tl_bench_eps_loops.ps", kProgram);
  const std::string empty = write_program("tl_bench_eps_empty.ps", "");
  double net = 0, net_cpu = 0, ours = 0, ours_cpu = 0;
  for (auto _ : state) {
    const double c0 = tl_bench::children_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!run_gs(empty)) state.SkipWithError("gs is not installed or failed");
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = tl_bench::children_cpu_seconds();
    if (!run_gs(file)) state.SkipWithError("gs is not installed or failed");
    const auto t2 = std::chrono::steady_clock::now();
    const double c2 = tl_bench::children_cpu_seconds();
    // Under load an empty run can take longer than the loops' one: such an iteration counts as
    // none, in the Time column and in `net_ms` alike.
    const double here = std::max(std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count(), 0.0);
    net += here;
    net_cpu += (c2 - c1) - (c1 - c0);
    state.SetIterationTime(here);

    const double p0 = tl_bench::process_cpu_seconds();
    const auto t3 = std::chrono::steady_clock::now();
    InterpOptions opt;
    opt.hash_seed = 1;
    auto in = new_interpreter(kProgram, PsGraphicsState{}, PsImportState{}, opt);
    if (!run_program(*in)) state.SkipWithError("the program failed");
    teardown(*in);
    in.reset();
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t3).count();
    ours_cpu += tl_bench::process_cpu_seconds() - p0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["child_cpu_s"] = net_cpu / n;
  state.counters["net_ms"] = net * 1e3 / n;
  state.counters["tindrel_ms"] = ours * 1e3 / n;
  state.counters["vs_gs"] = net > 0 ? ours / net : 0.0;
  state.counters["vs_gs_cpu"] = net_cpu > 0 ? ours_cpu / net_cpu : 0.0;
}
BENCHMARK(BM_GhostscriptLoops)->Unit(benchmark::kMillisecond)->UseManualTime();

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
