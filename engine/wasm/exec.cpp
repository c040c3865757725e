// The interpreter: an explicit value stack and frame stack, so a call that runs out of fuel stops
// between two instructions and resumes exactly there. Blocks whose fuel is there run in the
// pre-decoded form (translate.cpp), paying for all their instructions at once; the block where the
// fuel runs short, and a resumed call up to its next block, run instruction by instruction on the
// stack form, so every run stops where one charged instruction by instruction would.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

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

// One active call. Its slots start at `base` in the shared value stack: parameters, then the other
// locals, then operands. `base` is an index rather than a pointer because the stack may move when
// it grows. `pc` counts instructions of the stack form in both loops; the pre-decoded form finds
// its own position through fast_at.
struct Frame {
  std::uint32_t func = 0;  // index into the defined functions
  std::uint32_t pc = 0;
  std::uint32_t base = 0;
};

// A function reference is held as its index plus one, so that 0 can stand for null. `max` is the
// growth limit, already lowered to the store's own limit at instantiation.
struct Table {
  ValType elem = ValType::FuncRef;
  std::vector<std::uint64_t> items;
  std::uint64_t max = 0;
};

// Thrown by operation bodies and by `enter`, and turned into a failed outcome by whichever loop is
// running. `text` is kept as a bare pointer, so it must point to a string that outlives the throw,
// such as a literal.
struct TrapSignal {
  const char* text;
  std::uint32_t later = 0;  // instructions past the operation's own: the second of a fused pair
};

// How far past instruction `at` the next one with a code in [lo, hi] lies.
[[gnu::cold, gnu::noinline]] std::uint32_t next_of(const Function& f, std::uint32_t at, std::uint16_t lo, std::uint16_t hi) {
  // Used when the second access of a fused pair traps: its distance from the first tells the
  // refund how many instructions had really been reached. With the pair's first load at 12 and the
  // next load at 15, the result is 3.
  for (std::uint32_t k = at + 1; k < f.code.size(); ++k)
    if (f.code[k].code >= lo && f.code[k].code <= hi) return k - at;
  return 0;
}

// A 32-bit float lives in the lower half of its slot; the upper half is ignored on reading and
// written as zero by `bits`.
float f32(std::uint64_t b) { return std::bit_cast<float>(std::uint32_t(b)); }
double f64(std::uint64_t b) { return std::bit_cast<double>(b); }
std::uint64_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

