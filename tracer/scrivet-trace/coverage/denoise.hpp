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
// The whole picture in bands of rows, in parallel, eight pixels at a time where their windows lie
// inside the row, built for AVX2 (denoise_avx2.cpp, for N of 3 and 4): the same sums in the same
// order as pixel by pixel. Into pixels `out`, or into planes `into`. Call only where
// scrivet_core::cpu::has_avx2() holds.
template <std::size_t N>
void smooth_planes_avx2(const std::array<const float*, N>& plane, std::size_t width, std::size_t height, float t,
                        std::array<float, N>* out);
template <std::size_t N>
void smooth_planes_avx2(const std::array<const float*, N>& plane, std::size_t width, std::size_t height, float t,
                        const std::array<float*, N>& into);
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
    detail::smooth_planes_avx2<N>(detail::plane_pointers<N>(plane), width, height, t, out.data());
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
      std::array<float*, N> into;
      for (std::size_t k = 0; k < N; ++k) {
        mid[k].resize(s.size());
        into[k] = mid[k].data();
      }
      detail::smooth_planes_avx2<N>(detail::plane_pointers<N>(plane), width, height, t, into);
    }
    std::vector<std::array<float, N>> out(s.size());
    detail::smooth_planes_avx2<N>(detail::plane_pointers<N>(mid), width, height, t, out.data());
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
