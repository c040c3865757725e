// The pre-decoded form: each function's stack code rewritten once into operations on frame slots.
// The operand stack keeps the place the stack interpreter gives it (the slot of each height is
// fixed), so at every block boundary the frame holds exactly what the stack interpreter's would and
// either can carry on from there. Inside a block, local.get and constants are not copied but read
// where they are, i32.add of a constant folds into a following load or store, a result computed for
// a local.set is written to the local directly, and an i32 comparison fuses with its branch.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/wasm/internal.hpp"

namespace tindrel_wasm {
namespace {

struct Effect {
  std::uint32_t pop = 0, push = 0;
  bool ends_block = false;  // the next instruction starts a block
  bool terminator = false;  // no fall-through
};

bool is_unop(std::uint16_t c) {
  switch (c) {
#define TW_X(n, code, e) case code:
    TW_UN(TW_X)
#undef TW_X
    return true;
    default: return false;
  }
}

Effect effect(const Module& m, const Op& op) {
  const std::uint16_t c = op.code;
  switch (c) {
    case 0x00: case 0x05: case 0x0C: case 0x0F: return {0, 0, true, true};
    case 0x04: case 0x0D: return {1, 0, true, false};
    case 0x0E: return {1, 0, true, true};
    case 0x10: {
      const FuncType& t = m.types[m.func_types[op.a]];
      return {std::uint32_t(t.params.size()), std::uint32_t(t.results.size()), true, false};
    }
    case 0x11: {
      const FuncType& t = m.types[op.a];
      return {std::uint32_t(t.params.size()) + 1, std::uint32_t(t.results.size()), true, false};
    }
    case 0x1A: return {1, 0};
    case 0x1B: return {3, 1};
    case 0x20: case 0x23: case 0x3F: case 0x41: case 0x42: case 0x43: case 0x44: case 0xD0: case 0xD2:
      return {0, 1};
    case 0x21: case 0x24: return {1, 0};
    case 0x22: case 0x25: case 0x40: return {1, 1};
    case 0x26: return {2, 0};
    case op_fc + 8: case op_fc + 10: case op_fc + 11: case op_fc + 12: case op_fc + 14: case op_fc + 17:
      return {3, 0, true, false};
    case op_fc + 9: case op_fc + 13: return {0, 0};
    case op_fc + 15: return {2, 1, true, false};
    case op_fc + 16: return {0, 1};
    default: break;
  }
  if (c >= 0x28 && c <= 0x35) return {1, 1};
  if (c >= 0x36 && c <= 0x3E) return {2, 0};
  if (is_unop(c)) return {1, 1};
  return {2, 1};
}

struct Codes {
  std::uint16_t ss = 0, si = 0;
};
bool bin_codes(std::uint16_t c, Codes& out) {
  switch (c) {
#define TW_X(n, code, e) case code: out = {fc_##n##_ss, fc_##n##_si}; return true;
    TW_ALL_BIN(TW_X)
#undef TW_X
    default: return false;
  }
}
std::uint16_t un_code(std::uint16_t c) {
  switch (c) {
#define TW_X(n, code, e) case code: return fc_##n;
    TW_UN(TW_X)
#undef TW_X
    default: return 0;
  }
}
bool load_codes(std::uint16_t c, Codes& out) {
  switch (c) {
#define TW_X(n, code, T, conv) case code: out = {fc_##n##_s, fc_##n##_k}; return true;
    TW_LOADS(TW_X)
#undef TW_X
    default: return false;
  }
}
bool store_codes(std::uint16_t c, Codes& out) {
  switch (c) {
#define TW_X(n, code, T) case code: out = {fc_##n##_s, fc_##n##_k}; return true;
    TW_STORES(TW_X)
#undef TW_X
    default: return false;
  }
}
// An i32 comparison's fused branch, and the one of its negation (an `if` branches when false).
bool cmp_branch(std::uint16_t fast, Codes& out, Codes& negated) {
  static constexpr std::uint16_t neg[] = {1, 0, 8, 9, 6, 7, 4, 5, 2, 3};  // eq ne lt_s lt_u gt_s gt_u le_s le_u ge_s ge_u
  if (fast < fc_i32_eq_ss || fast > fc_i32_ge_u_si) return false;
  const unsigned k = unsigned(fast - fc_i32_eq_ss) / 2;
  out = {std::uint16_t(fc_br_i32_eq_ss + 2 * k), std::uint16_t(fc_br_i32_eq_si + 2 * k)};
  negated = {std::uint16_t(fc_br_i32_eq_ss + 2 * neg[k]), std::uint16_t(fc_br_i32_eq_si + 2 * neg[k])};
  return true;
}

// A float comparison's fused branch, taken when the comparison holds (or, for an `if`, when not:
// with NaNs that is no other comparison); 0 for other operations.
std::uint16_t float_branch(std::uint16_t fast, bool when_true) {
  std::uint16_t first = 0, br = 0;
  if (fast >= fc_f32_eq_ss && fast <= fc_f32_ge_si) first = fc_f32_eq_ss, br = fc_br_f32_eq_ss;
  else if (fast >= fc_f64_eq_ss && fast <= fc_f64_ge_si) first = fc_f64_eq_ss, br = fc_br_f64_eq_ss;
  else return 0;
  const unsigned k = unsigned(fast - first);
  return std::uint16_t(br + 4 * (k / 2) + k % 2 + (when_true ? 0 : 2));
}

// The operation that gives the same result with its two operands swapped: integer operations that
// commute and comparisons (mirrored; exact for floats too, NaNs included); 0 for the others. Float
// sums and products are left out: which NaN they give back follows the order of the operands.
std::uint16_t swapped(std::uint16_t c) {
  switch (c) {
    case 0x46: case 0x47: case 0x6A: case 0x6C: case 0x71: case 0x72: case 0x73:  // i32 eq ne add mul and or xor
    case 0x51: case 0x52: case 0x7C: case 0x7E: case 0x83: case 0x84: case 0x85:  // i64 the same
    case 0x5B: case 0x5C: case 0x61: case 0x62:                                   // f32, f64 eq ne
      return c;
    case 0x48: case 0x49: case 0x4C: case 0x4D:  // i32 lt_s lt_u le_s le_u and gt_s gt_u ge_s ge_u
    case 0x53: case 0x54: case 0x57: case 0x58:  // i64 the same
      return std::uint16_t(c + 2);
    case 0x4A: case 0x4B: case 0x4E: case 0x4F: case 0x55: case 0x56: case 0x59: case 0x5A: return std::uint16_t(c - 2);
    case 0x5D: case 0x5F: case 0x63: case 0x65: return std::uint16_t(c + 1);  // f32, f64 lt le and gt ge
    case 0x5E: case 0x60: case 0x64: case 0x66: return std::uint16_t(c - 1);
    default: return 0;
  }
}

struct Desc {
  enum class Kind : std::uint8_t { Slot, Const, AddK } kind = Kind::Slot;
  std::uint32_t slot = 0;
  std::uint64_t imm = 0;
};

struct Translator {
  Translator(Module& mod, Function& fun, const std::function<void(std::int64_t)>& acc) : m(mod), f(fun), account(acc) {}
  Module& m;
  Function& f;
  const std::function<void(std::int64_t)>& account;
  std::uint32_t nlocals = 0;
  std::vector<std::int32_t> height;  // in front of each instruction; -1 where unreachable
  std::vector<std::uint8_t> leader;
  std::vector<Desc> vs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fixups;  // (operation, instruction it jumps to)
  std::uint32_t pc = 0;
  std::uint32_t last_pure = no_fast;  // the last operation, when it only writes its d
  std::uint64_t paid = 0;

