// The interpreter: an explicit value stack and frame stack, so a call that runs out of fuel stops
// between two instructions and resumes exactly there.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/numbers.hpp"
#include "engine/wasm/internal.hpp"
#include "engine/wasm/memory.hpp"

namespace tindrel_wasm {
namespace {

constexpr const char* trap_unreachable = "wasm `unreachable` instruction executed";
constexpr const char* trap_memory = "out of bounds memory access";
constexpr const char* trap_table = "undefined element: out of bounds table access";
constexpr const char* trap_null = "uninitialized element 2";
constexpr const char* trap_div_zero = "integer divide by zero";
constexpr const char* trap_overflow = "integer overflow";
constexpr const char* trap_conversion = "invalid conversion to integer";
constexpr const char* trap_stack = "call stack exhausted";
constexpr const char* trap_signature = "indirect call type mismatch";
constexpr const char* trap_host_memory = "out of system memory";
constexpr std::uint64_t page = 65536;

std::string num(std::uint64_t v) { return tl::num::integer(v); }

struct Frame {
  std::uint32_t func = 0;  // index into the defined functions
  std::uint32_t pc = 0;
  std::uint32_t base = 0;
};

struct Table {
  ValType elem = ValType::FuncRef;
  std::vector<std::uint64_t> items;
  std::uint64_t max = 0;
};

struct TrapSignal {
  const char* text;
};

float f32(std::uint64_t b) { return std::bit_cast<float>(std::uint32_t(b)); }
double f64(std::uint64_t b) { return std::bit_cast<double>(b); }
std::uint64_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

template <class F> F fmin_(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<F>::quiet_NaN();
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <class F> F fmax_(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<F>::quiet_NaN();
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Rounding to an integral value: a NaN comes back quiet (the library may hand a signalling one
// back unchanged).
template <class F, class R> F rounded(F a, R round) {
  if (std::isnan(a)) return a + a;
  return round(a);
}

// Truncation to an integer of `Bits` bits: lo <= trunc(x) < hi, else the conversion traps.
// std::ldexp is not constexpr everywhere (clang refuses it), so the bounds are doubled out.
constexpr double power_of_two(int n) {
  double r = 1.0;
  while (n-- > 0) r *= 2.0;
  return r;
}
template <class I> constexpr double lowest_truncated() {
  return std::is_signed_v<I> ? -power_of_two(int(sizeof(I)) * 8 - 1) : 0.0;
}
template <class I> constexpr double past_highest_truncated() {
  return power_of_two(std::is_signed_v<I> ? int(sizeof(I)) * 8 - 1 : int(sizeof(I)) * 8);
}
template <class I> I trunc_checked(double x) {
  if (std::isnan(x)) throw TrapSignal{trap_conversion};
  const double t = std::trunc(x);
  constexpr double lo = lowest_truncated<I>(), hi = past_highest_truncated<I>();
  if (!(t >= lo && t < hi)) throw TrapSignal{trap_overflow};
  return I(t);
}
template <class I> I trunc_sat(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  constexpr double lo = lowest_truncated<I>(), hi = past_highest_truncated<I>();
  if (t < lo) return std::numeric_limits<I>::min();
  if (t >= hi) return std::numeric_limits<I>::max();
  return I(t);
}

}  // namespace

struct Store::Impl {
  StoreLimits limits;
  std::shared_ptr<const Module> module;
  LinearMemory mem;
  bool has_memory = false;
  std::uint64_t mem_max_pages = 0;
  std::vector<Table> tables;
  std::vector<std::uint64_t> globals;
  std::vector<std::uint8_t> elem_dropped, data_dropped;
  std::uint64_t fuel = 0;
  std::vector<std::uint64_t> stack;
  std::vector<Frame> frames;
  std::vector<ValType> call_results;
  bool in_call = false;
  std::size_t sp_saved = 0;  // height of the value stack while a call is stopped

  // Makes room for a frame of `height` slots at `base`.
  void reserve_stack(std::size_t need) {
    if (need <= stack.size()) return;
    if (need > max_value_stack) throw TrapSignal{trap_stack};
    stack.resize(std::min<std::size_t>(max_value_stack, std::max(need, stack.size() * 2)));
  }

  void enter(std::uint32_t func_index, std::uint32_t base) {
    const Module& m = *module;
    if (frames.size() >= max_call_depth) throw TrapSignal{trap_stack};
    const std::uint32_t fi = func_index - m.imported_funcs;
    const Function& f = m.functions[fi];
    const std::size_t nparams = m.types[f.type].params.size();
    reserve_stack(std::size_t(base) + f.max_height + 1);
    std::fill(stack.begin() + base + nparams, stack.begin() + base + nparams + f.num_locals, 0);
    frames.push_back(Frame{fi, 0, base});
    sp_saved = base + nparams + f.num_locals;
  }

  std::uint64_t eval(const ConstExpr& e) const {
    switch (e.kind) {
      case ConstExpr::Kind::Value: return e.bits;
      case ConstExpr::Kind::GlobalGet: return globals[e.index];
      case ConstExpr::Kind::RefFunc: return std::uint64_t(e.index) + 1;
      case ConstExpr::Kind::RefNull: return 0;
    }
    return 0;
  }

  CallOutcome run();
};

Store::Store(StoreLimits limits) : impl_(std::make_unique<Impl>()) { impl_->limits = limits; }
Store::~Store() = default;
void Store::set_fuel(std::uint64_t fuel) { impl_->fuel = fuel; }
std::uint64_t Store::fuel() const { return impl_->fuel; }
std::span<std::uint8_t> Store::memory() {
  if (!impl_->has_memory) return {};
  return {impl_->mem.data(), impl_->mem.size()};
}

std::optional<Value> Store::global(const std::string& name) const {
  const Impl& s = *impl_;
  if (!s.module) return std::nullopt;
  for (const auto& e : s.module->exports)
    if (e.name == name && e.kind == ExportKind::Global) return Value{s.module->globals[e.index].type, s.globals[e.index]};
  return std::nullopt;
}

std::expected<void, Error> Store::instantiate(std::shared_ptr<const Module> module) {
  Impl& s = *impl_;
  const Module& m = *module;
  if (s.module || s.limits.instances == 0)
    return std::unexpected(Error{ErrorKind::Limit, "instance limit of " + num(s.limits.instances) + " reached"});
  if (!m.imports.empty()) {
    const Import& im = m.imports.front();
    return std::unexpected(Error{ErrorKind::Link, "unknown import: `" + im.module + "::" + im.name + "` has not been defined"});
  }
  // Every limit is checked before anything is allocated.
  if (m.memories.size() > s.limits.memories)
    return std::unexpected(Error{ErrorKind::Limit, "memory count exceeds the limit of " + num(s.limits.memories)});
  if (m.tables.size() > s.limits.tables)
    return std::unexpected(Error{ErrorKind::Limit, "table count exceeds the limit of " + num(s.limits.tables)});
  for (const Limits& l : m.memories)
    if (l.min * page > s.limits.memory_bytes)
      return std::unexpected(Error{ErrorKind::Limit, "memory minimum of " + num(l.min) + " pages (" + num(l.min * page) +
                                                         " bytes) exceeds the limit of " + num(s.limits.memory_bytes) + " bytes"});
  for (const TableType& t : m.tables)
    if (t.limits.min > s.limits.table_elements)
      return std::unexpected(Error{ErrorKind::Limit, "table minimum of " + num(t.limits.min) +
                                                         " elements exceeds the limit of " + num(s.limits.table_elements) + " elements"});
  s.module = std::move(module);
  try {
    if (!m.memories.empty()) {
      const Limits& l = m.memories[0];
      s.has_memory = true;
      s.mem_max_pages = std::min<std::uint64_t>({l.max.value_or(max_pages), s.limits.memory_bytes / page, max_pages});
      if (!s.mem.reserve(s.mem_max_pages * page, l.min * page))
        return std::unexpected(Error{ErrorKind::Trap, trap_host_memory});
    }
    for (const TableType& t : m.tables) {
      Table tab;
      tab.elem = t.elem;
      tab.max = std::min<std::uint64_t>(t.limits.max.value_or(0xFFFFFFFFu), s.limits.table_elements);
      tab.items.assign(t.limits.min, 0);
      s.tables.push_back(std::move(tab));
    }
    s.globals.assign(m.globals.size(), 0);
    for (std::size_t i = 0; i < m.global_inits.size(); ++i)
      s.globals[m.imported_globals + i] = s.eval(m.global_inits[i]);
    s.elem_dropped.assign(m.elems.size(), 0);
    s.data_dropped.assign(m.datas.size(), 0);
    for (std::size_t i = 0; i < m.elems.size(); ++i) {
      const ElemSegment& e = m.elems[i];
      if (e.mode == ElemSegment::Mode::Active) {
        const std::uint64_t off = std::uint32_t(s.eval(e.offset));
        Table& t = s.tables[e.table];
        if (off + e.items.size() > t.items.size()) return std::unexpected(Error{ErrorKind::Trap, trap_table});
        for (std::size_t k = 0; k < e.items.size(); ++k) t.items[off + k] = s.eval(e.items[k]);
      }
      if (e.mode != ElemSegment::Mode::Passive) s.elem_dropped[i] = 1;
    }
    for (std::size_t i = 0; i < m.datas.size(); ++i) {
      const DataSegment& d = m.datas[i];
      if (!d.active) continue;
      const std::uint64_t off = std::uint32_t(s.eval(d.offset));
      if (off + d.bytes.size() > s.mem.size()) return std::unexpected(Error{ErrorKind::Trap, trap_memory});
      if (!d.bytes.empty()) std::memcpy(s.mem.data() + off, d.bytes.data(), d.bytes.size());
      s.data_dropped[i] = 1;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{ErrorKind::Trap, trap_host_memory});
  }
  if (m.start) {
    s.call_results.clear();
    s.frames.clear();
    try {
      s.enter(*m.start, 0);
    } catch (const TrapSignal& t) {
      return std::unexpected(Error{ErrorKind::Trap, t.text});
    }
    s.in_call = true;
    CallOutcome o = s.run();
    if (o.state == CallOutcome::State::OutOfFuel) {
      s.in_call = false;
      s.frames.clear();
      return std::unexpected(Error{ErrorKind::OutOfFuel, "all fuel consumed by WebAssembly"});
    }
    if (o.state == CallOutcome::State::Failed) return std::unexpected(o.error);
  }
  return {};
}

CallOutcome Store::call(const std::string& name, std::span<const Value> args) {
  Impl& s = *impl_;
  CallOutcome o;
  o.state = CallOutcome::State::Failed;
  if (!s.module) {
    o.error = Error{ErrorKind::Link, "no instance"};
    return o;
  }
  const Module& m = *s.module;
  const ExportInfo* e = nullptr;
  for (const auto& x : m.exports)
    if (x.name == name && x.kind == ExportKind::Func) e = &x;
  if (!e) {
    o.error = Error{ErrorKind::Link, "no exported function `" + name + "`"};
    return o;
  }
  const FuncType& t = m.types[m.func_types[e->index]];
  if (args.size() != t.params.size()) {
    o.error = Error{ErrorKind::Link, "wrong number of arguments"};
    return o;
  }
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i].type != t.params[i]) {
      o.error = Error{ErrorKind::Link, "argument of the wrong type"};
      return o;
    }
  s.frames.clear();
  try {
    s.reserve_stack(args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) s.stack[i] = args[i].bits;
    s.enter(e->index, 0);
  } catch (const TrapSignal& tr) {
    o.error = Error{ErrorKind::Trap, tr.text};
    return o;
  }
  s.call_results = t.results;
  s.in_call = true;
  return s.run();
}

CallOutcome Store::resume() {
  Impl& s = *impl_;
  if (!s.in_call) {
    CallOutcome o;
    o.state = CallOutcome::State::Failed;
    o.error = Error{ErrorKind::Link, "no call to resume"};
    return o;
  }
  return s.run();
}

CallOutcome Store::Impl::run() {
  const Module& m = *module;
  CallOutcome out;
  Frame* fr = &frames.back();
  const Op* code = m.functions[fr->func].code.data();
  std::uint32_t pc = fr->pc;
  std::uint64_t* st = stack.data();
  std::uint64_t* bp = st + fr->base;
  std::uint64_t* sp = st + sp_saved;  // one past the top value
  // The fuel is counted in a local, kept in a register (the value stack could alias the member),
  // and written back wherever the run stops.
  std::uint64_t fuel = this->fuel;
  // The memory's place and size, the same way; only memory.grow changes them.
  std::uint8_t* mem_base = mem.data();
  std::uint64_t mem_size = mem.size();

  auto save = [&] {
    fr->pc = pc;
    sp_saved = std::size_t(sp - st);
  };
// An instruction whose work grows with its operands pays `extra` beyond its one unit before it
// starts; short of that it stops in front of itself and asks for the whole amount.
#define CHARGE(extra)                               \
  do {                                              \
    const std::uint64_t extra_ = (extra);           \
    if (fuel < extra_) {                            \
      ++fuel;                                       \
      --pc;                                         \
      save();                                       \
      this->fuel = fuel;                            \
      out.state = CallOutcome::State::OutOfFuel;    \
      out.required = extra_ + 1;                    \
      return out;                                   \
    }                                               \
    fuel -= extra_;                                 \
  } while (0)
#define POP() (*--sp)
#define PUSH(v) (*sp++ = std::uint64_t(v))
#define TOP (sp[-1])
#define U32(x) std::uint32_t(x)
#define S32(x) std::int32_t(std::uint32_t(x))
#define S64(x) std::int64_t(x)
#define BIN32(expr) { const std::uint32_t b = U32(POP()); const std::uint32_t a = U32(TOP); (void)a; (void)b; TOP = std::uint32_t(expr); } break
#define BIN64(expr) { const std::uint64_t b = POP(); const std::uint64_t a = TOP; TOP = std::uint64_t(expr); } break
#define CMP64(expr) { const std::uint64_t b = POP(); const std::uint64_t a = TOP; TOP = (expr) ? 1u : 0u; } break
#define F32BIN(expr) { const float b = f32(POP()); const float a = f32(TOP); TOP = bits(float(expr)); } break
#define F64BIN(expr) { const double b = f64(POP()); const double a = f64(TOP); TOP = bits(double(expr)); } break
#define F32CMP(expr) { const float b = f32(POP()); const float a = f32(TOP); TOP = (expr) ? 1u : 0u; } break
#define F64CMP(expr) { const double b = f64(POP()); const double a = f64(TOP); TOP = (expr) ? 1u : 0u; } break
#define F32UN(expr) { const float a = f32(TOP); TOP = bits(float(expr)); } break
#define F64UN(expr) { const double a = f64(TOP); TOP = bits(double(expr)); } break
#define CONV(expr) { const std::uint64_t a = TOP; (void)a; TOP = (expr); } break
#define ADDR(n) \
  const std::uint64_t ea = std::uint64_t(U32(POP())) + op.c; \
  if (ea + (n) > mem_size) throw TrapSignal{trap_memory}; \
  std::uint8_t* p = mem_base + ea
#define LOAD(T, conv) { ADDR(sizeof(T)); T v; std::memcpy(&v, p, sizeof(T)); PUSH(conv(v)); } break
#define STORE(T) { const T v = T(POP()); ADDR(sizeof(T)); std::memcpy(p, &v, sizeof(T)); } break

  try {
    for (;;) {
      if (fuel == 0) {
        save();
        this->fuel = 0;
        out.state = CallOutcome::State::OutOfFuel;
        out.required = 1;
        return out;
      }
      --fuel;
      const Op& op = code[pc++];
      switch (op.code) {
        case 0x00: throw TrapSignal{trap_unreachable};
        case 0x04:  // if: a = else or end
          if (U32(POP()) == 0) pc = op.a;
          break;
        case 0x05: pc = op.a; break;
        case 0x0D:
          if (U32(sp[-1]) == 0) {
            --sp;
            break;
          }
          CHARGE(op.c / slots_per_fuel);
          --sp;
          {
            std::uint64_t* dst = bp + op.b;
            if (op.c) std::memmove(dst, sp - op.c, op.c * sizeof(std::uint64_t));
            sp = dst + op.c;
            pc = op.a;
          }
          break;
        case 0x0C: {
          CHARGE(op.c / slots_per_fuel);
          std::uint64_t* dst = bp + op.b;
          if (op.c) std::memmove(dst, sp - op.c, op.c * sizeof(std::uint64_t));
          sp = dst + op.c;
          pc = op.a;
          break;
        }
        case 0x0E: {
          const BrTarget& t = m.br_tables[op.a + std::min(U32(sp[-1]), op.b)];
          CHARGE(t.arity / slots_per_fuel);
          --sp;
          std::uint64_t* dst = bp + t.height;
          if (t.arity) std::memmove(dst, sp - t.arity, t.arity * sizeof(std::uint64_t));
          sp = dst + t.arity;
          pc = t.target;
          break;
        }
        case 0x0F: {
          const std::size_t n = m.types[m.functions[fr->func].type].results.size();
          CHARGE(n / slots_per_fuel);
          if (n) std::memmove(bp, sp - n, n * sizeof(std::uint64_t));
          sp = bp + n;
          frames.pop_back();
          if (frames.empty()) {
            in_call = false;
            this->fuel = fuel;
            out.state = CallOutcome::State::Finished;
            for (std::size_t k = 0; k < call_results.size(); ++k) out.results.push_back(Value{call_results[k], st[k]});
            sp_saved = 0;
            return out;
          }
          fr = &frames.back();
          code = m.functions[fr->func].code.data();
          pc = fr->pc;
          bp = st + fr->base;
          break;
        }
        case 0x10:
        case 0x11: {
          std::uint32_t callee = op.a;
          if (op.code == 0x11) {
            const std::uint32_t i = U32(sp[-1]);
            const Table& t = tables[op.b];
            if (i >= t.items.size()) throw TrapSignal{trap_table};
            const std::uint64_t ref = t.items[i];
            if (ref == 0) throw TrapSignal{trap_null};
            callee = std::uint32_t(ref - 1);
            if (m.type_ids[m.func_types[callee]] != m.type_ids[op.a]) throw TrapSignal{trap_signature};
          }
          // The callee's frame is cleared and reserved here: it costs by its size.
          CHARGE(m.functions[callee - m.imported_funcs].max_height / slots_per_fuel);
          if (op.code == 0x11) --sp;
          const std::size_t nparams = m.types[m.func_types[callee]].params.size();
          fr->pc = pc;
          const std::size_t base = std::size_t(sp - st) - nparams;
          enter(callee, std::uint32_t(base));
          st = stack.data();
          fr = &frames.back();
          code = m.functions[fr->func].code.data();
          pc = 0;
          bp = st + base;
          sp = bp + nparams + m.functions[fr->func].num_locals;
          break;
        }
        case 0x1A: --sp; break;
        case 0x1B: {
          const std::uint32_t c = U32(POP());
          const std::uint64_t b = POP();
          if (!c) TOP = b;
          break;
        }
        case 0x20: PUSH(bp[op.a]); break;
        case 0x21: bp[op.a] = POP(); break;
        case 0x22: bp[op.a] = TOP; break;
        case 0x23: PUSH(globals[op.a]); break;
        case 0x24: globals[op.a] = POP(); break;
        case 0x25: {
          const std::uint32_t i = U32(TOP);
          const Table& t = tables[op.a];
          if (i >= t.items.size()) throw TrapSignal{trap_table};
          TOP = t.items[i];
          break;
        }
        case 0x26: {
          const std::uint64_t v = POP();
          const std::uint32_t i = U32(POP());
          Table& t = tables[op.a];
          if (i >= t.items.size()) throw TrapSignal{trap_table};
          t.items[i] = v;
          break;
        }
        case 0x28: LOAD(std::uint32_t, std::uint64_t);
        case 0x29: LOAD(std::uint64_t, std::uint64_t);
        case 0x2A: LOAD(std::uint32_t, std::uint64_t);
        case 0x2B: LOAD(std::uint64_t, std::uint64_t);
        case 0x2C: LOAD(std::int8_t, U32);
        case 0x2D: LOAD(std::uint8_t, U32);
        case 0x2E: LOAD(std::int16_t, U32);
        case 0x2F: LOAD(std::uint16_t, U32);
        case 0x30: LOAD(std::int8_t, std::int64_t);
        case 0x31: LOAD(std::uint8_t, std::uint64_t);
        case 0x32: LOAD(std::int16_t, std::int64_t);
        case 0x33: LOAD(std::uint16_t, std::uint64_t);
        case 0x34: LOAD(std::int32_t, std::int64_t);
        case 0x35: LOAD(std::uint32_t, std::uint64_t);
        case 0x36: STORE(std::uint32_t);
        case 0x37: STORE(std::uint64_t);
        case 0x38: STORE(std::uint32_t);
        case 0x39: STORE(std::uint64_t);
        case 0x3A: STORE(std::uint8_t);
        case 0x3B: STORE(std::uint16_t);
        case 0x3C: STORE(std::uint8_t);
        case 0x3D: STORE(std::uint16_t);
        case 0x3E: STORE(std::uint32_t);
        case 0x3F: PUSH(mem.size() / page); break;
        case 0x40: {
          const std::uint64_t delta = U32(TOP);
          const std::uint64_t old = mem.size() / page;
          if (old + delta > mem_max_pages) {
            TOP = 0xFFFFFFFFu;
            break;
          }
          if (!mem.resize((old + delta) * page)) {
            TOP = 0xFFFFFFFFu;
            break;
          }
          mem_base = mem.data();
          mem_size = mem.size();
          TOP = old;
          break;
        }
        case 0x41: case 0x42: case 0x43: case 0x44: PUSH(op.c); break;
        case 0x45: TOP = U32(TOP) == 0; break;
        case 0x46: BIN32(a == b);
        case 0x47: BIN32(a != b);
        case 0x48: BIN32(S32(a) < S32(b));
        case 0x49: BIN32(a < b);
        case 0x4A: BIN32(S32(a) > S32(b));
        case 0x4B: BIN32(a > b);
        case 0x4C: BIN32(S32(a) <= S32(b));
        case 0x4D: BIN32(a <= b);
        case 0x4E: BIN32(S32(a) >= S32(b));
        case 0x4F: BIN32(a >= b);
        case 0x50: TOP = TOP == 0; break;
        case 0x51: CMP64(a == b);
        case 0x52: CMP64(a != b);
        case 0x53: CMP64(S64(a) < S64(b));
        case 0x54: CMP64(a < b);
        case 0x55: CMP64(S64(a) > S64(b));
        case 0x56: CMP64(a > b);
        case 0x57: CMP64(S64(a) <= S64(b));
        case 0x58: CMP64(a <= b);
        case 0x59: CMP64(S64(a) >= S64(b));
        case 0x5A: CMP64(a >= b);
        case 0x5B: F32CMP(a == b);
        case 0x5C: F32CMP(a != b);
        case 0x5D: F32CMP(a < b);
        case 0x5E: F32CMP(a > b);
        case 0x5F: F32CMP(a <= b);
        case 0x60: F32CMP(a >= b);
        case 0x61: F64CMP(a == b);
        case 0x62: F64CMP(a != b);
        case 0x63: F64CMP(a < b);
        case 0x64: F64CMP(a > b);
        case 0x65: F64CMP(a <= b);
        case 0x66: F64CMP(a >= b);
        case 0x67: TOP = std::uint32_t(std::countl_zero(U32(TOP))); break;
        case 0x68: TOP = std::uint32_t(std::countr_zero(U32(TOP))); break;
        case 0x69: TOP = std::uint32_t(std::popcount(U32(TOP))); break;
        case 0x6A: BIN32(a + b);
        case 0x6B: BIN32(a - b);
        case 0x6C: BIN32(a * b);
        case 0x6D: {
          const std::int32_t b = S32(POP()), a = S32(TOP);
          if (b == 0) throw TrapSignal{trap_div_zero};
          if (a == std::numeric_limits<std::int32_t>::min() && b == -1) throw TrapSignal{trap_overflow};
          TOP = std::uint32_t(a / b);
          break;
        }
        case 0x6E: {
          const std::uint32_t b = U32(POP()), a = U32(TOP);
          if (b == 0) throw TrapSignal{trap_div_zero};
          TOP = a / b;
          break;
        }
        case 0x6F: {
          const std::int32_t b = S32(POP()), a = S32(TOP);
          if (b == 0) throw TrapSignal{trap_div_zero};
          TOP = b == -1 ? 0u : std::uint32_t(a % b);
          break;
        }
        case 0x70: {
          const std::uint32_t b = U32(POP()), a = U32(TOP);
          if (b == 0) throw TrapSignal{trap_div_zero};
          TOP = a % b;
          break;
        }
        case 0x71: BIN32(a & b);
        case 0x72: BIN32(a | b);
        case 0x73: BIN32(a ^ b);
        case 0x74: BIN32(a << (b & 31));
        case 0x75: BIN32(S32(a) >> (b & 31));
        case 0x76: BIN32(a >> (b & 31));
        case 0x77: BIN32(std::rotl(a, int(b & 31)));
        case 0x78: BIN32(std::rotr(a, int(b & 31)));
        case 0x79: TOP = std::uint64_t(std::countl_zero(TOP)); break;
        case 0x7A: TOP = std::uint64_t(std::countr_zero(TOP)); break;
        case 0x7B: TOP = std::uint64_t(std::popcount(TOP)); break;
        case 0x7C: BIN64(a + b);
        case 0x7D: BIN64(a - b);
        case 0x7E: BIN64(a * b);
        case 0x7F: {
          const std::int64_t b = S64(POP()), a = S64(TOP);
          if (b == 0) throw TrapSignal{trap_div_zero};
          if (a == std::numeric_limits<std::int64_t>::min() && b == -1) throw TrapSignal{trap_overflow};
          TOP = std::uint64_t(a / b);
          break;
        }
        case 0x80: {
          const std::uint64_t b = POP(), a = TOP;
          if (b == 0) throw TrapSignal{trap_div_zero};
          TOP = a / b;
          break;
        }
        case 0x81: {
          const std::int64_t b = S64(POP()), a = S64(TOP);
          if (b == 0) throw TrapSignal{trap_div_zero};
          TOP = b == -1 ? 0u : std::uint64_t(a % b);
          break;
        }
        case 0x82: {
          const std::uint64_t b = POP(), a = TOP;
          if (b == 0) throw TrapSignal{trap_div_zero};
          TOP = a % b;
          break;
        }
        case 0x83: BIN64(a & b);
        case 0x84: BIN64(a | b);
        case 0x85: BIN64(a ^ b);
        case 0x86: BIN64(a << (b & 63));
        case 0x87: BIN64(S64(a) >> (b & 63));
        case 0x88: BIN64(a >> (b & 63));
        case 0x89: BIN64(std::rotl(a, int(b & 63)));
        case 0x8A: BIN64(std::rotr(a, int(b & 63)));
        case 0x8B: TOP = U32(TOP) & 0x7FFFFFFFu; break;
        case 0x8C: TOP = U32(TOP) ^ 0x80000000u; break;
        case 0x8D: F32UN(rounded(a, [](auto x) { return std::ceil(x); }));
        case 0x8E: F32UN(rounded(a, [](auto x) { return std::floor(x); }));
        case 0x8F: F32UN(rounded(a, [](auto x) { return std::trunc(x); }));
        case 0x90: F32UN(rounded(a, [](auto x) { return std::nearbyint(x); }));
        case 0x91: F32UN(std::sqrt(a));
        case 0x92: F32BIN(a + b);
        case 0x93: F32BIN(a - b);
        case 0x94: F32BIN(a * b);
        case 0x95: F32BIN(a / b);
        case 0x96: F32BIN(fmin_(a, b));
        case 0x97: F32BIN(fmax_(a, b));
        case 0x98: { const std::uint32_t b = U32(POP()); TOP = (U32(TOP) & 0x7FFFFFFFu) | (b & 0x80000000u); break; }
        case 0x99: TOP = TOP & 0x7FFFFFFFFFFFFFFFull; break;
        case 0x9A: TOP = TOP ^ 0x8000000000000000ull; break;
        case 0x9B: F64UN(rounded(a, [](auto x) { return std::ceil(x); }));
        case 0x9C: F64UN(rounded(a, [](auto x) { return std::floor(x); }));
        case 0x9D: F64UN(rounded(a, [](auto x) { return std::trunc(x); }));
        case 0x9E: F64UN(rounded(a, [](auto x) { return std::nearbyint(x); }));
        case 0x9F: F64UN(std::sqrt(a));
        case 0xA0: F64BIN(a + b);
        case 0xA1: F64BIN(a - b);
        case 0xA2: F64BIN(a * b);
        case 0xA3: F64BIN(a / b);
        case 0xA4: F64BIN(fmin_(a, b));
        case 0xA5: F64BIN(fmax_(a, b));
        case 0xA6: { const std::uint64_t b = POP(); TOP = (TOP & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull); break; }
        case 0xA7: CONV(std::uint32_t(a));
        case 0xA8: CONV(std::uint32_t(trunc_checked<std::int32_t>(f32(a))));
        case 0xA9: CONV(trunc_checked<std::uint32_t>(f32(a)));
        case 0xAA: CONV(std::uint32_t(trunc_checked<std::int32_t>(f64(a))));
        case 0xAB: CONV(trunc_checked<std::uint32_t>(f64(a)));
        case 0xAC: CONV(std::uint64_t(std::int64_t(S32(a))));
        case 0xAD: CONV(std::uint64_t(U32(a)));
        case 0xAE: CONV(std::uint64_t(trunc_checked<std::int64_t>(f32(a))));
        case 0xAF: CONV(trunc_checked<std::uint64_t>(f32(a)));
        case 0xB0: CONV(std::uint64_t(trunc_checked<std::int64_t>(f64(a))));
        case 0xB1: CONV(trunc_checked<std::uint64_t>(f64(a)));
        case 0xB2: CONV(bits(float(S32(a))));
        case 0xB3: CONV(bits(float(U32(a))));
        case 0xB4: CONV(bits(float(S64(a))));
        case 0xB5: CONV(bits(float(a)));
        case 0xB6: CONV(bits(float(f64(a))));
        case 0xB7: CONV(bits(double(S32(a))));
        case 0xB8: CONV(bits(double(U32(a))));
        case 0xB9: CONV(bits(double(S64(a))));
        case 0xBA: CONV(bits(double(a)));
        case 0xBB: CONV(bits(double(f32(a))));
        case 0xBC: case 0xBE: CONV(U32(a));
        case 0xBD: case 0xBF: break;
        case 0xC0: CONV(std::uint32_t(std::int32_t(std::int8_t(a))));
        case 0xC1: CONV(std::uint32_t(std::int32_t(std::int16_t(a))));
        case 0xC2: CONV(std::uint64_t(std::int64_t(std::int8_t(a))));
        case 0xC3: CONV(std::uint64_t(std::int64_t(std::int16_t(a))));
        case 0xC4: CONV(std::uint64_t(std::int64_t(std::int32_t(a))));
        case 0xD0: PUSH(0); break;
        case 0xD1: TOP = TOP == 0; break;
        case 0xD2: PUSH(std::uint64_t(op.a) + 1); break;
        case op_fc + 0: CONV(std::uint32_t(trunc_sat<std::int32_t>(f32(a))));
        case op_fc + 1: CONV(trunc_sat<std::uint32_t>(f32(a)));
        case op_fc + 2: CONV(std::uint32_t(trunc_sat<std::int32_t>(f64(a))));
        case op_fc + 3: CONV(trunc_sat<std::uint32_t>(f64(a)));
        case op_fc + 4: CONV(std::uint64_t(trunc_sat<std::int64_t>(f32(a))));
        case op_fc + 5: CONV(trunc_sat<std::uint64_t>(f32(a)));
        case op_fc + 6: CONV(std::uint64_t(trunc_sat<std::int64_t>(f64(a))));
        case op_fc + 7: CONV(trunc_sat<std::uint64_t>(f64(a)));
        case op_fc + 8: case op_fc + 10: case op_fc + 11: case op_fc + 12: case op_fc + 14: case op_fc + 17: {
          // Bulk operations: n is on top; their bytes cost fuel by the chunk.
          const std::uint64_t n = U32(sp[-1]);
          const bool tables_op = op.code == op_fc + 12 || op.code == op_fc + 14 || op.code == op_fc + 17;
          CHARGE(tables_op ? n / slots_per_fuel : n / bulk_chunk_bytes);
          sp -= 3;
          const std::uint64_t x = U32(sp[0]), y = U32(sp[1]);
          switch (op.code - op_fc) {
            case 8: {  // memory.init dst src n
              const auto& d = m.datas[op.a].bytes;
              const std::uint64_t len = data_dropped[op.a] ? 0 : d.size();
              if (x + n > mem.size() || y + n > len) throw TrapSignal{trap_memory};
              if (n) std::memcpy(mem.data() + x, d.data() + y, n);
              break;
            }
            case 10:  // memory.copy dst src n
              if (x + n > mem.size() || y + n > mem.size()) throw TrapSignal{trap_memory};
              if (n) std::memmove(mem.data() + x, mem.data() + y, n);
              break;
            case 11:  // memory.fill dst value n
              if (x + n > mem.size()) throw TrapSignal{trap_memory};
              if (n) std::memset(mem.data() + x, int(y & 0xFF), n);
              break;
            case 12: {  // table.init dst src n
              const ElemSegment& e = m.elems[op.a];
              const std::uint64_t len = elem_dropped[op.a] ? 0 : e.items.size();
              Table& t = tables[op.b];
              if (x + n > t.items.size() || y + n > len) throw TrapSignal{trap_table};
              for (std::uint64_t k = 0; k < n; ++k) t.items[x + k] = eval(e.items[y + k]);
              break;
            }
            case 14: {  // table.copy dst src n
              Table& d = tables[op.a];
              const Table& s = tables[op.b];
              if (x + n > d.items.size() || y + n > s.items.size()) throw TrapSignal{trap_table};
              if (n) std::memmove(d.items.data() + x, s.items.data() + y, n * sizeof(std::uint64_t));
              break;
            }
            case 17: {  // table.fill i value n
              Table& t = tables[op.a];
              if (x + n > t.items.size()) throw TrapSignal{trap_table};
              std::fill(t.items.begin() + x, t.items.begin() + x + n, sp[1]);
              break;
            }
          }
          break;
        }
        case op_fc + 9: data_dropped[op.a] = 1; break;
        case op_fc + 13: elem_dropped[op.a] = 1; break;
        case op_fc + 15: {
          const std::uint64_t delta = U32(sp[-1]);
          Table& t = tables[op.a];
          const std::uint64_t old = t.items.size();
          if (old + delta <= t.max) CHARGE(delta / slots_per_fuel);
          --sp;
          const std::uint64_t init = TOP;
          if (old + delta > t.max) {
            TOP = 0xFFFFFFFFu;
            break;
          }
          try {
            t.items.resize(old + delta, init);
          } catch (const std::bad_alloc&) {
            TOP = 0xFFFFFFFFu;
            break;
          }
          TOP = old;
          break;
        }
        case op_fc + 16: PUSH(tables[op.a].items.size()); break;
        default: throw TrapSignal{"unknown instruction"};
      }
    }
  } catch (const TrapSignal& t) {
    this->fuel = fuel;
    in_call = false;
    frames.clear();
    sp_saved = 0;
    out.state = CallOutcome::State::Failed;
    out.error = Error{ErrorKind::Trap, t.text};
    return out;
  } catch (const std::bad_alloc&) {
    this->fuel = fuel;
    in_call = false;
    frames.clear();
    sp_saved = 0;
    out.state = CallOutcome::State::Failed;
    out.error = Error{ErrorKind::Trap, trap_host_memory};
    return out;
  }
}

}  // namespace tindrel_wasm
