// The palette search's chord and distance kernels built for AVX2, chosen at run time where the
// processor has it.
#include "tracer/scrivet-trace/color/palette_kernels.hpp"

#include <immintrin.h>

namespace scrivet_trace::color::palette_kernels::lanes {

__attribute__((target("avx2"))) void chord_sides_avx2(const float* x0, const float* x1, const float* x2,
                                                      std::uint32_t* word, std::size_t e0, std::size_t e1,
                                                      const ChordSpan& s) {
  chord_sides_lanes(x0, x1, x2, word, e0, e1, s);
}

// Eight at a time: a square root never sees a negative sum here, so the lanes need no errno path.
__attribute__((target("avx2"))) void distances_avx2(const float* l0, const float* l1, const float* l2, float* out,
                                                    std::size_t from, std::size_t to, const Rgb& c) {
  const __m256 c0 = _mm256_set1_ps(c[0]), c1 = _mm256_set1_ps(c[1]), c2 = _mm256_set1_ps(c[2]);
  std::size_t q = from;
  for (; q + 8 <= to; q += 8) {
    const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(l0 + q), c0), d1 = _mm256_sub_ps(_mm256_loadu_ps(l1 + q), c1),
                 d2 = _mm256_sub_ps(_mm256_loadu_ps(l2 + q), c2);
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d0, d0), _mm256_mul_ps(d1, d1)), _mm256_mul_ps(d2, d2));
    _mm256_storeu_ps(out + q, _mm256_sqrt_ps(sum));
  }
  distances_lanes(l0, l1, l2, out, q, to, c);
}

}  // namespace scrivet_trace::color::palette_kernels::lanes