  template <class V> void room(V& v) {
    if (v.size() < v.capacity()) return;
    const std::size_t cap = std::max<std::size_t>(16, v.capacity() * 2);
    const std::uint64_t cost = std::uint64_t(cap) * sizeof(typename V::value_type);
    const std::uint64_t old = std::uint64_t(v.capacity()) * sizeof(typename V::value_type);
    account(std::int64_t(cost));
    v.reserve(cap);
    account(-std::int64_t(old));  // the old buffer is gone
    paid += cost - old;
  }

  std::uint32_t tmp(std::size_t i) const { return nlocals + std::uint32_t(i); }
  // The operand stack's top in front of the instruction being translated, as a slot.
  std::uint32_t top() const { return nlocals + std::uint32_t(height[pc]); }

  std::uint32_t emit(std::uint16_t code, std::uint32_t d = 0, std::uint32_t a = 0, std::uint32_t b = 0,
                     std::uint64_t imm = 0) {
    room(f.fast);
    FOp o;
    o.code = code;
    o.d = d;
    o.a = a;
    o.b = b;
    o.imm = imm;
    o.orig = pc;
    f.fast.push_back(o);
    last_pure = no_fast;
    return std::uint32_t(f.fast.size() - 1);
  }
  void pure(std::uint32_t idx) { last_pure = idx; }
  // Two or three copies in a row are one operation (each runs after the one before). The third
  // pair sits in imm's upper half and orig, which copies do not need.
  void emit_mov(std::uint32_t d, std::uint32_t a) {
    if (!f.fast.empty() && extend_chain(f.fast.back(), d, a)) {
      last_pure = no_fast;
      return;
    }
    if (!f.fast.empty() && f.fast.back().code == fc_mov) {
      FOp& o = f.fast.back();
      o.code = fc_mov2;
      o.b = d;
      o.imm = a;
      last_pure = no_fast;
      return;
    }
    if (!f.fast.empty() && f.fast.back().code == fc_mov2) {
      FOp& o = f.fast.back();
      o.code = fc_mov3;
      o.imm |= std::uint64_t(d) << 32;
      o.orig = a;
      last_pure = no_fast;
      return;
    }
    emit(fc_mov, d, a);
  }

  // A chain of copies keeps its slots in a, b, orig and imm, 16 bits each (see copy_chain).
  static constexpr unsigned chain_slots = 10;
  static void chain_get(const FOp& o, std::uint16_t (&s)[chain_slots]) {
    std::memcpy(s, reinterpret_cast<const char*>(&o) + offsetof(FOp, a), sizeof s);
  }
  static void chain_set(FOp& o, const std::uint16_t (&s)[chain_slots]) {
    std::memcpy(reinterpret_cast<char*>(&o) + offsetof(FOp, a), s, sizeof s);
  }
  // The copies of a chain operation (not one that jumps), or 0.
  static unsigned chain_length(std::uint64_t code) {
    if (code < fc_chain4 || code > fc_chain9_br || (code - fc_chain4) % 2 != 0) return 0;
    return 4 + unsigned(code - fc_chain4) / 2;
  }
  // d = a right after copies that each wrote the slot the one before read, the last one reading d:
  // one more link of their chain. Three copies (mov3) start a chain with the fourth.
  static bool extend_chain(FOp& o, std::uint32_t d, std::uint32_t a) {
    if (a > 0xFFFFu) return false;
    std::uint16_t s[chain_slots] = {};
    if (const unsigned n = chain_length(o.code); n != 0) {
      chain_get(o, s);
      if (n == chain_slots - 1 || s[n] != d) return false;
      s[n + 1] = std::uint16_t(a);
      chain_set(o, s);
      o.code = fc_chain4 + 2 * (n + 1 - 4);
      return true;
    }
    if (o.code != fc_mov3) return false;
    const std::uint32_t d3 = std::uint32_t(o.imm >> 32), a2 = std::uint32_t(o.imm);
    if (o.b != o.a || d3 != a2 || d != o.orig || std::max({o.d, o.a, a2, o.orig}) > 0xFFFFu) return false;
    const std::uint16_t c[chain_slots] = {std::uint16_t(o.d), std::uint16_t(o.a), std::uint16_t(a2),
                                          std::uint16_t(o.orig), std::uint16_t(a)};
    chain_set(o, c);
    o.code = fc_chain4;
    return true;
  }

