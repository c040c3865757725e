#pragma once
// The generic model evaluated for eight points at once, each with its own black: the operations
// of `solve_model::lab_of_gained` after `gain_ink`, in their order, so each lane's Lab is the
// one-colour evaluation's bit for bit; and the separation's solve steps for eight colours as
// masked vectors (`advance_body`). The bodies are inlined into a portable build (solve_lanes.cpp)
// and an AVX2 build (solve_lanes_avx2.cpp), chosen at run time.
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// `cube_root8` in AVX2: the exponent, mantissa and float steps on all eight at once, the double
// steps on each half at full width (the generic build splits and spills them).
[[gnu::target("avx2")]] inline void cube_root8_avx2(const F8& t, F8& r) {
  __m256 x;
  std::memcpy(&x, &t, sizeof x);
  const __m256i bits = _mm256_castps_si256(x);
  const __m256i xe = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126));
  const __m256 xm = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(126 << 23)));
  // xe / 3 and xe % 3 truncated toward zero, as C divides: xe times the float just above 1/3 lies
  // past the quotient by less than a third (|xe| < 2^20), never below it, so truncation is exact.
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(xe), _mm256_set1_ps(0.333333343f)));
  const __m256i rem = _mm256_sub_epi32(xe, _mm256_add_epi32(q, _mm256_add_epi32(q, q)));
  const __m256d xd[2] = {_mm256_cvtps_pd(_mm256_castps256_ps128(xm)), _mm256_cvtps_pd(_mm256_extractf128_ps(xm, 1))};
  __m128 uh[2];
  for (int h = 0; h < 2; ++h)
    uh[h] = _mm256_cvtpd_ps(_mm256_add_pd(
        _mm256_set1_pd(0.492659620528969547),
        _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(0.697570460207922770),
                                    _mm256_mul_pd(_mm256_set1_pd(0.191502161678719066), xd[h])),
                      xd[h])));
  const __m256 u = _mm256_set_m128(uh[1], uh[0]);
  const __m256 t2 = _mm256_mul_ps(_mm256_mul_ps(u, u), u);
  // Each lane's factor 2^(rem/3) from two word tables (the doubles' high and low halves) indexed
  // by rem + 2, the index order arranged so that the interleaved words give lanes 0-3, then 4-7.
  constexpr auto word = [](double f, int shift) {
    return static_cast<int>(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(f) >> shift));
  };
  constexpr double f0 = 1.0 / 1.5874010519681994748, f1 = 1.0 / 1.2599210498948731648, f2 = 1.0,
                   f3 = 1.2599210498948731648, f4 = 1.5874010519681994748;
  const __m256i kHi = _mm256_setr_epi32(word(f0, 32), word(f1, 32), word(f2, 32), word(f3, 32), word(f4, 32), 0, 0, 0);
  const __m256i kLo = _mm256_setr_epi32(word(f0, 0), word(f1, 0), word(f2, 0), word(f3, 0), word(f4, 0), 0, 0, 0);
  const __m256i at = _mm256_permutevar8x32_epi32(_mm256_add_epi32(rem, _mm256_set1_epi32(2)),
                                                 _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
  const __m256i hi = _mm256_permutevar8x32_epi32(kHi, at), lo = _mm256_permutevar8x32_epi32(kLo, at);
  const __m256d factors[2] = {_mm256_castsi256_pd(_mm256_unpacklo_epi32(lo, hi)),
                              _mm256_castsi256_pd(_mm256_unpackhi_epi32(lo, hi))};
  __m128 ym[2];
  for (int h = 0; h < 2; ++h) {
    const __m256d factor = factors[h];
    const __m256d ud = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(u) : _mm256_extractf128_ps(u, 1));
    const __m256d t2d = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(t2) : _mm256_extractf128_ps(t2, 1));
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d num = _mm256_mul_pd(ud, _mm256_add_pd(t2d, _mm256_mul_pd(two, xd[h])));
    const __m256d den = _mm256_add_pd(_mm256_mul_pd(two, t2d), xd[h]);
    ym[h] = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_div_pd(num, den), factor));
  }
  const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(q, _mm256_set1_epi32(127)), 23));
  const __m256 out = _mm256_mul_ps(_mm256_set_m128(ym[1], ym[0]), scale);
  std::memcpy(&r, &out, sizeof r);
}
#endif

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline bool any_avx2(const I8& m) {
  __m256i v;
  std::memcpy(&v, &m, sizeof v);
  return !_mm256_testz_si256(v, v);
}
[[gnu::target("avx2")]] inline unsigned bits_avx2(const I8& m) {
  __m256 v;
  std::memcpy(&v, &m, sizeof v);
  return static_cast<unsigned>(_mm256_movemask_ps(v));
}
#endif

