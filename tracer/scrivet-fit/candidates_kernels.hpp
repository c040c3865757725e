// The curve candidates' lane kernels: the sample setup, the projections and error sums onto a cubic,
// and the ellipse sweep's steps, each a body both instruction-set twins share (two lanes to a register
// in candidates.cpp, four in candidates_avx.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tracer/scrivet-fit/candidates.hpp"

namespace scrivet_fit::candidates::lanes {

// Two doubles side by side (SSE2 on x86-64) and four (AVX, only in functions built for it):
// lane-wise IEEE arithmetic.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

// A count of points as a double: counts lie below 2^63, where the signed conversion is the same
// number in one instruction (an unsigned one tests the top bit first).
inline double count_of(std::size_t n) { return static_cast<double>(static_cast<std::int64_t>(n)); }

// std::sqrt's value in one instruction: the compiler calls the library for some of the arc's roots
// (to set errno for a negative argument, which nothing here reads).
inline double root(double x) { return __builtin_ia32_sqrtpd(V2{x, x})[0]; }

inline bool start_charged(std::size_t i, bool closed) { return i > 0 || closed; }
inline bool end_charged(std::size_t j, std::size_t n, bool closed) { return j + 1 < n || closed; }

// Filled by prepare_samples up to m, and with zeros on to the end of the last block of four (the
// lanes a block past the samples reads); the rest is never read. qx, qy: the sample negated (0 less
// it, exact), added to a cubic's point to give the offset B(t) - p (the same for every handle pair).
// Left unset when made: a fit sets up its samples only when a pair needs them, and often none does.
struct Samples {
  std::size_t m = 0;
  double h = 0.0;
  std::array<double, 32> qx, qy;
  std::array<double, 32> u;
  std::array<double, 32> v;
  Samples() {}
};

// origin less each of the m points from p, L = lanes of V at a time (read as pairs, split by shuffles).
template <class V>
__attribute__((always_inline)) inline void offsets(Point origin, const Point* p, std::size_t m, double* out_x,
                                                   double* out_y) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  V o;
  for (std::size_t r = 0; r < L; r += 2) o[r] = origin.x, o[r + 1] = origin.y;
  std::size_t k = 0;
  for (; k + L <= m; k += L) {
    V a, b;
    std::memcpy(&a, p + k, sizeof(V));
    std::memcpy(&b, p + k + L / 2, sizeof(V));
    a = o - a;
    b = o - b;
    V x, y;
    if constexpr (L == 2) {
      x = __builtin_shufflevector(a, b, 0, 2);
      y = __builtin_shufflevector(a, b, 1, 3);
    } else {
      x = __builtin_shufflevector(a, b, 0, 2, 4, 6);
      y = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
    std::memcpy(out_x + k, &x, sizeof(V));
    std::memcpy(out_y + k, &y, sizeof(V));
  }
  for (; k < m; ++k) {
    out_x[k] = origin.x - p[k].x;
    out_y[k] = origin.y - p[k].y;
  }
}

// Sample k of the interior points of i..j, L = lanes of V samples at a time (the lanes past m are
// written, then zeroed with the block's padding); each lane makes the operations a sample alone
// would, so any lane count gives the same samples. The caller has checked that i..j lies in all three.
template <class V>
__attribute__((always_inline)) inline void sample_lanes(const std::vector<Point>& pts, const std::vector<double>& sig,
                                                        const std::vector<double>& s, std::size_t i, std::size_t j,
                                                        std::size_t m, std::size_t N, double* out_qx, double* out_qy,
                                                        double* out_u, double* out_v) {
  // The cubic is taken in its own coordinates, not about its start: the offsets are the points negated.
  const Point origin{0.0, 0.0};
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  V count, samples, start, span, floor_sg;
  const double n_count = count_of(N), m_count = count_of(m);
  for (std::size_t r = 0; r < L; ++r) {
    count[r] = n_count;
    samples[r] = m_count;
    start[r] = s[i];
    span[r] = std::max(s[j] - s[i], 1e-12);
    floor_sg[r] = 1e-6;
  }
  if (m == N) {
    // Every interior point is a sample: (k + 0.5) N / N is k + 0.5 exactly, so sample k is point
    // i + 1 + k, read in a row instead of gathered.
    offsets<V>(origin, pts.data() + i + 1, m, out_qx, out_qy);
    std::size_t k = 0;
    for (; k + L <= m; k += L) {
      V sk, sg0;
      std::memcpy(&sk, s.data() + i + 1 + k, sizeof(V));
      std::memcpy(&sg0, sig.data() + i + 1 + k, sizeof(V));
      const V u = (sk - start) / span;
      const V sg = sg0 < floor_sg ? floor_sg : sg0;
      const V var = sg * sg;
      std::memcpy(out_u + k, &u, sizeof(V));
      std::memcpy(out_v + k, &var, sizeof(V));
    }
    for (; k < m; ++k) {
      const double sg = std::max(sig[i + 1 + k], 1e-6);
      out_u[k] = (s[i + 1 + k] - s[i]) / span[0];
      out_v[k] = sg * sg;
    }
    for (k = m; k % 4 != 0; ++k) {
      out_qx[k] = out_qy[k] = 0.0;
      out_u[k] = 0.0;
      out_v[k] = 0.0;
    }
    return;
  }
  // With 32 samples (every longer span), (k + 0.5) N / 32 is (2k + 1) N / 64 exactly in doubles
  // below 2^46 points, so its floor is an integer shift, and below N.
  const bool shifted = m == 32 && N < (std::size_t{1} << 46);
  // The lists read in place, and the results written a vector at a time: nothing written is read.
  const Point* const pp = pts.data();
  const double *const sp = s.data(), *const gp = sig.data();
  V oxy;
  for (std::size_t r = 0; r < L; r += 2) oxy[r] = origin.x, oxy[r + 1] = origin.y;
  // Samples k.. of the points q, one for each lane.
  auto place = [&](std::size_t k, const std::size_t (&q)[L]) __attribute__((always_inline)) {
    V sk, sg0;
    for (std::size_t r = 0; r < L; ++r) {
      sk[r] = sp[q[r]];
      sg0[r] = gp[q[r]];
    }
    const V u = (sk - start) / span;
    const V sg = sg0 < floor_sg ? floor_sg : sg0;  // std::max(sig, 1e-6)
    const V var = sg * sg;
    // Each point read whole, as a pair of doubles: with four lanes a holds points 0 and 2, b points 1
    // and 3, so that one shuffle each puts the offsets' x and y in order. Each lane is the same
    // subtraction as read apart.
    V a, b;
    if constexpr (L == 2) {
      std::memcpy(&a, pp + q[0], sizeof(V));
      std::memcpy(&b, pp + q[1], sizeof(V));
    } else {
      V2 p0, p1, p2, p3;
      std::memcpy(&p0, pp + q[0], sizeof(V2));
      std::memcpy(&p1, pp + q[1], sizeof(V2));
      std::memcpy(&p2, pp + q[2], sizeof(V2));
      std::memcpy(&p3, pp + q[3], sizeof(V2));
      a = __builtin_shufflevector(p0, p2, 0, 1, 2, 3);
      b = __builtin_shufflevector(p1, p3, 0, 1, 2, 3);
    }
    a = oxy - a;
    b = oxy - b;
    V qx, qy;
    if constexpr (L == 2) {
      qx = __builtin_shufflevector(a, b, 0, 2);
      qy = __builtin_shufflevector(a, b, 1, 3);
    } else {
      qx = __builtin_shufflevector(a, b, 0, 4, 2, 6);
      qy = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    }
    std::memcpy(out_qx + k, &qx, sizeof(V));
    std::memcpy(out_qy + k, &qy, sizeof(V));
    std::memcpy(out_u + k, &u, sizeof(V));
    std::memcpy(out_v + k, &var, sizeof(V));
  };
  // Two loops, not one test in each step.
  if (shifted) {
    for (std::size_t k = 0; k < 32; k += L) {
      std::size_t q[L];
      for (std::size_t r = 0; r < L; ++r) q[r] = i + 1 + (((2 * (k + r) + 1) * N) >> 6);
      place(k, q);
    }
  } else {
    for (std::size_t k = 0; k < m; k += L) {
      std::size_t q[L];
      V at{};
      for (std::size_t r = 0; r < L; ++r) at[r] = static_cast<double>(k + r) + 0.5;
      at = at * count / samples;
      // The quotient is never negative (nor past the span), so truncation is its floor, and a signed
      // conversion is the same number in one instruction.
      for (std::size_t r = 0; r < L; ++r)
        q[r] = std::min(i + 1 + static_cast<std::size_t>(static_cast<std::int64_t>(at[r])), j - 1);
      place(k, q);
    }
  }
  for (std::size_t k = m; k % 4 != 0; ++k) {
    out_qx[k] = out_qy[k] = 0.0;
    out_u[k] = 0.0;
    out_v[k] = 0.0;
  }
}

// The sample setup built for AVX (candidates_avx.cpp). Declared before the kernels below: g++ declares
// the AVX builtins running_sums uses only once it has seen a function built for AVX.
__attribute__((target("avx"))) void prepare_samples_avx(const std::vector<Point>& pts, const std::vector<double>& sig,
                                                        const std::vector<double>& s, std::size_t i, std::size_t j,
                                                        std::size_t N, Samples& out);

// A running error sum: its value and the samples it has added.
struct Running {
  double err = 0.0;
  std::size_t k = 0;
};

// A cubic in Bernstein form: its four points and the differences of consecutive ones, for
// B(t) = (1-t)^3 P0 + 3(1-t)^2 t P1 + 3(1-t) t^2 P2 + t^3 P3 and
// B'(t) = 3(1-t)^2 (P1 - P0) + 6(1-t) t (P2 - P1) + 3 t^2 (P3 - P2).
struct BernsteinCubic {
  double p0x, p1x, p2x, p3x, e1x, e2x, e3x, p0y, p1y, p2y, p3y, e1y, e2y, e3y;
  static BernsteinCubic of(const std::array<Point, 4>& cubic) {
    BernsteinCubic c;
    c.p0x = cubic[0].x, c.p1x = cubic[1].x, c.p2x = cubic[2].x, c.p3x = cubic[3].x;
    c.p0y = cubic[0].y, c.p1y = cubic[1].y, c.p2y = cubic[2].y, c.p3y = cubic[3].y;
    c.e1x = c.p1x - c.p0x, c.e2x = c.p2x - c.p1x, c.e3x = c.p3x - c.p2x;
    c.e1y = c.p1y - c.p0y, c.e2y = c.p2y - c.p1y, c.e3y = c.p3y - c.p2y;
    return c;
  }
};

// Samples' projections onto a BernsteinCubic, on every lane of a vector of doubles: each lane does
// the same IEEE operations in the same order as one sample alone would (no contraction is allowed),
// so the results are the same bits for any lane count. Vectors go by reference only, so that the
// four-lane form passes nothing in AVX registers from code built without AVX.
template <class V>
struct BernsteinLanes {
  V p0x, p1x, p2x, p3x, e1x, e2x, e3x, p0y, p1y, p2y, p3y, e1y, e2y, e3y, zero, one, three, six, tiny;