  // Puts stack entry i into its own slot.
  void materialize(std::size_t i) {
    Desc& e = vs[i];
    const std::uint32_t t = tmp(i);
    switch (e.kind) {
      case Desc::Kind::Slot:
        if (e.slot != t) emit_mov(t, e.slot);
        break;
      case Desc::Kind::Const: emit(fc_const, t, 0, 0, e.imm); break;
      case Desc::Kind::AddK: emit(fc_i32_add_si, t, e.slot, 0, e.imm); break;
    }
    e = Desc{Desc::Kind::Slot, t, 0};
  }
  void flush_all() {
    for (std::size_t i = 0; i < vs.size(); ++i) materialize(i);
  }
  // A slot holding entry i: where it already is, or its own slot.
  std::uint32_t slot_of(std::size_t i) {
    if (vs[i].kind != Desc::Kind::Slot) materialize(i);
    return vs[i].slot;
  }
  void push_slot(std::uint32_t s) {
    room(vs);
    vs.push_back(Desc{Desc::Kind::Slot, s, 0});
  }

  void jump(std::uint32_t op, std::uint32_t target) {
    room(fixups);
    fixups.emplace_back(op, target);
  }

  void set_local(std::uint32_t x, bool tee) {
    const std::size_t p = vs.size() - 1;
    const Desc e = vs[p];
    vs.pop_back();
    for (std::size_t i = 0; i < vs.size(); ++i)
      if (vs[i].kind != Desc::Kind::Const && vs[i].slot == x) materialize(i);
    if (e.kind == Desc::Kind::Slot && e.slot == tmp(p) && last_pure != no_fast && last_pure + 1 == f.fast.size() &&
        f.fast.back().d == tmp(p)) {
      f.fast.back().d = x;
    } else if (e.kind == Desc::Kind::Slot) {
      if (e.slot != x) emit_mov(x, e.slot);
    } else if (e.kind == Desc::Kind::Const) {
      emit(fc_const, x, 0, 0, e.imm);
    } else {
      emit(fc_i32_add_si, x, e.slot, 0, e.imm);
    }
    last_pure = no_fast;
    if (tee) push_slot(x);
  }

  // br_if (when_true) or if (branches when false) to `target`, without values to carry.
  void cond_branch(std::uint32_t target, bool when_true) {
    const std::size_t p = vs.size() - 1;
    const Desc e = vs[p];
    if (e.kind == Desc::Kind::Slot && e.slot == tmp(p) && last_pure != no_fast && last_pure + 1 == f.fast.size() &&
        f.fast.back().d == tmp(p)) {
      const FOp c = f.fast.back();
      Codes br, neg;
      const std::uint16_t fbr = float_branch(c.code, when_true);
      if (fbr) {
        f.fast.pop_back();
        vs.pop_back();
        flush_all();
        jump(emit(fbr, 0, c.a, c.b, c.imm), target);
        return;
      }
      if (c.code == fc_i32_eqz || cmp_branch(c.code, br, neg)) {
        f.fast.pop_back();
        vs.pop_back();
        flush_all();
        std::uint32_t idx;
        if (c.code == fc_i32_eqz) {
          idx = emit(when_true ? fc_br_z : fc_br_nz, 0, c.a);
        } else {
          const bool si = (c.code - fc_i32_eq_ss) % 2 == 1;
          const Codes& use = when_true ? br : neg;
          idx = emit(si ? use.si : use.ss, 0, c.a, c.b, c.imm);
        }
        jump(fuse_addi(idx), target);
        return;
      }
    }
    const std::uint32_t s = slot_of(p);
    vs.pop_back();
    flush_all();
    jump(fuse_addi(emit(when_true ? fc_br_nz : fc_br_z, 0, s)), target);
  }

  // A jump; a chain of copies or two copies right in front of it join it (the two copies keep the
  // target in `orig`, which only operations that may trap or stop need).
  std::uint32_t branch() {
    if (!f.fast.empty() && chain_length(f.fast.back().code) != 0) {
      ++f.fast.back().code;  // its jumping twin
      last_pure = no_fast;
      return std::uint32_t(f.fast.size() - 1);
    }
    if (!f.fast.empty() && f.fast.back().code == fc_mov2) {
      f.fast.back().code = fc_mov2_br;
      last_pure = no_fast;
      return std::uint32_t(f.fast.size() - 1);
    }
    return emit(fc_br);
  }

