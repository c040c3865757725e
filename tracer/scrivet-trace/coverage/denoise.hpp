#pragma once
// Edge-preserving smoothing of a noisy picture, shared by both tracing modes so that they read the
// same inks out of the same noise.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::coverage {

// Noise (in 0..1 units of luma) above which the inks are read from a smoothed copy: below it the bins
// of an ink stay solid and the image is read as it is.
inline constexpr double kNoisy = 2.0 / 255.0;

// The palette's noise guard in sigmas. Strong noise reads as an edge everywhere, which leaves the
// ringing measure no pixels to look at (0 at +-24 levels), so measured noise counts as well as
// compression artefacts; its guard is a little narrower, the noise being measured rather than guessed
// from artefacts (3 sigma takes a soft picture's shading with it).
inline float palette_noise_guard(bool artefacts, double sigma) {
  return artefacts ? 3.0f : sigma > kNoisy ? 2.5f : 0.0f;
}

// The smoothing window's channel tolerance for an image of noise `sigma`, none at or below kNoisy. Fine
// detail also raises the estimate: the window never spans more than 40 levels, which keeps distinct
// inks apart whatever it says.
inline std::optional<float> noise_window(double sigma) {
  if (!(sigma > kNoisy)) return std::nullopt;
  return static_cast<float>(std::min(5.0 * sigma, 40.0 / 255.0));
}

namespace detail {

// One window offset along a row: where a neighbour's every channel lies within `t` of the pixel's own,
// its channels go to the pixel's sums and a one to its weight; elsewhere +0 goes in, which leaves a sum
// as it is (the sums start at +0).
template <std::size_t N>
void smooth_offset(const std::array<const float*, N>& own, const std::array<const float*, N>& other,
                   const std::array<double*, N>& sum, double* w, std::size_t len, float t) {
  for (std::size_t x = 0; x < len; ++x) {
    bool near = true;
    for (std::size_t k = 0; k < N; ++k) near = near & (std::fabs(other[k][x] - own[k][x]) <= t);
    const std::uint64_t mask = near ? ~std::uint64_t{0} : 0;
    for (std::size_t k = 0; k < N; ++k)
      sum[k][x] += std::bit_cast<double>(std::bit_cast<std::uint64_t>(static_cast<double>(other[k][x])) & mask);
    w[x] += std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0) & mask);
  }
}

// One pixel's window, neighbour by neighbour in row-major order.
template <std::size_t N>
void smooth_pixel(const std::array<const float*, N>& plane, std::size_t width, std::size_t height, std::size_t x,
                  std::size_t y, float t, std::array<float, N>& out) {
  std::array<double, N> sum{};
  double w = 0;
  const std::size_t i = y * width + x;
  for (std::size_t yy = y >= 2 ? y - 2 : 0; yy <= std::min(height - 1, y + 2); ++yy)
    for (std::size_t xx = x >= 2 ? x - 2 : 0; xx <= std::min(width - 1, x + 2); ++xx) {
      const std::size_t j = yy * width + xx;
      bool near = true;
      for (std::size_t k = 0; k < N; ++k) near = near & (std::fabs(plane[k][j] - plane[k][i]) <= t);
      if (!near) continue;
      for (std::size_t k = 0; k < N; ++k) sum[k] += static_cast<double>(plane[k][j]);
      w += 1.0;
    }
  for (std::size_t k = 0; k < N; ++k) out[k] = static_cast<float>(sum[k] / w);
}

#if defined(__x86_64__) || defined(__i386__)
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

// The whole picture in bands of rows, in parallel.
template <std::size_t N, class Put>
void smooth_planes_avx2(const std::array<const float*, N>& plane, std::size_t width, std::size_t height, float t,
                        Put&& put) {
  constexpr std::size_t kRows = 16;
  par_for((height + kRows - 1) / kRows, 1, [&](std::size_t b) {
    smooth_rows_avx2<N>(plane, width, height, b * kRows, std::min(height, (b + 1) * kRows), t, put);
  });
}
#endif

// Planes whose every entry is written before it is read: not zero-filled when made.
using Plane = std::vector<float, scrivet_core::UnsetAllocator<float>>;

// The picture's channels as planes.
template <std::size_t N>
std::array<Plane, N> channel_planes(std::span<const std::array<float, N>> s) {
  std::array<Plane, N> plane;
  for (std::size_t k = 0; k < N; ++k) {
    plane[k].resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) plane[k][i] = s[i][k];
  }
  return plane;
}

template <std::size_t N>
std::array<const float*, N> plane_pointers(const std::array<Plane, N>& plane) {
  std::array<const float*, N> out;
  for (std::size_t k = 0; k < N; ++k) out[k] = plane[k].data();
  return out;
}

}  // namespace detail