  __attribute__((always_inline)) explicit BernsteinLanes(const BernsteinCubic& c) {
    fill(p0x, c.p0x), fill(p1x, c.p1x), fill(p2x, c.p2x), fill(p3x, c.p3x);
    fill(e1x, c.e1x), fill(e2x, c.e2x), fill(e3x, c.e3x);
    fill(p0y, c.p0y), fill(p1y, c.p1y), fill(p2y, c.p2y), fill(p3y, c.p3y);
    fill(e1y, c.e1y), fill(e2y, c.e2y), fill(e3y, c.e3y);
    fill(zero, 0.0), fill(one, 1.0), fill(three, 3.0), fill(six, 6.0), fill(tiny, 1e-18);
  }
  __attribute__((always_inline)) static void fill(V& v, double x) {
    for (std::size_t i = 0; i < sizeof(V) / sizeof(double); ++i) v[i] = x;
  }
  __attribute__((always_inline)) void clamp01(V& v) const { v = v < zero ? zero : (one < v ? one : v); }
  // The offset B(t) - p from the sample to the cubic at t, the sample negated (q = -p) given.
  __attribute__((always_inline)) void offset(const V& t, const V& qx, const V& qy, V& ex, V& ey) const {
    const V u = one - t;
    const V b0 = u * u * u, b1 = three * u * u * t, b2 = three * u * t * t, b3 = t * t * t;
    ex = (b0 * p0x + b1 * p1x + b2 * p2x + b3 * p3x) + qx;
    ey = (b0 * p0y + b1 * p1y + b2 * p2y + b3 * p3y) + qy;
  }
  // One Gauss-Newton step of t towards the sample.
  __attribute__((always_inline)) void newton(V& t, const V& qx, const V& qy) const {
    V ex, ey;
    offset(t, qx, qy, ex, ey);
    const V u = one - t;
    const V d0 = three * u * u, d1 = six * u * t, d2 = three * t * t;
    const V dx = d0 * e1x + d1 * e2x + d2 * e3x, dy = d0 * e1y + d1 * e2y + d2 * e3y;
    const V dd = dx * dx + dy * dy;
    V step = t - (ex * dx + ey * dy) / dd;
    clamp01(step);
    t = dd >= tiny ? step : t;
  }
};

// A vector built from its lanes (read in one instruction) and not returned: a four-lane vector must
// not pass through code built without AVX.
template <class V>
__attribute__((always_inline)) inline void load(V& v, const double* p) {
  if constexpr (sizeof(V) == sizeof(V2)) {
    v = V{p[0], p[1]};
  } else {
    v = V{p[0], p[1], p[2], p[3]};
  }
}

// The squared distances of B L samples (offsets qx, qy from the cubic's start, parameters u) from
// their projections: B blocks of L lanes, stepped in one loop (one block's chain of divisions leaves
// the divider idle most of the time, two chains overlap). `in_unit`: every parameter is known to lie
// in [0, 1], where clamping it changes nothing.
template <class V, std::size_t B, bool in_unit = false>
__attribute__((always_inline)) inline void projected(const BernsteinLanes<V>& k, const double* qx, const double* qy,
                                                     const double* u, V (&d2)[B]) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  V px[B], py[B], t[B];
  for (std::size_t b = 0; b < B; ++b) {
    load(px[b], qx + L * b);
    load(py[b], qy + L * b);
    load(t[b], u + L * b);
    if constexpr (!in_unit) k.clamp01(t[b]);
  }
  for (int it = 0; it < 3; ++it)
    for (std::size_t b = 0; b < B; ++b) k.newton(t[b], px[b], py[b]);
  for (std::size_t b = 0; b < B; ++b) {
    V ex, ey;
    k.offset(t[b], px[b], py[b], ex, ey);
    d2[b] = ex * ex + ey * ey;
  }
}

