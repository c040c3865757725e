// Four pixels of an RGB float run apart into their channels, for per-pixel sums in vector lanes.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

namespace scrivet_trace::coverage {

// The 12 floats from `p` (four pixels) as their reds, greens and blues, a pixel to a lane.
inline void channels4(const float* p, __m128& r, __m128& g, __m128& b) {
  const __m128 v0 = _mm_loadu_ps(p), v1 = _mm_loadu_ps(p + 4), v2 = _mm_loadu_ps(p + 8);
  // v0 = r0 g0 b0 r1, v1 = g1 b1 r2 g2, v2 = b2 r3 g3 b3
  r = _mm_shuffle_ps(v0, _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 0, 2, 0)), _MM_SHUFFLE(3, 1, 3, 0));
  g = _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1)), _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3)),
                     _MM_SHUFFLE(2, 0, 2, 0));
  b = _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2)), _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(3, 3, 0, 0)),
                     _MM_SHUFFLE(2, 0, 2, 0));
}

}  // namespace scrivet_trace::coverage
#endif
