#pragma once
// The numeric instructions listed once, each with its opcode and what it computes, so the stack
// interpreter and the pre-decoded form run the same definition. X(name, code, expr): binary ones
// see `a` and `b` (already of the operand type), unary ones the raw slot `v`. The expressions are
// only expanded by the interpreter, which defines the helpers they name.
#include <cstdint>

// i32 operands; the result is kept as a zero-extended 32-bit value.
#define TW_I32_CMP(X)                                                                                            \
  X(i32_eq, 0x46, a == b) X(i32_ne, 0x47, a != b) X(i32_lt_s, 0x48, S32(a) < S32(b)) X(i32_lt_u, 0x49, a < b)   \
  X(i32_gt_s, 0x4A, S32(a) > S32(b)) X(i32_gt_u, 0x4B, a > b) X(i32_le_s, 0x4C, S32(a) <= S32(b))               \
  X(i32_le_u, 0x4D, a <= b) X(i32_ge_s, 0x4E, S32(a) >= S32(b)) X(i32_ge_u, 0x4F, a >= b)
#define TW_I32_BIN(X)                                                                                            \
  X(i32_add, 0x6A, a + b) X(i32_sub, 0x6B, a - b) X(i32_mul, 0x6C, a * b) X(i32_div_s, 0x6D, div_s32(a, b))     \
  X(i32_div_u, 0x6E, div_u32(a, b)) X(i32_rem_s, 0x6F, rem_s32(a, b)) X(i32_rem_u, 0x70, rem_u32(a, b))         \
  X(i32_and, 0x71, a & b) X(i32_or, 0x72, a | b) X(i32_xor, 0x73, a ^ b) X(i32_shl, 0x74, a << (b & 31))         \
  X(i32_shr_s, 0x75, S32(a) >> (b & 31)) X(i32_shr_u, 0x76, a >> (b & 31))                                      \
  X(i32_rotl, 0x77, std::rotl(a, int(b & 31))) X(i32_rotr, 0x78, std::rotr(a, int(b & 31)))                     \
  X(f32_copysign, 0x98, (a & 0x7FFFFFFFu) | (b & 0x80000000u))
// i64 operands; comparisons give an i32.
#define TW_I64_CMP(X)                                                                                            \
  X(i64_eq, 0x51, a == b) X(i64_ne, 0x52, a != b) X(i64_lt_s, 0x53, S64(a) < S64(b)) X(i64_lt_u, 0x54, a < b)   \
  X(i64_gt_s, 0x55, S64(a) > S64(b)) X(i64_gt_u, 0x56, a > b) X(i64_le_s, 0x57, S64(a) <= S64(b))               \
  X(i64_le_u, 0x58, a <= b) X(i64_ge_s, 0x59, S64(a) >= S64(b)) X(i64_ge_u, 0x5A, a >= b)
#define TW_I64_BIN(X)                                                                                            \
  X(i64_add, 0x7C, a + b) X(i64_sub, 0x7D, a - b) X(i64_mul, 0x7E, a * b) X(i64_div_s, 0x7F, div_s64(a, b))     \
  X(i64_div_u, 0x80, div_u64(a, b)) X(i64_rem_s, 0x81, rem_s64(a, b)) X(i64_rem_u, 0x82, rem_u64(a, b))         \
  X(i64_and, 0x83, a & b) X(i64_or, 0x84, a | b) X(i64_xor, 0x85, a ^ b) X(i64_shl, 0x86, a << (b & 63))         \
  X(i64_shr_s, 0x87, S64(a) >> (b & 63)) X(i64_shr_u, 0x88, a >> (b & 63))                                      \
  X(i64_rotl, 0x89, std::rotl(a, int(b & 63))) X(i64_rotr, 0x8A, std::rotr(a, int(b & 63)))                     \
  X(f64_copysign, 0xA6, (a & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull))
// Float operands; arithmetic gives the same float type, comparisons an i32.
#define TW_F32_BIN(X)                                                                                            \
  X(f32_add, 0x92, a + b) X(f32_sub, 0x93, a - b) X(f32_mul, 0x94, a * b) X(f32_div, 0x95, a / b)               \
  X(f32_min, 0x96, fmin_(a, b)) X(f32_max, 0x97, fmax_(a, b))
