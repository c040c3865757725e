// Labelling by nearest ink built for AVX2, chosen at run time where the processor has it.
#include "tracer/scrivet-trace/coverage/colour_regions_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <limits>

#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_trace::coverage {

#if defined(__x86_64__) || defined(__i386__)
// Pixels from .. to - 1 labelled eight at a time, each lane as the pixel alone: the same distances,
// worked in the same order and rooted, and the first ink strictly nearest.
[[gnu::target("avx2")]] void nearest_inks_avx2(const float* lab, std::size_t from, std::size_t to,
                                               std::span<const Rgb> inks, std::uint16_t* labels) {
  // Eight pixels' channels lie in three loads at lanes that do not overlap: blended, then put in order.
  const __m256i order_l = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i order_a = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i order_b = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  std::size_t i = from;
  for (; i + 8 <= to; i += 8) {
    const __m256 m0 = _mm256_loadu_ps(lab + 3 * i), m1 = _mm256_loadu_ps(lab + 3 * i + 8),
                 m2 = _mm256_loadu_ps(lab + 3 * i + 16);
    const __m256 l = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x92), m2, 0x24), order_l);
    const __m256 a = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x24), m2, 0x49), order_a);
    const __m256 b = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x49), m2, 0x92), order_b);
    __m256 best = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    __m256i index = _mm256_setzero_si256();
    for (std::size_t k = 0; k < inks.size(); ++k) {
      const __m256 d0 = _mm256_sub_ps(l, _mm256_broadcast_ss(&inks[k][0]));
      const __m256 d1 = _mm256_sub_ps(a, _mm256_broadcast_ss(&inks[k][1]));
      const __m256 d2 = _mm256_sub_ps(b, _mm256_broadcast_ss(&inks[k][2]));
      const __m256 d = _mm256_sqrt_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d0, d0), _mm256_mul_ps(d1, d1)), _mm256_mul_ps(d2, d2)));
      const __m256 nearer = _mm256_cmp_ps(d, best, _CMP_LT_OQ);
      best = _mm256_blendv_ps(best, d, nearer);
      index = _mm256_castps_si256(_mm256_blendv_ps(
          _mm256_castsi256_ps(index), _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<std::int32_t>(k))), nearer));
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(index, index), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(labels + i), _mm256_castsi256_si128(packed));
  }
  for (; i < to; ++i) {
    const Rgb lab_i{lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]};
    float nearest = std::numeric_limits<float>::infinity();
    std::uint16_t bi = 0;
    for (std::size_t k = 0; k < inks.size(); ++k) {
      const float d = color::oklab_distance(lab_i, inks[k]);
      if (d < nearest) {
        nearest = d;
        bi = static_cast<std::uint16_t>(k);
      }
    }
    labels[i] = bi;
  }
}

#endif

}  // namespace scrivet_trace::coverage
