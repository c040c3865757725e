#pragma once
// The decoded module and the interpreter's own instruction form, shared by the validator that
// produces it and the interpreter that runs it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/wasm/ops.hpp"
#include "engine/wasm/wasm.hpp"

namespace tindrel_wasm {

// Internal operation codes: the one-byte opcodes keep their value; 0xFC-prefixed ones are 0x100 + sub.
enum : std::uint16_t {
  op_fc = 0x100,
  op_select_t = 0x1C,
};

// One instruction. Branches: a = target index, b = kept height above the frame base, c = arity.
struct Op {
  std::uint16_t code = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint64_t c = 0;
};

// One operation of the pre-decoded form: slots are indices into the frame (locals first, then the
// operand stack at the height the validator knows). Each basic block starts with an fc_fuel that
// charges the block's instructions at once. The operations that may stop or that run on the
// operand stack (fuel, calls, returns, branch tables, the stack form's) keep the stack's top in
// front of their instruction, as a slot, in d (brx: in imm's upper half); jumps hold their target
// as a byte offset into the function's operations, in d (two copies and a jump: in orig).
struct FOp {
  // The operation code while translating; once translated, its handler's address in the
  // interpreter (see fast_handlers), so that a dispatch is one indirect jump through the record.
  std::uint64_t code = 0;
  std::uint32_t d = 0, a = 0, b = 0;
  std::uint32_t orig = 0;  // the instruction it stands for: where a trap or a stop is placed
  std::uint64_t imm = 0;
};
static_assert(sizeof(FOp) == 32);

struct BrTarget {
  std::uint32_t target = 0;
  std::uint32_t height = 0;
  std::uint32_t arity = 0;
};

struct Limits {
  std::uint64_t min = 0;
  std::optional<std::uint64_t> max;
};

struct TableType {
  ValType elem = ValType::FuncRef;
  Limits limits;
};

struct GlobalType {
  ValType type = ValType::I32;
  bool mut = false;
};

// A constant expression, already checked: one producing instruction.
struct ConstExpr {
  enum class Kind : std::uint8_t { Value, GlobalGet, RefFunc, RefNull } kind = Kind::Value;
  std::uint64_t bits = 0;
  std::uint32_t index = 0;
};

struct Import {
  std::string module, name;
  ExportKind kind = ExportKind::Func;
};

struct Function {
  std::uint32_t type = 0;
  std::uint32_t num_locals = 0;  // parameters not included
  std::vector<Op> code;
  std::uint32_t max_height = 0;  // locals plus the deepest operand stack
  // The pre-decoded form, and per instruction its block's first operation there (or none).
  std::vector<FOp> fast;
  std::vector<std::uint32_t> fast_at;
  std::uint32_t nparams = 0;
};

inline constexpr std::uint32_t no_fast = 0xFFFFFFFFu;

struct ElemSegment {
  enum class Mode : std::uint8_t { Active, Passive, Declarative } mode = Mode::Active;
  ValType type = ValType::FuncRef;
  std::uint32_t table = 0;
  ConstExpr offset;
  std::vector<ConstExpr> items;
};

struct DataSegment {
  bool active = true;
  std::uint32_t memory = 0;
  ConstExpr offset;
  std::vector<std::uint8_t> bytes;
};

struct Module {
  std::vector<FuncType> types;
  std::vector<std::uint32_t> type_ids;    // per type: the first type of the same signature
  std::vector<Import> imports;
  std::vector<std::uint32_t> func_types;  // whole function index space (imports first)
  std::uint32_t imported_funcs = 0;
  std::vector<Function> functions;        // defined ones
  std::vector<TableType> tables;
  std::uint32_t imported_tables = 0;
  std::vector<Limits> memories;
  std::uint32_t imported_memories = 0;
  std::vector<GlobalType> globals;
  std::uint32_t imported_globals = 0;
  std::vector<ConstExpr> global_inits;    // defined ones
  std::vector<ExportInfo> exports;
  std::optional<std::uint32_t> start;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::vector<BrTarget> br_tables;
  std::vector<std::uint32_t> br_fast;  // per br_table entry: its target in the pre-decoded form, in bytes
};

// Builds f.fast and f.fast_at from the validated f.code; `account` is told of every allocation
// before it is made (and of every buffer freed, negative). Returns what of the net amount is given
// back once it is done.
std::uint64_t translate(Module& m, Function& f, const std::function<void(std::int64_t)>& account);

// The interpreter's handler address of each operation code.
const void* const* fast_handlers();

}  // namespace tindrel_wasm
