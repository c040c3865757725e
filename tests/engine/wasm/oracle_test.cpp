// Every nullary export of the oracle module gives the same result as wabt's wasm-interp, or traps
// in both (the trap texts are our own).
#include "engine/wasm/wasm.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "common/numbers.hpp"

namespace w = tindrel_wasm;

#ifdef TL_WASM_INTERP
TEST(WasmOracle, NumericResultsMatchWabtsInterpreter) {
  const std::string path = std::string(TL_WASM_MODULES) + "/oracle.wasm";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto module = w::compile(bytes);
  ASSERT_TRUE(module.has_value()) << module.error().text;

  // "name() => i32:7" or "name() => error: text".
  std::map<std::string, std::string> expected;
  FILE* p = ::popen((std::string(TL_WASM_INTERP) + " --run-all-exports '" + path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Reads to end of file before pclose, so the child is not left blocked on a full pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t nl = out.find('\n', at);
    const std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // A last line without a newline moves `at` to the end, which stops the loop.
    at = nl == std::string::npos ? out.size() : nl + 1;
    const std::size_t arrow = line.find("() => ");
    if (arrow == std::string::npos) continue;
    // The arrow text is six characters long: "f() => i32:7" has it at 1, giving key "f" and value
    // "i32:7".
    std::string value = line.substr(arrow + 6);
    if (value.starts_with("error:")) value = "error";
    expected[line.substr(0, arrow)] = value;
  }
  ASSERT_GT(expected.size(), 40u);

  for (const auto& e : w::exports(**module)) {
    if (e.kind != w::ExportKind::Func) continue;
    // A new store for each export, since a default store takes one instance and state lasts
    // between calls.
    w::Store store(w::StoreLimits{});
    store.set_fuel(10'000'000);
    ASSERT_TRUE(store.instantiate(*module).has_value());
    const auto o = store.call(e.name, {});
    // Stays "error" for every outcome but Finished, running out of fuel included.
    std::string got = "error";
    if (o.state == w::CallOutcome::State::Finished) {
      ASSERT_EQ(o.results.size(), 1u) << e.name;
      const auto& v = o.results[0];
      // Going through uint32 prints the bits unsigned, so an i32 of -1 becomes "i32:4294967295".
      got = v.type == w::ValType::I32 ? "i32:" + tl::num::integer(std::uint64_t(std::uint32_t(v.bits)))
                                      : "i64:" + tl::num::integer(std::uint64_t(v.bits));
    }
    // An export missing from the map yields an empty string, which `got` never is, so it fails
    // here.
    EXPECT_EQ(got, expected[e.name]) << e.name;
  }
}
#endif