  // x = y + k right in front of a branch on x: one operation.
  std::uint32_t fuse_addi(std::uint32_t idx) {
    if (idx == 0) return idx;
    const FOp br = f.fast[idx];
    FOp& add = f.fast[idx - 1];
    if (add.code != fc_i32_add_si || add.d != br.a) return idx;
    std::uint16_t code = 0;
    std::uint64_t hi = 0;
    if (br.code == fc_br_nz) {
      code = fc_br_addi_nz;
    } else if (br.code >= fc_br_i32_eq_ss && br.code <= fc_br_i32_ge_u_si) {
      code = std::uint16_t(fc_br_addi_i32_eq_ss + (br.code - fc_br_i32_eq_ss));
      const bool si = (br.code - fc_br_i32_eq_ss) % 2 == 1;
      hi = si ? std::uint32_t(br.imm) : br.b;
    } else {
      return idx;
    }
    const std::uint32_t y = add.a, x = add.d;
    const std::uint64_t k = std::uint32_t(add.imm);
    add.code = code;
    add.a = y;
    add.b = x;
    add.imm = k | (hi << 32);
    add.orig = br.orig;
    f.fast.pop_back();
    return idx - 1;
  }

  void binop(std::uint16_t code) {
    Codes c;
    bin_codes(code, c);
    const std::size_t p = vs.size() - 2;
    const Desc a = vs[p], b = vs[p + 1];
    if ((code == 0x6A || code == 0x6B) && b.kind == Desc::Kind::Const && a.kind != Desc::Kind::Const) {
      const std::uint32_t k = code == 0x6A ? std::uint32_t(b.imm) : std::uint32_t(0u - std::uint32_t(b.imm));
      vs.pop_back();
      if (a.kind == Desc::Kind::Slot) vs[p] = Desc{Desc::Kind::AddK, a.slot, k};
      else vs[p].imm = std::uint32_t(std::uint32_t(a.imm) + k);
      return;
    }
    // A constant first operand: the immediate of the operation with its operands swapped.
    if (const std::uint16_t sw = swapped(code); sw && a.kind == Desc::Kind::Const && b.kind != Desc::Kind::Const) {
      if (sw == 0x6A && b.slot != tmp(p + 1)) {  // a local plus a constant, read where it is used
        const std::uint32_t k = std::uint32_t(a.imm) + (b.kind == Desc::Kind::AddK ? std::uint32_t(b.imm) : 0u);
        vs.pop_back();
        vs[p] = Desc{Desc::Kind::AddK, b.slot, k};
        return;
      }
      Codes s;
      bin_codes(sw, s);
      const std::uint32_t idx = emit(s.si, tmp(p), slot_of(p + 1), 0, a.imm);
      vs.pop_back();
      vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
      pure(idx);
      return;
    }
    if (code == 0x6A && a.kind == Desc::Kind::Slot && b.kind == Desc::Kind::Slot && last_pure != no_fast &&
        last_pure + 1 == f.fast.size()) {
      FOp& ld = f.fast.back();
      const bool loaded_b = b.slot == tmp(p + 1) && ld.d == tmp(p + 1);
      const bool loaded_a = a.slot == tmp(p) && ld.d == tmp(p) && b.slot != tmp(p + 1);
      std::uint16_t fused = 0;
      switch (ld.code) {
#define TW_X(n, code, T) case fc_##n##_s: fused = fc_##n##_add_s; break; case fc_##n##_k: fused = fc_##n##_add_k; break;
        TW_I32_LOADS(TW_X)
#undef TW_X
        default: break;
      }
      if (fused && (loaded_a || loaded_b) && ld.imm <= 0xFFFFFFFFu) {
        ld.code = fused;
        ld.d = tmp(p);
        ld.imm |= std::uint64_t(loaded_b ? a.slot : b.slot) << 32;
        vs.pop_back();
        vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
        pair_loads();
        return;  // still the last operation and pure
      }
    }
    if (fuse_pair(code, p, a, b) || fuse_f64(code, p, a, b)) return;
    const std::uint32_t sa = slot_of(p);
    std::uint32_t idx;
    if (b.kind == Desc::Kind::Const) {
      idx = emit(c.si, tmp(p), sa, 0, b.imm);
    } else {
      const std::uint32_t sb = slot_of(p + 1);
      if (code == 0x6A && fuse_sum(sa, sb, tmp(p))) {
        vs.pop_back();
        vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
        return;  // still the last operation and pure
      }
      idx = emit(c.ss, tmp(p), sa, sb);
    }
    vs.pop_back();
    vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
    pure(idx);
  }

