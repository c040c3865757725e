// The smallest generalized eigenvector built for AVX, chosen at run time where the processor has it.
#include "tracer/scrivet-fit/solver_kernels.hpp"

namespace scrivet_fit::primitives::solver {

__attribute__((target("avx"))) std::optional<Vector5> eigenvector_avx(const Matrix5& m, const Matrix5& n) {
  return eigenvector_of(m, n);
}

}  // namespace scrivet_fit::primitives::solver