// Their error terms d2 h / var.
template <class V, std::size_t B, bool in_unit>
__attribute__((always_inline)) inline void error_terms(const BernsteinLanes<V>& k, const double* qx, const double* qy,
                                                       const double* u, const double* v, double h, double* out) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  V d2[B];
  projected<V, B, in_unit>(k, qx, qy, u, d2);
  for (std::size_t b = 0; b < B; ++b) {
    V var;
    load(var, v + L * b);
    const V q = d2[b] * (V{} + h) / var;
    std::memcpy(out + L * b, &q, sizeof(V));
  }
}

// Four samples' squared distances, two lanes to a register or four.
template <class V>
__attribute__((always_inline)) inline std::array<double, 4> project_lanes(const BernsteinCubic& c, const double* qx,
                                                                          const double* qy, const double* u) {
  constexpr std::size_t B = 4 / (sizeof(V) / sizeof(double));
  V d2[B];
  projected<V, B>(BernsteinLanes<V>(c), qx, qy, u, d2);
  std::array<double, 4> out;
  std::memcpy(out.data(), d2, sizeof(out));
  return out;
}

// Four samples' offsets from `start` (lanes past `count` zero).
struct FourOffsets {
  std::array<double, 4> x{}, y{};
  FourOffsets(Point start, const Point* p, std::size_t count) {
    for (std::size_t r = 0; r < count; ++r) x[r] = start.x - p[r].x, y[r] = start.y - p[r].y;
  }
};

