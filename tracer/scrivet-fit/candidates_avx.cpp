// The curve candidates' lane kernels built for AVX, chosen at run time where the processor has it.
#include "tracer/scrivet-fit/candidates_kernels.hpp"

namespace scrivet_fit::candidates::lanes {

__attribute__((target("avx"))) void prepare_samples_avx(const std::vector<Point>& pts, const std::vector<double>& sig,
                                                        const std::vector<double>& s, std::size_t i, std::size_t j,
                                                        std::size_t N, Samples& out) {
  // Reads out.m as the sample count, so it must be set beforehand; out.h is left untouched.
  sample_lanes<V4>(pts, sig, s, i, j, out.m, N, out.qx.data(), out.qy.data(), out.u.data(), out.v.data());
}

__attribute__((target("avx"))) std::array<double, 4> project_four_avx(const BernsteinCubic& c, const double* qx,
                                                                      const double* qy, const double* u) {
  // Four lanes make one block here, and each parameter is clamped to [0, 1] before its three
  // steps.
  return project_lanes<V4>(c, qx, qy, u);
}

__attribute__((target("avx"))) Running sum_until_avx(const BernsteinCubic& c, const Samples& s, Running run,
                                                     double limit) {
  // A run resumed at k = 5 works out the block from sample 4 again but adds only from sample 5 on.
  return error_sum<V4, false>(c, s, run, limit);
}

__attribute__((target("avx"))) Running sum_until_in_unit_avx(const BernsteinCubic& c, const Samples& s, Running run,
                                                             double limit) {
  // Skips the starting clamp, so a parameter outside [0, 1] would enter the first step as it is.
  return error_sum<V4, true>(c, s, run, limit);
}

__attribute__((target("avx"))) void sweep_block_avx(const SweepFrame& f, const Point* p, std::size_t cnt,
                                                    SweepBlock& out) {
  // p[-1] must be readable and cnt at most 16; with cnt = 6 the second pass fills lanes 6 and 7
  // with step 5 again.
  sweep_lanes<V4>(f, p, cnt, out);
}

}  // namespace scrivet_fit::candidates::lanes
