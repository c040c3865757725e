// One module run: the handing over, the exports it must have, the limits and their exact texts.
#include <gtest/gtest.h>

#include "engine/plugins/runtime.hpp"
#include "plugin_modules.hpp"
#include "tests/engine/wasm/hostile_modules.hpp"

namespace pl = tindrel_plugins;
using K = pl::PluginError::Kind;

namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

pl::RunLimits limits(std::uint64_t memory = 1u << 22, std::uint64_t output = 1u << 20, std::uint64_t fuel = 1'000'000) {
  return {memory, output, fuel, 10, 5000};
}

std::expected<std::string, pl::PluginError> run(const std::string& stem, const std::string& input,
                                                const std::string& params, pl::RunLimits l = limits()) {
  auto record = plugin_test::install(stem);
  if (!record) return std::unexpected(pl::PluginError{K::Other, "not installed"});
  auto r = pl::runtime::run_module(*record, bytes(input), bytes(params), l);
  if (!r) return std::unexpected(r.error());
  return std::string(r->begin(), r->end());
}

std::string failure(const std::expected<std::string, pl::PluginError>& r) {
  return r ? "ok: " + *r : r.error().display();
}

}  // namespace

TEST(PluginRuntime, HandsOverAndCopiesOut) {
  EXPECT_EQ(run("basic", "the input", "e").value(), "the input");
  EXPECT_EQ(run("basic", "in", "p rest").value(), "p rest");
  EXPECT_EQ(run("basic", "in", "z").value(), "");
  EXPECT_EQ(failure(run("basic", "in", "n")), "plug-in failed: tdq_run returned error code -7");
  EXPECT_EQ(failure(run("basic", "in", "t")), "plug-in trapped: wasm `unreachable` instruction executed");
  // A growth past the memory budget is refused to the module, not trapped.
  EXPECT_EQ(run("basic", "grown", "g", limits(4 * 65536)).value(), "grown");
}

TEST(PluginRuntime, Limits) {
  struct Case {
    std::string stem, input, params;
    pl::RunLimits limits;
    std::string text;
  };
  const std::string eight(8, 'x');
  for (const auto& c : std::vector<Case>{
           // Inputs of exactly half the budget pass the size test; one byte more does not.
           {"echo", std::string(65536 - 1, 'x'), "e", limits(2 * 65536), "ok"},
           {"echo", std::string(65536, 'x'), "e", limits(2 * 65536),
            "plug-in exceeded its memory budget (the selection is too large to hand over)"},
           {"basic", eight, "e", limits(1u << 22, 8), "ok"},
           {"basic", eight, "e", limits(1u << 22, 7), "plug-in exceeded its output size (the output is 8 bytes, limit 7)"},
           {"basic", "in", "o", limits(), "ok"},
           {"basic", "in", "O", limits(), "plug-in ABI: the output points outside memory"},
           {"basic", "in", "l", limits(1u << 22, 1u << 20, 1'000'000), "plug-in exceeded its instruction budget"},
           {"start_loop", "in", "e", limits(), "plug-in exceeded its instruction budget"},
           {"alloc_zero", "in", "e", limits(), "plug-in failed: tdq_alloc returned 0 (out of memory)"},
           {"alloc_outside", "in", "e", limits(), "plug-in ABI: tdq_alloc returned a block outside memory"},
           {"alloc_at_end", "", "", limits(), "ok"},
           {"no_memory", "in", "e", limits(), "plug-in ABI: the module must export its linear memory as `memory`"},
           {"memory_global", "in", "e", limits(), "plug-in ABI: the module must export its linear memory as `memory`"},
           {"run_i32", "in", "e", limits(), "plug-in ABI: export `tdq_run`: encountered incorrect function result type"},
           {"run_three", "in", "e", limits(), "plug-in ABI: export `tdq_run`: encountered an incorrect number of parameters"},
           {"no_exports", "in", "e", limits(), "plug-in ABI: export `tdq_alloc`: could not find exported function"},
           {"big_memory", "in", "e", limits(16 * 65536), ""},
           {"imports", "in", "e", limits(), ""},
           // A run's tables: at most 100,000 elements (a growth past it is refused, up to it granted), at most 4 tables.
           {"table_limits", "in", "e", limits(), "ok"},
           {"five_tables", "in", "e", limits(), ""},
       }) {
    auto r = run(c.stem, c.input, c.params, c.limits);
    if (c.text == "ok") {
      EXPECT_TRUE(r.has_value()) << c.stem << " " << c.params << ": " << failure(r);
    } else if (c.text.empty()) {
      // The interpreter's own description, as a trap.
      ASSERT_FALSE(r.has_value()) << c.stem;
      EXPECT_EQ(r.error().kind, K::Trapped) << c.stem << ": " << r.error().message;
    } else {
      EXPECT_EQ(failure(r), c.text) << c.stem << " " << c.params;
    }
  }
}

TEST(PluginRuntime, TheClockStopsALongRun) {
  auto l = limits(1u << 22, 1u << 20, std::uint64_t(1) << 40);
  l.time_budget_ms = 200;
  EXPECT_EQ(failure(run("basic", "in", "l", l)), "plug-in exceeded its time budget");
  // A per-byte charge whose product overflows saturates instead of wrapping to a small budget.
  l = limits(1u << 22, 1u << 20, 1000);
  l.fuel_per_input_byte = std::uint64_t(1) << 63;
  l.time_budget_ms = 200;
  EXPECT_EQ(failure(run("basic", "in", "l", l)), "plug-in exceeded its time budget");
}

