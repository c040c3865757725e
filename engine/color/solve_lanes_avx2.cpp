// The lane solve's model evaluation built for AVX2: the shared body, chosen at run time.
#include "engine/color/solve_lanes_kernels.hpp"

namespace tindrel_color::cms::generic::solve_lanes {

#if defined(__x86_64__)
[[gnu::target("avx2")]] void evaluate_avx2(Block& b, const std::array<float, 3>& gain) { evaluate_body(b, gain); }
#else
void evaluate_avx2(Block& b, const std::array<float, 3>& gain) { evaluate_body(b, gain); }
#endif

}  // namespace tindrel_color::cms::generic::solve_lanes