  // outer(a, inner(x, k)) where inner is the last operation and its result one of outer's operands.
  bool fuse_pair(std::uint16_t code, std::size_t p, const Desc& a, const Desc& b) {
    std::uint16_t base = 0, base2 = 0;
    bool commutes = true;
    switch (code) {
      case 0x6A: base = fc_fuse_add_add; base2 = fc_fuse2_add_add; break;
      case 0x6B: base = fc_fuse_sub_add; base2 = fc_fuse2_sub_add; commutes = false; break;
      case 0x71: base = fc_fuse_and_add; base2 = fc_fuse2_and_add; break;
      case 0x72: base = fc_fuse_or_add; base2 = fc_fuse2_or_add; break;
      case 0x73: base = fc_fuse_xor_add; base2 = fc_fuse2_xor_add; break;
      default: return false;
    }
    if (a.kind != Desc::Kind::Slot || b.kind != Desc::Kind::Slot || last_pure == no_fast ||
        last_pure + 1 != f.fast.size())
      return false;
    FOp& in = f.fast.back();
    if ((code == 0x6A || code == 0x73) && in.code >= fc_xrot2 && in.code <= fc_xrot2_shr) {
      const bool inner_b = b.slot == tmp(p + 1) && in.d == tmp(p + 1);
      const bool inner_a = a.slot == tmp(p) && in.d == tmp(p) && b.slot != tmp(p + 1);
      if (!inner_b && !inner_a) return false;
      in.code = std::uint16_t((code == 0x6A ? fc_add_xrot2 : fc_xor_xrot2) + (in.code - fc_xrot2));
      in.d = tmp(p);
      in.b = inner_b ? a.slot : b.slot;  // the rotated value stays in a
      vs.pop_back();
      vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
      return true;
    }
    static constexpr std::uint16_t inners[] = {fc_i32_add_si, fc_i32_sub_si, fc_i32_mul_si, fc_i32_and_si,
                                               fc_i32_or_si, fc_i32_xor_si, fc_i32_shl_si, fc_i32_shr_s_si,
                                               fc_i32_shr_u_si, fc_i32_rotl_si, fc_i32_rotr_si};
    static constexpr std::uint16_t inners2[] = {fc_i32_add_ss, fc_i32_sub_ss, fc_i32_mul_ss,
                                                fc_i32_and_ss, fc_i32_or_ss,  fc_i32_xor_ss};
    const auto it = std::find(std::begin(inners), std::end(inners), in.code);
    const auto it2 = std::find(std::begin(inners2), std::end(inners2), in.code);
    if (it == std::end(inners) && it2 == std::end(inners2)) return false;
    const bool inner_b = b.slot == tmp(p + 1) && in.d == tmp(p + 1);
    const bool inner_a = commutes && a.slot == tmp(p) && in.d == tmp(p) && b.slot != tmp(p + 1);
    if (!inner_b && !inner_a) return false;
    const std::uint32_t x = in.a, y = in.b;
    if (it != std::end(inners)) {
      in.code = std::uint16_t(base + (it - std::begin(inners)));
    } else {
      in.code = std::uint16_t(base2 + (it2 - std::begin(inners2)));
      in.imm = y;
    }
    in.d = tmp(p);
    in.a = inner_b ? a.slot : b.slot;
    in.b = x;
    vs.pop_back();
    vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
    rotations();
    return true;  // still the last operation and pure
  }

  // An f64 add, sub or mul of another one of two slots, the last operation; its other operand is
  // read before the result is written, as it was before.
  bool fuse_f64(std::uint16_t code, std::size_t p, const Desc& a, const Desc& b) {
    if (code < 0xA0 || code > 0xA2 || a.kind != Desc::Kind::Slot || b.kind != Desc::Kind::Slot ||
        last_pure == no_fast || last_pure + 1 != f.fast.size())
      return false;
    FOp& in = f.fast.back();
    if (in.code < fc_f64_add_ss || in.code > fc_f64_mul_si || (in.code - fc_f64_add_ss) % 2 != 0) return false;
    const bool inner_b = b.slot == tmp(p + 1) && in.d == tmp(p + 1);
    const bool inner_a = a.slot == tmp(p) && in.d == tmp(p) && b.slot != tmp(p + 1);
    if (!inner_b && !inner_a) return false;
    const std::uint32_t other = inner_b ? a.slot : b.slot;
    if (other == in.d) return false;
    const unsigned outer = code - 0xA0, inner = unsigned(in.code - fc_f64_add_ss) / 2;
    in.code = std::uint16_t(fc_ff_add_add_l + 2 * (3 * outer + inner) + (inner_b ? 1 : 0));
    in.d = tmp(p);
    in.imm = other;
    vs.pop_back();
    vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
    return true;  // still the last operation and pure
  }

  // t = rotl(x, k1); t ^= rotl(x, k2) [; t ^= rotl(x, k3) or t ^= x >> k3]: one operation.
  void rotations() {
    const std::size_t n = f.fast.size();
    if (n < 2) return;
    const FOp in = f.fast[n - 1];
    FOp& prev = f.fast[n - 2];
    if (in.d != in.a || prev.d != in.a || prev.code == fc_fuel || in.b == in.d) return;
    const std::uint64_t k = std::uint32_t(in.imm) & 31;
    if (in.code == fc_fuse_xor_rotl && prev.code == fc_i32_rotl_si && prev.a == in.b) {
      prev.code = fc_xrot2;
      prev.imm = (std::uint32_t(prev.imm) & 31) | (k << 8);
    } else if (in.code == fc_fuse_xor_rotl && prev.code == fc_xrot2 && prev.a == in.b) {
      prev.code = fc_xrot3;
      prev.imm |= k << 16;
    } else if (in.code == fc_fuse_xor_shr_u && prev.code == fc_xrot2 && prev.a == in.b) {
      prev.code = fc_xrot2_shr;
      prev.imm |= k << 16;
    } else {
      return;
    }
    f.fast.pop_back();
    last_pure = std::uint32_t(f.fast.size() - 1);
  }

  // d = sa + sb where the last operation is a sum of two slots (or two) and one of sa, sb its result,
  // also once a local.set has taken it: one operation, which still writes every result. The first
  // result's slot sits in orig (sums cannot trap); with three, both results' slots do, 16 bits each.
  bool fuse_sum(std::uint32_t sa, std::uint32_t sb, std::uint32_t d) {
    if (f.fast.empty()) return false;
    FOp& o = f.fast.back();
    if (o.code == fc_i32_add_ss) {
      const std::uint32_t r = o.d;
      if (sa != r && sb != r) return false;
      o.code = fc_add2;
      o.orig = r;
      o.imm = sa == r ? sb : sa;
    } else if (o.code == fc_add2) {
      const std::uint32_t r1 = o.orig, r2 = o.d;  // the second's result is the one its slot holds
      if (r1 > 0xFFFFu || r2 > 0xFFFFu) return false;
      std::uint32_t other = 0;
      if (sa == r2 || sb == r2) o.code = fc_add3_2, other = sa == r2 ? sb : sa;
      else if (sa == r1 || sb == r1) o.code = fc_add3_1, other = sa == r1 ? sb : sa;
      else return false;
      o.orig = r1 | r2 << 16;
      o.imm |= std::uint64_t(other) << 32;
    } else {
      return false;
    }
    o.d = d;
    pure(std::uint32_t(f.fast.size() - 1));
    return true;
  }


