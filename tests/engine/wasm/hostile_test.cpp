// Crafted modules against the budgets: what compiling may take, what fuel a call of a large frame
// costs, and what memory a module that declares much but touches little holds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/wasm/wasm.hpp"
#include "tests/engine/wasm/hostile_modules.hpp"

namespace w = tindrel_wasm;

namespace {
constexpr std::uint64_t MiB = 1u << 20;
}

TEST(WasmHostile, ManyFunctionsOfManyLocalsCompileInLittleMemory) {
  ASSERT_TRUE(hostile::reset_peak_resident());
  const std::uint64_t before = hostile::peak_resident();
  const auto bytes = hostile::many_locals(20000, 50000);
  ASSERT_LT(bytes.size(), 200'000u);
  const auto m = w::compile(bytes);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  // Expanding every local would take a gigabyte.
  if (hostile::resident_measurable) {
    EXPECT_LT(hostile::peak_resident() - before, 32 * MiB);
  }
}

TEST(WasmHostile, CompilingPastTheModulesMemoryBudgetIsRefused) {
  ASSERT_TRUE(hostile::reset_peak_resident());
  const std::uint64_t before = hostile::peak_resident();
  const auto bytes = hostile::nested_blocks(300000);
  const auto m = w::compile(bytes);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind, w::ErrorKind::Limit);
  const std::uint64_t budget = w::compile_bytes_per_module_byte * bytes.size() + w::compile_bytes_slack;
  EXPECT_EQ(m.error().text, "compiling the module needs more than " + std::to_string(budget) + " bytes of memory");
  if (hostile::resident_measurable) {
    EXPECT_LT(hostile::peak_resident() - before, budget + 8 * MiB);
  }
  // A shallower nesting of the same kind is within its budget.
  EXPECT_TRUE(w::compile(hostile::nested_blocks(3000)).has_value());
}

TEST(WasmHostile, ACallPaysForTheFrameItClears) {
  const auto m = w::compile(hostile::locals_loop(50000, false));
  ASSERT_TRUE(m.has_value()) << m.error().text;
  w::Store store(w::StoreLimits{});
  ASSERT_TRUE(store.instantiate(*m).has_value());
  store.set_fuel(1'000'000);
  const auto o = store.call("spin", {});
  ASSERT_EQ(o.state, w::CallOutcome::State::OutOfFuel);
  // Each call clears 50,000 slots and pays a unit per few of them (a few more units go to the loop),
  // so a few hundred calls, not 150,000.
  const auto calls = store.global("calls");
  ASSERT_TRUE(calls.has_value());
  const std::int32_t price = 50000 / w::slots_per_fuel;
  EXPECT_GE(calls->as_i32(), 1'000'000 / (price + 8) - 1);
  EXPECT_LE(calls->as_i32(), 1'000'000 / price);
  // Short of a call's price the call stops in front of itself and names the whole price.
  store.set_fuel(10);
  const auto again = store.resume();
  ASSERT_EQ(again.state, w::CallOutcome::State::OutOfFuel);
  EXPECT_GE(again.required, 50000 / w::slots_per_fuel);
}

