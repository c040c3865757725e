// Decoder and validator. Every count read from the module is checked against the bytes left before
// anything is reserved for it; each function body is validated and translated into our own
// instruction form with branch targets and stack heights resolved.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "common/numbers.hpp"
#include "engine/wasm/internal.hpp"

namespace tindrel_wasm {
namespace {

// Carries a failure from any depth of decoding up to compile, which catches it and turns it into
// the returned Error, so the readers and checks in between need no error results of their own.
struct Fail {
  ErrorKind kind;
  std::string text;
};

// The position is relative to the start of the module even inside a section or a function body,
// because the nested readers share the same base pointer.
[[noreturn]] void malformed(std::size_t at, const std::string& what) {
  throw Fail{ErrorKind::Malformed, "at byte " + tl::num::integer(std::uint64_t(at)) + ": " + what};
}
// Used where the bytes decode but break a rule such as typing or an index range; malformed is for
// bytes that do not decode, and it alone reports a position.
[[noreturn]] void invalid(const std::string& what) { throw Fail{ErrorKind::Invalid, what}; }

std::string num(std::uint64_t v) { return tl::num::integer(v); }

// What decoding and validation may hold at once, set from the module's size: a module that would
// need more is refused instead of taking the host's memory.
struct Budget {
  std::uint64_t limit = 0, used = 0;
  // The test comes after the addition, so a request that lands exactly on the limit still passes.
  void charge(std::uint64_t n) {
    used += n;
    if (used > limit)
      throw Fail{ErrorKind::Limit, "compiling the module needs more than " + num(limit) + " bytes of memory"};
  }
  // Clamped at zero: used is unsigned, and wrapping below zero would make the next charge fail.
  void refund(std::uint64_t n) { used -= std::min(n, used); }
  // Makes room for one more element, paying for the whole new buffer (the old one is still held
  // while it is copied); returns what was paid, 0 when there was room.
  template <class V> std::uint64_t room_for_one(V& v) {
    if (v.size() < v.capacity()) return 0;
    // Growth starts at 16 elements and doubles. A vector of 4-byte ints pays 64 bytes for its
    // first buffer and 128 for the second, so 192 are on the account while the capacity is 32;
    // callers sum the returned costs to refund them later.
    const std::size_t cap = std::max<std::size_t>(16, v.capacity() * 2);
    const std::uint64_t cost = std::uint64_t(cap) * sizeof(typename V::value_type);
    charge(cost);
    v.reserve(cap);
    return cost;
  }
};

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the sequence length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
    // stray continuation byte or any other lead gives 0 and is refused.
    const std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3, the mask is 0x0F, and
    // cp goes 0x2, 0x82, 0x20AC.
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char t = s[i + k];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0,
    // which is below 0x80, so this overlong form is refused.
    static constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A cursor over part of the module. pos and end are offsets from base, not from the start of the
// part, so a section or a body gets its own Reader with a tighter end, and reading past it fails
// instead of running into the next part.
struct Reader {
  const std::uint8_t* base;
  std::size_t pos, end;