TEST(PluginRuntime, CraftedModulesStayWithinTheirBudgets) {
  // tdq_run calls a function of 50,000 locals for ever: the fuel, not the count of calls, ends it,
  // and a fuel slice is short enough that the clock is seen in time.
  const auto spin = pl::install_plugin("spin-locals", hostile::locals_loop(50000, true), {}, plugin_test::roomy(), true);
  ASSERT_TRUE(spin) << spin.error().display();
  auto r = pl::runtime::run_module(**spin, bytes("in"), bytes("p"), limits(1u << 22, 1u << 20, 1'000'000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "plug-in exceeded its instruction budget");
  auto l = limits(1u << 22, 1u << 20, std::uint64_t(1) << 40);
  l.time_budget_ms = 200;
  r = pl::runtime::run_module(**spin, bytes("in"), bytes("p"), l);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "plug-in exceeded its time budget");

  // A gigabyte of memory declared, one byte of it touched: the run holds little more than a page.
  ASSERT_TRUE(hostile::reset_peak_resident());
  const std::uint64_t before = hostile::peak_resident();
  const auto answer = run("huge_initial_memory", "in", "p", limits(std::uint64_t(1) << 30));
  ASSERT_TRUE(answer) << failure(answer);
  EXPECT_EQ(*answer, "A");
  if (hostile::resident_measurable) {
    EXPECT_LT(hostile::peak_resident() - before, std::uint64_t(32) << 20);
  }
  // One page short of what it declares, the module is refused before anything is reserved.
  EXPECT_EQ(run("huge_initial_memory", "in", "p", limits((std::uint64_t(1) << 30) - 65536)).error().kind, K::Trapped);
}

TEST(PluginRuntime, ErrorTexts) {
  struct Case {
    K kind;
    const char* text;
  } cases[] = {{K::InvalidModule, "not a valid plug-in module: m"}, {K::Abi, "plug-in ABI: m"},
               {K::Manifest, "plug-in manifest: m"},               {K::Trapped, "plug-in trapped: m"},
               {K::Exceeded, "plug-in exceeded its m"},            {K::Params, "plug-in parameters: m"},
               {K::Output, "plug-in output: m"},                   {K::Failed, "plug-in failed: m"},
               {K::NotInstalled, "no plug-in m is installed"},     {K::Other, "m"}};
  for (const auto& c : cases) EXPECT_EQ((pl::PluginError{c.kind, "m"}.display()), c.text);
}

// Each limit at its edge: memory pages up to the budget (a part page counts for nothing), and the
// fuel of tdq_run, base plus the input document's bytes times the per-byte fuel, across slices.
TEST(PluginRuntime, LimitsAtTheirEdges) {
  const auto record = plugin_test::install("limits");
  ASSERT_TRUE(record);
  auto run_with = [&](const std::string& params, pl::RunLimits l, const std::string& input = "in") {
    auto r = pl::runtime::run_module(*record, bytes(input), bytes(params), l);
    return r ? std::string("ok") : r.error().display();
  };
  const std::string refused = "plug-in failed: tdq_run returned error code -3";
  EXPECT_EQ(run_with("g3", limits(4 * 65536)), "ok");
  EXPECT_EQ(run_with("g4", limits(4 * 65536)), refused);
  EXPECT_EQ(run_with("g3", limits(4 * 65536 + 100)), "ok");
  EXPECT_EQ(run_with("g2", limits(4 * 65536 - 1)), "ok");
  EXPECT_EQ(run_with("g3", limits(4 * 65536 - 1)), refused);
  EXPECT_EQ(run_with("g7", limits(16 * 65536)), "ok");  // the module's own maximum of 8 pages
  EXPECT_EQ(run_with("g8", limits(16 * 65536)), refused);

  auto count = [](std::uint32_t n) {
    std::string s = "f";
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    return s;
  };
  auto fueled = [&](std::uint32_t n, std::uint64_t fuel, std::uint64_t per_byte = 0, const std::string& input = "in",
                    const std::string& extra = "") {
    pl::RunLimits l = limits(1u << 22, 1u << 20, fuel);
    l.fuel_per_input_byte = per_byte;
    return run_with(count(n) + extra, l, input);
  };
  auto least = [&](std::uint32_t n) {
    std::uint64_t lo = 1, hi = 1'000'000;
    while (lo < hi) {
      const std::uint64_t mid = (lo + hi) / 2;
      if (fueled(n, mid) == "ok")
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  const std::uint64_t f1000 = least(1000), f2000 = least(2000);
  EXPECT_EQ(fueled(1000, f1000 - 1), "plug-in exceeded its instruction budget");
  // The input document's bytes add to the budget; the parameter text's do not.
  const std::string input(102, 'x');
  EXPECT_EQ(fueled(1000, f1000 - 102, 1, input), "ok");
  EXPECT_EQ(fueled(1000, f1000 - 103, 1, input), "plug-in exceeded its instruction budget");
  EXPECT_EQ(fueled(1000, f1000 - 306, 3, input), "ok");
  EXPECT_EQ(fueled(1000, f1000 - 307, 3, input), "plug-in exceeded its instruction budget");
  EXPECT_EQ(fueled(1000, f1000 - 2, 1, "in", std::string(100, 'y')), "ok");
  EXPECT_EQ(fueled(1000, f1000 - 3, 1, "in", std::string(100, 'y')), "plug-in exceeded its instruction budget");
  // A budget of several slices is spent to its last unit.
  const std::uint64_t per_count = (f2000 - f1000) / 1000, big = f1000 + per_count * (7'000'000 - 1000);
  ASSERT_GT(big, 2 * pl::runtime::kFuelSlice);
  EXPECT_EQ(fueled(7'000'000, big), "ok");
  EXPECT_EQ(fueled(7'000'000, big - 1), "plug-in exceeded its instruction budget");
}