// The eight running sums of a block, as vectors of L lanes (built from registers, not stored and read
// back), and the bits r where sum r reaches `limit` (none for NaN, as the test of each alone).
template <class V>
__attribute__((always_inline)) inline unsigned running_sums(double start, const double* q, double limit,
                                                            V (&sums)[8 / (sizeof(V) / sizeof(double))]) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  double e = start;
  for (std::size_t b = 0; b < 8 / L; ++b)
    for (std::size_t r = 0; r < L; ++r) sums[b][r] = e += q[L * b + r];
  V bound{};  // every lane is set below; the braces only spare a false "may be used uninitialized"
  for (std::size_t r = 0; r < L; ++r) bound[r] = limit;
  unsigned bits = 0;
  for (std::size_t b = 0; b < 8 / L; ++b) {
    const V hit = reinterpret_cast<V>(sums[b] >= bound);
    unsigned m = 0;
#if defined(__clang__)
    // clang takes the four-lane sign-mask builtin only inside a function built for AVX, which this
    // template is not; the lanes' signs give the same bits.
    for (std::size_t r = 0; r < L; ++r) m |= (std::bit_cast<std::int64_t>(hit[r]) < 0 ? 1u : 0u) << r;
#else
    if constexpr (L == 2) {
      m = static_cast<unsigned>(__builtin_ia32_movmskpd(hit));
    } else {
      m = static_cast<unsigned>(__builtin_ia32_movmskpd256(hit));
    }
#endif
    bits |= m << (L * b);
  }
  return bits;
}