template <class F> F fmin_(F a, F b) {
  // Comparisons with a NaN are false, so without this test the last line would return b even when
  // a is the NaN.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<F>::quiet_NaN();
  // The two zeros compare equal, so the sign has to be looked at: the minimum of -0 and +0 is -0
  // in either order.
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <class F> F fmax_(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<F>::quiet_NaN();
  // The mirror case of fmin_: of -0 and +0 the maximum is +0, whichever comes first.
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Rounding to an integral value: a NaN comes back quiet (the library may hand a signalling one
// back unchanged).
template <class F, class R> F rounded(F a, R round) {
  if (std::isnan(a)) return a + a;
  return round(a);
}
template <class F> F ceil_(F a) { return rounded(a, [](F x) { return std::ceil(x); }); }
template <class F> F floor_(F a) { return rounded(a, [](F x) { return std::floor(x); }); }
template <class F> F trunc_(F a) { return rounded(a, [](F x) { return std::trunc(x); }); }
// nearbyint follows the current rounding mode, which by default takes ties to even as WebAssembly
// asks: 2.5 gives 2 and 3.5 gives 4. Changing the mode in the host would change this result.
template <class F> F nearest_(F a) { return rounded(a, [](F x) { return std::nearbyint(x); }); }

std::int32_t S32(std::uint64_t x) { return std::int32_t(std::uint32_t(x)); }
std::int64_t S64(std::uint64_t x) { return std::int64_t(x); }
std::uint32_t U32(std::uint64_t x) { return std::uint32_t(x); }

// Integer division of either width on unsigned slots; the signed forms read them as two's complement.
template <class U>
U div_s(U a, U b) {
  using S = std::make_signed_t<U>;
  if (b == 0) throw TrapSignal{trap_div_zero};
  // The lowest value divided by -1 has no representation (for 32 bits it would be 2147483648) and
  // is undefined in C++, so it must trap before the division is tried.
  if (S(a) == std::numeric_limits<S>::min() && S(b) == -1) throw TrapSignal{trap_overflow};
  return U(S(a) / S(b));
}
template <class U>
U div_u(U a, U b) {
  if (b == 0) throw TrapSignal{trap_div_zero};
  return a / b;
}
template <class U>
U rem_s(U a, U b) {
  using S = std::make_signed_t<U>;
  if (b == 0) throw TrapSignal{trap_div_zero};
  // The remainder by -1 is 0 for every dividend. It is answered without dividing because the
  // lowest value % -1 is undefined in C++, while WebAssembly defines it as 0 and does not trap.
  return S(b) == -1 ? U(0) : U(S(a) % S(b));
}
template <class U>
U rem_u(U a, U b) {
  if (b == 0) throw TrapSignal{trap_div_zero};
  return a % b;
}
constexpr auto div_s32 = div_s<std::uint32_t>, div_u32 = div_u<std::uint32_t>;
constexpr auto rem_s32 = rem_s<std::uint32_t>, rem_u32 = rem_u<std::uint32_t>;
constexpr auto div_s64 = div_s<std::uint64_t>, div_u64 = div_u<std::uint64_t>;
constexpr auto rem_s64 = rem_s<std::uint64_t>, rem_u64 = rem_u<std::uint64_t>;

// Truncation to an integer of `Bits` bits: lo <= trunc(x) < hi, else the conversion traps.
// std::ldexp is not constexpr everywhere (clang refuses it), so the bounds are doubled out.
constexpr double power_of_two(int n) {
  double r = 1.0;
  while (n-- > 0) r *= 2.0;
  return r;
}
// For a 32-bit signed type this is -2147483648; for unsigned types it is 0. The bound itself is
// allowed.
template <class I> constexpr double lowest_truncated() {
  return std::is_signed_v<I> ? -power_of_two(int(sizeof(I)) * 8 - 1) : 0.0;
}
// The first value that no longer fits: 2147483648 for signed and 4294967296 for unsigned 32 bits.
// An exclusive bound is a power of two and so exact in a double, which the highest 64-bit integers
// are not.
template <class I> constexpr double past_highest_truncated() {
  return power_of_two(std::is_signed_v<I> ? int(sizeof(I)) * 8 - 1 : int(sizeof(I)) * 8);
}
template <class I> I trunc_checked(double x) {
  if (std::isnan(x)) throw TrapSignal{trap_conversion};
  const double t = std::trunc(x);
  constexpr double lo = lowest_truncated<I>(), hi = past_highest_truncated<I>();
  // The range is tested after truncation, so -0.9 converts to unsigned 0 and 2147483647.9 to the
  // highest signed 32-bit value, while 2147483648.0 traps. Casting an out-of-range value would be
  // undefined in C++.
  if (!(t >= lo && t < hi)) throw TrapSignal{trap_overflow};
  return I(t);
}
// The form that does not trap: a NaN gives 0 and values out of range stop at the nearest end, so
// -5 as unsigned gives 0 and 3e9 as signed 32-bit gives 2147483647.
template <class I> I trunc_sat(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  constexpr double lo = lowest_truncated<I>(), hi = past_highest_truncated<I>();
  if (t < lo) return std::numeric_limits<I>::min();
  if (t >= hi) return std::numeric_limits<I>::max();
  return I(t);
}

// Operation bodies, each the work of one operation without its dispatch: its own handler runs it,
// and so does a pair (see TW_PAIRS) that runs it in front of the next operation's handler.
#define TW_BODY(name)                                                                                  \
  [[gnu::always_inline]] inline void ob_##name([[maybe_unused]] const FOp* ip, [[maybe_unused]] std::uint64_t* bp, \
                                               [[maybe_unused]] std::uint8_t* mem_base,              \
                                               [[maybe_unused]] std::uint64_t mem_size,              \
                                               [[maybe_unused]] const Function* fn)
// Reads or writes the slot whose index is in the named field of the current record: S(d) is
// bp[ip->d].
#define S(x) bp[ip->x]
TW_BODY(mov) { S(d) = S(a); }
// Three copies in sequence: a to d, the slot in imm's lower half to b, and slot orig to the one in
// imm's upper half. A later copy sees what an earlier one wrote. `orig` can carry a slot here
// because this operation cannot trap, and so the refund does not need its instruction index.
TW_BODY(mov3) {
  S(d) = S(a);
  S(b) = bp[std::uint32_t(ip->imm)];
  bp[ip->imm >> 32] = S(orig);
}
// Sums: slot orig = a + b; then d = that + the slot in imm's lower half (add2). Or, with orig's
// lower 16 bits slot r1 and its upper ones slot r2: r1 = a + b, r2 = that + the slot in imm's lower
// half, and d = the first (_1) or the second (_2) + the slot in imm's upper half. Each slot is read
// after the writes in front of it, as the separate adds would.
TW_BODY(add2) {
  // Kept in 32 bits so that the sum wraps as i32.add does and the slot's upper half becomes zero.
  const std::uint32_t x = std::uint32_t(S(a) + S(b));
  S(orig) = x;
  S(d) = std::uint32_t(x + bp[std::uint32_t(ip->imm)]);
}
TW_BODY(add3_1) {
  const std::uint32_t x = std::uint32_t(S(a) + S(b));
  bp[ip->orig & 0xFFFFu] = x;
  bp[ip->orig >> 16] = std::uint32_t(x + bp[std::uint32_t(ip->imm)]);
  S(d) = std::uint32_t(x + bp[ip->imm >> 32]);
}
// With 1 and 2 in slots a and b, 10 in the slot of imm's lower half and 100 in that of its upper
// half, r1 gets 3, r2 gets 13 and d gets 113. The _1 form adds the last slot to the first sum
// instead, giving 103.
TW_BODY(add3_2) {
  const std::uint32_t x = std::uint32_t(S(a) + S(b));
  bp[ip->orig & 0xFFFFu] = x;
  const std::uint32_t y = std::uint32_t(x + bp[std::uint32_t(ip->imm)]);
  bp[ip->orig >> 16] = y;
  S(d) = std::uint32_t(y + bp[ip->imm >> 32]);
}
// The xor of two or three rotations of slot a (and of a shift right), alone or added to or xored
// with slot b.
#define XROT2(x, k) (std::rotl(x, int(k & 31)) ^ std::rotl(x, int((k >> 8) & 31)))
// The rotation counts sit in k one byte apart: k = 0x0B0602 rotates left by 2, 6 and 11. A
// rotation to the right by n has to be given as one to the left by 32 - n.
#define XROT3(x, k) (XROT2(x, k) ^ std::rotl(x, int((k >> 16) & 31)))
#define XROT2_SHR(x, k) (XROT2(x, k) ^ (x >> ((k >> 16) & 31)))
#define TW_XR(name, f, combine)                   \
  TW_BODY(name) {                                 \
    const std::uint32_t x = U32(S(a));            \
    const std::uint64_t k = ip->imm;              \
    S(d) = std::uint32_t(combine(f(x, k)));       \
  }
#define TW_ALONE(v) (v)
#define TW_ADD_B(v) (U32(S(b)) + (v))
#define TW_XOR_B(v) (U32(S(b)) ^ (v))
TW_XR(xrot2, XROT2, TW_ALONE) TW_XR(xrot3, XROT3, TW_ALONE) TW_XR(xrot2_shr, XROT2_SHR, TW_ALONE)
TW_XR(add_xrot2, XROT2, TW_ADD_B) TW_XR(add_xrot3, XROT3, TW_ADD_B) TW_XR(add_xrot2_shr, XROT2_SHR, TW_ADD_B)
TW_XR(xor_xrot2, XROT2, TW_XOR_B) TW_XR(xor_xrot3, XROT3, TW_XOR_B) TW_XR(xor_xrot2_shr, XROT2_SHR, TW_XOR_B)
// The same with the rotations of a hash's sigma function as constants.
#define TW_XRC(name, f, combine, K)               \
  TW_BODY(name) {                                 \
    const std::uint32_t x = U32(S(a));            \
    constexpr std::uint64_t k = K;                \
    S(d) = std::uint32_t(combine(f(x, k)));       \
  }
#define TW_F_xrot3 XROT3
#define TW_F_xrot2_shr XROT2_SHR
#define TW_X(base, name, K)                                                     \
  TW_XRC(base##_##name, TW_F_##base, TW_ALONE, K)                               \
  TW_XRC(add_##base##_##name, TW_F_##base, TW_ADD_B, K)                         \
  TW_XRC(xor_##base##_##name, TW_F_##base, TW_XOR_B, K)
TW_SIGMAS(TW_X)
#undef TW_X
#undef TW_F_xrot3
#undef TW_F_xrot2_shr
#undef TW_XRC
#undef TW_ALONE
#undef TW_ADD_B
#undef TW_XOR_B
#undef TW_XR
#undef XROT2
#undef XROT3
#undef XROT2_SHR
// i32 operations of two slots (_ss) or of a slot and an immediate (_si).
#define TW_X(n, c, e)                                                           \
  TW_BODY(n##_ss) {                                                             \
    const std::uint32_t a = U32(S(a)), b = U32(S(b));                           \
    S(d) = std::uint32_t(e);                                                    \
  }                                                                             \
  TW_BODY(n##_si) {                                                             \
    const std::uint32_t a = U32(S(a)), b = U32(ip->imm);                        \
    S(d) = std::uint32_t(e);                                                    \
  }
TW_I32_BIN(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie)                                                      \
  TW_BODY(fuse_##o##_##i) {                                                     \
    const std::uint32_t x = U32(S(b)), k = U32(ip->imm);                        \
    const std::uint32_t t = ie;                                                 \
    const std::uint32_t a = U32(S(a));                                          \
    S(d) = std::uint32_t(oe);                                                   \
  }
TW_FUSE(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie)                                                      \
  TW_BODY(fuse2_##o##_##i) {                                                    \
    const std::uint32_t x = U32(S(b)), k = U32(bp[ip->imm]);                    \
    const std::uint32_t t = ie;                                                 \
    const std::uint32_t a = U32(S(a));                                          \
    S(d) = std::uint32_t(oe);                                                   \
  }
TW_FUSE2(TW_X)
#undef TW_X
// f64 operations of two slots (_ss) or of a slot and an immediate (_si), comparisons giving an i32;
// an f64 add, sub or mul of another one of slots a and b, and of the slot in imm, on its left (_l)
// or on its right (_r).
#define TW_X(n, c, e)                                                           \
  TW_BODY(n##_ss) {                                                             \
    const double a = f64(S(a)), b = f64(S(b));                                  \
    S(d) = TW_RESULT(e);                                                        \
  }                                                                             \
  TW_BODY(n##_si) {                                                             \
    const double a = f64(S(a)), b = f64(ip->imm);                               \
    S(d) = TW_RESULT(e);                                                        \
  }
#define TW_RESULT(e) bits(double(e))
TW_F64_BIN(TW_X)
#undef TW_RESULT
#define TW_RESULT(e) std::uint32_t(e)
TW_F64_CMP(TW_X)
#undef TW_RESULT
#undef TW_X
#define TW_X(o, oe, i, ie)                                                      \
  TW_BODY(ff_##o##_##i##_l) {                                                   \
    const double x = f64(S(a)), y = f64(S(b)), r = f64(bp[ip->imm]);           \
    const double l = ie;                                                        \
    S(d) = bits(double(oe));                                                    \
  }                                                                             \
  TW_BODY(ff_##o##_##i##_r) {                                                   \
    const double x = f64(S(a)), y = f64(S(b)), l = f64(bp[ip->imm]);           \
    const double r = ie;                                                        \
    S(d) = bits(double(oe));                                                    \
  }
TW_FF(TW_X)
#undef TW_X
TW_BODY(const) { S(d) = ip->imm; }
// A chain of N copies: its N + 1 slots, 16 bits each, fill a, b, orig and imm in their order. Each
// copy reads after the one before it wrote, as the separate copies would.
static_assert(offsetof(FOp, b) == offsetof(FOp, a) + 4 && offsetof(FOp, orig) == offsetof(FOp, a) + 8 &&
              offsetof(FOp, imm) == offsetof(FOp, a) + 12 && sizeof(FOp) == offsetof(FOp, a) + 20);
using chain_slot = std::uint16_t __attribute__((may_alias));
template <int N>
[[gnu::always_inline]] inline void copy_chain(const FOp* ip, std::uint64_t* bp) {
  // Nine copies need ten slots of 16 bits, which fill exactly the 20 bytes from `a` to the end of
  // `imm` that the assertion above checks.
  static_assert(N >= 1 && N <= 9);
  // The slots are read across the record's differently typed fields; may_alias on the element type
  // is what permits that under strict aliasing.
  const chain_slot* s = reinterpret_cast<const chain_slot*>(reinterpret_cast<const char*>(ip) + offsetof(FOp, a));
  std::uint64_t to = s[0];
  // Each source is the next copy's destination. With slots 3, 5, 7 and N = 2, slot 5 goes to 3 and
  // then slot 7 to 5, so reversing the loop would put slot 7's value into both.
  for (int i = 1; i <= N; ++i) {
    std::uint64_t from = s[i];
    bp[to] = bp[from];
    // Keeps the slot an index (without this the compiler keeps its address, one more instruction).
    asm("" : "+r"(from));
    to = from;
  }
}
// Loads: the address from a slot (_s), a slot plus the constant in b (_k, wrapping as i32.add
// does) or the sum of slots a and b (_x); the offset is imm.
#define TW_LOAD_AT(ea_expr, T, conv)                                            \
  const std::uint64_t ea = (ea_expr);                                           \
  if (ea + sizeof(T) > mem_size) throw TrapSignal{trap_memory};                 \
  T v;                                                                          \
  std::memcpy(&v, mem_base + ea, sizeof(T));                                    \
  S(d) = std::uint64_t(conv(v));
// The slot sum wraps in 32 bits, but the offset is added in 64. Address 0xFFFFFFFF with offset 1
// therefore becomes 0x100000000 and fails the bounds test instead of wrapping round to 0.
#define TW_X(n, c, T, conv)                                                     \
  TW_BODY(n##_s) { TW_LOAD_AT(std::uint64_t(U32(S(a))) + ip->imm, T, conv) }    \
  TW_BODY(n##_k) { TW_LOAD_AT(std::uint64_t(U32(S(a) + ip->b)) + ip->imm, T, conv) } \
  TW_BODY(n##_x) { TW_LOAD_AT(std::uint64_t(U32(S(a) + S(b))) + ip->imm, T, conv) }
TW_LOADS(TW_X)
#undef TW_X
#undef TW_LOAD_AT
// An i32 load plus the slot in imm's upper half; the offset is imm's lower half.
#define TW_LOAD_ADD(ea_expr, T)                                                 \
  const std::uint64_t ea = (ea_expr);                                           \
  if (ea + sizeof(T) > mem_size) throw TrapSignal{trap_memory};                 \
  T v;                                                                          \
  std::memcpy(&v, mem_base + ea, sizeof(T));                                    \
  S(d) = std::uint32_t(U32(bp[ip->imm >> 32]) + U32(v));
// Load pairs: addresses slot a plus b, then plus imm's lower half; the first added to the slot in
// bits 32-47 of imm into the one in bits 48-63, the second added to that into d.
#define TW_X(n, c, T)                                                           \
  TW_BODY(n##_add_s) { TW_LOAD_ADD(std::uint64_t(U32(S(a))) + U32(ip->imm), T) } \
  TW_BODY(n##_add_k) { TW_LOAD_ADD(std::uint64_t(U32(S(a) + ip->b)) + U32(ip->imm), T) } \
  TW_BODY(n##_add2) {                                                           \
    const std::uint64_t y = S(a);                                               \
    const std::uint64_t e1 = U32(y + ip->b), e2 = U32(y + ip->imm);             \
    if (e1 + sizeof(T) > mem_size) throw TrapSignal{trap_memory};               \
    T v;                                                                        \
    std::memcpy(&v, mem_base + e1, sizeof(T));                                  \
    const std::uint32_t s = std::uint32_t(U32(bp[(ip->imm >> 32) & 0xFFFFu]) + U32(v)); \
    bp[ip->imm >> 48] = s;                                                      \
    if (e2 + sizeof(T) > mem_size) throw TrapSignal{trap_memory, next_of(*fn, ip->orig, 0x28, 0x35)}; \
    std::memcpy(&v, mem_base + e2, sizeof(T));                                  \
    S(d) = std::uint32_t(s + U32(v));                                           \
  }
TW_I32_LOADS(TW_X)
#undef TW_X
#undef TW_LOAD_ADD
// Stores: the value in slot b; the address from slot a (_s), or slot a plus the constant in d (_k);
// the offset is imm.
#define TW_STORE_AT(ea_expr, T, value)                                          \
  const T v = T(value);                                                         \
  const std::uint64_t ea = (ea_expr);                                           \
  if (ea + sizeof(T) > mem_size) throw TrapSignal{trap_memory};                 \
  std::memcpy(mem_base + ea, &v, sizeof(T));
#define TW_X(n, c, T)                                                           \
  TW_BODY(n##_s) { TW_STORE_AT(std::uint64_t(U32(S(a))) + ip->imm, T, S(b)) }   \
  TW_BODY(n##_k) { TW_STORE_AT(std::uint64_t(U32(S(a) + ip->d)) + ip->imm, T, S(b)) }
TW_STORES(TW_X)
#undef TW_X
// i32 stores of slot b plus the constant in imm's upper half at offset imm's lower half (_kk: at
// slot a plus d; _sk: at slot a); store pairs: addresses slot a plus d, then plus imm's lower half;
// values slot b plus bits 32-47 of imm, then plus bits 48-63.
#define TW_X(n, c, T)                                                           \
  TW_BODY(n##_kk) { TW_STORE_AT(std::uint64_t(U32(S(a) + ip->d)) + U32(ip->imm), T, S(b) + (ip->imm >> 32)) } \
  TW_BODY(n##_sk) { TW_STORE_AT(std::uint64_t(U32(S(a))) + U32(ip->imm), T, S(b) + (ip->imm >> 32)) } \
  TW_BODY(n##_kk2) {                                                            \
    const std::uint64_t x = S(b), y = S(a);                                     \
    const std::uint64_t e1 = U32(y + ip->d), e2 = U32(y + ip->imm);             \
    if (e1 + sizeof(T) > mem_size) throw TrapSignal{trap_memory};               \
    const T v1 = T(x + ((ip->imm >> 32) & 0xFFFFu)), v2 = T(x + (ip->imm >> 48)); \
    std::memcpy(mem_base + e1, &v1, sizeof(T));                                 \
    if (e2 + sizeof(T) > mem_size) throw TrapSignal{trap_memory, next_of(*fn, ip->orig, 0x36, 0x3E)}; \
    std::memcpy(mem_base + e2, &v2, sizeof(T));                                 \
  }
TW_I32_STORES(TW_X)
#undef TW_X
#undef TW_STORE_AT
#undef S
#undef TW_BODY

}  // namespace

// The instance together with the state of its current call. Both loops work on local copies of the
// fuel and of pointers into the stack, and write `fuel`, the frame's pc and `sp_saved` back before
// handing over or stopping. Those three are what lets the other loop, or a later resume, go on
// from the same instruction.
struct Store::Impl {
  StoreLimits limits;
  // Null until instantiate has passed its limit checks; once set, it also bars a second module.
  std::shared_ptr<const Module> module;
  LinearMemory mem;
  bool has_memory = false;
  // The ceiling for memory.grow: the smallest of the module's maximum, the store's byte limit in
  // whole pages and the format's own maximum.
  std::uint64_t mem_max_pages = 0;
  std::vector<Table> tables;
  // Raw slot bits; the types stay in the module.
  std::vector<std::uint64_t> globals;
  // One flag per segment. A dropped segment counts as having length 0, so a later init from it can
  // succeed only with a count of 0 at source offset 0.
  std::vector<std::uint8_t> elem_dropped, data_dropped;
  std::uint64_t fuel = 0;
  // Shared by all frames and grown as they are entered. Growth may move it, so pointers into it
  // must be taken again after each `enter`.
  std::vector<std::uint64_t> stack;
  std::vector<Frame> frames;
  // Types for the results of the outermost call, kept because the call may finish in a later
  // resume. Empty while a start function runs, whose outcome therefore lists no values.
  std::vector<ValType> call_results;
  // Set when a call begins and cleared when it finishes or traps. While it stays set after an
  // out-of-fuel stop, the call can be resumed.
  bool in_call = false;
  std::size_t sp_saved = 0;  // height of the value stack while a call is stopped

  // Makes room for a frame of `height` slots at `base`.
  void reserve_stack(std::size_t need) {
    if (need <= stack.size()) return;
    // Recursion with large frames ends here as a trap, even when the number of frames is still
    // under the depth limit.
    if (need > max_value_stack) throw TrapSignal{trap_stack};
    // At least doubles, so that a chain of calls does not reallocate at each step: a stack of 1000
    // slots asked for 1001 grows to 2000, unless the limit is lower.
    stack.resize(std::min<std::size_t>(max_value_stack, std::max(need, stack.size() * 2)));
  }

  // Pushes a frame whose arguments already lie on the value stack from `base` on. `func_index`
  // counts the module's imported functions first, while the frame stores the index among the
  // defined ones. May move both the stack and the frames, so callers must refresh what they hold.
  void enter(std::uint32_t func_index, std::uint32_t base) {
    const Module& m = *module;
    if (frames.size() >= max_call_depth) throw TrapSignal{trap_stack};
    const std::uint32_t fi = func_index - m.imported_funcs;
    const Function& f = m.functions[fi];
    const std::size_t nparams = m.types[f.type].params.size();
    // Room for the function's whole height is made at once, because the pushes and slot writes of
    // both loops do not check for space.
    reserve_stack(std::size_t(base) + f.max_height + 1);
    // Arguments stay as they are; the other locals must start at zero, since these slots may hold
    // leftovers of earlier calls. With base 10, two parameters and three locals, slots 12 to 14
    // are cleared and the operands begin at 15.
    std::fill(stack.begin() + base + nparams, stack.begin() + base + nparams + f.num_locals, 0);
    frames.push_back(Frame{fi, 0, base});
    // An empty operand stack, just above the locals, for a loop that starts on this frame from the
    // saved state.
    sp_saved = base + nparams + f.num_locals;
  }

  // Evaluates an initializer to slot bits. GlobalGet reads the current value, so the globals must
  // have been filled up to that index.
  std::uint64_t eval(const ConstExpr& e) const {
    switch (e.kind) {
      case ConstExpr::Kind::Value: return e.bits;
      case ConstExpr::Kind::GlobalGet: return globals[e.index];
      // Shifted by one, since 0 is the null reference; indirect calls take the one off again.
      case ConstExpr::Kind::RefFunc: return std::uint64_t(e.index) + 1;
      case ConstExpr::Kind::RefNull: return 0;
    }
    return 0;
  }

  CallOutcome run();
  // Runs the stack form from the current frame's instruction: at least one instruction, then up to
  // the next block start of the pre-decoded form (false) or to the end of the call (true).
  bool run_slow(CallOutcome& out);
  // Runs the pre-decoded form from the block the current frame stands at; false when a block's
  // fuel is short and the stack form must take it instruction by instruction.
  // With `table`, only hands out the code address of each operation code.
  bool run_fast(CallOutcome& out, const void* const** table = nullptr);
  // One instruction other than a branch or a call, on the stack ending below `sp`.
  std::uint64_t* exec(const Op& op, std::uint64_t* sp, std::uint64_t* bp);
  // What a bulk or table-growing instruction costs beyond its unit.
  std::uint64_t bulk_extra(const Op& op, const std::uint64_t* sp) const;
  // Dropping the frames makes the failure final: resume finds no call. Fuel is left alone, so the
  // loops store their own count before they come here.
  void failed(CallOutcome& out, const char* text) {
    in_call = false;
    frames.clear();
    sp_saved = 0;
    out.state = CallOutcome::State::Failed;
    out.error = Error{ErrorKind::Trap, text};
  }
};

Store::Store(StoreLimits limits) : impl_(std::make_unique<Impl>()) { impl_->limits = limits; }
Store::~Store() = default;
void Store::set_fuel(std::uint64_t fuel) { impl_->fuel = fuel; }
std::uint64_t Store::fuel() const { return impl_->fuel; }
std::span<std::uint8_t> Store::memory() {
  if (!impl_->has_memory) return {};
  // The size is the one at this moment. After a call that grew the memory, the span has to be
  // fetched again.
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
  // A store holds one instance, so a second module gets the limit error whatever the configured
  // number of instances is.
  if (s.module || s.limits.instances == 0)
    return std::unexpected(Error{ErrorKind::Limit, "instance limit of " + num(s.limits.instances) + " reached"});
  // Imports are not supplied here, so a module with any is refused, and the message names the
  // first.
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
  // From here on the module stays set even when a later step fails, so the store takes no further
  // one.
  s.module = std::move(module);
  try {
    if (!m.memories.empty()) {
      const Limits& l = m.memories[0];
      s.has_memory = true;
      // The byte limit is rounded down to whole pages: 100000 bytes allow one page of 65536.
      s.mem_max_pages = std::min<std::uint64_t>({l.max.value_or(max_pages), s.limits.memory_bytes / page, max_pages});
      if (!s.mem.reserve(s.mem_max_pages * page, l.min * page))
        return std::unexpected(Error{ErrorKind::Trap, trap_host_memory});
    }
    for (const TableType& t : m.tables) {
      Table tab;
      tab.elem = t.elem;
      // A table without a maximum of its own could reach 2^32 - 1 elements; the store's limit then
      // decides.
      tab.max = std::min<std::uint64_t>(t.limits.max.value_or(0xFFFFFFFFu), s.limits.table_elements);
      tab.items.assign(t.limits.min, 0);
      s.tables.push_back(std::move(tab));
    }
    s.globals.assign(m.globals.size(), 0);
    // In declaration order, after the vector has its full size, so an initializer that reads an
    // earlier global sees its final value.
    for (std::size_t i = 0; i < m.global_inits.size(); ++i)
      s.globals[m.imported_globals + i] = s.eval(m.global_inits[i]);
    s.elem_dropped.assign(m.elems.size(), 0);
    s.data_dropped.assign(m.datas.size(), 0);
    for (std::size_t i = 0; i < m.elems.size(); ++i) {
      const ElemSegment& e = m.elems[i];
      if (e.mode == ElemSegment::Mode::Active) {
        const std::uint64_t off = std::uint32_t(s.eval(e.offset));
        Table& t = s.tables[e.table];
        // The offset is cut to 32 bits and added in 64, so the sum cannot wrap past the test.
        // Segments copied before a failing one stay in their tables.
        if (off + e.items.size() > t.items.size()) return std::unexpected(Error{ErrorKind::Trap, trap_table});
        for (std::size_t k = 0; k < e.items.size(); ++k) t.items[off + k] = s.eval(e.items[k]);
      }
      // Segments that are not passive count as dropped once instantiation has passed them; only
      // passive ones keep items for table.init.
      if (e.mode != ElemSegment::Mode::Passive) s.elem_dropped[i] = 1;
    }
    for (std::size_t i = 0; i < m.datas.size(); ++i) {
      const DataSegment& d = m.datas[i];
      if (!d.active) continue;
      const std::uint64_t off = std::uint32_t(s.eval(d.offset));
      // Checked for empty segments as well: one placed exactly at the end of memory is accepted,
      // one a byte further is not.
      if (off + d.bytes.size() > s.mem.size()) return std::unexpected(Error{ErrorKind::Trap, trap_memory});
      if (!d.bytes.empty()) std::memcpy(s.mem.data() + off, d.bytes.data(), d.bytes.size());
      s.data_dropped[i] = 1;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{ErrorKind::Trap, trap_host_memory});
  }
  // The start function runs last, when memory, tables and globals are filled, and spends the
  // store's fuel like any other call.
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
    // Instantiation cannot be continued, so a start function that runs short is abandoned rather
    // than left for resume.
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
  // A call stopped for lack of fuel is given up here. The argument checks above return earlier and
  // leave such a call resumable.
  s.frames.clear();
  try {
    s.reserve_stack(args.size() + 1);
    // The outermost frame has base 0, so the arguments are its first slots; `enter` clears only
    // the locals behind them.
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

// Continues the stopped call with whatever fuel is now set. With less than the amount reported in
// `required`, it stops again at the same instruction.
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
  CallOutcome out;
  const Frame& f = frames.back();
  // An entry in fast_at exists where a pre-decoded block starts. A call stopped in the middle of a
  // block has none and must begin in the stack form.
  bool fast = module->functions[f.func].fast_at[f.pc] != no_fast;
  for (;;) {
    // A false return is a hand-over, not an end. With 4 units left before a block of 10 plain
    // instructions, run_fast declines the block, run_slow runs four of them and then reports that
    // it is out of fuel in front of the fifth.
    if (fast ? run_fast(out) : run_slow(out)) return out;
    fast = !fast;
  }
}

// The instructions whose work depends on an operand: memory.init, copy and fill, and table.init,
// copy, grow and fill. The drops and table.size do a fixed amount and stay at one unit.
static bool charged_op(std::uint16_t code) {
  switch (code) {
    case op_fc + 8: case op_fc + 10: case op_fc + 11: case op_fc + 12: case op_fc + 14: case op_fc + 15: case op_fc + 17:
      return true;
    default: return false;
  }
}

std::uint64_t Store::Impl::bulk_extra(const Op& op, const std::uint64_t* sp) const {
  // The count is the top operand in all of these. The divisions round down, so a count below the
  // divisor adds nothing.
  const std::uint64_t n = U32(sp[-1]);
  switch (op.code) {
    case op_fc + 12: case op_fc + 14: case op_fc + 17: return n / slots_per_fuel;
    // Growth past the maximum only yields -1 and touches no elements, so it costs no more than its
    // unit.
    case op_fc + 15: return tables[op.a].items.size() + n <= tables[op.a].max ? n / slots_per_fuel : 0;
    default: return n / bulk_chunk_bytes;
  }
}

// Also serves the pre-decoded loop, which passes the operand height from its record and ignores
// the returned pointer, since its records already name their slots. The caller has settled the
// fuel. Branches, calls and returns are handled by the loops themselves and must not come here.
std::uint64_t* Store::Impl::exec(const Op& op, std::uint64_t* sp, std::uint64_t* bp) {
  const Module& m = *module;
#define POP() (*--sp)
// The narrower results are widened with zeros, so an i32 slot has a clear upper half.
#define PUSH(v) (*sp++ = std::uint64_t(v))
#define TOP (sp[-1])
// Pops the address and checks the whole access before any byte is touched, so a store that traps
// writes nothing. The sum is formed in 64 bits and cannot wrap back into range.
#define ADDR(n)                                                        \
  const std::uint64_t ea = std::uint64_t(U32(POP())) + op.c;           \
  if (ea + (n) > mem.size()) throw TrapSignal{trap_memory};            \
  std::uint8_t* p = mem.data() + ea
  switch (op.code) {
    case 0x1A: --sp; break;
    // select: the condition and the second value are popped, and the first value stays on top
    // unless the condition is zero.
    case 0x1B: {
      const std::uint32_t c = U32(POP());
      const std::uint64_t b = POP();
      if (!c) TOP = b;
      break;
    }
    case 0x20: PUSH(bp[op.a]); break;
    case 0x21: bp[op.a] = POP(); break;
    // local.tee: the value is stored and also left on the stack.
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
      // The value lies above the index, so it has to be popped first.
      const std::uint64_t v = POP();
      const std::uint32_t i = U32(POP());
      Table& t = tables[op.a];
      if (i >= t.items.size()) throw TrapSignal{trap_table};
      t.items[i] = v;
      break;
    }
#define TW_X(n, code, T, conv) \
    case code: { ADDR(sizeof(T)); T v; std::memcpy(&v, p, sizeof(T)); PUSH(conv(v)); break; }
    TW_LOADS(TW_X)
#undef TW_X
#define TW_X(n, code, T) \
    case code: { const T v = T(POP()); ADDR(sizeof(T)); std::memcpy(p, &v, sizeof(T)); break; }
    TW_STORES(TW_X)
#undef TW_X
    case 0x3F: PUSH(mem.size() / page); break;
    case 0x40: {
      const std::uint64_t delta = U32(TOP);
      const std::uint64_t old = mem.size() / page;
      // Failure is an ordinary result here: -1 as an i32, with the memory unchanged. Success gives
      // the old size in pages, so growing by 0 reads the current size.
      if (old + delta > mem_max_pages || !mem.resize((old + delta) * page)) {
        TOP = 0xFFFFFFFFu;
        break;
      }
      TOP = old;
      break;
    }
    // The constants of all four types are stored as slot bits, so one push serves them.
    case 0x41: case 0x42: case 0x43: case 0x44: PUSH(op.c); break;
// The right operand is on top and is popped into b; the result replaces the left one, a. The
// expressions in the operation tables rely on these two names.
#define TW_X(n, code, e) \
    case code: { const std::uint32_t b = U32(POP()); const std::uint32_t a = U32(TOP); TOP = std::uint32_t(e); break; }
    TW_I32_CMP(TW_X) TW_I32_BIN(TW_X)
#undef TW_X
#define TW_X(n, code, e) \
    case code: { const std::uint64_t b = POP(); const std::uint64_t a = TOP; TOP = std::uint32_t(e); break; }
    TW_I64_CMP(TW_X)
#undef TW_X
#define TW_X(n, code, e) \
    case code: { const std::uint64_t b = POP(); const std::uint64_t a = TOP; TOP = std::uint64_t(e); break; }
    TW_I64_BIN(TW_X)
#undef TW_X
#define TW_X(n, code, e) \
    case code: { const float b = f32(POP()); const float a = f32(TOP); TOP = bits(float(e)); break; }
    TW_F32_BIN(TW_X)
#undef TW_X
#define TW_X(n, code, e) \
    case code: { const float b = f32(POP()); const float a = f32(TOP); TOP = std::uint32_t(e); break; }
    TW_F32_CMP(TW_X)
#undef TW_X
#define TW_X(n, code, e) \
    case code: { const double b = f64(POP()); const double a = f64(TOP); TOP = bits(double(e)); break; }
    TW_F64_BIN(TW_X)
#undef TW_X
#define TW_X(n, code, e) \
    case code: { const double b = f64(POP()); const double a = f64(TOP); TOP = std::uint32_t(e); break; }
    TW_F64_CMP(TW_X)
#undef TW_X
#define TW_X(n, code, e) \
    case code: { const std::uint64_t v = TOP; TOP = std::uint64_t(e); break; }
    TW_UN(TW_X)
#undef TW_X
    case 0xD0: PUSH(0); break;
    // The same index-plus-one encoding as in the tables.
    case 0xD2: PUSH(std::uint64_t(op.a) + 1); break;
    case op_fc + 8: case op_fc + 10: case op_fc + 11: case op_fc + 12: case op_fc + 14: case op_fc + 17: {
      const std::uint64_t n = U32(sp[-1]);
      // The three operands are popped together. Their slots are still read below, which holds
      // because nothing is pushed in between.
      sp -= 3;
      const std::uint64_t x = U32(sp[0]), y = U32(sp[1]);
      switch (op.code - op_fc) {
        case 8: {  // memory.init dst src n
          const auto& d = m.datas[op.a].bytes;
          // A dropped segment has length 0, so an init of zero bytes from offset 0 still succeeds.
          const std::uint64_t len = data_dropped[op.a] ? 0 : d.size();
          // Both ranges are tested before the copy, so a trap leaves the memory as it was. They
          // are tested for n = 0 too: a destination exactly at the end passes, one byte further
          // traps.
          if (x + n > mem.size() || y + n > len) throw TrapSignal{trap_memory};
          // An empty segment or memory may have a null data pointer, which must not reach memcpy
          // even with a length of 0.
          if (n) std::memcpy(mem.data() + x, d.data() + y, n);
          break;
        }
        case 10:  // memory.copy dst src n
          if (x + n > mem.size() || y + n > mem.size()) throw TrapSignal{trap_memory};
          // Source and destination may overlap, and the result must be as if the source had been
          // read first.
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
          // Items are kept as constant expressions and evaluated on each init, so one that names a
          // global takes its value at this time.
          for (std::uint64_t k = 0; k < n; ++k) t.items[x + k] = eval(e.items[y + k]);
          break;
        }
        case 14: {  // table.copy dst src n
          Table& d = tables[op.a];
          const Table& s = tables[op.b];
          if (x + n > d.items.size() || y + n > s.items.size()) throw TrapSignal{trap_table};
          // Both operands may name the same table, hence memmove.
          if (n) std::memmove(d.items.data() + x, s.items.data() + y, n * sizeof(std::uint64_t));
          break;
        }
        case 17: {  // table.fill i value n
          Table& t = tables[op.a];
          if (x + n > t.items.size()) throw TrapSignal{trap_table};
          // The reference is taken as the whole slot; y above has been cut to 32 bits.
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
      // Pops the count, which leaves the initial element on top to be replaced by the result.
      --sp;
      const std::uint64_t init = TOP;
      if (old + delta > t.max) {
        TOP = 0xFFFFFFFFu;
        break;
      }
      // Running out of host memory while growing a table is reported to the program as -1, like
      // passing the maximum, and does not end the call.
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
  return sp;
#undef ADDR
}

bool Store::Impl::run_slow(CallOutcome& out) {
  const Module& m = *module;
  Frame* fr = &frames.back();
  const Function* fn = &m.functions[fr->func];
  const Op* code = fn->code.data();
  std::uint32_t pc = fr->pc;
  std::uint64_t* st = stack.data();
  std::uint64_t* bp = st + fr->base;
  std::uint64_t* sp = st + sp_saved;  // one past the top value
  std::uint64_t fuel = this->fuel;
  // Lets one instruction through before the hand-over test. After run_fast has declined a block,
  // this loop starts on that block's first instruction and would otherwise hand it straight back.
  bool first = true;

  auto save = [&] {
    fr->pc = pc;
    sp_saved = std::size_t(sp - st);
  };
  // Takes every pointer that depends on the current frame again, since entering a function may
  // have moved the stack and the frames. `pc` and `sp` are left to the caller.
  auto enter_function = [&] {
    st = stack.data();
    fr = &frames.back();
    fn = &m.functions[fr->func];
    code = fn->code.data();
    bp = st + fr->base;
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
      return true;                                  \
    }                                               \
    fuel -= extra_;                                 \
  } while (0)

  try {
    for (;;) {
      // Whole blocks run faster in the other form, so this loop gives up as soon as it reaches the
      // start of one. The state is saved first, because run_fast reads it from the frame.
      if (!first && fn->fast_at[pc] != no_fast) {
        save();
        this->fuel = fuel;
        return false;
      }
      first = false;
      if (fuel == 0) {
        save();
        this->fuel = 0;
        out.state = CallOutcome::State::OutOfFuel;
        out.required = 1;
        return true;
      }
      --fuel;
      // The unit is paid and pc already stands on the next instruction; CHARGE undoes both when it
      // has to stop.
      const Op& op = code[pc++];
      switch (op.code) {
        case 0x00: throw TrapSignal{trap_unreachable};
        case 0x04:  // if: a = else or end
          if (U32(POP()) == 0) pc = op.a;
          break;
        case 0x05: pc = op.a; break;
        case 0x0D:
          // A branch not taken only drops its condition and pays no extra.
          if (U32(sp[-1]) == 0) {
            --sp;
            break;
          }
          // The condition is still on the stack at this point. If the fuel is short, the
          // instruction runs again after a resume and needs it there.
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
          // The branch's op.c values move down to height op.b and what lay between is dropped.
          // With op.b = 4, op.c = 1 and 9 slots in use, slot 8 moves to slot 4 and the height
          // becomes 5. The ranges can overlap, hence memmove.
          std::uint64_t* dst = bp + op.b;
          if (op.c) std::memmove(dst, sp - op.c, op.c * sizeof(std::uint64_t));
          sp = dst + op.c;
          pc = op.a;
          break;
        }
        case 0x0E: {
          // The default target is stored behind the others, at op.b, and larger indexes are cut
          // down to it: with op.b = 3, indexes 0 to 2 pick their own entry, and 3 or 7 the
          // default.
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
          const std::size_t n = m.types[fn->type].results.size();
          CHARGE(n / slots_per_fuel);
          // The results go to the start of the callee's frame, where its arguments were. That is
          // the top of the caller's operands, just where the caller expects them.
          if (n) std::memmove(bp, sp - n, n * sizeof(std::uint64_t));
          sp = bp + n;
          frames.pop_back();
          // The outermost frame began at slot 0, so the results are at the bottom of the stack.
          if (frames.empty()) {
            in_call = false;
            this->fuel = fuel;
            out.state = CallOutcome::State::Finished;
            for (std::size_t k = 0; k < call_results.size(); ++k) out.results.push_back(Value{call_results[k], st[k]});
            sp_saved = 0;
            return true;
          }
          enter_function();
          // The pc stored at the call already points behind it; `sp` was set above to the end of
          // the results.
          pc = fr->pc;
          break;
        }
        case 0x10:
        case 0x11: {
          std::uint32_t callee = op.a;
          if (op.code == 0x11) {
            const std::uint32_t i = U32(sp[-1]);
            const Table& t = tables[op.b];
            // The index is checked first, then null, then the signature; each test needs the one
            // before it.
            if (i >= t.items.size()) throw TrapSignal{trap_table};
            const std::uint64_t ref = t.items[i];
            if (ref == 0) throw TrapSignal{trap_null};
            callee = std::uint32_t(ref - 1);
            // Types are compared by their ids, so two type indexes that carry the same id match.
            if (m.type_ids[m.func_types[callee]] != m.type_ids[op.a]) throw TrapSignal{trap_signature};
          }
          // The callee's frame is cleared and reserved here: it costs by its size.
          CHARGE(m.functions[callee - m.imported_funcs].max_height / slots_per_fuel);
          // The table index leaves the stack only after the charge, so a call stopped for fuel
          // finds it again on resuming.
          if (op.code == 0x11) --sp;
          const std::size_t nparams = m.types[m.func_types[callee]].params.size();
          // The return address. It is stored before `enter`, which may move the frames and leave
          // `fr` dangling.
          fr->pc = pc;
          // The callee's frame begins at its first argument, so nothing is copied: with 20 slots
          // in use and two parameters, the base is 18.
          const std::size_t base = std::size_t(sp - st) - nparams;
          enter(callee, std::uint32_t(base));
          enter_function();
          pc = 0;
          sp = bp + nparams + fn->num_locals;
          break;
        }
        default:
          // Paid before exec starts, so a bulk instruction either runs whole or has not begun when
          // the fuel runs out.
          if (charged_op(op.code)) CHARGE(bulk_extra(op, sp));
          sp = exec(op, sp, bp);
          break;
      }
    }
  } catch (const TrapSignal& t) {
    // The trapping instruction's unit stays spent, along with any extra it paid. The pre-decoded
    // loop gives back the rest of its block to arrive at the same count.
    this->fuel = fuel;
    failed(out, t.text);
    return true;
  } catch (const std::bad_alloc&) {
    this->fuel = fuel;
    failed(out, trap_host_memory);
    return true;
  }
#undef CHARGE
}

const void* const* fast_handlers() {
  // The addresses of labels can be taken only inside the function that has them, so run_fast
  // itself hands out its table, once. The probe has no module and no frames; run_fast must
  // therefore return the table before it looks at either.
  static const void* const* const table = [] {
    Store::Impl probe;
    CallOutcome out;
    const void* const* t = nullptr;
    probe.run_fast(out, &t);
    return t;
  }();
  return table;
}

bool Store::Impl::run_fast(CallOutcome& out, const void* const** table) {
  // The position of a label is its operation code, so this order has to match the order of the
  // codes. The assertion below compares only the counts and would not notice two entries swapped.
  static const void* const labels[] = {
      &&L_fuel, &&L_mov, &&L_mov2, &&L_const, &&L_gget, &&L_gset, &&L_select, &&L_br, &&L_br_nz, &&L_br_z, &&L_brx,
      &&L_br_table, &&L_ret, &&L_call, &&L_call_indirect, &&L_unreachable, &&L_exec, &&L_exec_charged,
#define TW_X(n, c, e) &&L_##n##_ss, &&L_##n##_si,
      TW_ALL_BIN(TW_X)
#undef TW_X
#define TW_X(n, c, e) &&L_##n,
      TW_UN(TW_X)
#undef TW_X
#define TW_X(n, c, T, conv) &&L_##n##_s, &&L_##n##_k,
      TW_LOADS(TW_X)
#undef TW_X
#define TW_X(n, c, T) &&L_##n##_s, &&L_##n##_k,
      TW_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, e) &&L_br_##n##_ss, &&L_br_##n##_si,
      TW_I32_CMP(TW_X)
#undef TW_X
#define TW_X(n, c, e) &&L_br_addi_##n##_ss, &&L_br_addi_##n##_si,
      TW_I32_CMP(TW_X)
#undef TW_X
      &&L_br_addi_nz,
#define TW_X(n, c, T) &&L_##n##_kk, &&L_##n##_sk,
      TW_I32_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, T) &&L_##n##_add_s, &&L_##n##_add_k,
      TW_I32_LOADS(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie) &&L_fuse_##o##_##i,
      TW_FUSE(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie) &&L_fuse2_##o##_##i,
      TW_FUSE2(TW_X)
#undef TW_X
      &&L_xrot2, &&L_xrot3, &&L_xrot2_shr, &&L_mov2_br, &&L_mov3,
      &&L_add_xrot2, &&L_add_xrot3, &&L_add_xrot2_shr, &&L_xor_xrot2, &&L_xor_xrot3, &&L_xor_xrot2_shr,
#define TW_X(n, c, T, conv) &&L_##n##_x,
      TW_LOADS(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie) &&L_ff_##o##_##i##_l, &&L_ff_##o##_##i##_r,
      TW_FF(TW_X)
#undef TW_X
#define TW_X(n, c, e) &&L_br_##n##_ss, &&L_br_##n##_si, &&L_brnot_##n##_ss, &&L_brnot_##n##_si,
      TW_FLOAT_CMP(TW_X)
#undef TW_X
#define TW_X(n, c, T) &&L_##n##_kk2,
      TW_I32_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, T) &&L_##n##_add2,
      TW_I32_LOADS(TW_X)
#undef TW_X
      &&L_add2, &&L_add3_1, &&L_add3_2,
#define TW_X(base, name, k) &&L_##base##_##name, &&L_add_##base##_##name, &&L_xor_##base##_##name,
      TW_SIGMAS(TW_X)
#undef TW_X
#define TW_X(first, then) &&L_p_##first##__##then,
      TW_PAIRS(TW_X)
#undef TW_X
#define TW_X(n) &&L_chain##n, &&L_chain##n##_br,
      TW_CHAINS(TW_X)
#undef TW_X
  };
  static_assert(sizeof(labels) / sizeof(labels[0]) == fc_count);
  if (table) {
    *table = labels;
    return true;
  }
  // The records hold handler addresses instead of codes, so this address is how a block's fuel
  // record is recognised when a trap has to find it.
  const std::uint64_t fuel_op = reinterpret_cast<std::uintptr_t>(labels[0]);
  const Module& m = *module;
  Frame* fr = &frames.back();
  const Function* fn = &m.functions[fr->func];
  const FOp* fbase = fn->fast.data();
  // Declared ahead of the labels because both kinds of call set them and then jump to the shared
  // `call` code.
  std::uint32_t callee = 0, top = 0;
  // Needs the frame to stand at the start of a block; `run` makes sure of that before it comes
  // here.
  const FOp* ip = fbase + fn->fast_at[fr->pc];
  std::uint64_t* st = stack.data();
  std::uint64_t* bp = st + fr->base;
  std::uint64_t fuel = this->fuel;
  // Local copies spare each load and store a trip through the memory object. They go stale when
  // the memory grows and are reloaded after exec.
  std::uint8_t* mem_base = mem.data();
  std::uint64_t mem_size = mem.size();

// Each record carries the address of its handler, so going on is a single indirect jump, with no
// lookup by code.
#define DISPATCH goto* reinterpret_cast<void*>(ip->code)
#define NEXT    \
  do {          \
    ++ip;       \
    DISPATCH;   \
  } while (0)
// Into a block: its fuel is charged here rather than by dispatching to its fc_fuel.
#define ENTER(p)                         \
  do {                                   \
    ip = (p);                            \
    if (fuel < ip->imm) goto fuel_short; \
    fuel -= ip->imm;                     \
    ++ip;                                \
    DISPATCH;                            \
  } while (0)
// Branch targets are held as byte offsets into the function's operations.
#define JUMP(to) ENTER(reinterpret_cast<const FOp*>(reinterpret_cast<const char*>(fbase) + (to)))
// Past a conditional branch: the next block starts right after it.
#define FALL ENTER(ip + 1)
#define S(x) bp[ip->x]
// Runs an operation's shared body on the current record. A trap leaves as an exception with `ip`
// still on that record, which the refund depends on.
#define OB(name) ob_##name(ip, bp, mem_base, mem_size, fn)
// An instruction whose work grows with its operands pays `extra` beyond the unit its block paid;
// short of that it stops in front of itself, its unit given back, the stack's top at slot `top`.
#define FCHARGE(extra, top)                             \
  do {                                                  \
    const std::uint64_t extra_ = (extra);               \
    if (fuel < extra_) {                                \
      fr->pc = ip->orig;                                \
      sp_saved = std::size_t(fr->base) + (top);         \
      this->fuel = fuel + 1;                            \
      out.state = CallOutcome::State::OutOfFuel;        \
      out.required = extra_ + 1;                        \
      return true;                                      \
    }                                                   \
    fuel -= extra_;                                     \
  } while (0)

  try {
    // The first record is the block's fuel record, so the block is paid for before its first
    // operation runs.
    DISPATCH;

  L_fuel:
    if (fuel < ip->imm) goto fuel_short;
    fuel -= ip->imm;
    NEXT;
  fuel_short:
    // `ip` is on the fuel record: orig is the block's first instruction and d the operand height
    // there. No operation of the block has run and nothing was charged, so the stack form can take
    // it from its beginning.
    fr->pc = ip->orig;
    sp_saved = std::size_t(fr->base) + ip->d;
    this->fuel = fuel;
    return false;
  L_mov: OB(mov); NEXT;
  L_mov2:
    S(d) = S(a);
    // Read after the write above, as two separate copies would do.
    S(b) = bp[ip->imm];
    NEXT;
  L_mov2_br:
    S(d) = S(a);
    S(b) = bp[ip->imm];
    // The branch target is in orig here, because d is already taken by the first copy.
    JUMP(ip->orig);
  L_mov3: OB(mov3); NEXT;
  L_add2: OB(add2); NEXT;
  L_add3_1: OB(add3_1); NEXT;
  L_add3_2: OB(add3_2); NEXT;
  L_add_xrot2: OB(add_xrot2); NEXT;
  L_add_xrot3: OB(add_xrot3); NEXT;
  L_add_xrot2_shr: OB(add_xrot2_shr); NEXT;
  L_xor_xrot2: OB(xor_xrot2); NEXT;
  L_xor_xrot3: OB(xor_xrot3); NEXT;
  L_xor_xrot2_shr: OB(xor_xrot2_shr); NEXT;
  L_xrot2: OB(xrot2); NEXT;
  L_xrot3: OB(xrot3); NEXT;
  L_xrot2_shr: OB(xrot2_shr); NEXT;
#define TW_X(base, name, k)                                                     \
  L_##base##_##name: OB(base##_##name); NEXT;                                   \
  L_add_##base##_##name: OB(add_##base##_##name); NEXT;                         \
  L_xor_##base##_##name: OB(xor_##base##_##name); NEXT;
  TW_SIGMAS(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie)                                                      \
  L_ff_##o##_##i##_l: OB(ff_##o##_##i##_l); NEXT;                               \
  L_ff_##o##_##i##_r: OB(ff_##o##_##i##_r); NEXT;
  TW_FF(TW_X)
#undef TW_X
#define TW_FLOAT_BR(n, T, RD, e)                                                \
  L_br_##n##_ss: {                                                              \
    const T a = RD(S(a)), b = RD(S(b));                                         \
    if (e) JUMP(ip->d);                                                         \
    FALL;                                                                       \
  }                                                                             \
  L_br_##n##_si: {                                                              \
    const T a = RD(S(a)), b = RD(ip->imm);                                      \
    if (e) JUMP(ip->d);                                                         \
    FALL;                                                                       \
  }                                                                             \
  L_brnot_##n##_ss: {                                                           \
    const T a = RD(S(a)), b = RD(S(b));                                         \
    if (!(e)) JUMP(ip->d);                                                      \
    FALL;                                                                       \
  }                                                                             \
  L_brnot_##n##_si: {                                                           \
    const T a = RD(S(a)), b = RD(ip->imm);                                      \
    if (!(e)) JUMP(ip->d);                                                      \
    FALL;                                                                       \
  }
#define TW_X(n, c, e) TW_FLOAT_BR(n, float, f32, e)
  TW_F32_CMP(TW_X)
#undef TW_X
#define TW_X(n, c, e) TW_FLOAT_BR(n, double, f64, e)
  TW_F64_CMP(TW_X)
#undef TW_X
#undef TW_FLOAT_BR
#define TW_X(n, c, T) L_##n##_kk2: OB(n##_kk2); NEXT;
  TW_I32_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, T) L_##n##_add2: OB(n##_add2); NEXT;
  TW_I32_LOADS(TW_X)
#undef TW_X
  L_const: OB(const); NEXT;
  L_gget: S(d) = globals[ip->a]; NEXT;
  L_gset: globals[ip->a] = S(b); NEXT;
  L_select: {
    // Both values are read before the write, since d may be the same slot as either of them or as
    // the condition.
    const std::uint64_t a = S(a), b = S(b);
    S(d) = U32(bp[ip->imm]) ? a : b;
    NEXT;
  }
  L_br: JUMP(ip->d);
  L_br_nz:
    // Either way a new block begins, so both the jump and the fall-through pay for the block they
    // enter.
    if (U32(S(a)) != 0) JUMP(ip->d);
    FALL;
  L_br_z:
    if (U32(S(a)) == 0) JUMP(ip->d);
    FALL;
  // A branch that carries values. imm holds the operand height in its upper half and the number of
  // values in its lower half; a is the condition's slot, or no_fast when there is no condition.
  // For a conditional branch with height 9 and two values, top becomes 8, and slots 6 and 7 move
  // to b and the slot after it.
  L_brx: {
    const std::uint32_t at = std::uint32_t(ip->imm >> 32);
    std::uint32_t top = at;
    if (ip->a != no_fast) {
      if (U32(S(a)) == 0) FALL;
      --top;
    }
    const std::uint64_t arity = std::uint32_t(ip->imm);
    // Stops with the full height, condition included, because the stack form will pop it again
    // when it takes this instruction.
    FCHARGE(arity / slots_per_fuel, at);
    if (arity) std::memmove(bp + ip->b, bp + top - arity, arity * sizeof(std::uint64_t));
    JUMP(ip->d);
  }
  L_br_table: {
    // Indexes past the end take the default entry, as in the stack form. br_fast runs parallel to
    // br_tables: the same k gives the pre-decoded target.
    const std::uint32_t k = std::uint32_t(ip->imm) + std::min(U32(S(a)), ip->b);
    const BrTarget& t = m.br_tables[k];
    FCHARGE(t.arity / slots_per_fuel, ip->d);
    // The slot at d - 1 is the index itself, so the values end just below it.
    if (t.arity) std::memmove(bp + t.height, bp + ip->d - 1 - t.arity, t.arity * sizeof(std::uint64_t));
    JUMP(m.br_fast[k]);
  }
  L_ret: {
    const std::uint64_t n = ip->imm;
    FCHARGE(n / slots_per_fuel, ip->d);
    if (n) std::memmove(bp, bp + ip->a, n * sizeof(std::uint64_t));
    frames.pop_back();
    if (frames.empty()) {
      in_call = false;
      this->fuel = fuel;
      out.state = CallOutcome::State::Finished;
      for (std::size_t k = 0; k < call_results.size(); ++k) out.results.push_back(Value{call_results[k], st[k]});
      sp_saved = 0;
      return true;
    }
    fr = &frames.back();
    fn = &m.functions[fr->func];
    fbase = fn->fast.data();
    bp = st + fr->base;
    // The caller goes on at the instruction after its call, which must therefore start a block of
    // its own. No distinction is needed between callers entered by this loop and by the stack
    // form, since both store the same pc.
    ENTER(fbase + fn->fast_at[fr->pc]);
  }
  L_call:
    callee = ip->a;
    top = ip->d;
    goto call;
  L_call_indirect: {
    top = ip->d;
    // The table index is the top operand, above the arguments.
    const std::uint32_t i = U32(bp[top - 1]);
    const Table& t = tables[ip->b];
    if (i >= t.items.size()) throw TrapSignal{trap_table};
    const std::uint64_t ref = t.items[i];
    if (ref == 0) throw TrapSignal{trap_null};
    callee = std::uint32_t(ref - 1);
    if (m.type_ids[m.func_types[callee]] != m.type_ids[ip->a]) throw TrapSignal{trap_signature};
    // Hides the index, so that the arguments end at `top`, as they do for a direct call.
    --top;
    goto call;
  }
  call: {
    const Function& cf = m.functions[callee - m.imported_funcs];
    // Uses the record's own height rather than `top`: a stop here must leave the table index on
    // the stack for the retry.
    FCHARGE(cf.max_height / slots_per_fuel, ip->d);
    // Set before `enter`, which may move the frames.
    fr->pc = ip->orig + 1;
    // The arguments become the callee's first slots: a caller at base 100 with top 6 and two
    // parameters gives base 104.
    enter(callee, fr->base + top - cf.nparams);
    st = stack.data();
    fr = &frames.back();
    fn = &cf;
    fbase = cf.fast.data();
    bp = st + fr->base;
    ENTER(fbase);
  }
  L_unreachable: throw TrapSignal{trap_unreachable};
  // Less common instructions run through the stack form's code, with their operands ending at slot
  // d. One of them may be memory.grow, so the cached base and size are read again.
  L_exec:
    exec(fn->code[ip->orig], bp + ip->d, bp);
    mem_base = mem.data();
    mem_size = mem.size();
    NEXT;
  // Bulk and table-growing instructions. They change contents, not the size of the memory, so the
  // cached base and size stay valid.
  L_exec_charged: {
    const Op& op = fn->code[ip->orig];
    FCHARGE(bulk_extra(op, bp + ip->d), ip->d);
    exec(op, bp + ip->d, bp);
    NEXT;
  }

// Both operands in slots (_ss) or the second an immediate (_si); `T`/`RD` read a raw slot as the
// operand type, `result` is the expression written back.
#define TW_RAW(v) (v)
// Both operands are read before d is written, because d may be one of their slots.
#define TW_BIN_LABELS(n, T, RD, result)                                         \
  L_##n##_ss: {                                                                 \
    const T a = RD(S(a)), b = RD(S(b));                                         \
    S(d) = result;                                                              \
    NEXT;                                                                       \
  }                                                                             \
  L_##n##_si: {                                                                 \
    const T a = RD(S(a)), b = RD(ip->imm);                                      \
    S(d) = result;                                                              \
    NEXT;                                                                       \
  }
// The cast to 32 bits gives 0 or 1 with a clear upper half.
#define TW_X(n, c, e) TW_BIN_LABELS(n, std::uint32_t, U32, std::uint32_t(e))
  TW_I32_CMP(TW_X)
#undef TW_X
#define TW_X(n, c, e)                                                           \
  L_##n##_ss: OB(n##_ss); NEXT;                                                 \
  L_##n##_si: OB(n##_si); NEXT;
  TW_I32_BIN(TW_X)
#undef TW_X
#define TW_X(n, c, e) TW_BIN_LABELS(n, std::uint64_t, TW_RAW, std::uint32_t(e))
  TW_I64_CMP(TW_X)
#undef TW_X
#define TW_X(n, c, e) TW_BIN_LABELS(n, std::uint64_t, TW_RAW, std::uint64_t(e))
  TW_I64_BIN(TW_X)
#undef TW_X
#define TW_X(n, c, e) TW_BIN_LABELS(n, float, f32, bits(float(e)))
  TW_F32_BIN(TW_X)
#undef TW_X
#define TW_X(n, c, e) TW_BIN_LABELS(n, float, f32, std::uint32_t(e))
  TW_F32_CMP(TW_X)
#undef TW_X
#define TW_X(n, c, e)                                                           \
  L_##n##_ss: OB(n##_ss); NEXT;                                                 \
  L_##n##_si: OB(n##_si); NEXT;
  TW_F64_BIN(TW_X) TW_F64_CMP(TW_X)
#undef TW_X
#undef TW_BIN_LABELS
#undef TW_RAW
#define TW_X(n, c, e)                                                           \
  L_##n: {                                                                      \
    const std::uint64_t v = S(a);                                               \
    S(d) = std::uint64_t(e);                                                    \
    NEXT;                                                                       \
  }
  TW_UN(TW_X)
#undef TW_X
#define TW_X(n, c, T, conv)                                                     \
  L_##n##_s: OB(n##_s); NEXT;                                                   \
  L_##n##_k: OB(n##_k); NEXT;
  TW_LOADS(TW_X)
#undef TW_X
#define TW_X(n, c, T)                                                           \
  L_##n##_s: OB(n##_s); NEXT;                                                   \
  L_##n##_k: OB(n##_k); NEXT;
  TW_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, e)                                                           \
  L_br_##n##_ss: {                                                              \
    const std::uint32_t a = U32(S(a)), b = U32(S(b));                           \
    if (e) JUMP(ip->d);                                                         \
    FALL;                                                                       \
  }                                                                             \
  L_br_##n##_si: {                                                              \
    const std::uint32_t a = U32(S(a)), b = U32(ip->imm);                        \
    if (e) JUMP(ip->d);                                                         \
    FALL;                                                                       \
  }
  TW_I32_CMP(TW_X)
#undef TW_X
#define TW_X(n, c, e)                                                           \
  L_br_addi_##n##_ss: {                                                         \
    const std::uint32_t a = std::uint32_t(S(a) + std::uint32_t(ip->imm));      \
    S(b) = a;                                                                   \
    const std::uint32_t b = U32(bp[ip->imm >> 32]);                             \
    if (e) JUMP(ip->d);                                                         \
    FALL;                                                                       \
  }                                                                             \
  L_br_addi_##n##_si: {                                                         \
    const std::uint32_t a = std::uint32_t(S(a) + std::uint32_t(ip->imm));      \
    S(b) = a;                                                                   \
    const std::uint32_t b = std::uint32_t(ip->imm >> 32);                       \
    if (e) JUMP(ip->d);                                                         \
    FALL;                                                                       \
  }
  TW_I32_CMP(TW_X)