// Whether any lane of a mask is set; its lanes as bits. In AVX2 one test and one move each.
template <bool kAvx2>
[[gnu::always_inline]] inline bool any(const I8& m) {
#if defined(__x86_64__)
  if constexpr (kAvx2) return any_avx2(m);
#endif
  std::uint64_t w[4];
  std::memcpy(w, &m, sizeof w);
  return (w[0] | w[1] | w[2] | w[3]) != 0;
}
template <bool kAvx2>
[[gnu::always_inline]] inline unsigned bits(const I8& m) {
#if defined(__x86_64__)
  if constexpr (kAvx2) return bits_avx2(m);
#endif
  unsigned out = 0;
  for (int i = 0; i < kLanes; ++i) out |= m[i] ? 1u << i : 0u;
  return out;
}

// std::clamp(v, 0, 1): below 0 is 0, else above 1 is 1, else itself (NaN stays).
[[gnu::always_inline]] inline void clamp01(F8& v) { v = v < 0.0f ? F8{} : (1.0f < v ? F8{} + 1.0f : v); }

// kAvx2: the caller is built for AVX2 (its cube roots take `cube_root8_avx2`).
template <bool kAvx2>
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
  // The three channels side by side, so their long chains overlap.
  F8 t[3], f[3];
  for (int ch = 0; ch < 3; ++ch) t[ch] = F8{} + 0.0f;
  for (int i = 0; i < 8; ++i)
    for (int ch = 0; ch < 3; ++ch) {
      F8 q;
      load(q, b.q[ch][i]);
      t[ch] = t[ch] + w[i] * q;
    }
  for (int ch = 0; ch < 3; ++ch) t[ch] = t[ch] / s.paper[ch];
  for (int ch = 0; ch < 3; ++ch) {
#if defined(__x86_64__)
    if constexpr (kAvx2)
      cube_root8_avx2(t[ch], f[ch]);
    else
#endif
      cube_root8(t[ch], f[ch]);
  }
  // The linear part below the cube root's range only where a lane needs it (rarely: very dark).
  for (int ch = 0; ch < 3; ++ch) {
    const I8 linear = !(t[ch] > kLabEpsilon);
    if (any<kAvx2>(linear)) f[ch] = linear ? (kLabKappa * t[ch] + 16.0f) / 116.0f : f[ch];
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


// The solve of `solve_model::solve_at` for eight colours, one per lane, as masked vectors: each lane
// waits on a model evaluation (its start, a difference probe or a damped candidate), and after the
// eight are evaluated together every lane takes its own steps to its next evaluation. Each lane's
// operations are the one-colour solve's, in its order, so each result is the same bits.
struct alignas(32) Lanes {
  static constexpr int kStart = 0, kProbe = 1, kCandidate = 2, kIdle = 3;
  F8 target[3], inks[3], cand[3], lab[3], err, lambda;
  F8 jac[3][3], a[3][3], g[3];  // jac [Lab channel][ink]
  I8 iter, probe, attempt, wait;  // a finished lane's result is its inks and their Lab
};

// solve_model::probe_step
[[gnu::always_inline]] inline void probe_step8(const F8& v, F8& h) { h = v <= 0.5f ? F8{} + 0.001f : F8{} - 0.001f; }

[[gnu::always_inline]] inline void distance2_8(const F8 (&x)[3], const F8 (&t)[3], F8& d) {
  const F8 dl = x[0] - t[0], da = x[1] - t[1], db = x[2] - t[2];
  d = dl * dl + da * da + db * db;
}

[[gnu::always_inline]] inline void det3_8(const F8 (&x)[3][3], F8& d) {
  d = x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) - x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
         x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
}

// The difference step of the ink a lane's probe moves.
[[gnu::always_inline]] inline void probe_step_of(const Lanes& l, F8& h) {
  probe_step8(l.probe == 0 ? l.inks[0] : (l.probe == 1 ? l.inks[1] : l.inks[2]), h);
}