  // A store's kind (0 for none), slots and constants: address slot a plus ka, value slot b plus kv.
  struct StoreShape {
    unsigned kind = 0;
    std::uint32_t a = 0, b = 0, ka = 0, kv = 0;
  };
  static StoreShape store_shape(const FOp& o) {
    unsigned kind = 0, k = 1;
    std::uint64_t off = 0;
    std::uint32_t ka = 0, kv = 0;
#define TW_X(n, c, T)                                                                          \
    if (o.code == fc_##n##_s) kind = k, off = o.imm;                                           \
    if (o.code == fc_##n##_k) kind = k, off = o.imm, ka = o.d;                                 \
    if (o.code == fc_##n##_sk) kind = k, off = std::uint32_t(o.imm), kv = std::uint32_t(o.imm >> 32); \
    if (o.code == fc_##n##_kk) kind = k, off = std::uint32_t(o.imm), kv = std::uint32_t(o.imm >> 32), ka = o.d; \
    ++k;
    TW_I32_STORES(TW_X)
#undef TW_X
    if (off != 0) kind = 0;
    return {kind, o.a, o.b, ka, kv};
  }
  // Two stores of one kind in a row, at offset 0 from the same address slot, of the same value
  // slot: one operation, the stores in their order. The values' constants, as far as the stores
  // keep them, share imm's upper half, 16 bits each.
  void pair_stores() {
    const std::size_t n = f.fast.size();
    if (n < 2) return;
    const StoreShape s1 = store_shape(f.fast[n - 2]), s2 = store_shape(f.fast[n - 1]);
    if (s1.kind == 0 || s1.kind != s2.kind || s1.a != s2.a || s1.b != s2.b) return;
    static constexpr std::uint32_t kept[] = {0xFFFFFFFFu, 0xFFu, 0xFFFFu};  // store, store8, store16
    const std::uint32_t kv1 = s1.kv & kept[s1.kind - 1], kv2 = s2.kv & kept[s1.kind - 1];
    if (kv1 > 0xFFFFu || kv2 > 0xFFFFu) return;
    FOp& o = f.fast[n - 2];
    o.code = std::uint16_t(fc_i32_store_kk2 + (s1.kind - 1));
    o.d = s1.ka;
    o.imm = s2.ka | (std::uint64_t(kv1 | kv2 << 16) << 32);
    f.fast.pop_back();
    last_pure = no_fast;
  }
  // Two loads of one kind, each added to a sum, where the second adds to the first's result and
  // reads its address from the same slot, which the first does not write: one operation. The two
  // sums' slots share imm's upper half, 16 bits each.
  void pair_loads() {
    const std::size_t n = f.fast.size();
    if (n < 2) return;
    unsigned k1 = 0, k2 = 0, k = 1;
    auto shape = [&](const FOp& o, unsigned& kind, std::uint32_t& add) {
#define TW_X(n, c, T)                                              \
      if (o.code == fc_##n##_add_s) kind = k, add = 0;             \
      if (o.code == fc_##n##_add_k) kind = k, add = o.b;           \
      ++k;
      TW_I32_LOADS(TW_X)
#undef TW_X
      k = 1;
      if (std::uint32_t(o.imm) != 0) kind = 0;
    };
    const FOp& l2 = f.fast[n - 1];
    FOp& l1 = f.fast[n - 2];
    std::uint32_t add1 = 0, add2 = 0;
    shape(l1, k1, add1);
    shape(l2, k2, add2);
    if (k1 == 0 || k1 != k2 || l1.a != l2.a || l1.d == l1.a || (l2.imm >> 32) != l1.d) return;
    const std::uint32_t d1 = l1.d, acc = std::uint32_t(l1.imm >> 32);
    if (d1 > 0xFFFFu || acc > 0xFFFFu) return;
    l1.code = std::uint16_t(fc_i32_load_add2 + (k1 - 1));
    l1.d = l2.d;
    l1.b = add1;
    l1.imm = add2 | (std::uint64_t(acc | d1 << 16) << 32);
    f.fast.pop_back();
    last_pure = std::uint32_t(n - 2);
  }

  // A xor of rotations whose rotations are those of a hash's sigma function runs with them as constants.
  void constant_rotations() {
    struct Sigma {
      std::uint16_t from, to;
      std::uint64_t k;
    };
    static constexpr Sigma sigmas[] = {
#define TW_X(base, name, k)                                                                                  \
  {fc_##base, fc_##base##_##name, k}, {fc_add_##base, fc_add_##base##_##name, k},                        \
      {fc_xor_##base, fc_xor_##base##_##name, k},
        TW_SIGMAS(TW_X)
#undef TW_X
    };
    for (FOp& o : f.fast)
      for (const Sigma& g : sigmas)
        if (o.code == g.from && o.imm == g.k) {
          o.code = g.to;
          break;
        }
  }

  // An operation that pairs with the one after it in its block runs with it as one dispatch. From
  // the back, so that a pair can be the second of a longer run.
  void pair_up() {
    struct Pair {
      std::uint16_t first, then, code;
    };
    static constexpr Pair pairs[] = {
#define TW_X(first, then) {fc_##first, fc_##then, fc_p_##first##__##then},
        TW_PAIRS(TW_X)
#undef TW_X
    };
    for (std::size_t i = f.fast.size(); i-- > 1;) {
      FOp& o = f.fast[i - 1];
      const std::uint32_t then = f.fast[i].code;
      if (o.code == fc_fuel || then == fc_fuel) continue;
      for (const Pair& p : pairs)
        if (p.first == o.code && p.then == then) {
          o.code = p.code;
          break;
        }
    }
  }

  void run() {
    const std::vector<Op>& code = f.code;
    const std::uint32_t n = std::uint32_t(code.size());
    nlocals = std::uint32_t(m.types[f.type].params.size()) + f.num_locals;
    f.nparams = std::uint32_t(m.types[f.type].params.size());
    account(std::int64_t(std::uint64_t(n) * (sizeof(std::int32_t) + 1 + sizeof(std::uint32_t))));
    paid += std::uint64_t(n) * (sizeof(std::int32_t) + 1 + sizeof(std::uint32_t));
    height.assign(n, -1);
    leader.assign(n, 0);
    f.fast_at.assign(n, no_fast);
    // Most code needs fewer operations than instructions; what needs more grows once or twice.
    account(std::int64_t(std::uint64_t(n + 1) * sizeof(FOp)));
    paid += std::uint64_t(n + 1) * sizeof(FOp);
    f.fast.reserve(n + 1);

    // Which instructions run, their stack heights and the blocks' first instructions.
    std::vector<std::uint32_t> work;
    auto reach = [&](std::uint32_t at, std::int64_t h) {
      leader[at] = 1;
      if (height[at] < 0) {
        height[at] = std::int32_t(h);
        room(work);
        work.push_back(at);
      }
    };
    reach(0, 0);
    while (!work.empty()) {
      std::uint32_t at = work.back();
      work.pop_back();
      for (;;) {
        const Op& op = code[at];
        const std::int64_t h = height[at];
        const Effect e = effect(m, op);
        switch (op.code) {
          case 0x04: reach(op.a, h - 1); break;
          case 0x05: reach(op.a, h); break;
          case 0x0C: case 0x0D: reach(op.a, std::int64_t(op.b) - nlocals + std::int64_t(op.c)); break;
          case 0x0E:
            for (std::uint32_t k = 0; k <= op.b; ++k) {
              const BrTarget& t = m.br_tables[op.a + k];
              reach(t.target, std::int64_t(t.height) - nlocals + t.arity);
            }
            break;
          default: break;
        }
        if (e.terminator) break;
        const std::int64_t after = h - e.pop + e.push;
        ++at;
        if (e.ends_block) {
          reach(at, after);
          break;
        }
        if (height[at] >= 0) break;
        height[at] = std::int32_t(after);
      }
    }

    std::uint32_t header = no_fast, start = 0;
    bool open = false;
    auto close = [&](std::uint32_t end) {
      f.fast[header].imm = end - start;
      open = false;
    };
    for (pc = 0; pc < n; ++pc) {
      if (height[pc] < 0) continue;
      if (leader[pc]) {
        if (open) {
          flush_all();
          close(pc);
        }
        header = emit(fc_fuel, top());
        f.fast_at[pc] = header;
        start = pc;
        open = true;
        vs.clear();
        for (std::int32_t i = 0; i < height[pc]; ++i) push_slot(tmp(std::size_t(i)));
      }
      const Op& op = code[pc];
      const Effect e = effect(m, op);
      translate_one(op);
      if (e.terminator || e.ends_block) close(pc + 1);
    }
    // Jumps hold their targets as byte offsets (what compiling may take keeps them within 32 bits).
    static_assert(max_compile_bytes <= 0xFFFFFFFFu);
    for (const auto& [op, target] : fixups) {
      const std::uint32_t at = f.fast_at[target] * std::uint32_t(sizeof(FOp));
      if (f.fast[op].code == fc_mov2_br) f.fast[op].orig = at;
      else f.fast[op].d = at;
    }
    constant_rotations();
    pair_up();
    const void* const* handlers = fast_handlers();
    for (FOp& o : f.fast) o.code = reinterpret_cast<std::uintptr_t>(handlers[o.code]);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (height[i] < 0 || code[i].code != 0x0E) continue;
      for (std::uint32_t k = 0; k <= code[i].b; ++k)
        m.br_fast[code[i].a + k] = f.fast_at[m.br_tables[code[i].a + k].target] * std::uint32_t(sizeof(FOp));
    }
  }

  void translate_one(const Op& op) {
    const std::uint16_t c = op.code;
    const std::size_t h = vs.size();
    switch (c) {
      case 0x00: flush_all(); emit(fc_unreachable); return;
      case 0x04: cond_branch(op.a, false); return;
      case 0x05: flush_all(); jump(branch(), op.a); return;
      case 0x0C: {
        flush_all();
        const std::uint32_t arity = std::uint32_t(op.c);
        if (arity / slots_per_fuel == 0 && (arity == 0 || tmp(h - arity) == op.b)) jump(branch(), op.a);
        else jump(emit(fc_brx, 0, no_fast, op.b, arity | std::uint64_t(top()) << 32), op.a);
        return;
      }
      case 0x0D: {
        const std::uint32_t arity = std::uint32_t(op.c);
        if (arity == 0) {
          cond_branch(op.a, true);
          return;
        }
        flush_all();
        vs.pop_back();
        jump(emit(fc_brx, 0, tmp(h - 1), op.b, arity | std::uint64_t(top()) << 32), op.a);
        return;
      }
      case 0x0E: {
        flush_all();
        vs.pop_back();
        emit(fc_br_table, top(), tmp(h - 1), op.b, op.a);
        return;
      }
      case 0x0F: {
        const std::uint32_t nres = std::uint32_t(m.types[f.type].results.size());
        flush_all();
        emit(fc_ret, top(), tmp(h - nres), 0, nres);
        return;
      }
      case 0x10: case 0x11: {
        const Effect e = effect(m, op);
        flush_all();
        emit(c == 0x10 ? fc_call : fc_call_indirect, top(), op.a, op.b);
        vs.resize(h - e.pop);
        for (std::uint32_t k = 0; k < e.push; ++k) push_slot(tmp(vs.size()));
        return;
      }
      case 0x1A: vs.pop_back(); return;
      case 0x1B: {
        const std::size_t p = h - 3;
        const std::uint32_t sc = slot_of(p + 2), sb = slot_of(p + 1), sa = slot_of(p);
        const std::uint32_t idx = emit(fc_select, tmp(p), sa, sb, sc);
        vs.resize(p);
        push_slot(tmp(p));
        pure(idx);
        return;
      }
      case 0x20: push_slot(op.a); return;
      case 0x21: set_local(op.a, false); return;
      case 0x22: set_local(op.a, true); return;
      case 0x23: {
        const std::uint32_t idx = emit(fc_gget, tmp(h), op.a);
        push_slot(tmp(h));
        pure(idx);
        return;
      }
      case 0x24: {
        const std::uint32_t s = slot_of(h - 1);
        emit(fc_gset, 0, op.a, s);
        vs.pop_back();
        return;
      }
      case 0x41: case 0x42: case 0x43: case 0x44:
        room(vs);
        vs.push_back(Desc{Desc::Kind::Const, 0, op.c});
        return;
      case 0xD0: case 0xD2:
        room(vs);
        vs.push_back(Desc{Desc::Kind::Const, 0, c == 0xD0 ? 0 : std::uint64_t(op.a) + 1});
        return;
      default: break;
    }
    Codes lc;
    if (load_codes(c, lc)) {
      const std::size_t p = h - 1;
      const Desc a = vs[p];
      std::uint32_t idx;
      std::uint16_t xcode = 0;
      switch (c) {
#define TW_X(n, code, T, conv) case code: xcode = fc_##n##_x; break;
        TW_LOADS(TW_X)
#undef TW_X
        default: break;
      }
      if (a.kind == Desc::Kind::Slot && a.slot == tmp(p) && last_pure != no_fast && last_pure + 1 == f.fast.size() &&
          f.fast.back().code == fc_i32_add_ss && f.fast.back().d == tmp(p)) {
        // The address is the sum of two slots.
        FOp& add = f.fast.back();
        add.code = xcode;
        add.imm = op.c;
        add.orig = pc;
        idx = std::uint32_t(f.fast.size() - 1);
      } else if (a.kind == Desc::Kind::AddK) {
        idx = emit(lc.si, tmp(p), a.slot, std::uint32_t(a.imm), op.c);
      } else {
        idx = emit(lc.ss, tmp(p), slot_of(p), 0, op.c);
      }
      vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
      pure(idx);
      return;
    }
    if (store_codes(c, lc)) {
      const std::size_t p = h - 2;
      if (vs[p + 1].kind == Desc::Kind::AddK && op.c <= 0xFFFFFFFFu) {
        Codes kc{};
        switch (c) {
#define TW_X(n, code, T) case code: kc = {fc_##n##_kk, fc_##n##_sk}; break;
          TW_I32_STORES(TW_X)
#undef TW_X
          default: break;
        }
        if (kc.ss) {
          const Desc v = vs[p + 1];
          const std::uint64_t imm = op.c | (v.imm << 32);
          const Desc a = vs[p];
          if (a.kind == Desc::Kind::AddK) emit(kc.ss, std::uint32_t(a.imm), a.slot, v.slot, imm);
          else emit(kc.si, 0, slot_of(p), v.slot, imm);
          vs.resize(p);
          pair_stores();
          return;
        }
      }
      const std::uint32_t sv = slot_of(p + 1);
      const Desc a = vs[p];
      if (a.kind == Desc::Kind::AddK) emit(lc.si, std::uint32_t(a.imm), a.slot, sv, op.c);
      else emit(lc.ss, 0, slot_of(p), sv, op.c);
      vs.resize(p);
      pair_stores();
      return;
    }
    if (const std::uint16_t u = un_code(c); u != 0) {
      const std::size_t p = h - 1;
      const std::uint32_t idx = emit(u, tmp(p), slot_of(p));
      vs[p] = Desc{Desc::Kind::Slot, tmp(p), 0};
      pure(idx);
      return;
    }
    Codes bc;
    if (bin_codes(c, bc)) {
      binop(c);
      return;
    }
    // Everything else runs as the stack interpreter runs it, on the stack in its slots.
    const Effect e = effect(m, op);
    flush_all();
    emit(e.ends_block ? fc_exec_charged : fc_exec, top());
    vs.resize(h - e.pop);
    for (std::uint32_t k = 0; k < e.push; ++k) push_slot(tmp(vs.size()));
  }
};

}  // namespace

std::uint64_t translate(Module& m, Function& f, const std::function<void(std::int64_t)>& account) {
  if (m.br_fast.size() < m.br_tables.size()) {
    account(std::int64_t((m.br_tables.size() - m.br_fast.size()) * sizeof(std::uint32_t)));
    m.br_fast.resize(m.br_tables.size(), no_fast);
  }
  Translator t(m, f, account);
  t.run();
  f.fast.shrink_to_fit();
  const std::uint64_t kept = std::uint64_t(f.fast.capacity()) * sizeof(FOp) + std::uint64_t(f.fast_at.size()) * sizeof(std::uint32_t);
  return t.paid > kept ? t.paid - kept : 0;
}

}  // namespace tindrel_wasm
