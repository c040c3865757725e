// The stop fit's run cost built for AVX2, chosen at run time where the processor has it.
#include "tracer/scrivet-trace/gradient/stops_kernels.hpp"

namespace scrivet_trace::gradient::stops::kernels {

#if defined(__x86_64__) || defined(__i386__)
// run_cost_lanes' loop, the same operations in the same order, with the four lanes' test read as
// one sign mask: that intrinsic cannot sit in the kernel both targets share.
__attribute__((target("avx2"))) double run_cost_avx2(const double* t, const double* r, const double* g,
                                                      const double* b, std::size_t count, const RunLine& L) {
  Lanes4 acc, vlo, vinv, vd2, r0, g0, b0, rd, gd, bd;
  splat(acc, 0.0), splat(vlo, L.lo), splat(vinv, L.inv), splat(vd2, L.delta * L.delta);
  splat(r0, L.c0[0]), splat(g0, L.c0[1]), splat(b0, L.c0[2]);
  splat(rd, L.dc[0]), splat(gd, L.dc[1]), splat(bd, L.dc[2]);
#pragma GCC unroll 2
  for (std::size_t i = 0; i < count; i += 4) {
    Lanes4 tv, rv, gv, bv;
    const Lanes4 sv = (load(tv, t + i) - vlo) * vinv;
    const Lanes4 dr = load(rv, r + i) - (r0 + sv * rd);
    const Lanes4 dg = load(gv, g + i) - (g0 + sv * gd);
    const Lanes4 db = load(bv, b + i) - (b0 + sv * bd);
    const Lanes4 r2 = (dr * dr + dg * dg) + db * db;
    acc += r2;
    const auto beyond = r2 > vd2;
    if (_mm256_movemask_pd(reinterpret_cast<__m256d>(beyond)) != 0) {
      Lanes4 over;
      for (int k = 0; k < 4; ++k) over[k] = std::max(root(r2[k]) - L.delta, 0.0);
      acc -= over * over;
    }
  }
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}
#endif


}  // namespace scrivet_trace::gradient::stops::kernels