// Adds samples k.. to the sum in order, up to the first one after which the sum reaches `limit`
// (that one included) or to the last; eight terms are worked out together where the samples reach
// into a second block of four (the sum may stop in the first: the rest go unused). `in_unit`: every
// sample's parameter lies in [0, 1].
template <class V, bool in_unit>
__attribute__((always_inline)) inline Running error_sum(const BernsteinCubic& c, const Samples& s, Running run,
                                                        double limit) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  const BernsteinLanes<V> k(c);
  const std::size_t m = s.m;
  while (run.k < m) {
    const std::size_t k0 = run.k - run.k % 4;
    alignas(32) double q[8];
    std::size_t cnt;
    // Lanes past the samples read the zeros the last block ends with.
    if (k0 + 4 < m) {
      error_terms<V, 8 / L, in_unit>(k, s.qx.data() + k0, s.qy.data() + k0, s.u.data() + k0, s.v.data() + k0, s.h, q);
      cnt = std::min<std::size_t>(8, m - k0);
    } else {
      error_terms<V, 4 / L, in_unit>(k, s.qx.data() + k0, s.qy.data() + k0, s.u.data() + k0, s.v.data() + k0, s.h, q);
      cnt = m - k0;
    }
    if (run.k == k0 && cnt == 8) {
      // A whole block of eight: its running sums in order (the same additions as one by one), then
      // the first to reach the limit found by comparing them all at once.
      V sums[8 / L];
      const unsigned reached = running_sums<V>(run.err, q, limit, sums);
      alignas(32) double part[8];
      std::memcpy(part, sums, sizeof(part));
      if (reached != 0) {
        const unsigned r = static_cast<unsigned>(__builtin_ctz(reached));
        run.err = part[r];
        run.k = k0 + r + 1;
        return run;
      }
      run.err = part[7];
      run.k = k0 + 8;
      continue;
    }
    for (std::size_t r = run.k - k0; r < cnt; ++r) {
      run.err += q[r];
      run.k = k0 + r + 1;
      if (run.err >= limit) return run;
    }
  }
  return run;
}

// A point's offset from an ellipse's centre in its axes, over its radii.
struct SweepFrame {
  Point c;
  double cp, sp, rx, ry;
  std::array<double, 2> at(Point p) const {
    const double dx = p.x - c.x, dy = p.y - c.y;
    return {(cp * dx + sp * dy) / rx, (cp * dy - sp * dx) / ry};
  }
};

// The terms of a block of the sweep's steps, each from point k - 1 to point k: whether it is plain
// (its offsets, cross product and length product finite, the lengths past 1e-150 and the turn under
// 84 degrees), its turn's sign where its sine passes 0.002, and its terms of the sums' low and high
// bounds.
constexpr std::size_t kSweepBlock = 16;
struct SweepBlock {
  alignas(32) std::array<double, kSweepBlock> low, high;
  alignas(32) std::array<std::int64_t, kSweepBlock> plain, up, down;  // all bits set or none
};