#undef TW_X
  L_br_addi_nz: {
    // Adds the constant, stores the sum and branches on it in one record. A counter at 1 with the
    // constant 0xFFFFFFFF wraps to 0 and falls through; at 2 it becomes 1 and jumps. The sum is
    // stored whether or not the branch is taken.
    const std::uint32_t x = std::uint32_t(S(a) + std::uint32_t(ip->imm));
    S(b) = x;
    if (x != 0) JUMP(ip->d);
    FALL;
  }
#define TW_X(n, c, T)                                                           \
  L_##n##_kk: OB(n##_kk); NEXT;                                                 \
  L_##n##_sk: OB(n##_sk); NEXT;
  TW_I32_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, T)                                                           \
  L_##n##_add_s: OB(n##_add_s); NEXT;                                           \
  L_##n##_add_k: OB(n##_add_k); NEXT;
  TW_I32_LOADS(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie) L_fuse_##o##_##i: OB(fuse_##o##_##i); NEXT;
  TW_FUSE(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie) L_fuse2_##o##_##i: OB(fuse2_##o##_##i); NEXT;
  TW_FUSE2(TW_X)
#undef TW_X
#define TW_X(n, c, T, conv) L_##n##_x: OB(n##_x); NEXT;
  TW_LOADS(TW_X)
