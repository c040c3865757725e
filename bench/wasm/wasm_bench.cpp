// The wall time of one fuel slice (20,000,000 units, what the plug-in runtime hands out between two
// looks at the clock) on loops that each stress one kind of work: plain instructions, bulk memory,
// indirect calls, 64-bit division, and calls of small and large frames. Fuel bounds time only if no
// kernel is far slower per unit than the others.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