// IEEE square roots, lane by lane (as std::sqrt's), two lanes to an SSE2 instruction.
__attribute__((always_inline)) inline V2 sqrt_lanes(V2 x) { return __builtin_ia32_sqrtpd(x); }
__attribute__((always_inline)) inline void sqrt_lanes(const V2& x, V2& out) { out = sqrt_lanes(x); }
__attribute__((always_inline)) inline void sqrt_lanes(const V4& x, V4& out) {
  const V2 lo = sqrt_lanes(V2{x[0], x[1]}), hi = sqrt_lanes(V2{x[2], x[3]});
  out = V4{lo[0], lo[1], hi[0], hi[1]};
}

// The steps into p[0..cnt) (p[-1] is the first one's start), V lanes at a time (lanes past cnt
// repeat the last step): each lane makes the operations one step alone would, so the terms are the
// same bits for any lane count.
template <class V>
__attribute__((always_inline)) inline void sweep_lanes(const SweepFrame& f, const Point* p, std::size_t cnt,
                                                       SweepBlock& out) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  V cx, cy, cp, sp, rx, ry, zero, tiny, tenth, sine, minus_sine;
  for (std::size_t r = 0; r < L; ++r) {
    cx[r] = f.c.x, cy[r] = f.c.y, cp[r] = f.cp, sp[r] = f.sp, rx[r] = f.rx, ry[r] = f.ry, zero[r] = 0.0;
    tiny[r] = 1e-150, tenth[r] = 0.1, sine[r] = 0.002, minus_sine[r] = -0.002;
  }
  for (std::size_t k = 0; k < cnt; k += L) {
    V ax, ay, bx, by;
    for (std::size_t r = 0; r < L; ++r) {
      const std::size_t q = std::min(k + r, cnt - 1);
      // Signed, so that the first step's start p[-1] is not an index wrapped round.
      const std::ptrdiff_t prev = static_cast<std::ptrdiff_t>(q) - 1;
      ax[r] = p[prev].x, ay[r] = p[prev].y;
      bx[r] = p[q].x, by[r] = p[q].y;
    }
    const V adx = ax - cx, ady = ay - cy, bdx = bx - cx, bdy = by - cy;
    const V a0 = (cp * adx + sp * ady) / rx, a1 = (cp * ady - sp * adx) / ry;
    const V b0 = (cp * bdx + sp * bdy) / rx, b1 = (cp * bdy - sp * bdx) / ry;
    const V cr = a0 * b1 - a1 * b0, dt = a0 * b0 + a1 * b1;
    V mm;
    sqrt_lanes((a0 * a0 + a1 * a1) * (b0 * b0 + b1 * b1), mm);
    const V by_mm = cr / mm, by_dt = cr / dt;
    const V low = cr >= zero ? by_mm : by_dt, high = cr >= zero ? by_dt : by_mm;
    // x - x is 0 just where x is finite.
    const auto plain = (b0 - b0 == zero) & (b1 - b1 == zero) & (cr - cr == zero) & (mm - mm == zero) & (mm > tiny) &
                       (dt > tenth * mm);
    const auto up = cr > sine * mm, down = cr < minus_sine * mm;
    std::memcpy(&out.low[k], &low, sizeof(V));
    std::memcpy(&out.high[k], &high, sizeof(V));
    std::memcpy(&out.plain[k], &plain, sizeof(V));
    std::memcpy(&out.up[k], &up, sizeof(V));
    std::memcpy(&out.down[k], &down, sizeof(V));
  }
}

// The twins built for AVX (candidates_avx.cpp): the plain ones (candidates.cpp) with four lanes to a
// register, the same bits. Call only where scrivet_core::cpu::has_avx() holds.
__attribute__((target("avx"))) std::array<double, 4> project_four_avx(const BernsteinCubic& c, const double* qx,
                                                                      const double* qy, const double* u);
__attribute__((target("avx"))) Running sum_until_avx(const BernsteinCubic& c, const Samples& s, Running run,
                                                     double limit);
__attribute__((target("avx"))) Running sum_until_in_unit_avx(const BernsteinCubic& c, const Samples& s, Running run,
                                                             double limit);
__attribute__((target("avx"))) void sweep_block_avx(const SweepFrame& f, const Point* p, std::size_t cnt,
                                                    SweepBlock& out);

}  // namespace scrivet_fit::candidates::lanes
