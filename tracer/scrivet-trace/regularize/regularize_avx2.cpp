// The residual measure's eight-pixel interior test built for AVX2, chosen at run time where the
// processor has it.
#include "tracer/scrivet-trace/regularize/regularize_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace scrivet_trace::regularize {

#if defined(__x86_64__) || defined(__i386__)
// Pixels i .. i + 7 where each and its four neighbours bear pixel i's label, whose ink is `c`: their
// misfits, each lane's worked as the pixel's own (the floats' squares widened and summed in channel
// order, then a third), and those past `keep` kept. False, with nothing kept, where they do not.
[[gnu::target("avx2")]] bool interior_eight_avx2(const float* colour, const std::uint16_t* labels, std::size_t i,
                                                 std::size_t w, const Rgb& c, double keep,
                                                 std::vector<double>& interior) {
  const __m128i own = _mm_set1_epi16(static_cast<short>(labels[i]));
  auto same = [&](std::size_t at) {
    return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(labels + at)), own);
  };
  const __m128i all = _mm_and_si128(_mm_and_si128(_mm_and_si128(same(i), same(i - 1)), _mm_and_si128(same(i + 1), same(i - w))),
                                    same(i + w));
  if (_mm_movemask_epi8(all) != 0xFFFF) return false;
  // Eight pixels' channels lie in three loads at lanes that do not overlap: blended, then put in order.
  const float* p = colour + 3 * i;
  const __m256 m0 = _mm256_loadu_ps(p), m1 = _mm256_loadu_ps(p + 8), m2 = _mm256_loadu_ps(p + 16);
  const __m256 ch[3] = {
      _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x92), m2, 0x24),
                               _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)),
      _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x24), m2, 0x49),
                               _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)),
      _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x49), m2, 0x92),
                               _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7))};
  __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
  for (int k = 0; k < 3; ++k) {
    const __m256 d = _mm256_sub_ps(ch[k], _mm256_set1_ps(c[k]));
    const __m256 sq = _mm256_mul_ps(d, d);
    lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(sq)));
    hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(sq, 1)));
  }
  const __m256d third = _mm256_set1_pd(3.0), past = _mm256_set1_pd(keep);
  alignas(32) double v[8];
  _mm256_store_pd(v, _mm256_div_pd(lo, third));
  _mm256_store_pd(v + 4, _mm256_div_pd(hi, third));
  const int kept = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_load_pd(v), past, _CMP_GT_OQ)) |
                   _mm256_movemask_pd(_mm256_cmp_pd(_mm256_load_pd(v + 4), past, _CMP_GT_OQ)) << 4;
  for (int q = 0; q < 8; ++q)
    if (kept >> q & 1) interior.push_back(v[q]);
  return true;
}
#endif

}  // namespace scrivet_trace::regularize