#define TW_F32_CMP(X)                                                                                            \
  X(f32_eq, 0x5B, a == b) X(f32_ne, 0x5C, a != b) X(f32_lt, 0x5D, a < b) X(f32_gt, 0x5E, a > b)                 \
  X(f32_le, 0x5F, a <= b) X(f32_ge, 0x60, a >= b)
#define TW_F64_BIN(X)                                                                                            \
  X(f64_add, 0xA0, a + b) X(f64_sub, 0xA1, a - b) X(f64_mul, 0xA2, a * b) X(f64_div, 0xA3, a / b)               \
  X(f64_min, 0xA4, fmin_(a, b)) X(f64_max, 0xA5, fmax_(a, b))
#define TW_F64_CMP(X)                                                                                            \
  X(f64_eq, 0x61, a == b) X(f64_ne, 0x62, a != b) X(f64_lt, 0x63, a < b) X(f64_gt, 0x64, a > b)                 \
  X(f64_le, 0x65, a <= b) X(f64_ge, 0x66, a >= b)
// One operand, the raw slot `v`; the expression has the result's own width.
#define TW_UN(X)                                                                                                 \
  X(i32_eqz, 0x45, std::uint32_t(U32(v) == 0)) X(i64_eqz, 0x50, std::uint32_t(v == 0))                           \
  X(ref_is_null, 0xD1, std::uint32_t(v == 0))                                                                     \
  X(i32_clz, 0x67, std::uint32_t(std::countl_zero(U32(v))))                                                      \
  X(i32_ctz, 0x68, std::uint32_t(std::countr_zero(U32(v))))                                                      \
  X(i32_popcnt, 0x69, std::uint32_t(std::popcount(U32(v))))                                                      \
  X(i64_clz, 0x79, std::uint64_t(std::countl_zero(v))) X(i64_ctz, 0x7A, std::uint64_t(std::countr_zero(v)))      \
  X(i64_popcnt, 0x7B, std::uint64_t(std::popcount(v)))                                                           \
  X(f32_abs, 0x8B, U32(v) & 0x7FFFFFFFu) X(f32_neg, 0x8C, U32(v) ^ 0x80000000u)                                  \
  X(f32_ceil, 0x8D, bits(ceil_(f32(v)))) X(f32_floor, 0x8E, bits(floor_(f32(v))))                                \
  X(f32_trunc, 0x8F, bits(trunc_(f32(v)))) X(f32_nearest, 0x90, bits(nearest_(f32(v))))                          \
  X(f32_sqrt, 0x91, bits(float(std::sqrt(f32(v)))))                                                              \
  X(f64_abs, 0x99, v & 0x7FFFFFFFFFFFFFFFull) X(f64_neg, 0x9A, v ^ 0x8000000000000000ull)                        \
  X(f64_ceil, 0x9B, bits(ceil_(f64(v)))) X(f64_floor, 0x9C, bits(floor_(f64(v))))                                \
  X(f64_trunc, 0x9D, bits(trunc_(f64(v)))) X(f64_nearest, 0x9E, bits(nearest_(f64(v))))                          \
  X(f64_sqrt, 0x9F, bits(double(std::sqrt(f64(v)))))                                                             \
  X(i32_wrap_i64, 0xA7, std::uint32_t(v))                                                                        \
  X(i32_trunc_f32_s, 0xA8, std::uint32_t(trunc_checked<std::int32_t>(f32(v))))                                   \
  X(i32_trunc_f32_u, 0xA9, trunc_checked<std::uint32_t>(f32(v)))                                                 \
  X(i32_trunc_f64_s, 0xAA, std::uint32_t(trunc_checked<std::int32_t>(f64(v))))                                   \
  X(i32_trunc_f64_u, 0xAB, trunc_checked<std::uint32_t>(f64(v)))                                                 \
  X(i64_extend_i32_s, 0xAC, std::uint64_t(std::int64_t(S32(v))))                                                 \
  X(i64_extend_i32_u, 0xAD, std::uint64_t(U32(v)))                                                               \
  X(i64_trunc_f32_s, 0xAE, std::uint64_t(trunc_checked<std::int64_t>(f32(v))))                                   \
  X(i64_trunc_f32_u, 0xAF, trunc_checked<std::uint64_t>(f32(v)))                                                 \
  X(i64_trunc_f64_s, 0xB0, std::uint64_t(trunc_checked<std::int64_t>(f64(v))))                                   \
  X(i64_trunc_f64_u, 0xB1, trunc_checked<std::uint64_t>(f64(v)))                                                 \
  X(f32_convert_i32_s, 0xB2, bits(float(S32(v)))) X(f32_convert_i32_u, 0xB3, bits(float(U32(v))))                \
  X(f32_convert_i64_s, 0xB4, bits(float(S64(v)))) X(f32_convert_i64_u, 0xB5, bits(float(v)))                     \
  X(f32_demote_f64, 0xB6, bits(float(f64(v))))                                                                   \
  X(f64_convert_i32_s, 0xB7, bits(double(S32(v)))) X(f64_convert_i32_u, 0xB8, bits(double(U32(v))))             \
  X(f64_convert_i64_s, 0xB9, bits(double(S64(v)))) X(f64_convert_i64_u, 0xBA, bits(double(v)))                   \
  X(f64_promote_f32, 0xBB, bits(double(f32(v))))                                                                 \
  X(i32_reinterpret_f32, 0xBC, U32(v)) X(i64_reinterpret_f64, 0xBD, v) X(f32_reinterpret_i32, 0xBE, U32(v))      \
  X(f64_reinterpret_i64, 0xBF, v)                                                                                \
  X(i32_extend8_s, 0xC0, std::uint32_t(std::int32_t(std::int8_t(v))))                                           \
  X(i32_extend16_s, 0xC1, std::uint32_t(std::int32_t(std::int16_t(v))))                                         \
  X(i64_extend8_s, 0xC2, std::uint64_t(std::int64_t(std::int8_t(v))))                                           \
  X(i64_extend16_s, 0xC3, std::uint64_t(std::int64_t(std::int16_t(v))))                                         \
  X(i64_extend32_s, 0xC4, std::uint64_t(std::int64_t(std::int32_t(v))))                                         \
  X(i32_trunc_sat_f32_s, 0x100, std::uint32_t(trunc_sat<std::int32_t>(f32(v))))                                 \
  X(i32_trunc_sat_f32_u, 0x101, trunc_sat<std::uint32_t>(f32(v)))                                               \
  X(i32_trunc_sat_f64_s, 0x102, std::uint32_t(trunc_sat<std::int32_t>(f64(v))))                                 \
  X(i32_trunc_sat_f64_u, 0x103, trunc_sat<std::uint32_t>(f64(v)))                                               \
  X(i64_trunc_sat_f32_s, 0x104, std::uint64_t(trunc_sat<std::int64_t>(f32(v))))                                 \
  X(i64_trunc_sat_f32_u, 0x105, trunc_sat<std::uint64_t>(f32(v)))                                               \
  X(i64_trunc_sat_f64_s, 0x106, std::uint64_t(trunc_sat<std::int64_t>(f64(v))))                                 \
  X(i64_trunc_sat_f64_u, 0x107, trunc_sat<std::uint64_t>(f64(v)))
