// The noise smoothing's eight-pixel rows built for AVX2, chosen at run time where the processor has
// it, for the channel counts the tracer smooths (3 and 4).
#include "tracer/scrivet-trace/coverage/denoise.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace scrivet_trace::coverage::detail {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Rows y0 .. y1 - 1, eight pixels at a time where their windows lie inside the row: the sums stay in
// registers over the 25 neighbours, added in the same order as pixel by pixel. The window's five rows
// are kept widened to doubles in a ring, each row widened once rather than once per neighbour that
// reads it. `put(i, k, v)` stores channel k of pixel i; a `put(i, k, eight)` stores it for the eight
// pixels from i at once.
template <std::size_t N, class Put>
[[gnu::target("avx2")]] void smooth_rows_avx2(const std::array<const float*, N>& plane, std::size_t width,
                                              std::size_t height, std::size_t y0, std::size_t y1, float t,
                                              Put&& put) {
  // A magnitude's bits order as the magnitude does, and a NaN's lie above every finite one's: the
  // largest channel's bits above t's are a neighbour some channel of which is not within t (nor a NaN),
  // and a t below zero or NaN has none within it.
  const __m256i tv = _mm256_set1_epi32(t >= 0 ? std::bit_cast<std::int32_t>(std::fabs(t)) : -1);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  // Left unset: a row is widened into the ring before any pixel's window reads it.
  const auto ring = std::make_unique_for_overwrite<double[]>(5 * N * width);
  auto ring_row = [&](std::size_t yy, std::size_t k) { return ring.get() + ((yy % 5) * N + k) * width; };
  std::size_t next = y0 >= 2 ? y0 - 2 : 0;
  std::array<float, N> px;
  for (std::size_t y = y0; y < y1; ++y) {
    const std::size_t top = y >= 2 ? y - 2 : 0, bottom = std::min(height - 1, y + 2);
    for (; next <= bottom; ++next)
      for (std::size_t k = 0; k < N; ++k) {
        const float* from = plane[k] + next * width;
        double* to = ring_row(next, k);
        for (std::size_t x = 0; x < width; ++x) to[x] = static_cast<double>(from[x]);
      }
    const std::size_t row = y * width;
    // The window's rows, as floats and widened, looked up once per row.
    const std::size_t span = bottom - top + 1;
    std::array<std::array<const float*, N>, 5> near_row;
    std::array<std::array<const double*, N>, 5> wide_row;
    for (std::size_t j = 0; j < span; ++j)
      for (std::size_t k = 0; k < N; ++k) {
        near_row[j][k] = plane[k] + (top + j) * width;
        wide_row[j][k] = ring_row(top + j, k);
      }
    std::size_t x = 0;
    for (; x < width && x < 2; ++x) {
      smooth_pixel<N>(plane, width, height, x, y, t, px);
      for (std::size_t k = 0; k < N; ++k) put(row + x, k, px[k]);
    }
    // Steps of eight pixels whose windows lie inside the row. The last step is moved back to end at
    // the last such pixel: it takes some pixels again, which come out the same, and leaves only the
    // row's last two to the pixel-by-pixel sums.
    while (x + 2 < width && (x + 10 <= width || width >= 12)) {
      const bool last = x + 10 > width;
      if (last) x = width - 10;
      __m256 own[N];
      __m256d lo[N], hi[N];
      for (std::size_t k = 0; k < N; ++k) {
        own[k] = _mm256_loadu_ps(plane[k] + row + x);
        lo[k] = _mm256_setzero_pd();
        hi[k] = _mm256_setzero_pd();
      }
      // The neighbours left out, counted: the weight, a sum of ones, is the window's size less them.
      __m256i left = _mm256_setzero_si256();
      for (std::size_t j = 0; j < span; ++j) {
        std::array<const float*, N> near_at;
        std::array<const double*, N> wide_at;
        for (std::size_t k = 0; k < N; ++k) {
          near_at[k] = near_row[j][k] + x - 2;
          wide_at[k] = wide_row[j][k] + x - 2;
        }
        for (std::size_t dx = 0; dx < 5; ++dx) {
          __m256i widest;
          for (std::size_t k = 0; k < N; ++k) {
            const __m256 o = _mm256_loadu_ps(near_at[k] + dx);
            const __m256i d = _mm256_castps_si256(_mm256_and_ps(_mm256_sub_ps(o, own[k]), magnitude));
            widest = k == 0 ? d : _mm256_max_epi32(widest, d);
          }
          const __m256i far = _mm256_cmpgt_epi32(widest, tv);
          left = _mm256_sub_epi32(left, far);
          const __m256d flo = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(far)));
          const __m256d fhi = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(far, 1)));
          for (std::size_t k = 0; k < N; ++k) {
            const double* wide = wide_at[k] + dx;
            lo[k] = _mm256_add_pd(lo[k], _mm256_andnot_pd(flo, _mm256_loadu_pd(wide)));
            hi[k] = _mm256_add_pd(hi[k], _mm256_andnot_pd(fhi, _mm256_loadu_pd(wide + 4)));
          }
        }
      }
      const __m256i kept = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(5 * span)), left);
      const __m256d wlo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(kept));
      const __m256d whi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(kept, 1));
      alignas(32) float mean[N][8];
      for (std::size_t k = 0; k < N; ++k) {
        _mm_store_ps(mean[k], _mm256_cvtpd_ps(_mm256_div_pd(lo[k], wlo)));
        _mm_store_ps(mean[k] + 4, _mm256_cvtpd_ps(_mm256_div_pd(hi[k], whi)));
      }
      if constexpr (requires { put(row, std::size_t{0}, static_cast<const float*>(mean[0])); }) {
        for (std::size_t k = 0; k < N; ++k) put(row + x, k, static_cast<const float*>(mean[k]));
      } else {
        for (std::size_t q = 0; q < 8; ++q)
          for (std::size_t k = 0; k < N; ++k) put(row + x + q, k, mean[k][q]);
      }
      x = last ? width - 2 : x + 8;
    }
    for (; x < width; ++x) {
      smooth_pixel<N>(plane, width, height, x, y, t, px);
      for (std::size_t k = 0; k < N; ++k) put(row + x, k, px[k]);
    }
  }
}