  bool done() const { return pos >= end; }
  std::size_t left() const { return end - pos; }
  std::uint8_t byte() {
    if (pos >= end) malformed(pos, "unexpected end");
    return base[pos++];
  }
  // LEB128 with at most ceil(bits / 7) bytes; the unused bits of the last byte must be zero
  // (unsigned) or copies of the sign bit (signed).
  std::uint64_t uleb(unsigned bits) {
    // Each byte adds 7 bits, lowest first, while its top bit is set: E5 8E 26 gives 101 + 14 * 128
    // + 38 * 16384 = 624485. Padding with zero groups is accepted as long as the byte limit holds.
    const std::size_t at = pos;
    const unsigned max_bytes = (bits + 6) / 7;
    std::uint64_t r = 0;
    unsigned shift = 0;
    for (unsigned i = 0;; ++i) {
      const std::uint8_t b = byte();
      if (i == max_bytes - 1) {
        if (b & 0x80) malformed(at, "integer representation too long");
        // For 32 bits the fifth byte arrives with shift 28, so just its low 4 bits fit: 0x0F
        // passes and 0x10 is too large.
        if ((b >> (bits - shift)) != 0) malformed(at, "integer too large");
      }
      r |= std::uint64_t(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) return r;
    }
  }
  std::int64_t sleb(unsigned bits) {
    const std::size_t at = pos;
    const unsigned max_bytes = (bits + 6) / 7;
    std::uint64_t r = 0;
    unsigned shift = 0;
    std::uint8_t b = 0;
    for (unsigned i = 0;; ++i) {
      b = byte();
      if (i == max_bytes - 1) {
        if (b & 0x80) malformed(at, "integer representation too long");
        const unsigned used = bits - shift;
        // high holds the sign bit and the unused bits above it, which must all agree. For 32 bits
        // used is 4 and high is b >> 3, so it must be 0 or 15: a last byte of 0x78 passes, while
        // 0x08 gives 1 and fails.
        const int high = b >> (used - 1);
        if (high != 0 && high != (1 << (8 - used)) - 1) malformed(at, "integer too large");
      }
      r |= std::uint64_t(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) break;
    }
    // Extends the sign from bit 6 of the last byte: a single 0x7F becomes -1. A ten-byte 64-bit
    // number has shift 70 here; its last byte has already set bit 63, and shifting by 64 or more
    // would be undefined.
    if (shift < 64 && (b & 0x40)) r |= ~std::uint64_t(0) << shift;
    return std::int64_t(r);
  }
  std::uint32_t u32() { return std::uint32_t(uleb(32)); }
  // A count of items each at least `min_bytes` long: refused before anything is reserved for it.
  std::uint32_t count(std::size_t min_bytes = 1) {
    const std::size_t at = pos;
    const std::uint32_t n = u32();
    // The product is taken in 64 bits so that a huge count cannot wrap around and pass. With 10
    // bytes left and at least 3 per item, a count of 3 passes and 4 is refused.
    if (std::uint64_t(n) * min_bytes > left()) malformed(at, "count " + num(n) + " exceeds the bytes left");
    return n;
  }
  std::uint32_t fixed32() {
    if (left() < 4) malformed(pos, "unexpected end");
    std::uint32_t v;
    // Copied with memcpy because the position need not be aligned. Float constants stay raw bits,
    // so NaN payloads survive unchanged.
    std::memcpy(&v, base + pos, 4);
    pos += 4;
    return v;
  }
  std::uint64_t fixed64() {
    if (left() < 8) malformed(pos, "unexpected end");
    std::uint64_t v;
    std::memcpy(&v, base + pos, 8);
    pos += 8;
    return v;
  }
  std::string name() {
    const std::uint32_t n = count();
    // count has already checked that n bytes are left, so this copy stays within the reader. A
    // zero length gives an empty name, which is accepted.
    std::string s(reinterpret_cast<const char*>(base + pos), n);
    if (!utf8(s)) malformed(pos, "malformed UTF-8 encoding");
    pos += n;
    return s;
  }
};

ValType valtype(Reader& r) {
  const std::size_t at = r.pos;
  const std::uint8_t b = r.byte();
  switch (b) {
    // The enumerators have the same values as the encoded bytes, so after this check the cast is
    // the whole decoding.
    case 0x7F: case 0x7E: case 0x7D: case 0x7C: case 0x70: case 0x6F: return ValType(b);
    default: malformed(at, "malformed value type");
  }
}
bool is_ref(ValType t) { return t == ValType::FuncRef || t == ValType::ExternRef; }
ValType reftype(Reader& r) {
  const std::size_t at = r.pos;
  const ValType t = valtype(r);
  if (!is_ref(t)) malformed(at, "malformed reference type");
  return t;
}

// Reads a minimum and, when the flag is 1, a maximum; without one l.max stays empty, which means
// no declared bound. The numbers are read in full before their ranges are checked, so a truncated
// field is reported as malformed rather than invalid.
Limits limits(Reader& r, std::uint64_t cap, const char* what) {
  const std::size_t at = r.pos;
  const std::uint8_t flag = r.byte();
  if (flag > 1) malformed(at, "malformed limits flags");
  Limits l;
  l.min = r.u32();
  if (flag == 1) l.max = r.u32();
  if (l.min > cap) invalid(std::string(what) + " size must be at most " + num(cap));
  if (l.max && *l.max > cap) invalid(std::string(what) + " size must be at most " + num(cap));
  if (l.max && *l.max < l.min) invalid("size minimum must not be greater than maximum");
  return l;
}

const char* type_name(ValType t) {
  switch (t) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
    case ValType::FuncRef: return "funcref";
    case ValType::ExternRef: return "externref";
  }
  return "?";
}

// ---- Validation of function bodies -------------------------------------------------------------

constexpr int unknown = -1;

using Types = std::span<const ValType>;
// These need static storage: single hands out one-element views into this array, and those views
// stay in Ctrl records for as long as a block is open.
constexpr ValType single_types[] = {ValType::I32, ValType::I64, ValType::F32, ValType::F64, ValType::FuncRef,
                                    ValType::ExternRef};
Types single(std::uint8_t b) {
  for (const ValType& t : single_types)
    if (std::uint8_t(t) == b) return Types(&t, 1);
  return {};
}
// This form of std::equal also compares lengths, so a signature that is a prefix of another is not
// the same.
bool same(Types a, Types b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
// Orders signatures by parameters first and by results when the parameters are equal. Two
// signatures are equal exactly when neither is less, which type_section relies on to find
// duplicates.
struct TypesLess {
  bool operator()(const std::pair<Types, Types>& a, const std::pair<Types, Types>& b) const {
    if (!same(a.first, b.first))
      return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
    return std::lexicographical_compare(a.second.begin(), a.second.end(), b.second.begin(), b.second.end());
  }
};  // a stack slot of unknown type in unreachable code

// One open block. The stack of these starts with the function itself, and its size is the nesting
// depth that branch labels are resolved against.
struct Ctrl {
  std::uint8_t opcode = 0;  // 0x02 block, 0x03 loop, 0x04 if, 0x05 else, 0 function
  // Views into the module's types (or a one-type table): a block never copies its signature.
  Types params, results;
  // Operands below the block, with locals and the block's own parameters left out. pop refuses to
  // go under it, so a block cannot consume values that belong to an enclosing one.
  std::size_t height = 0;
  bool unreachable = false;
  std::uint32_t start = 0;                 // loop target
  std::uint32_t if_op = 0;                 // the if to patch with its else/end
  std::vector<std::uint32_t> fixups;       // ops branching to the end
  std::vector<std::uint32_t> table_fixups; // br_table entries branching to the end
};

// Checks one function body in a single pass while emitting its code. vals and ctrls mirror the
// operand and block stacks the body would have at run time, but hold types instead of values.
struct BodyValidator {
  Module& m;
  Function& f;
  const FuncType& ft;
  Budget& budget;
  std::vector<std::pair<std::uint64_t, ValType>> local_groups;  // (index past the group, type)
  std::uint64_t nlocals = 0;                                      // parameters included
  // Each entry is a ValType as an int, or unknown, hence not a vector of ValType.
  std::vector<int> vals;
  std::vector<Ctrl> ctrls;
  std::vector<std::uint8_t>& declared_refs;  // functions that ref.func may name
  std::optional<std::uint32_t> data_count;
  std::uint64_t paid = 0;  // for the validator's own stacks, given back when the body is done
  std::uint64_t code_paid = 0;  // for every buffer the code has had

  void push(int t) {
    paid += budget.room_for_one(vals);
    vals.push_back(t);
    // Records the deepest point reached, locals included: 3 locals with 2 operands make 5. The
    // frame size is thus known before the function runs.
    if (vals.size() + nlocals > f.max_height) f.max_height = std::uint32_t(vals.size() + nlocals);
    if (f.max_height > max_value_stack) invalid("function uses too deep an operand stack");
  }
  void push(ValType t) { push(int(t)); }
  int pop() {
    // At the block's floor there is nothing left to take. After an instruction that never
    // continues, the missing operand is treated as unknown, which matches whatever type is wanted;
    // in reachable code it is an underflow.
    if (vals.size() == ctrls.back().height) {
      if (ctrls.back().unreachable) return unknown;
      invalid("type mismatch: operand stack underflow");
    }
    const int t = vals.back();
    vals.pop_back();
    return t;
  }
  int pop(ValType expect) {
    const int t = pop();
    if (t != unknown && t != int(expect))
      invalid(std::string("type mismatch: expected ") + type_name(expect) + ", got " + type_name(ValType(t)));
    return t == unknown ? int(expect) : t;
  }
  void pops(Types ts) {
    // The last type of a signature is on top of the stack, so the list is taken from its end.
    for (std::size_t i = ts.size(); i-- > 0;) pop(ts[i]);
  }
  void pushes(Types ts) {
    for (auto t : ts) push(t);
  }
  // Checks that the top of the stack could be popped as `ts`, leaving it as it is.
  void peeks(Types ts) {
    // Popping and pushing back would not do: in unreachable code it would turn unknown slots into
    // the types of one br_table target, and the next target would then be checked against those.
    const Ctrl& c = ctrls.back();
    for (std::size_t k = 0; k < ts.size(); ++k) {
      const ValType want = ts[ts.size() - 1 - k];
      if (vals.size() < c.height + k + 1) {
        if (c.unreachable) return;
        invalid("type mismatch: operand stack underflow");
      }
      const int t = vals[vals.size() - 1 - k];
      if (t != unknown && t != int(want))
        invalid(std::string("type mismatch: expected ") + type_name(want) + ", got " + type_name(ValType(t)));
    }
  }
  ValType local(std::uint32_t i) const {
    // The caller must have checked i against nlocals. Each group stores the index just past its
    // end, so the first end greater than i is the right one: with 2 parameters, then 3 i32 and 2
    // f64, the ends are 5 and 7, local 4 is i32 and local 5 is f64.
    if (i < ft.params.size()) return ft.params[i];
    auto it = std::upper_bound(local_groups.begin(), local_groups.end(), std::uint64_t(i),
                               [](std::uint64_t x, const auto& g) { return x < g.first; });
    return it->second;
  }
  // Called after an instruction that never falls through. It drops the block's operands and marks
  // the block, so the dead code that follows is still checked, with any missing operand taken as
  // unknown.
  void unreachable() {
    vals.resize(ctrls.back().height);
    ctrls.back().unreachable = true;
  }
  // A branch to a loop goes back to its start and so must supply the parameters; a branch to any
  // other block leaves it and supplies the results.
  Types label_types(const Ctrl& c) const { return c.opcode == 0x03 ? c.params : c.results; }

  // Returns an index rather than a reference, since f.code may move when it grows and branches are
  // patched later.
  std::uint32_t emit(std::uint16_t code, std::uint32_t a = 0, std::uint32_t b = 0, std::uint64_t c = 0) {
    code_paid += budget.room_for_one(f.code);
    f.code.push_back(Op{code, a, b, c});
    return std::uint32_t(f.code.size() - 1);
  }
  std::uint32_t here() const { return std::uint32_t(f.code.size()); }

  Ctrl& label(std::uint32_t depth) {
    // Depth 0 is the innermost block; the greatest valid depth names the function itself.
    if (depth >= ctrls.size()) invalid("unknown label " + num(depth));
    return ctrls[ctrls.size() - 1 - depth];
  }
  // Fills target, height and arity of a branch to `depth`, now or when its block ends.
  BrTarget branch(std::uint32_t depth, std::uint32_t op, bool in_table) {
    Ctrl& c = label(depth);
    BrTarget t;
    // Where the carried values are placed after the branch. With 3 locals and one operand below
    // the target block, the height is 4, and arity values are kept from there.
    t.height = std::uint32_t(nlocals + c.height);
    t.arity = std::uint32_t(label_types(c).size());
    // A loop's start is already known. Other targets lie ahead, so the target stays 0 and the
    // branch is recorded in the list that resolve works through when the block ends.
    if (c.opcode == 0x03) t.target = c.start;
    else if (in_table) c.table_fixups.push_back(op);
    else c.fixups.push_back(op);
    return t;
  }

  void block_type(Reader& r, Types& params, Types& results) {
    if (r.pos >= r.end) malformed(r.pos, "unexpected end");
    // Looks at the byte without consuming it, as it may be the first byte of a type index.
    const std::uint8_t b = r.base[r.pos];
    if (b == 0x40) { r.pos++; return; }
    if (b == 0x7F || b == 0x7E || b == 0x7D || b == 0x7C || b == 0x70 || b == 0x6F) {
      r.pos++;
      results = single(b);
      return;
    }
    // Indices are encoded as non-negative signed numbers, which keeps them apart from the one-byte
    // forms: 0x40 alone would decode to -64, while index 64 is written C0 00.
    const std::int64_t idx = r.sleb(33);
    if (idx < 0 || std::uint64_t(idx) >= m.types.size()) invalid("unknown type " + num(std::uint64_t(idx)));
    params = m.types[idx].params;
    results = m.types[idx].results;
  }

  void push_ctrl(std::uint8_t opcode, Types params, Types results) {
    Ctrl c;
    c.opcode = opcode;
    c.params = params;
    c.results = results;
    // The caller must have popped the parameters already. The height is thus taken below them, and
    // they are pushed again as the block's first operands.
    c.height = vals.size();
    c.start = here();
    paid += budget.room_for_one(ctrls);
    ctrls.push_back(std::move(c));
    pushes(ctrls.back().params);
  }
  Ctrl pop_ctrl() {
    if (ctrls.empty()) invalid("unexpected end of control");
    pops(ctrls.back().results);
    // Once the results are popped the stack must be back at the block's floor. Extra values would
    // otherwise shift the heights computed for the code that follows.
    if (vals.size() != ctrls.back().height) invalid("type mismatch: values remaining on the stack at the end of a block");
    Ctrl c = std::move(ctrls.back());
    ctrls.pop_back();
    return c;
  }
  // Called when a block closes, with the index of the next instruction to be emitted; patches
  // every recorded forward branch. For a loop both lists are empty, since its branches got their
  // target at once.
  void resolve(Ctrl& c, std::uint32_t end) {
    for (auto op : c.fixups) f.code[op].a = end;
    for (auto idx : c.table_fixups) m.br_tables[idx].target = end;
  }

  std::uint32_t func_index(std::uint32_t i) {
    if (i >= m.func_types.size()) invalid("unknown function " + num(i));
    return i;
  }
  const TableType& table(std::uint32_t i) {
    if (i >= m.tables.size()) invalid("unknown table " + num(i));
    return m.tables[i];
  }
  void need_memory() {
    if (m.memories.empty()) invalid("unknown memory 0");
  }
  // The alignment is an exponent, so 2 means 4 bytes. It is checked against the access width and
  // then dropped; the emitted instruction keeps just the offset.
  std::uint64_t memarg(Reader& r, unsigned max_align) {
    const std::uint32_t align = r.u32();
    const std::uint64_t offset = r.u32();
    need_memory();
    if (align > max_align) invalid("alignment must not be larger than natural");
    return offset;
  }

  void load(Reader& r, std::uint8_t op, unsigned align, ValType t) {
    const std::uint64_t off = memarg(r, align);
    // The address is an i32 whatever type is loaded. The constant offset travels in the
    // instruction's c field and is not added here.
    pop(ValType::I32);
    push(t);
    emit(op, 0, 0, off);
  }
  void store(Reader& r, std::uint8_t op, unsigned align, ValType t) {
    const std::uint64_t off = memarg(r, align);
    pop(t);
    pop(ValType::I32);
    emit(op, 0, 0, off);
  }
  void unop(std::uint16_t op, ValType in, ValType out) {
    pop(in);
    push(out);
    emit(op);
  }
  void binop(std::uint16_t op, ValType in, ValType out) {
    pop(in);
    pop(in);
    push(out);
    emit(op);
  }

  void run(Reader& r) {
    // Parameters and declared locals share one index space, parameters first. num_locals and
    // local_groups must be filled in before this runs.
    nlocals = ft.params.size() + f.num_locals;
    paid += budget.room_for_one(ctrls);
    // The function body acts as an outermost block with the function's results. Its matching end
    // empties ctrls, which is what stops the loop.
    ctrls.push_back(Ctrl{});
    ctrls.back().results = ft.results;
    f.max_height = std::uint32_t(nlocals);
    using V = ValType;
    while (!ctrls.empty()) {
      const std::size_t at = r.pos;
      const std::uint8_t op = r.byte();
      switch (op) {
        case 0x00: emit(op); unreachable(); break;
        // Emits nothing, as do block and loop, so positions in f.code do not correspond to
        // positions in the module's bytes.
        case 0x01: break;
        case 0x02: case 0x03: {
          Types p, res;
          block_type(r, p, res);
          // Must come before push_ctrl, which records the stack height without the parameters and
          // then pushes them back.
          pops(p);
          push_ctrl(op, p, res);
          break;
        }
        case 0x04: {
          Types p, res;
          block_type(r, p, res);
          // The condition lies above the block's parameters, so it is popped first.
          pop(V::I32);
          pops(p);
          // The place to go when the condition is false is not known yet. The index is kept in
          // if_op so that else or end can fill it in.
          const std::uint32_t at_if = emit(0x04);
          push_ctrl(op, p, res);
          ctrls.back().if_op = at_if;
          break;
        }
        case 0x05: {
          if (ctrls.back().opcode != 0x04) invalid("else without if");
          // Closing the if here checks that the then-branch leaves exactly the block's results,
          // before the else-branch starts over from the same parameters.
          Ctrl c = pop_ctrl();
          const std::uint32_t jump = emit(0x05);  // the then-branch jumps over the else-branch
          // Taken after the jump is emitted, so that a false condition lands on the first
          // instruction of the else-branch and not on the jump that skips it.
          f.code[c.if_op].a = here();
          c.fixups.push_back(jump);
          Ctrl e;
          e.opcode = 0x05;
          e.params = c.params;
          e.results = c.results;
          e.height = vals.size();
          // Branches that left the then-branch, and the jump just emitted, aim at the common end,
          // so the else record takes them over to be resolved there.
          e.fixups = std::move(c.fixups);
          e.table_fixups = std::move(c.table_fixups);
          paid += budget.room_for_one(ctrls);
          ctrls.push_back(std::move(e));
          pushes(ctrls.back().params);
          break;
        }
        case 0x0B: {
          Ctrl c = pop_ctrl();
          if (c.opcode == 0x04) {
            // An if without else passes its parameters through: they must equal its results.
            if (!same(c.params, c.results)) invalid("type mismatch: if without else must not change the stack");
            // With no else, a false condition continues right after the block.
            f.code[c.if_op].a = here();
          }
          if (ctrls.empty()) {
            // Branches to the function's own label are aimed at the return emitted on the next
            // line, so leaving by a branch and falling off the end take the same path.
            resolve(c, here());
            emit(0x0F, 0, 0, 0);
          } else {
            resolve(c, here());
            pushes(c.results);
          }
          break;
        }
        case 0x0C: {
          const std::uint32_t d = r.u32();
          // Emitted before branch is called, because branch needs the instruction's index to
          // record it for patching.
          const std::uint32_t idx = emit(0x0C);
          const BrTarget t = branch(d, idx, false);
          f.code[idx].a = t.target; f.code[idx].b = t.height; f.code[idx].c = t.arity;
          pops(label_types(label(d)));
          unreachable();
          break;
        }
        case 0x0D: {
          const std::uint32_t d = r.u32();
          pop(V::I32);
          const std::uint32_t idx = emit(0x0D);
          const BrTarget t = branch(d, idx, false);
          f.code[idx].a = t.target; f.code[idx].b = t.height; f.code[idx].c = t.arity;
          const Types types = label_types(label(d));
          // The operands stay when the branch is not taken. Pushing the label's types back also
          // gives concrete types to slots that were unknown.
          pops(types);
          pushes(types);
          break;
        }
        case 0x0E: {
          const std::uint32_t n = r.count();
          pop(V::I32);
          // The targets live in the module's shared table. The instruction stores the first index
          // and n, and the default target is the extra entry at first + n.
          const std::uint32_t first = std::uint32_t(m.br_tables.size());
          budget.charge((std::uint64_t(n) + 1) * sizeof(BrTarget));
          m.br_tables.resize(first + std::size_t(n) + 1);
          const std::uint32_t idx = emit(0x0E, first, n);
          std::optional<std::size_t> arity;
          std::uint32_t d = 0;
          for (std::uint32_t i = 0; i <= n; ++i) {
            d = r.u32();
            const BrTarget t = branch(d, first + i, true);
            m.br_tables[first + i].height = t.height;
            m.br_tables[first + i].arity = t.arity;
            // Entries for blocks still open keep target 0 until resolve writes it; a loop's start
            // can be stored now.
            if (label(d).opcode == 0x03) m.br_tables[first + i].target = t.target;
            const Types types = label_types(label(d));
            if (arity && *arity != types.size()) invalid("type mismatch: br_table targets of different arity");
            arity = types.size();
            peeks(types);  // every target must accept what is on the stack
          }
          (void)idx;
          // After the loop d is the last label read, the default one. The operands of all targets
          // were compared in place, so they are popped just once.
          pops(label_types(label(d)));
          unreachable();
          break;
        }
        case 0x0F: {
          const std::uint32_t idx = emit(0x0F);
          (void)idx;
          // A return must supply the results of the function, the outermost record, however deeply
          // it is nested; values left beneath them are allowed.
          pops(ctrls.front().results);
          unreachable();
          break;
        }
        case 0x10: {
          const std::uint32_t fi = func_index(r.u32());
          const FuncType& t = m.types[m.func_types[fi]];
          pops(t.params);
          pushes(t.results);
          emit(0x10, fi);
          break;
        }
        case 0x11: {
          const std::uint32_t ti = r.u32();
          const std::uint32_t tab = r.u32();
          if (ti >= m.types.size()) invalid("unknown type " + num(ti));
          if (table(tab).elem != V::FuncRef) invalid("type mismatch: call_indirect on a table of externref");
          // The table index is on top of the call's arguments, so it comes off before them.
          pop(V::I32);
          pops(m.types[ti].params);
          pushes(m.types[ti].results);
          emit(0x11, ti, tab);
          break;
        }
        case 0x1A: pop(); emit(0x1A); break;
        case 0x1B: {
          pop(V::I32);
          const int a = pop(), b = pop();
          if (a != unknown && is_ref(V(a))) invalid("type mismatch: select without type on references");
          if (b != unknown && is_ref(V(b))) invalid("type mismatch: select without type on references");
          if (a != unknown && b != unknown && a != b) invalid("type mismatch: select of different types");
          // If one operand is unknown the result takes the type of the other; if both are, it
          // stays unknown.
          push(a == unknown ? b : a);
          emit(0x1B);
          break;
        }
        case 0x1C: {
          const std::uint32_t n = r.u32();
          // This form states its type, which is what permits references. The type matters just for
          // checking, so the same operation as the untyped select is emitted.
          if (n != 1) invalid("invalid result arity");
          const V t = valtype(r);
          pop(V::I32);
          pop(t);
          pop(t);
          push(t);
          emit(0x1B);
          break;
        }
        case 0x20: case 0x21: case 0x22: {
          const std::uint32_t i = r.u32();
          if (i >= nlocals) invalid("unknown local " + num(i));
          const ValType t = local(i);
          if (op == 0x20) push(t);
          else if (op == 0x21) pop(t);
          else { pop(t); push(t); }
          emit(op, i);
          break;
        }
        case 0x23: case 0x24: {
          const std::uint32_t i = r.u32();
          if (i >= m.globals.size()) invalid("unknown global " + num(i));
          if (op == 0x23) push(m.globals[i].type);
          else {
            if (!m.globals[i].mut) invalid("global is immutable");
            pop(m.globals[i].type);
          }
          emit(op, i);
          break;
        }
        case 0x25: { const std::uint32_t t = r.u32(); const V e = table(t).elem; pop(V::I32); push(e); emit(op, t); break; }
        case 0x26: { const std::uint32_t t = r.u32(); const V e = table(t).elem; pop(e); pop(V::I32); emit(op, t); break; }
        case 0x28: load(r, op, 2, V::I32); break;
        case 0x29: load(r, op, 3, V::I64); break;
        case 0x2A: load(r, op, 2, V::F32); break;
        case 0x2B: load(r, op, 3, V::F64); break;
        case 0x2C: case 0x2D: load(r, op, 0, V::I32); break;
        case 0x2E: case 0x2F: load(r, op, 1, V::I32); break;
        case 0x30: case 0x31: load(r, op, 0, V::I64); break;
        case 0x32: case 0x33: load(r, op, 1, V::I64); break;
        case 0x34: case 0x35: load(r, op, 2, V::I64); break;
        case 0x36: store(r, op, 2, V::I32); break;
        case 0x37: store(r, op, 3, V::I64); break;
        case 0x38: store(r, op, 2, V::F32); break;
        case 0x39: store(r, op, 3, V::F64); break;
        case 0x3A: store(r, op, 0, V::I32); break;
        case 0x3B: store(r, op, 1, V::I32); break;
        case 0x3C: store(r, op, 0, V::I64); break;
        case 0x3D: store(r, op, 1, V::I64); break;
        case 0x3E: store(r, op, 2, V::I64); break;
        case 0x3F: case 0x40: {
          if (r.byte() != 0) malformed(at + 1, "zero byte expected");
          need_memory();
          if (op == 0x40) pop(V::I32);
          push(V::I32);
          emit(op);
          break;
        }
        // Stored zero-extended through the 32-bit cast: -1 becomes 0x00000000FFFFFFFF, with the
        // upper half of the slot clear.
        case 0x41: push(V::I32); emit(op, 0, 0, std::uint32_t(std::int32_t(r.sleb(32)))); break;
        case 0x42: push(V::I64); emit(op, 0, 0, std::uint64_t(r.sleb(64))); break;
        case 0x43: push(V::F32); emit(op, 0, 0, r.fixed32()); break;
        case 0x44: push(V::F64); emit(op, 0, 0, r.fixed64()); break;
        case 0xD0: { const V t = reftype(r); push(t); emit(op); break; }
        case 0xD1: {
          const int t = pop();
          if (t != unknown && !is_ref(V(t))) invalid("type mismatch: ref.is_null of a number");
          push(V::I32);
          emit(op);
          break;
        }
        case 0xD2: {
          const std::uint32_t fi = func_index(r.u32());
          // The marks are complete by now, since globals, exports and elements all precede the
          // code in section order.
          if (!declared_refs[fi]) invalid("undeclared function reference");
          push(V::FuncRef);
          emit(op, fi);
          break;
        }
        case 0xFC: prefixed(r, at); break;
        default:
          if (op == 0x45) unop(op, V::I32, V::I32);
          else if (op >= 0x46 && op <= 0x4F) binop(op, V::I32, V::I32);
          else if (op == 0x50) unop(op, V::I64, V::I32);
          else if (op >= 0x51 && op <= 0x5A) binop(op, V::I64, V::I32);
          else if (op >= 0x5B && op <= 0x60) binop(op, V::F32, V::I32);
          else if (op >= 0x61 && op <= 0x66) binop(op, V::F64, V::I32);
          else if (op >= 0x67 && op <= 0x69) unop(op, V::I32, V::I32);
          else if (op >= 0x6A && op <= 0x78) binop(op, V::I32, V::I32);
          else if (op >= 0x79 && op <= 0x7B) unop(op, V::I64, V::I64);
          else if (op >= 0x7C && op <= 0x8A) binop(op, V::I64, V::I64);
          else if (op >= 0x8B && op <= 0x91) unop(op, V::F32, V::F32);
          else if (op >= 0x92 && op <= 0x98) binop(op, V::F32, V::F32);
          else if (op >= 0x99 && op <= 0x9F) unop(op, V::F64, V::F64);
          else if (op >= 0xA0 && op <= 0xA6) binop(op, V::F64, V::F64);
          else if (op >= 0xA7 && op <= 0xBF) {
            // Conversions, indexed by opcode minus 0xA7: 0xBC is entry 21, which takes an f32 and
            // gives an i32. Both tables need all 25 entries up to 0xBF, in the same order.
            static constexpr V in[] = {V::I64, V::F32, V::F32, V::F64, V::F64, V::I32, V::I32, V::F32, V::F32,
                                       V::F64, V::F64, V::I32, V::I32, V::I64, V::I64, V::F64, V::I32, V::I32,
                                       V::I64, V::I64, V::F32, V::F32, V::F64, V::I32, V::I64};
            static constexpr V out[] = {V::I32, V::I32, V::I32, V::I32, V::I32, V::I64, V::I64, V::I64, V::I64,
                                        V::I64, V::I64, V::F32, V::F32, V::F32, V::F32, V::F32, V::F64, V::F64,
                                        V::F64, V::F64, V::F64, V::I32, V::I64, V::F32, V::F64};
            unop(op, in[op - 0xA7], out[op - 0xA7]);
          } else if (op >= 0xC0 && op <= 0xC1) unop(op, V::I32, V::I32);
          else if (op >= 0xC2 && op <= 0xC4) unop(op, V::I64, V::I64);
          else malformed(at, "illegal opcode " + num(op));
      }
    }
    // The end that closes the function must also be the last byte of the declared body size.
    if (!r.done()) malformed(r.pos, "operators remaining after the end of the function");
  }

  void need_data_count(std::uint32_t seg) {
    // The data section comes after the code, so m.datas is still empty here and the segment number
    // can be checked only against the announced count.
    if (!data_count) invalid("data count section required");
    if (seg >= *data_count) invalid("unknown data segment " + num(seg));
  }
  std::uint32_t elem_index(std::uint32_t e) {
    if (e >= m.elems.size()) invalid("unknown elem segment " + num(e));
    return e;
  }

  void prefixed(Reader& r, std::size_t at) {
    using V = ValType;
    const std::uint32_t sub = r.u32();
    // Sub-opcode 17 becomes 0x111. The narrowing does not matter for large values, because the
    // default case rejects them before code is used.
    const std::uint16_t code = std::uint16_t(op_fc + sub);
    switch (sub) {
      case 0: case 1: unop(code, V::F32, V::I32); break;
      case 2: case 3: unop(code, V::F64, V::I32); break;
      case 4: case 5: unop(code, V::F32, V::I64); break;
      case 6: case 7: unop(code, V::F64, V::I64); break;
      case 8: {
        const std::uint32_t seg = r.u32();
        if (r.byte() != 0) malformed(at, "zero byte expected");
        need_memory();
        need_data_count(seg);
        pop(V::I32); pop(V::I32); pop(V::I32);
        emit(code, seg);
        break;
      }
      case 9: { const std::uint32_t seg = r.u32(); need_data_count(seg); emit(code, seg); break; }
      case 10: {
        if (r.byte() != 0 || r.byte() != 0) malformed(at, "zero byte expected");
        need_memory();
        pop(V::I32); pop(V::I32); pop(V::I32);
        emit(code);
        break;
      }
      case 11: {
        if (r.byte() != 0) malformed(at, "zero byte expected");
        need_memory();
        pop(V::I32); pop(V::I32); pop(V::I32);
        emit(code);
        break;
      }
      case 12: {
        // The segment index is encoded before the table index, and the emitted instruction keeps
        // that order in a and b.
        const std::uint32_t e = elem_index(r.u32());
        const std::uint32_t t = r.u32();
        if (table(t).elem != m.elems[e].type) invalid("type mismatch: table.init of another element type");
        pop(V::I32); pop(V::I32); pop(V::I32);
        emit(code, e, t);
        break;
      }
      case 13: emit(code, elem_index(r.u32())); break;
      case 14: {
        const std::uint32_t dst = r.u32(), src = r.u32();
        if (table(dst).elem != table(src).elem) invalid("type mismatch: table.copy between element types");
        pop(V::I32); pop(V::I32); pop(V::I32);
        emit(code, dst, src);
        break;
      }
      // The number of new entries is on top, with their initial value below it; the i32 pushed is
      // the instruction's result.
      case 15: { const std::uint32_t t = r.u32(); pop(V::I32); pop(table(t).elem); push(V::I32); emit(code, t); break; }
      case 16: { const std::uint32_t t = r.u32(); table(t); push(V::I32); emit(code, t); break; }
      case 17: { const std::uint32_t t = r.u32(); pop(V::I32); pop(table(t).elem); pop(V::I32); emit(code, t); break; }
      default: malformed(at, "illegal opcode 0xfc " + num(sub));
    }
  }
};

// ---- Sections ----------------------------------------------------------------------------------

struct Decoder {
  Reader r;
  Module& m;
  Budget& budget;
  // One flag per function index. Body validators hold a reference to it, and section enlarges it
  // as func_types grows.
  std::vector<std::uint8_t> declared_refs;
  std::optional<std::uint32_t> data_count;
  std::uint32_t declared_functions = 0;
  bool have_code = false;

  // The parameter hides the member r: bytes come from the section's own reader, not from the one
  // walking the whole module. expect is the type the place of use requires.
  ConstExpr const_expr(Reader& r, ValType expect) {
    const std::size_t at = r.pos;
    const std::uint8_t op = r.byte();
    ConstExpr e;
    ValType got = ValType::I32;
    switch (op) {
      case 0x41: e.bits = std::uint32_t(std::int32_t(r.sleb(32))); got = ValType::I32; break;
      case 0x42: e.bits = std::uint64_t(r.sleb(64)); got = ValType::I64; break;
      case 0x43: e.bits = r.fixed32(); got = ValType::F32; break;
      case 0x44: e.bits = r.fixed64(); got = ValType::F64; break;
      case 0xD0: e.kind = ConstExpr::Kind::RefNull; got = reftype(r); break;
      case 0xD2: {
        e.kind = ConstExpr::Kind::RefFunc;
        e.index = r.u32();
        if (e.index >= m.func_types.size()) invalid("unknown function " + num(e.index));
        declared_refs[e.index] = 1;
        got = ValType::FuncRef;
        break;
      }
      case 0x23: {
        e.kind = ConstExpr::Kind::GlobalGet;
        e.index = r.u32();
        // Compared with the imported globals alone, so an initializer cannot refer to a global
        // defined in this module, whatever its position.
        if (e.index >= m.imported_globals) invalid("unknown global " + num(e.index));
        if (m.globals[e.index].mut) invalid("constant expression required");
        got = m.globals[e.index].type;
        break;
      }
      default: invalid("constant expression required");
    }
    // One instruction must be followed directly by the end byte; longer expressions are refused.
    if (r.byte() != 0x0B) invalid("constant expression required");
    (void)at;
    if (got != expect) invalid(std::string("type mismatch: constant expression of ") + type_name(got) +
                               " where " + type_name(expect) + " is expected");
    return e;
  }

  void type_section(Reader& s) {
    // The shortest entry is 3 bytes: the 0x60 tag and two empty counts.
    const std::uint32_t n = s.count(3);
    m.types.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (s.byte() != 0x60) malformed(s.pos - 1, "malformed function type");
      FuncType t;
      budget.charge(sizeof(FuncType));
      const std::uint32_t np = s.count();
      for (std::uint32_t k = 0; k < np; ++k) t.params.push_back(valtype(s));
      const std::uint32_t nr = s.count();
      for (std::uint32_t k = 0; k < nr; ++k) t.results.push_back(valtype(s));
      budget.charge(np + nr);
      m.types.push_back(std::move(t));
    }
    // call_indirect compares types by these ids: equal signatures share the first one's index.
    budget.charge(std::uint64_t(m.types.size()) * 2 * sizeof(std::uint32_t));
    std::vector<std::uint32_t> order(m.types.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto key = [&](std::uint32_t i) { return std::pair<Types, Types>(m.types[i].params, m.types[i].results); };
    // Stability keeps equal signatures in index order, so the first of each run has the lowest
    // index. With (i32), () and (i32) as parameters and no results, the order is 1, 0, 2 and the
    // ids become 0, 1, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return TypesLess{}(key(a), key(b)); });
    m.type_ids.resize(m.types.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      // The list is sorted, so the previous entry cannot be greater; if it is not less either, the
      // two are equal.
      const bool same_as_last = k > 0 && !TypesLess{}(key(order[k - 1]), key(order[k]));
      m.type_ids[order[k]] = same_as_last ? m.type_ids[order[k - 1]] : order[k];
    }
    // Gives back the share of the temporary order; the share of type_ids stays charged with the
    // module.
    budget.refund(std::uint64_t(m.types.size()) * sizeof(std::uint32_t));
  }
  void import_section(Reader& s) {
    // Two name lengths, a kind and at least one byte of description make 4 bytes the least an
    // import can take.
    const std::uint32_t n = s.count(4);
    for (std::uint32_t i = 0; i < n; ++i) {
      Import im;
      im.module = s.name();
      im.name = s.name();
      budget.charge(sizeof(Import) + im.module.size() + im.name.size() + sizeof(std::uint32_t));
      const std::size_t at = s.pos;
      const std::uint8_t kind = s.byte();
      switch (kind) {
        case 0: {
          const std::uint32_t t = s.u32();
          if (t >= m.types.size()) invalid("unknown type " + num(t));
          m.func_types.push_back(t);
          ++m.imported_funcs;
          break;
        }
        // Braced initialization evaluates from left to right, so the element type is read before
        // the limits, as the encoding requires.
        case 1: m.tables.push_back(TableType{reftype(s), limits(s, 0xFFFFFFFFu, "table")}); ++m.imported_tables; break;
        case 2:
          m.memories.push_back(limits(s, max_pages, "memory"));
          ++m.imported_memories;
          if (m.memories.size() > 1) invalid("multiple memories");
          break;
        case 3: {
          GlobalType g;
          g.type = valtype(s);
          const std::uint8_t mut = s.byte();
          if (mut > 1) malformed(s.pos - 1, "malformed mutability");
          g.mut = mut == 1;
          m.globals.push_back(g);
          ++m.imported_globals;
          break;
        }
        default: malformed(at, "malformed import kind");
      }
      // The cast is reached only for kinds 0 to 3, because the switch throws on anything else.
      im.kind = ExportKind(kind);
      m.imports.push_back(std::move(im));
    }
  }

  void run() {
    if (r.left() < 8 || std::memcmp(r.base, "\0asm", 4) != 0) malformed(0, "magic header not detected");
    if (std::memcmp(r.base + 4, "\1\0\0\0", 4) != 0) malformed(4, "unknown binary version");
    r.pos = 8;
    int last = 0;
    // Sections in their required order: type 1, import 2, function 3, table 4, memory 5, global 6,
    // export 7, start 8, element 9, data count 12, code 10, data 11.
    auto rank = [](int id) {
      // Maps an id to its place in the sequence: 12 has rank 10, 10 has rank 11 and 11 has rank
      // 12. The check that id is at most 12 must come before this lookup.
      static constexpr int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
      return order[id];
    };
    while (!r.done()) {
      const std::size_t at = r.pos;
      const std::uint8_t id = r.byte();
      const std::uint32_t size = r.u32();
      if (size > r.left()) malformed(at, "section size exceeds the bytes left");
      // The section gets a reader that ends at its own size, and r moves past it at once, so a
      // section's parser cannot disturb where the next one starts.
      Reader s{r.base, r.pos, r.pos + size};
      r.pos += size;
      // Custom sections may appear anywhere and repeat, so they skip the order check and leave
      // last alone. Their name must be well formed; the contents are ignored.
      if (id == 0) {
        s.name();
        continue;
      }
      if (id > 12) malformed(at, "malformed section id");
      // Requiring a strictly rising rank catches both a section out of order and a second one of
      // the same kind.
      if (rank(id) <= last) malformed(at, "unexpected or repeated section");
      last = rank(id);
      section(id, s);
      if (!s.done()) malformed(s.pos, "section size mismatch");
    }
    // Needed for a missing code section, since code_section does its own comparison only when it
    // is present. Declaring zero functions without any code section is fine.
    if (declared_functions != m.functions.size() || (declared_functions > 0 && !have_code))
      malformed(r.pos, "function and code section have inconsistent lengths");
    if (data_count && *data_count != m.datas.size())
      malformed(r.pos, "data count and data section have inconsistent lengths");
  }


  void section(std::uint8_t id, Reader& s) {
    // Functions that ref.func may name are marked by globals, exports and elements.
    declared_refs.resize(m.func_types.size(), 0);
    switch (id) {
      case 1: type_section(s); break;
      case 2: import_section(s); break;
      case 3: {
        const std::uint32_t n = s.count();
        declared_functions = n;
        budget.charge(std::uint64_t(n) * (sizeof(std::uint32_t) + 1));
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::uint32_t t = s.u32();
          if (t >= m.types.size()) invalid("unknown type " + num(t));
          m.func_types.push_back(t);
        }
        declared_refs.resize(m.func_types.size(), 0);
        break;
      }
      case 4: {
        const std::uint32_t n = s.count(3);
        for (std::uint32_t i = 0; i < n; ++i) m.tables.push_back(TableType{reftype(s), limits(s, 0xFFFFFFFFu, "table")});
        break;
      }
      case 5: {
        const std::uint32_t n = s.count(2);
        for (std::uint32_t i = 0; i < n; ++i) m.memories.push_back(limits(s, max_pages, "memory"));
        // An imported memory is already in this list, so it counts toward the limit of one.
        if (m.memories.size() > 1) invalid("multiple memories");
        break;
      }
      case 6: {
        const std::uint32_t n = s.count(4);
        for (std::uint32_t i = 0; i < n; ++i) {
          GlobalType g;
          g.type = valtype(s);
          const std::uint8_t mut = s.byte();
          if (mut > 1) malformed(s.pos - 1, "malformed mutability");
          g.mut = mut == 1;
          // Defined globals alone have an initializer: entry i here belongs to global
          // imported_globals + i.
          m.global_inits.push_back(const_expr(s, g.type));
          m.globals.push_back(g);
        }
        break;
      }
      case 7: {
        const std::uint32_t n = s.count(3);
        for (std::uint32_t i = 0; i < n; ++i) {
          ExportInfo e;
          e.name = s.name();
          budget.charge(sizeof(ExportInfo) + e.name.size());
          const std::size_t at = s.pos;
          const std::uint8_t kind = s.byte();
          if (kind > 3) malformed(at, "malformed export kind");
          e.kind = ExportKind(kind);
          e.index = s.u32();
          // Each export kind is checked against its own index space, which includes imports.
          const std::size_t space = kind == 0 ? m.func_types.size() : kind == 1 ? m.tables.size()
                                  : kind == 2 ? m.memories.size() : m.globals.size();
          if (e.index >= space) invalid("unknown export index " + num(e.index));
          for (const auto& o : m.exports)
            if (o.name == e.name) invalid("duplicate export name");
          if (kind == 0) declared_refs[e.index] = 1;
          m.exports.push_back(std::move(e));
        }
        break;
      }
      case 8: {
        const std::uint32_t f = s.u32();
        if (f >= m.func_types.size()) invalid("unknown function " + num(f));
        const FuncType& t = m.types[m.func_types[f]];
        if (!t.params.empty() || !t.results.empty()) invalid("start function must take and return nothing");
        m.start = f;
        break;
      }
      case 9: elem_section(s); break;
      case 12: data_count = s.u32(); break;
      case 10: code_section(s); break;
      case 11: data_section(s); break;
    }
  }

  void elem_section(Reader& s) {
    const std::uint32_t n = s.count();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t at = s.pos;
      const std::uint32_t flags = s.u32();
      // Bit 0 means not active. Bit 1 then means declarative, or for an active segment that a
      // table index is given. Bit 2 means the items are expressions instead of function indices.
      // So 2 is active with a table index, 5 is passive with expressions and 3 is declarative.
      if (flags > 7) malformed(at, "malformed elements segment kind");
      ElemSegment e;
      if (flags & 1) e.mode = (flags & 2) ? ElemSegment::Mode::Declarative : ElemSegment::Mode::Passive;
      if (e.mode == ElemSegment::Mode::Active) {
        if (flags & 2) e.table = s.u32();
        if (e.table >= m.tables.size()) invalid("unknown table " + num(e.table));
        e.offset = const_expr(s, ValType::I32);
      }
      const bool exprs = flags & 4;
      // Flags 0 and 4 carry no type byte and keep the defaults, funcref and table 0.
      if (flags & 3) {
        if (exprs) e.type = reftype(s);
        else if (s.byte() != 0) malformed(s.pos - 1, "malformed element kind");
      }
      const std::uint32_t count = s.count();
      budget.charge(sizeof(ElemSegment) + std::uint64_t(count) * sizeof(ConstExpr));
      e.items.reserve(count);
      for (std::uint32_t k = 0; k < count; ++k) {
        if (exprs) e.items.push_back(const_expr(s, e.type));
        else {
          ConstExpr c;
          c.kind = ConstExpr::Kind::RefFunc;
          c.index = s.u32();
          if (c.index >= m.func_types.size()) invalid("unknown function " + num(c.index));
          declared_refs[c.index] = 1;
          e.items.push_back(c);
        }
      }
      // Checked at the end because the segment's type is read after its table and offset.
      if (e.mode == ElemSegment::Mode::Active && m.tables[e.table].elem != e.type)
        invalid("type mismatch: element segment of another type than its table");
      m.elems.push_back(std::move(e));
    }
  }