// Loads: X(name, code, stored type, conversion to the value); stores: X(name, code, stored type).
#define TW_LOADS(X)                                                                                              \
  X(i32_load, 0x28, std::uint32_t, std::uint64_t) X(i64_load, 0x29, std::uint64_t, std::uint64_t)               \
  X(f32_load, 0x2A, std::uint32_t, std::uint64_t) X(f64_load, 0x2B, std::uint64_t, std::uint64_t)               \
  X(i32_load8_s, 0x2C, std::int8_t, U32) X(i32_load8_u, 0x2D, std::uint8_t, U32)                                 \
  X(i32_load16_s, 0x2E, std::int16_t, U32) X(i32_load16_u, 0x2F, std::uint16_t, U32)                             \
  X(i64_load8_s, 0x30, std::int8_t, std::int64_t) X(i64_load8_u, 0x31, std::uint8_t, std::uint64_t)              \
  X(i64_load16_s, 0x32, std::int16_t, std::int64_t) X(i64_load16_u, 0x33, std::uint16_t, std::uint64_t)          \
  X(i64_load32_s, 0x34, std::int32_t, std::int64_t) X(i64_load32_u, 0x35, std::uint32_t, std::uint64_t)
#define TW_STORES(X)                                                                                             \
  X(i32_store, 0x36, std::uint32_t) X(i64_store, 0x37, std::uint64_t) X(f32_store, 0x38, std::uint32_t)          \
  X(f64_store, 0x39, std::uint64_t) X(i32_store8, 0x3A, std::uint8_t) X(i32_store16, 0x3B, std::uint16_t)        \
  X(i64_store8, 0x3C, std::uint8_t) X(i64_store16, 0x3D, std::uint16_t) X(i64_store32, 0x3E, std::uint32_t)