TEST(WasmHostile, AMemoryIsCommittedOnlyWhereTouched) {
  // 16,384 pages is a gigabyte; the module touches one page at each end and grows to 2 GiB.
  hostile::Bytes m = hostile::header();
  hostile::section(m, 1, {0x01, 0x60, 0x00, 0x01, 0x7F});
  hostile::section(m, 3, {0x01, 0x00});
  hostile::section(m, 5, {0x01, 0x00, 0x80, 0x80, 0x01});
  hostile::Bytes exports{0x02};
  hostile::name(exports, "touch");
  exports.insert(exports.end(), {0x00, 0x00});
  hostile::name(exports, "memory");
  exports.insert(exports.end(), {0x02, 0x00});
  hostile::section(m, 7, exports);
  // i32.store8 at 0 and at 1 GiB - 1, then memory.grow 16384
  const hostile::Bytes touch{0x00, 0x41, 0x00, 0x41, 0x07, 0x3A, 0x00, 0x00, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x03,
                             0x41, 0x07, 0x3A, 0x00, 0x00, 0x41, 0x80, 0x80, 0x01, 0x40, 0x00, 0x0B};
  hostile::Bytes code{0x01};
  hostile::body(code, touch);
  hostile::section(m, 10, code);
  const auto module = w::compile(m);
  ASSERT_TRUE(module.has_value()) << module.error().text;

  ASSERT_TRUE(hostile::reset_peak_resident());
  const std::uint64_t before = hostile::peak_resident();
  w::StoreLimits limits;
  limits.memory_bytes = 2048 * MiB;
  w::Store store(limits);
  ASSERT_TRUE(store.instantiate(*module).has_value());
  store.set_fuel(100);
  const auto o = store.call("touch", {});
  ASSERT_EQ(o.state, w::CallOutcome::State::Finished) << o.error.text;
  EXPECT_EQ(o.results.at(0).as_i32(), 16384);
  EXPECT_EQ(store.memory().size(), 2048 * MiB);
  EXPECT_EQ(store.memory()[1024 * MiB - 1], 7);
  EXPECT_EQ(store.memory()[2048 * MiB - 1], 0);
  if (hostile::resident_measurable) {
    EXPECT_LT(hostile::peak_resident() - before, 16 * MiB);
  }
  // Past the store's limit the growth is refused to the module.
  const auto more = store.call("touch", {});
  ASSERT_EQ(more.state, w::CallOutcome::State::Finished);
  EXPECT_EQ(more.results.at(0).as_i32(), -1);
}

// In a process limited to 256 MiB more address space: grows the memory 64 times by 15 pages and
// checks each time the size, the store at the new end and the store at the old end.
static bool grows_under_an_address_space_cap(const std::shared_ptr<const w::Module>& module) {
  std::ifstream in("/proc/self/status");
  std::uint64_t vm = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) vm = std::stoull(line.substr(7)) * 1024;
  const rlimit cap{vm + 256 * MiB, vm + 256 * MiB};
  ::setrlimit(RLIMIT_AS, &cap);
  w::Store store(w::StoreLimits{});
  bool ok = store.instantiate(module).has_value();
  for (int i = 0; ok && i < 64; ++i) {
    store.set_fuel(100);
    const auto o = store.call("grow", std::vector{w::Value::i32(15)});
    ok = o.state == w::CallOutcome::State::Finished && o.results.at(0).as_i32() == 1 + 15 * i;
    ok = ok && store.memory().size() == std::uint64_t(1 + 15 * (i + 1)) * 65536 && store.memory().back() == 9;
    ok = ok && (i == 0 || store.memory()[std::uint64_t(1 + 15 * i) * 65536 - 1] == 9);  // kept across a move
  }
  return ok;
}

TEST(WasmHostile, WhereTheGreatestSizeCannotBeReservedTheMemoryGrowsInPlaceOrMoves) {
  if (!hostile::resident_measurable) GTEST_SKIP() << "an address-space limit breaks the sanitizer";
  // A memory of 1 page without a maximum, grown to 60 MiB where there is no room to reserve 4 GiB.
  hostile::Bytes m = hostile::header();
  hostile::section(m, 1, {0x01, 0x60, 0x01, 0x7F, 0x01, 0x7F});
  hostile::section(m, 3, {0x01, 0x00});
  hostile::section(m, 5, {0x01, 0x00, 0x01});
  hostile::Bytes exports{0x01};
  hostile::name(exports, "grow");
  exports.insert(exports.end(), {0x00, 0x00});
  hostile::section(m, 7, exports);
  // memory.grow(n); store 9 at the last byte; the old size in pages
  const hostile::Bytes grow{0x00, 0x20, 0x00, 0x40, 0x00, 0x3F, 0x00, 0x41, 0x80, 0x80, 0x04, 0x6C, 0x41, 0x01, 0x6B,
                            0x41, 0x09, 0x3A, 0x00, 0x00, 0x0B};
  hostile::Bytes code{0x01};
  hostile::body(code, grow);
  hostile::section(m, 10, code);
  const auto module = w::compile(m);
  ASSERT_TRUE(module.has_value()) << module.error().text;
  EXPECT_EXIT(std::exit(grows_under_an_address_space_cap(*module) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
