// The eight-slot model evaluation the lane solve runs: the slots' block, the body both twins share,
// and the twins themselves (portable in solve_lanes.cpp, AVX2 in solve_lanes_avx2.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/color/solve_steps.hpp"

namespace tindrel_color::cms::generic::solve_lanes {

using namespace solve_steps;

inline constexpr int kLanes = 8;

typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef std::uint32_t U8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef std::uint32_t U4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef std::uint64_t Q4 __attribute__((vector_size(32)));

// Structure of arrays for the eight slots: corners and inks in, Lab and Jacobian out.
struct alignas(32) Block {
  float q[3][8][kLanes];
  float v[3][kLanes];
  float lab[3][kLanes];
  float jac[3][3][kLanes];
};

// Vectors pass by reference: these inline into both twins, and a by-value AVX vector would change
// the portable twin's calling convention.
[[gnu::always_inline]] inline void load(F8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store(float* p, const F8& v) { std::memcpy(p, &v, sizeof v); }

// `cube_root` on four lanes: the same bit-level guess (x / 3 exactly as 64-bit x * 0xAAAAAAAB >> 33)
// and the same two Halley steps.
[[gnu::always_inline]] inline F4 cube_root4(const F4& t) {
  U4 bits;
  std::memcpy(&bits, &t, sizeof bits);
  const Q4 wide = __builtin_convertvector(bits, Q4);
  const U4 third = __builtin_convertvector((wide * 0xAAAAAAABull) >> 33, U4);
  const U4 gbits = third + 709921077u;
  F4 g;
  std::memcpy(&g, &gbits, sizeof g);
  const D4 x = __builtin_convertvector(t, D4);
  D4 y = __builtin_convertvector(g, D4);
  for (int i = 0; i < 2; ++i) {
    const D4 y3 = y * y * y;
    y = y * (y3 + 2.0 * x) / (2.0 * y3 + x);
  }
  return __builtin_convertvector(y, F4);
}

[[gnu::always_inline]] inline void cube_root8(const F8& t, F8& r) {
  F4 lo, hi;
  std::memcpy(&lo, &t, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&t) + sizeof lo, sizeof hi);
  lo = cube_root4(lo);
  hi = cube_root4(hi);
  std::memcpy(&r, &lo, sizeof lo);
  std::memcpy(reinterpret_cast<char*>(&r) + sizeof lo, &hi, sizeof hi);
}

// `evaluate` on eight slots, operation for operation.
[[gnu::always_inline]] inline void evaluate_body(Block& b, const std::array<float, 3>& gain) {
  F8 x[3], dx[3];
  for (int i = 0; i < 3; ++i) {
    const float g = gain[static_cast<std::size_t>(i)];
    F8 v;
    load(v, b.v[i]);
    const F8 raw = v + 4.0f * g * v * (1.0f - v);
    x[i] = raw < 0.0f ? F8{} : (1.0f < raw ? F8{} + 1.0f : raw);
    const F8 d = 1.0f + 4.0f * g * (1.0f - 2.0f * v);
    dx[i] = (raw > 1.0f) | (raw < 0.0f) ? F8{} : d;
  }
  const F8 a = x[0], bb = x[1], y = x[2];
  F8 t[3], dt[3][3];
  for (int ch = 0; ch < 3; ++ch) {
    F8 q[8];
    for (int i = 0; i < 8; ++i) load(q[i], b.q[ch][i]);
    corner_blend(q, a, bb, y, t[ch], dt[ch]);
  }
  F8 f[3], df[3];
  for (int ch = 0; ch < 3; ++ch) {
    const I8 cube = t[ch] > kLabEpsilon;
    F8 root;
    cube_root8(t[ch], root);
    const F8 droot = root / (3.0f * t[ch]);
    const F8 lin = (kLabKappa * t[ch] + 16.0f) / 116.0f;
    f[ch] = cube ? root : lin;
    df[ch] = cube ? droot : F8{} + kLabKappa / 116.0f;
  }
  store(b.lab[0], 116.0f * f[1] - 16.0f);
  store(b.lab[1], 500.0f * (f[0] - f[1]));
  store(b.lab[2], 200.0f * (f[1] - f[2]));
  for (int j = 0; j < 3; ++j) {
    const F8 gx = df[0] * dt[0][j] * dx[j], gy = df[1] * dt[1][j] * dx[j], gz = df[2] * dt[2][j] * dx[j];
    store(b.jac[0][j], 116.0f * gy);
    store(b.jac[1][j], 500.0f * (gx - gy));
    store(b.jac[2][j], 200.0f * (gy - gz));
  }
}

// The twins: the same body built for the base instruction set and for AVX2, so the same bits.
void evaluate_portable(Block& b, const std::array<float, 3>& gain);
#if defined(__x86_64__)
[[gnu::target("avx2")]] void evaluate_avx2(Block& b, const std::array<float, 3>& gain);
#else
void evaluate_avx2(Block& b, const std::array<float, 3>& gain);
#endif
// Whether the processor runs evaluate_avx2 (false where it was not built for AVX2).
bool has_avx2();

}  // namespace tindrel_color::cms::generic::solve_lanes