  void code_section(Reader& s) {
    have_code = true;
    const std::uint32_t n = s.count(2);
    if (n != declared_functions) malformed(s.pos, "function and code section have inconsistent lengths");
    budget.charge(std::uint64_t(n) * sizeof(Function));
    // Sized once before the loop, so the reference f taken for each body stays valid.
    m.functions.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t at = s.pos;
      const std::uint32_t size = s.u32();
      if (size > s.left()) malformed(at, "function body size exceeds the section");
      Reader b{s.base, s.pos, s.pos + size};
      s.pos += size;
      Function& f = m.functions[i];
      // func_types lists imports first, so body i belongs to function imported_funcs + i.
      f.type = m.func_types[m.imported_funcs + i];
      const std::uint32_t groups = b.count(2);
      const FuncType& ft = m.types[f.type];
      BodyValidator v{m, f, ft, budget, {}, 0, {}, {}, declared_refs, data_count};
      v.local_groups.reserve(groups);
      std::uint64_t total = 0;
      for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint32_t c = b.u32();
        total += c;
        // Tested after each group, so a few bytes claiming billions of locals are stopped early.
        // The groups are kept as ranges and not expanded into one entry per local.
        if (total > max_function_locals) malformed(at, "too many locals");
        const ValType t = valtype(b);
        // The stored end counts the parameters too, matching the index space that local searches.
        // An empty group covers no index and is left out.
        if (c) v.local_groups.emplace_back(ft.params.size() + total, t);
      }
      f.num_locals = std::uint32_t(total);
      v.run(b);
      // The operand and block stacks die with the validator, so everything paid for them is
      // returned before the next body.
      budget.refund(v.paid);
      // The code is kept: it pays for its length only (the buffers it outgrew are gone).
      f.code.shrink_to_fit();
      // code_paid sums every buffer the code went through. Refunding all but the final capacity
      // leaves the charge equal to what the module still holds.
      budget.refund(v.code_paid - std::min(v.code_paid, std::uint64_t(f.code.capacity()) * sizeof(Op)));
      // translate needs the finished code, so it runs last. It reports allocations as positive and
      // frees as negative amounts, and the part it returns is refunded here.
      budget.refund(translate(m, f, [this](std::int64_t n) {
        if (n >= 0) budget.charge(std::uint64_t(n));
        else budget.refund(std::uint64_t(-n));
      }));
    }
  }

  void data_section(Reader& s) {
    const std::uint32_t n = s.count();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t at = s.pos;
      const std::uint32_t flags = s.u32();
      DataSegment d;
      if (flags == 1) d.active = false;
      else if (flags == 0 || flags == 2) {
        // Form 0 implies memory 0, and form 2 names it. Passive segments, form 1, have neither
        // memory nor offset and so are accepted in a module without a memory.
        if (flags == 2) d.memory = s.u32();
        if (d.memory >= m.memories.size()) invalid("unknown memory " + num(d.memory));
        d.offset = const_expr(s, ValType::I32);
      } else malformed(at, "malformed data segment kind");
      const std::uint32_t len = s.count();
      budget.charge(sizeof(DataSegment) + len);
      // The bytes are copied, so the segment does not depend on the caller's buffer after
      // decoding.
      d.bytes.assign(s.base + s.pos, s.base + s.pos + len);
      s.pos += len;
      m.datas.push_back(std::move(d));
    }
  }
};

}  // namespace

