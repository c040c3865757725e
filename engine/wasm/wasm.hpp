#pragma once
// Our own WebAssembly interpreter: decoder, validator and an explicit-stack interpreter that charges
// fuel per instruction and for the work it does beyond that (bulk bytes, frame slots), stops when the
// fuel runs out and resumes later. Modules are untrusted: every count and size is checked before
// anything is allocated for it, compiling holds no more than the module's size allows, and memory
// is committed only where the module touches it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tindrel_wasm {

enum class ValType : std::uint8_t {
  I32 = 0x7F, I64 = 0x7E, F32 = 0x7D, F64 = 0x7C, FuncRef = 0x70, ExternRef = 0x6F
};

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

// A value: its type and its bits (floats as their bit patterns, references as 0 for null).
struct Value {
  ValType type = ValType::I32;
  std::uint64_t bits = 0;
  static Value i32(std::int32_t v) { return {ValType::I32, std::uint32_t(v)}; }
  static Value i64(std::int64_t v) { return {ValType::I64, std::uint64_t(v)}; }
  std::int32_t as_i32() const { return std::int32_t(std::uint32_t(bits)); }
  std::int64_t as_i64() const { return std::int64_t(bits); }
};

enum class ErrorKind : std::uint8_t {
  Malformed,   // the bytes are not a module
  Invalid,     // a module that fails validation
  Link,        // an import that cannot be resolved, a missing export, wrong arguments
  Limit,       // a store limit refused a memory, table or instance
  Trap,        // a WebAssembly trap while running
  OutOfFuel,   // the fuel ran out where the call cannot be resumed (instantiation)
};

struct Error {
  ErrorKind kind = ErrorKind::Trap;
  std::string text;
};

// Decoder limits beyond those of the format itself.
inline constexpr std::uint32_t max_pages = 65536;
inline constexpr std::uint32_t max_function_locals = 50000;
inline constexpr std::uint32_t max_call_depth = 10000;
inline constexpr std::size_t max_value_stack = 1u << 20;
// Fuel: one unit per instruction; bulk memory operations pay a unit more per chunk of bytes, and
// calls (the callee's frame is cleared), branches and returns carrying values, and table
// operations a unit more per group of slots, so a unit stands for a bounded amount of work.
inline constexpr std::uint64_t bulk_chunk_bytes = 64;
inline constexpr std::uint64_t slots_per_fuel = 8;
// What compiling may take: so many bytes per byte of the module, plus a little, never above the cap.
inline constexpr std::uint64_t compile_bytes_per_module_byte = 64;
inline constexpr std::uint64_t compile_bytes_slack = 1u << 20;
inline constexpr std::uint64_t max_compile_bytes = 512u << 20;

struct Module;  // decoded and validated, immutable, shareable between stores and threads

// Decodes and validates; the module is then read-only.
std::expected<std::shared_ptr<const Module>, Error> compile(std::span<const std::uint8_t> bytes);

enum class ExportKind : std::uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };
struct ExportInfo {
  std::string name;
  ExportKind kind = ExportKind::Func;
  std::uint32_t index = 0;
};
std::vector<ExportInfo> exports(const Module& m);
// The type of function `index` of the module's function index space.
const FuncType& function_type(const Module& m, std::uint32_t index);

struct StoreLimits {
  std::uint64_t memory_bytes = std::uint64_t(max_pages) * 65536;
  std::uint32_t table_elements = 100000;
  std::uint32_t tables = 4;
  std::uint32_t memories = 1;
  std::uint32_t instances = 1;
};

struct CallOutcome {
  enum class State : std::uint8_t { Finished, OutOfFuel, Failed };
  State state = State::Finished;
  std::vector<Value> results;     // when finished
  std::uint64_t required = 0;     // when out of fuel: the fuel the next step needs
  Error error;                    // when failed
};

// One store holds one instance, its memory, tables, globals and fuel, and at most one call in progress.
class Store {
 public:
  explicit Store(StoreLimits limits);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void set_fuel(std::uint64_t fuel);
  std::uint64_t fuel() const;

  // Allocates memories, tables and globals, applies the segments and runs the start function under
  // the current fuel in one piece. No imports are offered: a module that imports anything fails.
  std::expected<void, Error> instantiate(std::shared_ptr<const Module> module);

  // Starts a resumable call of exported function `name`; when the fuel runs out the call stops and
  // can be continued with resume() after more fuel is set.
  CallOutcome call(const std::string& name, std::span<const Value> args);
  CallOutcome resume();

  // The instance's memory 0 (empty span when it has none).
  std::span<std::uint8_t> memory();

  // The value of the exported global `name`, or none.
  std::optional<Value> global(const std::string& name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tindrel_wasm