// The i32 stores and loads, which also take part in fused forms.
#define TW_I32_STORES(X) X(i32_store, 0x36, std::uint32_t) X(i32_store8, 0x3A, std::uint8_t) X(i32_store16, 0x3B, std::uint16_t)
#define TW_I32_LOADS(X)                                                                                          \
  X(i32_load, 0x28, std::uint32_t) X(i32_load8_s, 0x2C, std::int8_t) X(i32_load8_u, 0x2D, std::uint8_t)         \
  X(i32_load16_s, 0x2E, std::int16_t) X(i32_load16_u, 0x2F, std::uint16_t)

// i32 pairs fused into one operation: outer(a, inner(x, k)) with k a constant.
#define TW_FUSE_INNERS(X, o, oe)                                                                                 \
  X(o, oe, add, x + k) X(o, oe, sub, x - k) X(o, oe, mul, x * k) X(o, oe, and, x & k) X(o, oe, or, x | k)       \
  X(o, oe, xor, x ^ k) X(o, oe, shl, x << (k & 31)) X(o, oe, shr_s, S32(x) >> (k & 31))                         \
  X(o, oe, shr_u, x >> (k & 31)) X(o, oe, rotl, std::rotl(x, int(k & 31))) X(o, oe, rotr, std::rotr(x, int(k & 31)))
// The same with inner(x, y) of two slots (y read as `k`).
#define TW_FUSE2_INNERS(X, o, oe)                                                                                \
  X(o, oe, add, x + k) X(o, oe, sub, x - k) X(o, oe, mul, x * k) X(o, oe, and, x & k) X(o, oe, or, x | k)       \
  X(o, oe, xor, x ^ k)
#define TW_FUSE2(X)                                                                                              \
  TW_FUSE2_INNERS(X, add, a + t) TW_FUSE2_INNERS(X, sub, a - t) TW_FUSE2_INNERS(X, and, a & t)                   \
  TW_FUSE2_INNERS(X, or, a | t) TW_FUSE2_INNERS(X, xor, a ^ t)
#define TW_FUSE(X)                                                                                               \
  TW_FUSE_INNERS(X, add, a + t) TW_FUSE_INNERS(X, sub, a - t) TW_FUSE_INNERS(X, and, a & t)                      \
  TW_FUSE_INNERS(X, or, a | t) TW_FUSE_INNERS(X, xor, a ^ t)

// f64 pairs fused into one operation: outer(inner(x, y), c) (_l) or outer(c, inner(x, y)) (_r),
// operands kept in their order so that NaN results keep their bits.
#define TW_FF_INNERS(X, o, oe) X(o, oe, add, x + y) X(o, oe, sub, x - y) X(o, oe, mul, x * y)
#define TW_FF(X) TW_FF_INNERS(X, add, l + r) TW_FF_INNERS(X, sub, l - r) TW_FF_INNERS(X, mul, l * r)
// The float comparisons that fuse with a branch taken when true, or when false (_not).
#define TW_FLOAT_CMP(X) TW_F32_CMP(X) TW_F64_CMP(X)

