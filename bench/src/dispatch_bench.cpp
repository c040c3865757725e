// Command name matching (every call passes through it) and serving the entry page from the table.
#include <benchmark/benchmark.h>

#include "shell/assets.hpp"
#include "src/commands/table.hpp"
#include "src/lib/context.hpp"

static void BM_FindEveryCommand(benchmark::State& state) {
  // The table is fetched once, outside the timing.
  auto all = app_lib::commands::all();
  for (auto _ : state)
    for (const auto& c : all) benchmark::DoNotOptimize(app_lib::commands::find(c.name));
  // Counts one item per lookup, so the rate reads as names found per second, whatever the table's
  // size.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_FindEveryCommand);

static void BM_RefuseUnknownName(benchmark::State& state) {
  for (auto _ : state) {
    // Two lookups run per iteration and no item count is set, so the reported time covers the
    // pair.
    benchmark::DoNotOptimize(app_lib::commands::find("physics_rigid_plax"));
    benchmark::DoNotOptimize(app_lib::commands::find("a_name_far_too_long_for_any_command"));
  }
}
BENCHMARK(BM_RefuseUnknownName);

static void BM_ServeEntryPage(benchmark::State& state) {
  // Built before the loop, so only the serving is timed.
  auto table = app_lib::embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(tl::shell::serve_asset(table, "/editor/route"));
}
BENCHMARK(BM_ServeEntryPage);
