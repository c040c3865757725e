#pragma once
// Pixel routines the raster effects share: 16-bit widening, the three-pass box Gaussians, the
// bilinear samplers, the pixel frame tying a buffer to document space, the halftone dot radii, and
// the row-parallel loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/effects/raster/raster.hpp"

namespace tindrel_effects::pixel {

using Px16 = std::array<std::uint16_t, 4>;
using Image16 = std::vector<Px16>;
using Rgba32 = std::array<float, 4>;

inline constexpr double kSqrtHalf = 0.7071067811865476;

// min(max(x, lo), hi).
template <class T>
inline T clampv(T x, T lo, T hi) { return std::min(std::max(x, lo), hi); }
// Rounds half away from zero.
inline double round_half(double v) { return std::round(v); }
inline float round_half(float v) { return std::round(v); }
// A colour byte from a 0..1 value times `alpha` (a byte value), limited to 0..alpha and 255.
inline std::uint8_t byte_of(float v, float alpha) {
  float r = std::round(v * alpha);
  if (!(r >= 0.0f)) r = 0.0f;
  r = std::min(r, alpha);
  return static_cast<std::uint8_t>(std::min(r, 255.0f));
}
// An 8-bit value of 0..1 × 255, rounded and clamped to 0..255.
inline std::uint8_t unit_byte(float v) {
  float r = std::round(v * 255.0f);
  if (!(r >= 0.0f)) r = 0.0f;
  return static_cast<std::uint8_t>(std::min(r, 255.0f));
}
// The unpremultiplied, capped channel: min(b / a, 1), 0 when a = 0.
inline float unpremul(std::uint8_t b, std::uint8_t a) {
  return a == 0 ? 0.0f : std::min(static_cast<float>(b) / static_cast<float>(a), 1.0f);
}
inline std::uint8_t narrow16(std::uint32_t v) { return static_cast<std::uint8_t>((v + 128) / 257); }

// Runs fn(row_begin, row_end) over [0, rows) in fixed chunks on the enclosing arena.
template <class F>
void for_rows(std::size_t rows, F&& fn) {
  if (rows == 0) return;
  constexpr std::size_t kChunk = 8;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kChunk),
                    [&](const tbb::blocked_range<std::size_t>& r) { fn(r.begin(), r.end()); },
                    tbb::simple_partitioner());
}
// The whole rows a row pass visits: the pixel count rounded down to whole rows (width 0 as 1),
// at most `height`.
inline std::size_t whole_rows(std::size_t count, std::size_t width, std::size_t height) {
  return std::min(count / std::max<std::size_t>(width, 1), height);
}

Image16 widen_to_16bit(std::span<const std::uint8_t> pixels);
void narrow_into(const Image16& image, std::span<std::uint8_t> pixels);
void gaussian_blur_rgba16(Image16& image, std::size_t count, std::size_t width, double sigma);
void box_blur_rows(const Image16& src, Image16& dst, std::size_t width, std::size_t r);
void box_blur_columns(const Image16& src, Image16& dst, std::size_t width, std::size_t r);
// Half-widths of the three box passes of a Gaussian of standard deviation sigma.
std::array<std::size_t, 3> box_half_widths(double sigma);
Rgba32 sample_bilinear16(const Image16& image, std::size_t count, std::size_t width, std::size_t height, double x,
                         double y);
// One RGBA pixel at a continuous position (pixel centres at integers), transparent outside.
std::array<std::uint8_t, 4> bilinear_sample(std::span<const std::uint8_t> src, std::size_t count, std::size_t width,
                                            std::size_t height, double x, double y);

struct PixelFrame {
  bool valid = false;
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  double i0 = 1, i1 = 0, i2 = 0, i3 = 1, u = 0, v = 0;
  double pixel_size = 1;
  std::size_t width = 0, height = 0;
  // Document position (relative to the object's centre) of a pixel-space point.
  std::array<double, 2> local(double px, double py) const { return {a * px + c * py + e, b * px + d * py + f}; }
  // Pixel-space point of a document position relative to the centre.
  std::array<double, 2> to_pixel(double x, double y) const { return {i0 * x + i2 * y + u, i1 * x + i3 * y + v}; }
};
PixelFrame pixel_frame(const RasterContext& context, std::size_t width, std::size_t height);

// 257 radii, in cell widths, of a centred disc covering i / 256 of a unit cell; built once.
const std::array<double, 257>& halftone_radius_table();

// Candidate offsets of the smart blur.
std::vector<std::array<double, 2>> square_offsets(std::int64_t r);
std::vector<std::array<double, 2>> grid_offsets(std::size_t n, double r);

}  // namespace tindrel_effects::pixel

namespace tindrel_effects {
// Keeps, in order, the offsets within r + 0.5 that are not (0, 0), as integers.
std::vector<std::array<std::int64_t, 2>> disc_offsets(const std::vector<std::array<double, 2>>& offsets, double r);
}  // namespace tindrel_effects
