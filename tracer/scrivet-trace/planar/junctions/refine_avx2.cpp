// The taper fit's four-place scan built for AVX2, chosen at run time where the processor has it.
#include "tracer/scrivet-trace/planar/junctions/refine_kernels.hpp"

namespace scrivet_trace::planar::junctions {

#ifdef TAPER_AVX2
// The taper fit's F at four places g at once: each lane makes the operations F makes for its place,
// in its order, so the same values.
__attribute__((target("avx2"))) void taper_scan_avx2(const std::pair<double, double>* kept, const double* ww,
                                                     std::size_t n, double den2, const double* g4, double* f4) {
  typedef double Lanes __attribute__((vector_size(32)));
  const Lanes g = {g4[0], g4[1], g4[2], g4[3]};
  Lanes num = {0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const Lanes t = kept[i].first - g;
    num += (t * t + ww[i]) * kept[i].second;
  }
  const Lanes r2 = 2 * (num / den2);
  Lanes f = {0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const Lanes t = kept[i].first - g;
    const Lanes q = t * t + ww[i] - r2 * kept[i].second;
    f += q * q;
  }
  for (int q = 0; q < 4; ++q) f4[q] = f[q];
}
#endif

}  // namespace scrivet_trace::planar::junctions
