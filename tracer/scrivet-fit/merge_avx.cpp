// The merge fit's lane kernels built for AVX, chosen at run time where the processor has it.
#include "tracer/scrivet-fit/merge_kernels.hpp"

namespace scrivet_fit::merge::lanes {

// Each wrapper inlines a shared kernel body at four doubles per register, so only these functions
// need AVX code generation.
__attribute__((target("avx"))) void sample_avx(const std::array<Point, 4>& c, const Basis& b, int K, SampleRow& s) {
  sample_lanes<V4, 4>(c, b, K, s);
}

// s.K must already be 97: the padding step fills from s.K on with infinity and would overwrite
// samples if it were smaller.
__attribute__((target("avx"))) void sample_boxed_avx(const std::array<Point, 4>& c, const Basis& b, SampleRow& s) {
  sample_boxed_lanes<V4, 4>(c, b, s);
}

// The result is the exact residual only when below bound; order may be reordered and its hints
// updated.
__attribute__((target("avx"))) double residual_avx(const SampleRow& s, const SigmaPoints& sp, std::size_t first,
                                                   std::size_t last, double bound, VisitOrder* order) {
  return residual_lanes<V4, 4>(s, sp, first, last, bound, order);
}

// Only row's 24 inner samples are written here, so its K, end point and padding must be set
// beforehand.
__attribute__((target("avx"))) double grid_residual_avx(const GridTerms& t, SampleRow& row, const SigmaPoints& sp,
                                                        std::size_t first, std::size_t last, double bound,
                                                        VisitOrder* order) {
  return grid_residual_lanes<V4, 4>(t, row, sp, first, last, bound, order);
}

// count must be a multiple of four: with 6, the second block would read entries 4 to 7.
__attribute__((target("avx"))) double segments_least_avx(double px, double py, const SegmentRows& g,
                                                         std::size_t count) {
  return segments_least_lanes<V4, 4>(px, py, g, count);
}

}  // namespace scrivet_fit::merge::lanes
