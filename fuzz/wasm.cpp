// The WebAssembly decoder and validator over arbitrary bytes; a module that compiles is also
// instantiated and each exported function run on zero arguments under a small fuel and memory limit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/wasm/wasm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace w = tindrel_wasm;
  auto m = w::compile(std::span<const std::uint8_t>(data, size));
  if (!m) return 0;
  w::StoreLimits limits;
  limits.memory_bytes = 1u << 20;
  limits.table_elements = 1000;
  w::Store store(limits);
  store.set_fuel(10000);
  if (!store.instantiate(*m)) return 0;
  for (const auto& e : w::exports(**m)) {
    if (e.kind != w::ExportKind::Func) continue;
    const auto& t = w::function_type(**m, e.index);
    std::vector<w::Value> args;
    for (auto p : t.params) args.push_back(w::Value{p, 0});
    store.set_fuel(10000);
    store.call(e.name, args);
  }
  return 0;
}