// The entry point: decodes and validates in one pass and returns either a finished module or an
// error. On failure the partly filled module is destroyed with m, so no caller sees it.
std::expected<std::shared_ptr<const Module>, Error> compile(std::span<const std::uint8_t> bytes) {
  auto m = std::make_shared<Module>();
  try {
    Budget budget;
    // The allowance grows with the module's size plus a fixed slack, which leaves room for very
    // small modules, and is capped by an absolute maximum.
    budget.limit = std::min<std::uint64_t>(max_compile_bytes, compile_bytes_per_module_byte * bytes.size() +
                                                                  compile_bytes_slack);
    Decoder d{Reader{bytes.data(), 0, bytes.size()}, *m, budget, {}, {}, 0, false};
    d.run();
  } catch (const Fail& f) {
    return std::unexpected(Error{f.kind, f.text});
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{ErrorKind::Limit, "out of system memory"});
  }
  // Handed out as const, so a compiled module can be shared among its holders without being
  // changed through them.
  return std::shared_ptr<const Module>(std::move(m));
}

std::vector<ExportInfo> exports(const Module& m) { return m.exports; }
// The index covers imported functions first, then defined ones, and must be below the size of
// func_types. The reference lives as long as the module.
const FuncType& function_type(const Module& m, std::uint32_t index) { return m.types[m.func_types[index]]; }

}  // namespace tindrel_wasm
