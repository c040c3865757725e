// The wall time of one fuel slice (20,000,000 units, what the plug-in runtime hands out between two
// looks at the clock) on loops that each stress one kind of work: plain instructions, bulk memory,
// indirect calls, 64-bit division, and calls of small and large frames. Fuel bounds time only if no
// kernel is far slower per unit than the others.
// Then four kernels compiled from C (a tight integer loop, a 64 MiB byte loop, SHA-256 compression,
// mandelbrot) in our interpreter and in node's WebAssembly, whose results must agree; both time a
// second run in the same instance, and OursFirstRun also a fresh store's first. The Ours rows give
// x_node: their time over node's, node run after each of ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <fstream>
#include <iterator>
#include <string>

#include "bench/common/cpu_time.hpp"
#include "engine/wasm/wasm.hpp"
#include "tests/engine/wasm/hostile_modules.hpp"

namespace {

constexpr std::uint64_t slice = 20'000'000;

std::vector<std::uint8_t> kernels() {
  std::ifstream in(std::string(TL_BENCH_DIR) + "/slice_kernels.wasm", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void run_slice(benchmark::State& state, const std::vector<std::uint8_t>& bytes, const char* name) {
  auto m = tindrel_wasm::compile(bytes);
  if (!m) {
    state.SkipWithError(m.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    tindrel_wasm::Store store({});
    (void)store.instantiate(*m);
    store.set_fuel(slice);
    auto r = store.call(name, {});
    benchmark::DoNotOptimize(r.state);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(slice));
}

void Slice(benchmark::State& state, const char* name) { run_slice(state, kernels(), name); }
BENCHMARK_CAPTURE(Slice, tight_loop, "tight")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Slice, memory_fill, "fill")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Slice, memory_copy, "copy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Slice, call_indirect, "indirect")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Slice, i64_div, "div")->Unit(benchmark::kMillisecond);

void Slice_Calls(benchmark::State& state) {
  run_slice(state, hostile::locals_loop(std::uint32_t(state.range(0)), false), "spin");
}
BENCHMARK(Slice_Calls)->Arg(0)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

#ifdef TL_BENCH_KERNELS
struct Kernel {
  const char* name;
  std::int32_t arg;
};
constexpr Kernel kernel_table[] = {{"int_loop", 100'000'000}, {"byte_loop", 1}, {"sha256", 200'000}, {"mandelbrot", 400}};

std::string kernels_path() { return std::string(TL_BENCH_DIR) + "/kernels.wasm"; }

// Node's result and its time in nanoseconds for the second of two runs, or none.
bool node_run(const Kernel& k, std::int64_t& result, double& ns) {
  const std::string node = TL_NODE;
  if (node.empty()) return false;
  const std::string cmd = node + " '" + std::string(TL_BENCH_SOURCE_DIR) + "/run_node.js' '" + kernels_path() + "' " +
                          k.name + " " + std::to_string(k.arg);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  long long r = 0;
  double t = 0;
  const int n = std::fscanf(p, "%lld %lf", &r, &t);
  if (::pclose(p) != 0 || n != 2) return false;
  result = r;
  ns = t;
  return true;
}

// Like run_node.js: in a fresh store the export runs once, then again, and the second run is timed,
// so neither side counts instantiation or the first touch of the memory's pages. With `first`, the
// first run of a fresh store is timed, instantiation included.
void run_ours(benchmark::State& state, Kernel k, bool first) {
  std::ifstream in(kernels_path(), std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto m = tindrel_wasm::compile(bytes);
  if (!m) {
    state.SkipWithError(m.error().text.c_str());
    return;
  }
  std::int64_t expect = 0;
  double ns = 0;
  const bool have_node = node_run(k, expect, ns);
  const tindrel_wasm::Value arg = tindrel_wasm::Value::i32(k.arg);
  double cpu = 0, ours_s = 0, node_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = tl_bench::process_cpu_seconds();
    tindrel_wasm::Store store({});
    (void)store.instantiate(*m);
    store.set_fuel(~0ull);
    for (int run = 0; run < (first ? 1 : 2); ++run) {
      if (run == 1) {
        t0 = std::chrono::steady_clock::now();
        c0 = tl_bench::process_cpu_seconds();
      }
      auto r = store.call(k.name, std::span(&arg, 1));
      if (r.state != tindrel_wasm::CallOutcome::State::Finished || (have_node && r.results.at(0).as_i32() != expect)) {
        state.SkipWithError("the result differs from node's");
        return;
      }
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    cpu += tl_bench::process_cpu_seconds() - c0;
    // Node right after each of our runs, so that both see the same load of the machine.
    std::int64_t r = 0;
    double node_ns = 0;
    if (have_node && node_run(k, r, node_ns)) {
      ours_s += t;
      node_s += node_ns / 1e9;
    }
  }
  if (node_s > 0) state.counters["x_node"] = ours_s / node_s;
  // The CPU column covers the whole iteration (both runs, on the calling thread); this is the timed
  // run's CPU time, every thread of this process.
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}
void Ours(benchmark::State& state, Kernel k) { run_ours(state, k, false); }
void OursFirstRun(benchmark::State& state, Kernel k) { run_ours(state, k, true); }

void Node(benchmark::State& state, Kernel k) {
  const double before = tl_bench::children_cpu_seconds();
  for (auto _ : state) {
    std::int64_t r = 0;
    double ns = 0;
    if (!node_run(k, r, ns)) {
      state.SkipWithError("node is not installed or failed");
      return;
    }
    state.SetIterationTime(ns / 1e9);
  }
  // Node's own CPU time, every thread, for its whole process (start-up and both runs).
  state.counters["child_cpu_ms"] =
      benchmark::Counter((tl_bench::children_cpu_seconds() - before) * 1e3, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(Ours, int_loop, kernel_table[0])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursFirstRun, int_loop, kernel_table[0])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Node, int_loop, kernel_table[0])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, byte_loop, kernel_table[1])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursFirstRun, byte_loop, kernel_table[1])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Node, byte_loop, kernel_table[1])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, sha256, kernel_table[2])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursFirstRun, sha256, kernel_table[2])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Node, sha256, kernel_table[2])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, mandelbrot, kernel_table[3])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursFirstRun, mandelbrot, kernel_table[3])->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Node, mandelbrot, kernel_table[3])->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
