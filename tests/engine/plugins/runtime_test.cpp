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
