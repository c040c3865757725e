#pragma once
// The generic model evaluated for eight points at once, each with its own black: the operations
// of `solve_model::lab_of_gained` after `gain_ink`, in their order, so each lane's Lab is the
// one-colour evaluation's bit for bit. The body is inlined into a portable build (solve_lanes.cpp)
// and an AVX2 build (solve_lanes_avx2.cpp), chosen at run time.
#include <cstdint>
#include <cstring>

#include "engine/color/solve_model.hpp"

namespace tindrel_color::cms::generic::solve_kernel {

inline constexpr int kLanes = 8;

// Structure of arrays over the eight lanes: the black-mixed patches and inks in, Lab out.
struct alignas(32) Block {
  float q[3][8][kLanes];
  float v[3][kLanes];
  float lab[3][kLanes];
};

// What all lanes share: the dot gain of C, M, Y and the paper.
struct Shared {
  float gain[3];
  float paper[3];
};

void evaluate_portable(Block& b, const Shared& s);
void evaluate_avx2(Block& b, const Shared& s);  // only where has_avx2()
bool has_avx2();

// Four points of one colour at one black (the solve's three difference probes): v[ink][point] in,
// lab[channel][point] out.
void evaluate4_portable(const solve_model::AtBlack& at, const float v[3][4], float lab[3][4]);
void evaluate4_avx2(const solve_model::AtBlack& at, const float v[3][4], float lab[3][4]);

typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef std::uint32_t U4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef std::int64_t L4 __attribute__((vector_size(32)));

// Vectors pass by reference: a by-value AVX vector would change the portable build's calling
// convention.
[[gnu::always_inline]] inline void load(F8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store(float* p, const F8& v) { std::memcpy(p, &v, sizeof v); }

// `solve_model::cube_root` on four positive normal floats (other lanes give garbage, unused).
[[gnu::always_inline]] inline F4 cube_root4(const F4& x) {
  U4 bits;
  std::memcpy(&bits, &x, sizeof bits);
  const I4 xe = (I4)(bits >> 23) - 126;
  const U4 mbits = (bits & 0x007fffffu) | (126u << 23);
  F4 xm;
  std::memcpy(&xm, &mbits, sizeof xm);
  const D4 xd = __builtin_convertvector(xm, D4);
  const F4 u = __builtin_convertvector(0.492659620528969547 + (0.697570460207922770 - 0.191502161678719066 * xd) * xd, F4);
  const F4 t2 = u * u * u;
  // xe / 3 and xe % 3 truncated toward zero, as C divides: floor from a multiply, then mended.
  const U4 s = (U4)(xe + 129);
  const I4 floor_q = (I4)((s * 43691u) >> 17) - 43;
  const I4 floor_r = xe - 3 * floor_q;
  const I4 mend = (xe < 0) & (floor_r != 0);  // -1 where the quotient rounds up
  const I4 q = floor_q - mend;
  const I4 r = floor_r + 3 * mend;
  const L4 rw = __builtin_convertvector(r, L4);
  const D4 factor = rw == -2 ? D4{} + 1.0 / 1.5874010519681994748
                  : rw == -1 ? D4{} + 1.0 / 1.2599210498948731648
                  : rw == 0  ? D4{} + 1.0
                  : rw == 1  ? D4{} + 1.2599210498948731648
                             : D4{} + 1.5874010519681994748;
  const D4 ud = __builtin_convertvector(u, D4), t2d = __builtin_convertvector(t2, D4);
  const F4 ym = __builtin_convertvector(ud * (t2d + 2.0 * xd) / (2.0 * t2d + xd) * factor, F4);
  const U4 sbits = (U4)(q + 127) << 23;
  F4 scale;
  std::memcpy(&scale, &sbits, sizeof scale);
  return ym * scale;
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

// std::clamp(v, 0, 1): below 0 is 0, else above 1 is 1, else itself (NaN stays).
[[gnu::always_inline]] inline void clamp01(F8& v) { v = v < 0.0f ? F8{} : (1.0f < v ? F8{} + 1.0f : v); }

[[gnu::always_inline]] inline void evaluate_body(Block& b, const Shared& s) {
  F8 x[3];
  for (int i = 0; i < 3; ++i) {
    F8 v;
    load(v, b.v[i]);
    clamp01(v);
    const float dg = s.gain[i];
    x[i] = v + 4.0f * dg * v * (1.0f - v);
    clamp01(x[i]);
  }
  const F8 cc = x[0], mm = x[1], yy = x[2];
  const F8 w[8] = {
      (1.0f - cc) * (1.0f - mm) * (1.0f - yy), cc * (1.0f - mm) * (1.0f - yy), (1.0f - cc) * mm * (1.0f - yy), cc * mm * (1.0f - yy),
      (1.0f - cc) * (1.0f - mm) * yy,       cc * (1.0f - mm) * yy,       (1.0f - cc) * mm * yy,       cc * mm * yy,
  };
  F8 f[3];
  for (int ch = 0; ch < 3; ++ch) {
    F8 out = F8{} + 0.0f;
    for (int i = 0; i < 8; ++i) {
      F8 q;
      load(q, b.q[ch][i]);
      out = out + w[i] * q;
    }
    const F8 t = out / s.paper[ch];
    F8 root;
    cube_root8(t, root);
    f[ch] = t > kLabEpsilon ? root : (kLabKappa * t + 16.0f) / 116.0f;
  }
  store(b.lab[0], 116.0f * f[1] - 16.0f);
  store(b.lab[1], 500.0f * (f[0] - f[1]));
  store(b.lab[2], 200.0f * (f[1] - f[2]));
}

[[gnu::always_inline]] inline void clamp01(F4& v) { v = v < 0.0f ? F4{} : (1.0f < v ? F4{} + 1.0f : v); }

[[gnu::always_inline]] inline void evaluate4_body(const solve_model::AtBlack& at, const float v[3][4], float lab[3][4]) {
  F4 x[3];
  for (int i = 0; i < 3; ++i) {
    F4 in;
    std::memcpy(&in, v[i], sizeof in);
    clamp01(in);
    const float dg = at.gain[static_cast<std::size_t>(i)];
    x[i] = in + 4.0f * dg * in * (1.0f - in);
    clamp01(x[i]);
  }
  const F4 cc = x[0], mm = x[1], yy = x[2];
  const F4 w[8] = {
      (1.0f - cc) * (1.0f - mm) * (1.0f - yy), cc * (1.0f - mm) * (1.0f - yy), (1.0f - cc) * mm * (1.0f - yy), cc * mm * (1.0f - yy),
      (1.0f - cc) * (1.0f - mm) * yy,       cc * (1.0f - mm) * yy,       (1.0f - cc) * mm * yy,       cc * mm * yy,
  };
  F4 f[3];
  for (int ch = 0; ch < 3; ++ch) {
    F4 out = F4{} + 0.0f;
    for (int i = 0; i < 8; ++i) out = out + w[i] * at.q[ch][i];
    const F4 t = out / at.paper[static_cast<std::size_t>(ch)];
    const F4 root = cube_root4(t);
    f[ch] = t > kLabEpsilon ? root : (kLabKappa * t + 16.0f) / 116.0f;
  }
  const F4 l = 116.0f * f[1] - 16.0f, a = 500.0f * (f[0] - f[1]), b = 200.0f * (f[1] - f[2]);
  std::memcpy(lab[0], &l, sizeof l);
  std::memcpy(lab[1], &a, sizeof a);
  std::memcpy(lab[2], &b, sizeof b);
}

}  // namespace tindrel_color::cms::generic::solve_kernel