// Each pixel becomes the mean of the pixels of its 5 x 5 window whose every channel lies within `t` of
// its own. Noise spreads an ink over neighbouring colours and leaves few solid ones; the mean gathers
// it back while edges, whose sides differ by far more than the noise, stay where they are.
template <std::size_t N>
std::vector<std::array<float, N>> smooth_noise(std::span<const std::array<float, N>> s, std::size_t width,
                                               std::size_t height, float t) {
  std::vector<std::array<float, N>> out(s.size());
  // Channel planes. Each pixel sums its neighbours in the window's row-major order (the same rounding
  // however the rows are split); without AVX2 a row at a time, one window offset after another along
  // the whole row, with no branch per neighbour.
  const std::array<detail::Plane, N> plane = detail::channel_planes<N>(s);
#if defined(__x86_64__) || defined(__i386__)
  if (scrivet_core::cpu::has_avx2()) {
    detail::smooth_planes_avx2<N>(detail::plane_pointers<N>(plane), width, height, t,
                                  [&](std::size_t i, std::size_t k, float v) { out[i][k] = v; });
    return out;
  }
#endif
  par_for(height, 1, [&](std::size_t y) {
    std::array<std::vector<double>, N> sum;
    for (auto& v : sum) v.assign(width, 0.0);
    std::vector<double> w(width, 0.0);
    for (std::size_t yy = y >= 2 ? y - 2 : 0; yy <= std::min(height - 1, y + 2); ++yy)
      for (std::size_t dx = 0; dx < 5; ++dx) {
        // Pixels x0 .. x1 - 1 have the neighbour x + dx - 2 in the row.
        const std::size_t x0 = dx < 2 ? 2 - dx : 0, x1 = width + 2 > dx ? std::min(width, width + 2 - dx) : 0;
        if (x0 >= x1) continue;
        std::array<const float*, N> own, other;
        std::array<double*, N> into;
        for (std::size_t k = 0; k < N; ++k) {
          own[k] = plane[k].data() + y * width + x0;
          other[k] = plane[k].data() + yy * width + x0 + dx - 2;
          into[k] = sum[k].data() + x0;
        }
        detail::smooth_offset<N>(own, other, into, w.data() + x0, x1 - x0, t);
      }
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t k = 0; k < N; ++k) out[y * width + x][k] = static_cast<float>(sum[k][x] / w[x]);
  });
  return out;
}

// Two passes, as both modes read a noisy picture.
template <std::size_t N>
std::vector<std::array<float, N>> smooth_noise_twice(std::span<const std::array<float, N>> s, std::size_t width,
                                                     std::size_t height, float t) {
#if defined(__x86_64__) || defined(__i386__)
  // The first pass leaves its result as planes, which the second reads as they are.
  if (scrivet_core::cpu::has_avx2()) {
    // Each pixel's every channel is put once: the planes start unset.
    std::array<detail::Plane, N> mid;
    {
      const std::array<detail::Plane, N> plane = detail::channel_planes<N>(s);
      for (auto& m : mid) m.resize(s.size());
      struct ToPlanes {
        std::array<detail::Plane, N>& mid;
        void operator()(std::size_t i, std::size_t k, float v) const { mid[k][i] = v; }
        void operator()(std::size_t i, std::size_t k, const float* eight) const {
          std::copy(eight, eight + 8, mid[k].data() + i);
        }
      };
      detail::smooth_planes_avx2<N>(detail::plane_pointers<N>(plane), width, height, t, ToPlanes{mid});
    }
    std::vector<std::array<float, N>> out(s.size());
    detail::smooth_planes_avx2<N>(detail::plane_pointers<N>(mid), width, height, t,
                                  [&](std::size_t i, std::size_t k, float v) { out[i][k] = v; });
    return out;
  }
#endif
  const auto once = smooth_noise<N>(s, width, height, t);
  return smooth_noise<N>(once, width, height, t);
}

// A lossy picture's noise raised to what its labels leave (at most 8 levels: compression blocks leave
// flat squares that the noise measure reads as clean), and, when the raise calls for smoothing that the
// picture has not had, the picture smoothed to be read again.
struct RaisedNoise {
  double sigma = 0;
  std::optional<std::vector<std::array<float, 3>>> smoothed;
};
constexpr double kRaisedNoiseCap = 8.0 / 255.0;
inline RaisedNoise raise_noise(std::span<const std::array<float, 3>> colour, std::size_t width, std::size_t height,
                               double sigma, double residual, bool already_smoothed) {
  const double m = std::min(residual, kRaisedNoiseCap);
  if (!(m > sigma)) return {sigma, std::nullopt};
  RaisedNoise r{m, std::nullopt};
  if (const auto t = noise_window(m); t && !already_smoothed) r.smoothed = smooth_noise_twice<3>(colour, width, height, *t);
  return r;
}

// The residual a block-coded copy is raised by. Lines in one ink on a ground (two inks) are read at the
// cap: the blocks leave the ground flat, and the labels' residual misses the ringing beside the lines
// (a map's grey graticule was read as clean and labelled black or white in dashes).
inline double block_coded_residual(double residual, std::size_t inks) {
  return inks <= 2 ? std::max(residual, kRaisedNoiseCap) : residual;
}

}  // namespace scrivet_trace::coverage