// Each pixel's every channel is put once, into pixels or into planes (eight at a time where it can).
template <std::size_t N>
struct ToPixels {
  std::array<float, N>* out;
  void operator()(std::size_t i, std::size_t k, float v) const { out[i][k] = v; }
};
template <std::size_t N>
struct ToPlanes {
  const std::array<float*, N>& into;
  void operator()(std::size_t i, std::size_t k, float v) const { into[k][i] = v; }
  void operator()(std::size_t i, std::size_t k, const float* eight) const { std::copy(eight, eight + 8, into[k] + i); }
};

template <std::size_t N, class Put>
void smooth_bands_avx2(const std::array<const float*, N>& plane, std::size_t width, std::size_t height, float t,
                       const Put& put) {
  constexpr std::size_t kRows = 16;
  par_for((height + kRows - 1) / kRows, 1, [&](std::size_t b) {
    smooth_rows_avx2<N>(plane, width, height, b * kRows, std::min(height, (b + 1) * kRows), t, put);
  });
}

}  // namespace

template <std::size_t N>
void smooth_planes_avx2(const std::array<const float*, N>& plane, std::size_t width, std::size_t height, float t,
                        std::array<float, N>* out) {
  smooth_bands_avx2<N>(plane, width, height, t, ToPixels<N>{out});
}

template <std::size_t N>
void smooth_planes_avx2(const std::array<const float*, N>& plane, std::size_t width, std::size_t height, float t,
                        const std::array<float*, N>& into) {
  smooth_bands_avx2<N>(plane, width, height, t, ToPlanes<N>{into});
}

template void smooth_planes_avx2<3>(const std::array<const float*, 3>&, std::size_t, std::size_t, float,
                                    std::array<float, 3>*);
template void smooth_planes_avx2<4>(const std::array<const float*, 4>&, std::size_t, std::size_t, float,
                                    std::array<float, 4>*);
template void smooth_planes_avx2<3>(const std::array<const float*, 3>&, std::size_t, std::size_t, float,
                                    const std::array<float*, 3>&);
template void smooth_planes_avx2<4>(const std::array<const float*, 4>&, std::size_t, std::size_t, float,
                                    const std::array<float*, 4>&);
#endif

}  // namespace scrivet_trace::coverage::detail
