// The radius scorer's four-lane form, compiled for AVX and chosen at run time where the processor has it.
#include "tracer/scrivet-trace/gradient/fit_shared.hpp"

#include <cstring>

namespace scrivet_trace::gradient {

#if defined(__x86_64__) || defined(__i386__)
namespace detail {

using Quad = double __attribute__((vector_size(32)));

// PairScorer::score over four trials, a lane each, the sums in sample order: each lane's bits are the
// two-lane code's. `params` holds 4 per sample.
__attribute__((target("avx"))) void score_quad(const RadiusScratch& s, const Trials4& t, double* params,
                                               std::array<double, 4>& out) {
  const std::size_t n = s.xs.size();
  if (n == 0) {
    out = {0, 0, 0, 0};
    return;
  }
  Quad cx, cy, ct, st, a;
  std::memcpy(&cx, t.cx.data(), sizeof cx);
  std::memcpy(&cy, t.cy.data(), sizeof cy);
  std::memcpy(&ct, t.ct.data(), sizeof ct);
  std::memcpy(&st, t.st.data(), sizeof st);
  std::memcpy(&a, t.a.data(), sizeof a);
  Quad sum{0, 0, 0, 0};
  // Plain pointers, which the stores through `params` cannot move, and loops unrolled: each lane's
  // sums still run in sample order.
  const double* __restrict xs = s.xs.data();
  const double* __restrict ys = s.ys.data();
  double* __restrict rs = params;
  if (t.turned) {
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      const Quad dx = xs[i] - cx, dy = ys[i] - cy;
      const Quad u = dx * ct + dy * st;
      const Quad v = dy * ct - dx * st;
      const Quad av = a * v;
      const Quad r = _mm256_sqrt_pd(u * u + av * av);
      std::memcpy(rs + 4 * i, &r, sizeof r);
      sum += r;
    }
  } else {
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      const Quad dx = xs[i] - cx, dy = ys[i] - cy;
      const Quad r = _mm256_sqrt_pd(dx * dx + dy * dy);
      std::memcpy(rs + 4 * i, &r, sizeof r);
      sum += r;
    }
  }
  const double dn = static_cast<double>(n);
  const Quad sbar = sum / Quad{dn, dn, dn, dn};
  Quad sss{0, 0, 0, 0}, s0{0, 0, 0, 0}, s1{0, 0, 0, 0}, s2{0, 0, 0, 0};
  const Colour64* __restrict centred = s.centred.data();
#pragma GCC unroll 4
  for (std::size_t i = 0; i < n; ++i) {
    Quad r;
    std::memcpy(&r, rs + 4 * i, sizeof r);
    const Quad ds = r - sbar;
    const Colour64& c = centred[i];
    sss += ds * ds;
    s0 += ds * c[0];
    s1 += ds * c[1];
    s2 += ds * c[2];
  }
  for (int l = 0; l < 4; ++l) out[static_cast<std::size_t>(l)] = line_residual(s, sss[l], s0[l], s1[l], s2[l]);
}
}  // namespace detail

#endif

}  // namespace scrivet_trace::gradient
