// The interpreter on ten million loop steps against wabt's wasm-interp on the same module in the same run,
// and a whole plug-in run (hand-over, a million-step loop, answer checks) on a 1,000-anchor path.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/plugins/effect.hpp"
#include "engine/plugins/exchange.hpp"
#include "engine/plugins/registry.hpp"
#include "engine/plugins/runtime.hpp"

namespace {

std::string module_path(const char* stem) { return std::string(TL_BENCH_DIR) + "/" + stem + ".wasm"; }

std::vector<std::uint8_t> module_bytes(const char* stem) {
  std::ifstream in(module_path(stem), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Interpreter_Loop(benchmark::State& state) {
  auto m = tindrel_wasm::compile(module_bytes("loop"));
  for (auto _ : state) {
    tindrel_wasm::Store store({});
    store.set_fuel(~0ull);
    (void)store.instantiate(*m);
    auto r = store.call("bench", {});
    benchmark::DoNotOptimize(r.results);
  }
  state.SetItemsProcessed(state.iterations() * 10'000'000);
}
BENCHMARK(Interpreter_Loop)->Unit(benchmark::kMillisecond);

// The same loop in wabt's interpreter, started as a program (its start-up is part of the figure).
void WasmInterp_Loop(benchmark::State& state) {
  std::string interp = TL_WASM_INTERP;
  if (interp.empty()) {
    state.SkipWithError("wasm-interp is not installed");
    return;
  }
  std::string cmd = interp + " " + module_path("loop") + " --run-all-exports > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("wasm-interp failed");
  state.SetItemsProcessed(state.iterations() * 10'000'000);
}
BENCHMARK(WasmInterp_Loop)->Unit(benchmark::kMillisecond);

void PluginRun_Path(benchmark::State& state) {
  auto record = tindrel_plugins::install_plugin("bench-loop", module_bytes("spin_plugin"), {}, {1u << 24, 1u << 24, ~0ull >> 1, 0});
  tindrel_geom::path::PathData p;
  p.subpaths.emplace_back();
  for (int i = 0; i < 1000; ++i) p.subpaths[0].anchors.push_back(tindrel_geom::path::Anchor::corner({double(i), double(i % 7)}));
  int shift = 0;
  for (auto _ : state) {
    p.subpaths[0].anchors[0].point.x = ++shift;  // a new request each time, past the cache
    auto r = tindrel_plugins::effect::run_plugin_effect("bench-loop", tl::json::Value(), p, {0, 0, 1000, 7},
                                                        tindrel_plugins::effect::FillRule::NonZero);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(PluginRun_Path)->Unit(benchmark::kMillisecond);

}  // namespace
