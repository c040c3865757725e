// The stop fit's Huber cost of a run of samples against a segment's line, in four lanes: the body
// both instruction-set twins share, the portable twin (stops.cpp) and the AVX2 one (stops_avx2.cpp).
#pragma once

#if defined(__SSE2__) || defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace scrivet_trace::gradient::stops::kernels {

// Correctly rounded square root without the errno check, which keeps the loop's running sums in memory.
inline double root(double v) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
  return std::sqrt(v);
#endif
}

// One segment's fitted line: colour c0 + s dc at place s = (t - lo) inv.
struct RunLine {
  double lo, inv, delta;
  double c0[3], dc[3];
};

// Four doubles side by side: two SSE2 registers on the base target, one AVX2 register where the
// kernel below is built for it; lane-wise IEEE arithmetic either way.
using Lanes4 = double __attribute__((vector_size(32)));
// The lanes' helpers are inlined and never cross a call boundary, so g++'s note that passing such a
// vector without AVX changes the ABI doesn't apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Lanes are made and read through references: a lambda returning them by value is a function of
// the base target to clang, even inside the AVX2 kernel, and such a return changes the ABI there.
[[gnu::always_inline]] inline Lanes4& splat(Lanes4& v, double x) { return v = Lanes4{x, x, x, x}; }
[[gnu::always_inline]] inline Lanes4& load(Lanes4& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The Huber cost of `count` samples (a multiple of four) against a segment's line, as r^2 less
// max(r - delta, 0)^2, summed in four lanes (sample k into lane k mod 4) which add up as
// (l0 + l1) + (l2 + l3): every build of it gives the same bits.
[[gnu::always_inline]] inline double run_cost_lanes(const double* t, const double* r, const double* g,
                                                    const double* b, std::size_t count, const RunLine& L) {
  Lanes4 acc, vlo, vinv, vd2, r0, g0, b0, rd, gd, bd;
  splat(acc, 0.0), splat(vlo, L.lo), splat(vinv, L.inv), splat(vd2, L.delta * L.delta);
  splat(r0, L.c0[0]), splat(g0, L.c0[1]), splat(b0, L.c0[2]);
  splat(rd, L.dc[0]), splat(gd, L.dc[1]), splat(bd, L.dc[2]);
  for (std::size_t i = 0; i < count; i += 4) {
    Lanes4 tv, rv, gv, bv;
    const Lanes4 sv = (load(tv, t + i) - vlo) * vinv;
    const Lanes4 dr = load(rv, r + i) - (r0 + sv * rd);
    const Lanes4 dg = load(gv, g + i) - (g0 + sv * gd);
    const Lanes4 db = load(bv, b + i) - (b0 + sv * bd);
    const Lanes4 r2 = (dr * dr + dg * dg) + db * db;
    acc += r2;
    // Most samples lie within delta of the fit: roots are taken only when one of the four does not.
    const auto beyond = r2 > vd2;
    if ((beyond[0] | beyond[1] | beyond[2] | beyond[3]) != 0) {
      Lanes4 over;
      for (int k = 0; k < 4; ++k) over[k] = std::max(root(r2[k]) - L.delta, 0.0);
      acc -= over * over;
    }
  }
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// The twins: the same operations in the same order, so the same bits. Call the AVX2 one only where
// scrivet_core::cpu::has_avx2() holds.
double run_cost_base(const double* t, const double* r, const double* g, const double* b, std::size_t count,
                     const RunLine& L);
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) double run_cost_avx2(const double* t, const double* r, const double* g,
                                                      const double* b, std::size_t count, const RunLine& L);
#endif

}  // namespace scrivet_trace::gradient::stops::kernels
