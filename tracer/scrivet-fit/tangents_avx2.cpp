// The quadratic window fit's sums built for AVX2, chosen at run time where the processor has it.
#include "tracer/scrivet-fit/tangents_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>

namespace scrivet_fit::tangents {

#if defined(__x86_64__)
namespace {

// The eleven sums from the three registers they are added up in (the last lane is unused).
__attribute__((target("avx2"))) QuadraticSums lane_sums(__m256d A, __m256d B, __m256d C) {
  alignas(32) double out[12];
  _mm256_store_pd(out, A);
  _mm256_store_pd(out + 4, B);
  _mm256_store_pd(out + 8, C);
  QuadraticSums sums;
  std::copy(out, out + 11, sums.begin());
  return sums;
}

}  // namespace

// The same sums three to a register: each lane takes the same products (w * s * s is (w * s) * s) and
// adds them record after record, as the plain loop does.
__attribute__((target("avx2"))) QuadraticSums quadratic_sums_avx2(std::span<const WindowRecord> recs) {
  static_assert(sizeof(WindowRecord) == 4 * sizeof(double));
  const __m256d one = _mm256_set1_pd(1.0);
  __m256d A = _mm256_setzero_pd();  // S0, S1, S2, S3
  __m256d B = _mm256_setzero_pd();  // S4, P0.x, P0.y, P1.x
  __m256d C = _mm256_setzero_pd();  // P1.y, P2.x, P2.y, unused
  for (const auto& r : recs) {
    const __m256d xysw = _mm256_loadu_pd(&r.x);
    const __m256d w = _mm256_broadcast_sd(&r.w), s = _mm256_broadcast_sd(&r.s);
    // w, ws, wss, wsss
    __m256d a = _mm256_mul_pd(w, _mm256_blend_pd(one, s, 0b1110));
    a = _mm256_mul_pd(a, _mm256_blend_pd(one, s, 0b1100));
    a = _mm256_mul_pd(a, _mm256_blend_pd(one, s, 0b1000));
    // wsss * s, w * x, w * y, ws * x
    const __m256d b = _mm256_mul_pd(_mm256_permute4x64_pd(a, 0b01000011), _mm256_permute4x64_pd(xysw, 0b00010010));
    // ws * y, wss * x, wss * y
    const __m256d c = _mm256_mul_pd(_mm256_permute4x64_pd(a, 0b00101001), _mm256_permute4x64_pd(xysw, 0b00010001));
    A = _mm256_add_pd(A, a);
    B = _mm256_add_pd(B, b);
    C = _mm256_add_pd(C, c);
  }
  return lane_sums(A, B, C);
}

// The same four lanes at a time: each lane adds its terms in the same order.
__attribute__((target("avx2"))) QuadraticSums term_sums_avx2(std::span<const RecordTerms> terms) {
  __m256d A = _mm256_setzero_pd(), B = _mm256_setzero_pd(), C = _mm256_setzero_pd();
  for (const RecordTerms& t : terms) {
    A = _mm256_add_pd(A, _mm256_loadu_pd(t.data()));
    B = _mm256_add_pd(B, _mm256_loadu_pd(t.data() + 4));
    C = _mm256_add_pd(C, _mm256_loadu_pd(t.data() + 8));
  }
  return lane_sums(A, B, C);
}
#endif

}  // namespace scrivet_fit::tangents
