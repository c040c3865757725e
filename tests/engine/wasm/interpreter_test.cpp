#include "engine/wasm/wasm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/engine/wasm/hostile_modules.hpp"

namespace w = tindrel_wasm;
using w::Value;

namespace {

std::vector<std::uint8_t> read_module(const std::string& stem) {
  std::ifstream in(std::string(TL_WASM_MODULES) + "/" + stem + ".wasm", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<const w::Module> load(const std::string& stem) {
  const auto bytes = read_module(stem);
  EXPECT_FALSE(bytes.empty()) << stem;
  auto m = w::compile(bytes);
  EXPECT_TRUE(m.has_value()) << stem << ": " << (m ? "" : m.error().text);
  return m ? *m : nullptr;
}

Value f64v(double d) { return Value{w::ValType::F64, std::bit_cast<std::uint64_t>(d)}; }

struct Case {
  const char* name;
  std::vector<Value> args;
  std::vector<std::int64_t> results;  // compared as the results' integer values
  const char* trap;                   // or the trap text
};

// A call run with `slice` fuel at a time, resumed until it ends: how it ended, the fuel it used and
// the memory it left.
struct SlicedRun {
  w::CallOutcome::State state;
  std::vector<std::uint64_t> results;
  std::string error;
  std::uint64_t used = 0;
  std::vector<std::uint8_t> memory;
};
SlicedRun run_in_slices(const std::shared_ptr<const w::Module>& module, const char* name, const std::vector<Value>& args,
                        std::uint64_t slice) {
  w::Store store(w::StoreLimits{});
  EXPECT_TRUE(store.instantiate(module).has_value());
  store.set_fuel(slice);
  auto o = store.call(name, args);
  SlicedRun r;
  r.used = slice - store.fuel();
  while (o.state == w::CallOutcome::State::OutOfFuel) {
    const std::uint64_t give = std::max(slice, o.required);
    store.set_fuel(give);
    o = store.resume();
    r.used += give - store.fuel();
  }
  r.state = o.state;
  for (const Value& v : o.results) r.results.push_back(v.bits);
  r.error = o.error.text;
  r.memory.assign(store.memory().begin(), store.memory().end());
  return r;
}

// Each case run in one piece and in slices of 1 to 64 ends the same way, uses the same fuel and leaves
// the same memory; the whole run uses more than `least` fuel.
void expect_slices_match(const std::shared_ptr<const w::Module>& module,
                         const std::vector<std::pair<const char*, std::vector<Value>>>& cases, std::uint64_t least) {
  for (const auto& [name, args] : cases) {
    const SlicedRun whole = run_in_slices(module, name, args, 100'000'000);
    EXPECT_GT(whole.used, least) << name;
    for (const std::uint64_t slice : {1, 2, 3, 5, 8, 13, 64}) {
      const SlicedRun part = run_in_slices(module, name, args, slice);
      EXPECT_EQ(part.state, whole.state) << name << " in slices of " << slice;
      EXPECT_EQ(part.results, whole.results) << name << " in slices of " << slice;
      EXPECT_EQ(part.error, whole.error) << name << " in slices of " << slice;
      EXPECT_EQ(part.used, whole.used) << name << " in slices of " << slice;
      EXPECT_TRUE(part.memory == whole.memory) << name << " in slices of " << slice;
    }
  }
}

}  // namespace

TEST(WasmPrograms, GiveTheirResultsAndTrapTexts) {
  const auto module = load("programs");
  ASSERT_TRUE(module);
  const std::vector<Case> cases = {
      {"add", {Value::i32(2), Value::i32(40)}, {42}, nullptr},
      {"add", {Value::i32(0x7FFFFFFF), Value::i32(1)}, {INT32_MIN}, nullptr},
      {"div_s", {Value::i32(-7), Value::i32(2)}, {-3}, nullptr},
      {"div_s", {Value::i32(1), Value::i32(0)}, {}, "integer divide by zero"},
      {"div_s", {Value::i32(INT32_MIN), Value::i32(-1)}, {}, "integer overflow"},
      {"rem_u64", {Value::i64(-1), Value::i64(10)}, {5}, nullptr},
      {"fac", {Value::i64(20)}, {2432902008176640000}, nullptr},
      {"sum", {Value::i32(100)}, {5050}, nullptr},
      {"store_load", {Value::i32(8), Value::i32(0x1FF)}, {-1}, nullptr},
      {"load", {Value::i32(65532)}, {0}, nullptr},
      {"load", {Value::i32(65533)}, {}, "out of bounds memory access"},
      {"load", {Value::i32(-1)}, {}, "out of bounds memory access"},
      {"apply", {Value::i32(1), Value::i32(10), Value::i32(3)}, {7}, nullptr},
      {"apply", {Value::i32(2), Value::i32(1), Value::i32(1)}, {}, "uninitialized element 2"},
      {"apply", {Value::i32(9), Value::i32(1), Value::i32(1)}, {}, "undefined element: out of bounds table access"},
      {"bad_sig", {}, {}, "indirect call type mismatch"},
      {"trap", {}, {}, "wasm `unreachable` instruction executed"},
      {"grow", {Value::i32(3)}, {1}, nullptr},
      {"grow", {Value::i32(4)}, {-1}, nullptr},
      {"pick", {Value::i32(0)}, {10}, nullptr},
      {"pick", {Value::i32(1)}, {20}, nullptr},
      {"pick", {Value::i32(7)}, {30}, nullptr},
      {"swap", {Value::i32(1), Value::i32(2)}, {2, 1}, nullptr},
      {"trunc", {f64v(-3.9)}, {-3}, nullptr},
      {"trunc", {f64v(3e9)}, {}, "integer overflow"},
      {"trunc", {f64v(std::nan(""))}, {}, "invalid conversion to integer"},
      {"trunc_sat", {f64v(3e9)}, {INT32_MAX}, nullptr},
      {"trunc_sat", {f64v(-std::nan(""))}, {0}, nullptr},
      {"ext8", {Value::i32(0x80)}, {-128}, nullptr},
      {"recurse", {}, {}, "call stack exhausted"},
      {"fill_copy", {}, {7}, nullptr},
  };
  for (const Case& c : cases) {
    w::Store store(w::StoreLimits{});
    store.set_fuel(100'000'000);
    ASSERT_TRUE(store.instantiate(module).has_value());
    if (std::string(c.name) == "grow" && c.results[0] == -1) {
      ASSERT_EQ(store.call("grow", std::vector{Value::i32(3)}).state, w::CallOutcome::State::Finished);
    }
    const auto o = store.call(c.name, c.args);
    if (c.trap) {
      ASSERT_EQ(o.state, w::CallOutcome::State::Failed) << c.name;
      EXPECT_EQ(o.error.kind, w::ErrorKind::Trap);
      EXPECT_EQ(o.error.text, c.trap) << c.name;
      continue;
    }
    ASSERT_EQ(o.state, w::CallOutcome::State::Finished) << c.name << ": " << o.error.text;
    ASSERT_EQ(o.results.size(), c.results.size()) << c.name;
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      const std::int64_t got = o.results[i].type == w::ValType::I32 ? o.results[i].as_i32() : o.results[i].as_i64();
      EXPECT_EQ(got, c.results[i]) << c.name << " result " << i;
    }
  }
}

TEST(WasmPrograms, StateOfTheInstanceLastsBetweenCalls) {
  w::Store store(w::StoreLimits{});
  store.set_fuel(1000);
  ASSERT_TRUE(store.instantiate(load("programs")).has_value());
  EXPECT_EQ(store.call("count", {}).results.at(0).as_i32(), 1);
  EXPECT_EQ(store.call("count", {}).results.at(0).as_i32(), 2);
  ASSERT_EQ(store.call("store_load", std::vector{Value::i32(16), Value::i32(0x01020304)}).state,
            w::CallOutcome::State::Finished);
  EXPECT_EQ(store.memory()[16], 4);
  EXPECT_EQ(store.memory()[19], 1);
}

TEST(WasmFuel, AnEndlessLoopStopsWhenItsFuelRunsOutAndResumes) {
  w::Store store(w::StoreLimits{});
  store.set_fuel(1'000'000);
  ASSERT_TRUE(store.instantiate(load("programs")).has_value());
  auto o = store.call("spin", {});
  ASSERT_EQ(o.state, w::CallOutcome::State::OutOfFuel);
  EXPECT_EQ(o.required, 1u);
  EXPECT_EQ(store.fuel(), 0u);
  for (int slice = 0; slice < 3; ++slice) {
    store.set_fuel(1000);
    o = store.resume();
    ASSERT_EQ(o.state, w::CallOutcome::State::OutOfFuel);
  }
}

TEST(WasmFuel, ACountedLoopFinishesAcrossSlicesWithTheSameResult) {
  w::Store store(w::StoreLimits{});
  store.set_fuel(7);
  ASSERT_TRUE(store.instantiate(load("programs")).has_value());
  auto o = store.call("spin_count", std::vector{Value::i32(10000)});
  int slices = 1;
  while (o.state == w::CallOutcome::State::OutOfFuel) {
    store.set_fuel(7);
    o = store.resume();
    ++slices;
  }
  ASSERT_EQ(o.state, w::CallOutcome::State::Finished) << o.error.text;
  EXPECT_EQ(o.results.at(0).as_i32(), 42);
  EXPECT_GT(slices, 1000);
}

TEST(WasmFuel, BulkBytesAreChargedByTheChunk) {
  w::Store store(w::StoreLimits{});
  store.set_fuel(1000);
  ASSERT_TRUE(store.instantiate(load("programs")).has_value());
  // 64 Ki bytes need 1024 chunks beyond the instruction itself.
  auto o = store.call("fill", std::vector{Value::i32(0), Value::i32(65536)});
  ASSERT_EQ(o.state, w::CallOutcome::State::OutOfFuel);
  EXPECT_EQ(o.required, 1025u);
  EXPECT_EQ(store.memory()[0], 0) << "nothing written before the fuel is there";
  store.set_fuel(1025 + 10);
  o = store.resume();
  ASSERT_EQ(o.state, w::CallOutcome::State::Finished) << o.error.text;
  EXPECT_EQ(store.memory()[65535], 1);
}

TEST(WasmFuel, AStartFunctionCannotRunPastItsFuel) {
  w::Store store(w::StoreLimits{});
  store.set_fuel(100000);
  const auto r = store.instantiate(load("start_spin"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, w::ErrorKind::OutOfFuel);
}

TEST(WasmLimits, HugeMemoriesAndTablesAreRefusedBeforeAllocating) {
  w::StoreLimits limits;
  limits.memory_bytes = 16u << 20;
  {
    w::Store store(limits);
    const auto r = store.instantiate(load("huge_memory"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, w::ErrorKind::Limit);
    EXPECT_EQ(r.error().text, "memory minimum of 65536 pages (4294967296 bytes) exceeds the limit of 16777216 bytes");
    EXPECT_TRUE(store.memory().empty());
  }
  {
    w::Store store(limits);
    const auto r = store.instantiate(load("huge_table"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "table minimum of 4294967295 elements exceeds the limit of 100000 elements");
  }
}

TEST(WasmLimits, GrowthBeyondTheMemoryLimitReportsFailureToTheModule) {
  w::StoreLimits limits;
  limits.memory_bytes = 2 * 65536;
  w::Store store(limits);
  store.set_fuel(100);
  ASSERT_TRUE(store.instantiate(load("programs")).has_value());
  EXPECT_EQ(store.call("grow", std::vector{Value::i32(2)}).results.at(0).as_i32(), -1);
  EXPECT_EQ(store.call("grow", std::vector{Value::i32(1)}).results.at(0).as_i32(), 1);
}

TEST(WasmInstantiate, ImportsAreNeverResolvedAndSegmentsAreApplied) {
  w::Store store(w::StoreLimits{});
  const auto r = store.instantiate(load("imports"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, w::ErrorKind::Link);
  EXPECT_EQ(r.error().text, "unknown import: `env::f` has not been defined");

  w::Store s2(w::StoreLimits{});
  ASSERT_TRUE(s2.instantiate(load("data")).has_value());
  EXPECT_EQ(s2.memory()[65535], '9');
  const auto again = s2.instantiate(load("data"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "instance limit of 1 reached");
}

TEST(WasmPrograms, MultiValueBulkMemoryAndReferenceTypes) {
  const auto module = load("features");
  ASSERT_TRUE(module);
  const std::vector<Case> cases = {
      {"divmod", {Value::i32(47), Value::i32(5)}, {902}, nullptr},
      {"countdown", {Value::i32(5)}, {0}, nullptr},
      {"table_ops", {}, {509}, nullptr},
      {"table_grow_limit", {}, {-1}, nullptr},
      {"mem_init", {}, {0x040302}, nullptr},
      {"mem_init_dropped", {}, {}, "out of bounds memory access"},
      {"copy_oob", {}, {}, "out of bounds memory access"},
      {"select_t", {Value::i32(1)}, {0}, nullptr},
      {"i64_math", {}, {1}, nullptr},
      {"f32_math", {}, {6}, nullptr},
  };
  for (const Case& c : cases) {
    w::Store store(w::StoreLimits{});
    store.set_fuel(10000);
    ASSERT_TRUE(store.instantiate(module).has_value());
    const auto o = store.call(c.name, c.args);
    if (c.trap) {
      ASSERT_EQ(o.state, w::CallOutcome::State::Failed) << c.name;
      EXPECT_EQ(o.error.text, c.trap) << c.name;
      continue;
    }
    ASSERT_EQ(o.state, w::CallOutcome::State::Finished) << c.name << ": " << o.error.text;
    ASSERT_EQ(o.results.size(), c.results.size()) << c.name;
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      const std::int64_t got = o.results[i].type == w::ValType::I32 ? o.results[i].as_i32() : o.results[i].as_i64();
      EXPECT_EQ(got, c.results[i]) << c.name << " result " << i;
    }
  }
  w::Store store(w::StoreLimits{});
  store.set_fuel(100);
  ASSERT_TRUE(store.instantiate(module).has_value());
  const auto o = store.call("f64_minmax", {});
  ASSERT_EQ(o.results.size(), 1u);
  EXPECT_EQ(o.results[0].bits, 0x8000000000000000ull);
}

// Blocks are charged at once where their fuel is there and instruction by instruction where it is
// short, so a run in small slices must use exactly the fuel of a run in one piece and end the same,
// a trap in the middle of a block included.
TEST(WasmFuel, RunsInSmallSlicesUseTheFuelOfOneRunAndEndTheSame) {
  const auto module = load("fuel");
  ASSERT_TRUE(module);
  const std::vector<std::pair<const char*, std::vector<Value>>> cases = {
      {"walk", {Value::i32(100), Value::i32(4)}},
      {"walk", {Value::i32(80), Value::i32(1000)}},  // leaves the memory in its 66th round
      {"orbit", {Value::i32(3000)}},
      {"stores_second", {Value::i32(65200), Value::i32(65400)}},
      {"stores_second", {Value::i32(65300), Value::i32(70000)}},
      {"stores_first", {Value::i32(65300), Value::i32(70000)}},
      {"loads_second", {Value::i32(65000), Value::i32(65320)}},
      {"loads_second", {Value::i32(65300), Value::i32(70000)}},
      {"loads_first", {Value::i32(65300), Value::i32(70000)}},
  };
  expect_slices_match(module, cases, 3000);
  EXPECT_EQ(run_in_slices(module, "walk", {Value::i32(80), Value::i32(1000)}, 100'000'000).error, "out of bounds memory access");
}

// Loops as compilers emit them run their neighbouring operations in pairs and runs of three with one
// dispatch: a trap in any operation of a run, and a stop in front of any, is placed as the stack form
// places it.
TEST(WasmFuel, LoopsWhoseOperationsRunInPairsEndAsInSlices) {
  const auto module = load("fuel");
  ASSERT_TRUE(module);
  struct Row {
    const char* name;
    std::vector<Value> args;
    bool traps;
  };
  const std::vector<Row> rows = {
      {"sha_at", {Value::i32(3), Value::i32(1280), Value::i32(8192)}, false},
      {"sha_at", {Value::i32(3), Value::i32(65378), Value::i32(8192)}, true},  // the byte swap's load, third block
      {"sha_at", {Value::i32(1), Value::i32(1280), Value::i32(65786)}, true},  // the byte swap's store
      {"sha_at", {Value::i32(1), Value::i32(1280), Value::i32(65636)}, true},  // the schedule's store
      {"rounds", {Value::i32(4096)}, true},   // the round constant's load, first of three
      {"rounds", {Value::i32(65400)}, true},  // the word's load, first of two
      {"int_loop", {Value::i32(1003)}, false},
      {"mandelbrot", {Value::i32(9)}, false},
      {"bytes", {Value::i32(5)}, false},
      {"bytes_w", {Value::i32(5)}, true},        // the second store of the first pair
      {"bytes_w_first", {Value::i32(5)}, true},  // the first store
      {"bytes_r0", {Value::i32(5)}, true},       // each of the four loads of a run of three
      {"bytes_r1", {Value::i32(5)}, true},
      {"bytes_r2", {Value::i32(5)}, true},
      {"bytes_r3", {Value::i32(5)}, true},
  };
  std::vector<std::pair<const char*, std::vector<Value>>> cases;
  for (const Row& r : rows) {
    cases.emplace_back(r.name, r.args);
    const SlicedRun whole = run_in_slices(module, r.name, r.args, 100'000'000);
    EXPECT_EQ(whole.state == w::CallOutcome::State::Failed, r.traps) << r.name;
    if (r.traps) {
      EXPECT_EQ(whole.error, "out of bounds memory access") << r.name;
    }
  }
  expect_slices_match(module, cases, 100);
}


namespace {

// A module whose export "far" computes, with `locals` locals and 15,551 values under it on the
// operand stack, 5 + 7 + 11 + 13 (chained sums), 5 + two loaded bytes (1 and 3), and a loop whose
// body ends in three copies and a jump (Fibonacci's 233 and 144 in locals 12 and 15), and adds local
// 16 (0): 422 in all. With 50,000 locals the sums' and loads' stack slots are 65,551 and 65,552,
// which cut to 16 bits would be locals 15 and 16.
hostile::Bytes far_slots(std::uint32_t locals) {
  using hostile::Bytes;
  Bytes m = hostile::header();
  hostile::section(m, 1, {0x01, 0x60, 0x00, 0x01, 0x7F});
  hostile::section(m, 3, {0x01, 0x00});
  hostile::section(m, 5, {0x01, 0x00, 0x01});
  Bytes exports{0x01};
  hostile::name(exports, "far");
  exports.insert(exports.end(), {0x00, 0x00});
  hostile::section(m, 7, exports);
  Bytes b{0x01};
  hostile::uleb(b, locals);
  b.push_back(0x7F);
  // locals 0-3 = 5, 7, 11, 13; 10 = 10 rounds; 11, 12 = 1, 2; memory[0..3] = 1, 2, 3, 4
  b.insert(b.end(), {0x41, 0x05, 0x21, 0x00, 0x41, 0x07, 0x21, 0x01, 0x41, 0x0B, 0x21, 0x02, 0x41, 0x0D, 0x21, 0x03,
                     0x41, 0x0A, 0x21, 0x0A, 0x41, 0x01, 0x21, 0x0B, 0x41, 0x02, 0x21, 0x0C,
                     0x41, 0x00, 0x41, 0x81, 0x84, 0x8C, 0x20, 0x36, 0x02, 0x00});
  // block loop: exit when n = 0; n -= 1; t = a + b; a = b; b = t; u = a; br loop
  b.insert(b.end(), {0x02, 0x40, 0x03, 0x40, 0x20, 0x0A, 0x45, 0x0D, 0x01, 0x20, 0x0A, 0x41, 0x01, 0x6B, 0x21, 0x0A,
                     0x20, 0x0B, 0x20, 0x0C, 0x6A, 0x21, 0x0E, 0x20, 0x0C, 0x21, 0x0B, 0x20, 0x0E, 0x21, 0x0C,
                     0x20, 0x0B, 0x21, 0x0F, 0x0C, 0x00, 0x0B, 0x0B});
  for (int i = 0; i < 15551; ++i) b.insert(b.end(), {0x41, 0x01});
  // ((l7 = l0 + l1) + l2) + l3, then (l0 + load8_u(l5)) + load8_u(l5 + 2), their sum into local 6
  b.insert(b.end(), {0x20, 0x00, 0x20, 0x01, 0x6A, 0x22, 0x07, 0x20, 0x02, 0x6A, 0x20, 0x03, 0x6A,
                     0x20, 0x00, 0x20, 0x05, 0x2D, 0x00, 0x00, 0x6A, 0x20, 0x05, 0x41, 0x02, 0x6A, 0x2D, 0x00, 0x00, 0x6A,
                     0x6A, 0x21, 0x06});
  b.insert(b.end(), 15551, 0x1A);
  b.insert(b.end(), {0x20, 0x06, 0x20, 0x0C, 0x6A, 0x20, 0x0F, 0x6A, 0x20, 0x10, 0x6A, 0x0B});
  Bytes code{0x01};
  hostile::body(code, b);
  hostile::section(m, 10, code);
  return m;
}

}  // namespace

// Fused operations keep some slots in 16 bits each; where a function's slots lie past that they run
// unfused, with the same results, and three copies before a jump end as in slices either way.
TEST(WasmFuel, OperationsOnSlotsPastSixteenBitsEndAsInSlices) {
  for (const std::uint32_t locals : {32u, 50000u}) {
    const auto m = w::compile(far_slots(locals));
    ASSERT_TRUE(m.has_value()) << m.error().text;
    const SlicedRun whole = run_in_slices(*m, "far", {}, 100'000'000);
    ASSERT_EQ(whole.state, w::CallOutcome::State::Finished) << locals << ": " << whole.error;
    EXPECT_EQ(whole.results, std::vector<std::uint64_t>{422}) << locals;
    expect_slices_match(*m, {{"far", {}}}, 31000);
  }
}
