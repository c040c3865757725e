// The ellipse fit's scatter sums built for AVX, chosen at run time where the processor has it.
#include "tracer/scrivet-fit/ellipse_kernels.hpp"

namespace scrivet_fit::primitives::ellipse {

__attribute__((target("avx"))) void scatter_avx(const ScatterInput& in, ScatterSums& out, bool finite) {
  if (finite) {
    scatter_sums<true>(in, out);
  } else {
    scatter_sums<false>(in, out);
  }
}

}  // namespace scrivet_fit::primitives::ellipse
