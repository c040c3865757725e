/*
 * Runs a plug-in's WebAssembly module once over an input and returns its output bytes. Each run
 * gets a store of its own, so no module state carries over to the next. The host copies input and
 * parameters into blocks obtained from tdq_alloc, calls tdq_run with their addresses and lengths,
 * and copies the output back out. Fuel bounds the instructions of each call, while one deadline
 * spans the whole run, and failures come back as a PluginError.
 */
#include "engine/plugins/runtime.hpp"

#include <new>

#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

#include "common/numbers.hpp"
#include "common/panic.hpp"

namespace tindrel_plugins {

// Messages are written to fit these templates: Exceeded with "instruction budget" reads "plug-in
// exceeded its instruction budget", and NotInstalled expects just the name.
std::string PluginError::display() const {
  switch (kind) {
    case Kind::InvalidModule: return "not a valid plug-in module: " + message;
    case Kind::Abi: return "plug-in ABI: " + message;
    case Kind::Manifest: return "plug-in manifest: " + message;
    case Kind::Trapped: return "plug-in trapped: " + message;
    case Kind::Exceeded: return "plug-in exceeded its " + message;
    case Kind::Params: return "plug-in parameters: " + message;
    case Kind::Output: return "plug-in output: " + message;
    case Kind::Failed: return "plug-in failed: " + message;
    case Kind::NotInstalled: return "no plug-in " + message + " is installed";
    case Kind::Other: return message;
  }
  return message;
}

}  // namespace tindrel_plugins