// Evaluates the block's asks, then moves every waiting lane on to its next ask (left in b.v).
// Returns the lanes that finished (bit s for lane s); they and idle lanes are left idle.
template <bool kAvx2>
[[gnu::always_inline]] inline unsigned advance_body(Block& b, Lanes& l, const Shared& s) {
  evaluate_body<kAvx2>(b, s);
  F8 e[3];
  for (int i = 0; i < 3; ++i) load(e[i], b.lab[i]);
  const I8 starting = l.wait == Lanes::kStart, probing = l.wait == Lanes::kProbe,
           trying = l.wait == Lanes::kCandidate;
  I8 finished = I8{}, to_top = I8{}, to_probe = I8{}, to_normal = I8{}, to_attempts = I8{};
  if (any<kAvx2>(starting)) {
    for (int i = 0; i < 3; ++i) l.lab[i] = starting ? e[i] : l.lab[i];
    F8 d;
    distance2_8(l.lab, l.target, d);
    l.err = starting ? d : l.err;
    l.lambda = starting ? F8{} + 0.001f : l.lambda;
    l.iter = starting ? I8{} : l.iter;
    to_top = starting;
  }
  if (any<kAvx2>(probing)) {
    F8 h;
    probe_step_of(l, h);
    for (int i = 0; i < 3; ++i) {
      const F8 d = (e[i] - l.lab[i]) / h;
      for (int j = 0; j < 3; ++j) l.jac[i][j] = (probing & (l.probe == j)) ? d : l.jac[i][j];
    }
    l.probe = probing ? l.probe + 1 : l.probe;
    to_probe = probing & (l.probe < 3);
    to_normal = probing & ~to_probe;
  }
  if (any<kAvx2>(trying)) {
    F8 ce;
    distance2_8(e, l.target, ce);
    const I8 reject = trying & ~(ce < l.err);
    l.lambda = reject ? l.lambda * 10.0f : l.lambda;
    l.attempt = reject ? l.attempt + 1 : l.attempt;
    to_attempts = reject;
    const I8 took = trying & ~reject;
    F8 mv = F8{};
    for (int i = 0; i < 3; ++i) {
      const F8 d = l.cand[i] - l.inks[i];
      const F8 ad = d < 0.0f ? -d : d;  // fabs but for the sign of a zero, which no compare sees
      mv = mv < ad ? ad : mv;
    }
    // Taken: the candidate becomes the lane's inks, its result if it barely moved.
    for (int i = 0; i < 3; ++i) {
      l.inks[i] = took ? l.cand[i] : l.inks[i];
      l.lab[i] = took ? e[i] : l.lab[i];
    }
    const I8 still = took & (mv <= 1e-6f);
    finished |= still;
    const I8 go = took & ~still;
    l.err = go ? ce : l.err;
    const F8 lowered = 0.3f * l.lambda;
    l.lambda = go ? (lowered < 1e-7f ? F8{} + 1e-7f : lowered) : l.lambda;
    l.iter = go ? l.iter + 1 : l.iter;
    to_top |= go;
  }
  if (any<kAvx2>(to_top)) {
    const I8 stop = to_top & ((l.iter >= 40) | (l.err < 1e-4f));
    finished |= stop;
    const I8 more = to_top & ~stop;
    l.probe = more ? I8{} : l.probe;
    to_probe |= more;
  }
  if (any<kAvx2>(to_probe)) {
    F8 h;
    probe_step_of(l, h);
    for (int j = 0; j < 3; ++j) {
      F8 v;
      load(v, b.v[j]);
      v = to_probe ? (l.probe == j ? l.inks[j] + h : l.inks[j]) : v;
      store(b.v[j], v);
    }
    l.wait = to_probe ? I8{} + Lanes::kProbe : l.wait;
  }
  if (any<kAvx2>(to_normal)) {
    F8 r[3];
    for (int q = 0; q < 3; ++q) r[q] = l.lab[q] - l.target[q];
    for (int i = 0; i < 3; ++i) {
      F8 gi = F8{};
      for (int q = 0; q < 3; ++q) gi = gi + l.jac[q][i] * r[q];
      l.g[i] = to_normal ? gi : l.g[i];
      // a is symmetric to the bit: each product is the same either way round, summed in one order.
      for (int j = i; j < 3; ++j) {
        F8 aij = F8{};
        for (int q = 0; q < 3; ++q) aij = aij + l.jac[q][i] * l.jac[q][j];
        l.a[i][j] = to_normal ? aij : l.a[i][j];
        l.a[j][i] = l.a[i][j];
      }
    }
    l.attempt = to_normal ? I8{} : l.attempt;
    to_attempts |= to_normal;
  }
  // The damped tries, up to the first whose system is not singular (rarely more than one round).
  I8 m = to_attempts;
  while (any<kAvx2>(m)) {
    const I8 spent = m & (l.attempt >= 8);
    finished |= spent;
    m &= ~spent;
    if (!any<kAvx2>(m)) break;
    F8 mm[3][3];
    for (int i = 0; i < 3; ++i)
      // Off the diagonal the one-colour step adds +0, which changes nothing: a sum begun at +0 is never -0.
      for (int j = 0; j < 3; ++j) mm[i][j] = i == j ? l.a[i][i] + l.lambda * (l.a[i][i] + 0.001f) : l.a[i][j];
    F8 det;
    det3_8(mm, det);
    const F8 adet = det < 0.0f ? -det : det;
    const I8 ok = m & (adet >= 1e-12f);
    if (any<kAvx2>(ok)) {
      for (int col = 0; col < 3; ++col) {
        F8 mc[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) mc[i][j] = j == col ? -l.g[i] : mm[i][j];
        F8 dc;
        det3_8(mc, dc);
        F8 c = l.inks[col] + dc / det;
        clamp01(c);
        l.cand[col] = ok ? c : l.cand[col];
        F8 v;
        load(v, b.v[col]);
        store(b.v[col], ok ? c : v);
      }
      l.wait = ok ? I8{} + Lanes::kCandidate : l.wait;
    }
    m &= ~ok;
    l.lambda = m ? l.lambda * 10.0f : l.lambda;
    l.attempt = m ? l.attempt + 1 : l.attempt;
  }
  l.wait = finished ? I8{} + Lanes::kIdle : l.wait;
  return bits<kAvx2>(finished);
}

void advance_portable(Block& b, Lanes& l, const Shared& s, unsigned& finished);
void advance_avx2(Block& b, Lanes& l, const Shared& s, unsigned& finished);  // only where has_avx2()

}  // namespace tindrel_color::cms::generic::solve_kernel