#undef TW_X
// The first of a pair, then the next operation's handler (itself perhaps a pair) with ip on its
// record, as its own dispatch would have it.
#define TW_X(first, then)                                                       \
  L_p_##first##__##then:                                                        \
    OB(first);                                                                  \
    ++ip;                                                                       \
    goto L_##then;
  TW_PAIRS(TW_X)
#undef TW_X
#define TW_X(n)                                                                 \
  L_chain##n: copy_chain<n>(ip, bp); NEXT;                                      \
  L_chain##n##_br: copy_chain<n>(ip, bp); JUMP(ip->d);
  TW_CHAINS(TW_X)
#undef TW_X
  } catch (const TrapSignal& t) {
    // The block paid for all its instructions; those after the one that trapped are given back.
    const FOp* h = ip;
    while (h->code != fuel_op) --h;  // the block's fc_fuel
    // h->imm is what the block paid and h->orig its first instruction. For a block of 10 starting
    // at 40 that traps at 43, four instructions count and six units come back. `later` moves the
    // trap on to the second access of a fused pair. An extra charge already paid is not returned.
    fuel += h->imm - (ip->orig + t.later - h->orig + 1);
    this->fuel = fuel;
    failed(out, t.text);
    return true;
  } catch (const std::bad_alloc&) {
    const FOp* h = ip;
    while (h->code != fuel_op) --h;  // the block's fc_fuel
    // The same refund, without `later`, since here the failing instruction is the record's own.
    fuel += h->imm - (ip->orig - h->orig + 1);
    this->fuel = fuel;
    failed(out, trap_host_memory);
    return true;
  }
#undef NEXT
#undef DISPATCH
#undef ENTER
#undef FALL
#undef JUMP
#undef S
#undef OB
#undef FCHARGE
}

}  // namespace tindrel_wasm