// SHA-256's four sigma functions as the xor-of-rotations operations hold them (rotations left by
// k & 31, (k >> 8) & 31 and (k >> 16) & 31, or a shift right by that last): X(base, name, k). With
// these, each of the three forms (alone, added to a slot, xored with one) has a handler whose
// rotations are constants.
#define TW_SIGMAS(X) \
  X(xrot3, big0, 0x0A131E) X(xrot3, big1, 0x07151A) X(xrot2_shr, small0, 0x030E19) X(xrot2_shr, small1, 0x0A0D0F)

// Pairs: X(first, then) runs operation `first` and then `then`'s handler with one dispatch for the
// two, each keeping its own record, so a trap in either is placed as before. `then` may be a pair
// itself (p_<first>__<then>): runs of three. The shapes are the hot ones of byte loops, hashes,
// integer mixing loops and complex iterations.
#define TW_PAIRS(X)                                                                                              \
  X(fuse2_and_xor, fuse2_xor_and) X(add_xrot3, xrot3) X(fuse2_add_and, i32_add_ss) X(fuse_and_xor, i32_add_ss)  \
  X(add_xrot3_big0, xrot3_big1) X(add_xrot2_shr_small0, i32_load_add_k) X(mov, add_xrot2_shr_small1)        \
  X(add3_1, br_i32_eq_si) X(i32_load_add_k, p_add3_1__br_i32_eq_si) X(i32_load_x, i32_add_si)                   \
  X(mov3, mov2_br) X(mov3, p_mov3__mov2_br) X(i32_add_ss, i32_load_k) X(add_xrot2_shr, i32_load_add_k)         \
  X(i32_load_k, i32_add_si) X(mov, add_xrot2_shr) X(mov, br_addi_i32_ne_si)                                     \
  X(i32_store_s, p_mov__br_addi_i32_ne_si) X(i32_add_ss, i32_load_x) X(i32_shl_si, i32_shl_si)                  \
  X(fuse_or_and, i32_shr_u_si) X(i32_and_si, fuse_or_shr_u) X(i32_store_s, br_addi_i32_ne_si)                   \
  X(i32_or_ss, p_i32_store_s__br_addi_i32_ne_si) X(i32_add_ss, i32_store8_kk2) X(i32_add_si, br_addi_i32_ne_si) \
  X(i32_store8_kk2, p_i32_add_si__br_addi_i32_ne_si) X(i32_load8_u_add2, br_addi_nz)                            \
  X(i32_load8_u_add2, p_i32_load8_u_add2__br_addi_nz) X(fuse_add_mul, fuse_xor_shr_u)                           \
  X(fuse_add_mul, i32_shr_u_si) X(i32_add_si, i32_xor_ss) X(i32_add_si, br_i32_ne_ss)                          \
  X(ff_add_sub_r, f64_mul_ss) X(ff_mul_add_l, f64_add_ss) X(f64_mul_ss, f64_add_ss) X(f64_lt_si, br_z)          \
  X(const, br_addi_i32_ne_si) X(ff_add_sub_r, p_const__br_addi_i32_ne_si) X(mov3, br)

// Copies along a chain of slots, each into the slot the one before it read (s0 = s1, s1 = s2, ...),
// as loops that pass values down a row of locals end: X(number of copies).
#define TW_CHAINS(X) X(4) X(5) X(6) X(7) X(8) X(9)

#define TW_ALL_BIN(X) TW_I32_CMP(X) TW_I32_BIN(X) TW_I64_CMP(X) TW_I64_BIN(X) TW_F32_BIN(X) TW_F32_CMP(X) \
  TW_F64_BIN(X) TW_F64_CMP(X)

