#pragma once
// Edge-preserving smoothing of a noisy picture, shared by both tracing modes so that they read the
// same inks out of the same noise.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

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

// Each pixel becomes the mean of the pixels of its 5 x 5 window whose every channel lies within `t` of
// its own. Noise spreads an ink over neighbouring colours and leaves few solid ones; the mean gathers
// it back while edges, whose sides differ by far more than the noise, stay where they are.
template <std::size_t N>
std::vector<std::array<float, N>> smooth_noise(std::span<const std::array<float, N>> s, std::size_t width,
                                               std::size_t height, float t) {
  std::vector<std::array<float, N>> out(s.size());
  par_for(height, 1, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x) {
      const auto& c = s[y * width + x];
      std::array<double, N> sum{};
      double w = 0;
      for (std::size_t yy = y >= 2 ? y - 2 : 0; yy <= std::min(height - 1, y + 2); ++yy)
        for (std::size_t xx = x >= 2 ? x - 2 : 0; xx <= std::min(width - 1, x + 2); ++xx) {
          const auto& q = s[yy * width + xx];
          bool near = true;
          for (std::size_t k = 0; k < N && near; ++k) near = std::fabs(q[k] - c[k]) <= t;
          if (!near) continue;
          for (std::size_t k = 0; k < N; ++k) sum[k] += q[k];
          w += 1;
        }
      for (std::size_t k = 0; k < N; ++k) out[y * width + x][k] = static_cast<float>(sum[k] / w);
    }
  });
  return out;
}

// Two passes, as both modes read a noisy picture.
template <std::size_t N>
std::vector<std::array<float, N>> smooth_noise_twice(std::span<const std::array<float, N>> s, std::size_t width,
                                                     std::size_t height, float t) {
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
