// The round rectangle fit's five-parameter equations built for AVX, chosen at run time where the
// processor has it.
#include "tracer/scrivet-fit/round_rect_kernels.hpp"

namespace scrivet_fit::primitives::round_rect {

__attribute__((target("avx"))) solver::NormalEquations equations_five_avx(const RoundRectContext& ctx,
                                                                          const std::vector<double>& fp,
                                                                          const double* distances) {
  return equations_for<5>(ctx, fp, distances);
}

}  // namespace scrivet_fit::primitives::round_rect