namespace tindrel_wasm {

// The pre-decoded form's operation codes. Binary operations come in two forms: both operands in
// frame slots (_ss) or the second one an immediate (_si); loads and stores take their address from
// a slot (_s) or from a slot plus a 32-bit constant (_k); the i32 comparisons also fuse with a branch.
enum FastCode : std::uint16_t {
  fc_fuel, fc_mov, fc_mov2, fc_const, fc_gget, fc_gset, fc_select, fc_br, fc_br_nz, fc_br_z, fc_brx, fc_br_table,
  fc_ret, fc_call, fc_call_indirect, fc_unreachable, fc_exec, fc_exec_charged,
#define TW_X(n, c, e) fc_##n##_ss, fc_##n##_si,
  TW_ALL_BIN(TW_X)
#undef TW_X
#define TW_X(n, c, e) fc_##n,
  TW_UN(TW_X)
#undef TW_X
#define TW_X(n, c, T, conv) fc_##n##_s, fc_##n##_k,
  TW_LOADS(TW_X)
#undef TW_X
#define TW_X(n, c, T) fc_##n##_s, fc_##n##_k,
  TW_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, e) fc_br_##n##_ss, fc_br_##n##_si,
  TW_I32_CMP(TW_X)
#undef TW_X
  // Fused pairs: x = y + k then a comparison of x and a branch; an i32 store of a slot plus a
  // constant (_kk: at a slot plus a constant too); an i32 load added to a slot.
#define TW_X(n, c, e) fc_br_addi_##n##_ss, fc_br_addi_##n##_si,
  TW_I32_CMP(TW_X)
#undef TW_X
  fc_br_addi_nz,
#define TW_X(n, c, T) fc_##n##_kk, fc_##n##_sk,
  TW_I32_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, T) fc_##n##_add_s, fc_##n##_add_k,
  TW_I32_LOADS(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie) fc_fuse_##o##_##i,
  TW_FUSE(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie) fc_fuse2_##o##_##i,
  TW_FUSE2(TW_X)
#undef TW_X
  // The xor of two or three rotations of one value (and of a shift right: _shr), as hashes use;
  // copies of two (then a jump: _br) or three slots.
  fc_xrot2, fc_xrot3, fc_xrot2_shr, fc_mov2_br, fc_mov3,
  // a + or a ^ such a xor of rotations.
  fc_add_xrot2, fc_add_xrot3, fc_add_xrot2_shr, fc_xor_xrot2, fc_xor_xrot3, fc_xor_xrot2_shr,
  // Loads from the sum of two slots.
#define TW_X(n, c, T, conv) fc_##n##_x,
  TW_LOADS(TW_X)
#undef TW_X
#define TW_X(o, oe, i, ie) fc_ff_##o##_##i##_l, fc_ff_##o##_##i##_r,
  TW_FF(TW_X)
#undef TW_X
#define TW_X(n, c, e) fc_br_##n##_ss, fc_br_##n##_si, fc_brnot_##n##_ss, fc_brnot_##n##_si,
  TW_FLOAT_CMP(TW_X)
#undef TW_X
  // Two stores of one kind in a row at the same address slot, of the same value slot, each plus a
  // constant; two loads of one kind from one address slot, each added to the sum before it.
#define TW_X(n, c, T) fc_##n##_kk2,
  TW_I32_STORES(TW_X)
#undef TW_X
#define TW_X(n, c, T) fc_##n##_add2,
  TW_I32_LOADS(TW_X)
#undef TW_X
  // i32 sums of two slots, each result kept: the second adds a slot to the first's (add2), a third
  // adds one to the first's (_1) or to the second's (_2).
  fc_add2, fc_add3_1, fc_add3_2,
#define TW_X(base, name, k) fc_##base##_##name, fc_add_##base##_##name, fc_xor_##base##_##name,
  TW_SIGMAS(TW_X)
#undef TW_X
#define TW_X(first, then) fc_p_##first##__##then,
  TW_PAIRS(TW_X)
#undef TW_X
  // A chain of copies, its slots 16 bits each in a, b, orig and imm (then a jump: _br, its target in d).
#define TW_X(n) fc_chain##n, fc_chain##n##_br,
  TW_CHAINS(TW_X)
#undef TW_X
  fc_count
};

}  // namespace tindrel_wasm