namespace tindrel_plugins::runtime {

namespace {

namespace w = tindrel_wasm;
using Clock = std::chrono::steady_clock;
using K = PluginError::Kind;

std::unexpected<PluginError> fail(K kind, std::string message) {
  return std::unexpected(PluginError{kind, std::move(message)});
}

PluginError error_from_interpreter(const w::Error& e) {
  if (e.kind == w::ErrorKind::OutOfFuel) return {K::Exceeded, "instruction budget"};
  return {K::Trapped, e.text};
}

// Tests against max - b because the sum itself could wrap and turn a huge budget into a tiny one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Hands out the budget in slices so the clock can be read between them. Were kFuelSlice 10, a
// budget of 25 would be granted as 10, 10 and 5. The deadline is read only when a slice runs out,
// so a call that finishes within its first slice is not timed out.
std::expected<w::Value, PluginError> call_metered(w::Store& store, const std::string& name,
                                                  std::span<const w::Value> args, std::uint64_t budget,
                                                  Clock::time_point deadline) {
  std::uint64_t slice = std::min(budget, kFuelSlice);
  store.set_fuel(slice);
  std::uint64_t remaining = budget - slice;
  auto outcome = store.call(name, args);
  for (;;) {
    switch (outcome.state) {
      case w::CallOutcome::State::Finished:
        if (outcome.results.size() != 1) return fail(K::Trapped, "unexpected host trap");
        return outcome.results.front();
      case w::CallOutcome::State::OutOfFuel:
        // When the halted step needs more than what is left, resuming could not get past it, so
        // the run ends here. This also ensures that the min below does not cut the grant under the
        // required amount.
        if (remaining == 0 || outcome.required > remaining) return fail(K::Exceeded, "instruction budget");
        if (Clock::now() >= deadline) return fail(K::Exceeded, "time budget");
        // A step may need more than a normal slice; granting less than it requires would only halt
        // it again.
        slice = std::min(std::max(outcome.required, kFuelSlice), remaining);
        store.set_fuel(slice);
        remaining -= slice;
        outcome = store.resume();
        break;
      case w::CallOutcome::State::Failed:
        return std::unexpected(error_from_interpreter(outcome.error));
    }
  }
}

// The reason an export does not have the expected function type, or none.
std::optional<std::string> signature_fault(const w::Module& m, const std::string& name, const w::FuncType& want) {
  // Counts are compared before types so the message names the more basic mismatch. An export of
  // the right name that is not a function is reported like a missing one.
  for (const auto& e : w::exports(m)) {
    if (e.name != name) continue;
    if (e.kind != w::ExportKind::Func) break;
    const auto& have = w::function_type(m, e.index);
    if (have.params.size() != want.params.size()) return "encountered an incorrect number of parameters";
    if (have.params != want.params) return "encountered incorrect function parameter type";
    if (have.results.size() != want.results.size()) return "encountered an incorrect number of results";
    if (have.results != want.results) return "encountered incorrect function result type";
    return std::nullopt;
  }
  return "could not find exported function";
}

bool exports_memory(const w::Module& m) {
  for (const auto& e : w::exports(m))
    if (e.name == "memory") return e.kind == w::ExportKind::Memory;
  return false;
}

// Returns the block's address inside the module's memory. The cast of the size to 32 bits relies
// on run having capped the total at 2147483647.
std::expected<std::uint32_t, PluginError> copy_in(w::Store& store, std::span<const std::uint8_t> bytes,
                                                  std::uint64_t fuel, Clock::time_point deadline) {
  // An empty input still asks for one byte, so a returned 0 can be read as out of memory in every
  // case.
  std::uint32_t count = bytes.empty() ? 1u : static_cast<std::uint32_t>(bytes.size());
  w::Value arg = w::Value::i32(static_cast<std::int32_t>(count));
  auto address = call_metered(store, "tdq_alloc", std::span(&arg, 1), fuel, deadline);
  if (!address) return std::unexpected(address.error());
  // Addresses are unsigned but travel as i32, so one above 2 GiB arrives negative: -65536 stands
  // for 4294901760.
  std::uint32_t at = static_cast<std::uint32_t>(address->as_i32());
  if (at == 0) return fail(K::Failed, "tdq_alloc returned 0 (out of memory)");
  // Fetched after the call, since the allocation may have grown the memory and moved it.
  auto memory = store.memory();
  // The address comes from the module, so the block is checked before writing. The sum is taken in
  // 64 bits because a 32-bit one could wrap.
  if (std::uint64_t(at) + bytes.size() > memory.size()) return fail(K::Abi, "tdq_alloc returned a block outside memory");
  if (!bytes.empty()) std::memcpy(memory.data() + at, bytes.data(), bytes.size());
  return at;
}

// The result packs the length in the high 32 bits and the address in the low 32:
// 0x0000000500000400 means 5 bytes at address 1024. The length is held against the limit before
// anything is copied.
std::expected<std::vector<std::uint8_t>, PluginError> read_output(w::Store& store, std::int64_t result,
                                                                  std::uint64_t limit) {
  std::uint64_t bits = static_cast<std::uint64_t>(result);
  std::uint64_t length = bits >> 32;
  std::uint64_t address = bits & 0xffffffffull;
  if (length > limit)
    return fail(K::Exceeded, "output size (the output is " + tl::num::integer(length) + " bytes, limit " +
                               tl::num::integer(limit) + ")");
  auto memory = store.memory();
  // Both halves are below 2^32, so this sum cannot wrap. The bytes are returned as a copy because
  // the store is destroyed when run returns.
  if (address + length > memory.size()) return fail(K::Abi, "the output points outside memory");
  return std::vector<std::uint8_t>(memory.begin() + static_cast<std::ptrdiff_t>(address),
                                   memory.begin() + static_cast<std::ptrdiff_t>(address + length));
}

// A store of its own under the run's limits, the instance made and started under the whole base fuel
// in one piece, and its memory export verified.
std::expected<std::unique_ptr<w::Store>, PluginError> instantiate_plugin(const PluginRecord& plugin,
                                                                       const RunLimits& limits) {
  w::StoreLimits store_limits;
  store_limits.memory_bytes = limits.memory_budget;
  store_limits.table_elements = 100000;
  store_limits.tables = 4;
  store_limits.memories = 1;
  store_limits.instances = 1;
  auto store = std::make_unique<w::Store>(store_limits);
  // Instantiation is not resumed when fuel runs out, so a start function must fit within the base
  // fuel.
  store->set_fuel(limits.base_fuel);
  if (auto ok = store->instantiate(plugin.module); !ok) return std::unexpected(error_from_interpreter(ok.error()));
  if (!exports_memory(*plugin.module)) return fail(K::Abi, "the module must export its linear memory as `memory`");
  return store;
}

// The order matters: the signatures are verified before either export is called, and both blocks
// must be filled before tdq_run gets their addresses.
std::expected<std::vector<std::uint8_t>, PluginError> run(const PluginRecord& plugin,
                                                          std::span<const std::uint8_t> input,
                                                          std::span<const std::uint8_t> params,
                                                          const RunLimits& limits) {
  // Lengths are passed as signed 32-bit values, hence the first bound. The second keeps half of
  // the memory budget for the module itself: with a budget of 64 MiB, input and parameters
  // together may take 32 MiB.
  std::uint64_t total = std::uint64_t(input.size()) + params.size();
  if (total > 2'147'483'647ull || total > limits.memory_budget / 2)
    return fail(K::Exceeded, "memory budget (the selection is too large to hand over)");
  // Set before instantiation, so that time counts too. The cap keeps the conversion to clock ticks
  // from overflowing: 2^40 ms is about 1.1e18 ns, under the 9.2e18 a signed 64-bit count holds.
  auto deadline = Clock::now() + std::chrono::milliseconds(
                                     std::min<std::uint64_t>(limits.time_budget_ms, std::uint64_t(1) << 40));

  auto made = instantiate_plugin(plugin, limits);
  if (!made) return std::unexpected(made.error());
  w::Store& store = **made;
  using VT = w::ValType;
  if (auto why = signature_fault(*plugin.module, "tdq_alloc", {{VT::I32}, {VT::I32}}))
    return fail(K::Abi, "export `tdq_alloc`: " + *why);
  if (auto why = signature_fault(*plugin.module, "tdq_run", {{VT::I32, VT::I32, VT::I32, VT::I32}, {VT::I64}}))
    return fail(K::Abi, "export `tdq_run`: " + *why);

  // The two allocations and the run are metered separately, each with its own fuel. This address
  // stays valid if the second allocation grows the memory, because it is an offset and not a host
  // pointer.
  auto in_at = copy_in(store, input, limits.base_fuel, deadline);
  if (!in_at) return std::unexpected(in_at.error());
  auto params_at = copy_in(store, params, limits.base_fuel, deadline);
  if (!params_at) return std::unexpected(params_at.error());

  // Grows with the input but not with the parameters: base fuel 1000 and 2 per byte give 1600 for
  // 300 bytes.
  std::uint64_t budget = saturating_add(limits.base_fuel, saturating_mul(input.size(), limits.fuel_per_input_byte));
  w::Value args[4] = {w::Value::i32(static_cast<std::int32_t>(*in_at)),
                      w::Value::i32(static_cast<std::int32_t>(input.size())),
                      w::Value::i32(static_cast<std::int32_t>(*params_at)),
                      w::Value::i32(static_cast<std::int32_t>(params.size()))};
  auto result = call_metered(store, "tdq_run", args, budget, deadline);
  if (!result) return std::unexpected(result.error());
  // The sign bit marks an error code, so a successful result has a length below 2^31.
  if (result->as_i64() < 0) return fail(K::Failed, "tdq_run returned error code " + tl::num::integer(result->as_i64()));
  return read_output(store, result->as_i64(), limits.output_limit);
}

}  // namespace

// Turns exceptions from the host side into a Trapped error, so callers see a failed run as a
// value. Running out of host memory is the exception and ends in a panic.
std::expected<std::vector<std::uint8_t>, PluginError> run_module(const PluginRecord& plugin,
                                                                 std::span<const std::uint8_t> input,
                                                                 std::span<const std::uint8_t> params,
                                                                 const RunLimits& limits) {
  try {
    return run(plugin, input, params, limits);
  } catch (const std::bad_alloc&) {
    tl::panic("out of memory");  // our own buffers: the process cannot go on
  } catch (...) {
    return fail(K::Trapped, "the runtime panicked");
  }
}

}  // namespace tindrel_plugins::runtime
