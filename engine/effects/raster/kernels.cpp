// The blurred luminance plane, the stroke source and the stroke average of the brush-stroke effects.
#include <limits>

#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/noise.hpp"

namespace tindrel_effects::pixel {

// Luma and alpha are blurred separately, both premultiplied, and then divided, so transparent
// neighbours do not darken the result: where white and transparency mix equally, 0.5 / 0.5 gives
// 1. Nearly transparent places give 0 instead of a division by a tiny alpha.
std::vector<float> blurred_luma(std::span<const std::uint8_t> px, std::size_t count, std::size_t w, std::size_t h,
                                double sigma) {
  count = std::min(count, px.size() / 4);
  std::vector<float> y(count), a(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &px[4 * i];
    y[i] = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
    a[i] = p[3] / 255.0f;
  }
  gaussian_blur_plane(y, w, h, sigma);
  gaussian_blur_plane(a, w, h, sigma);
  std::vector<float> out(std::min(y.size(), a.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] > 0.0001f ? clampv(y[i] / a[i], 0.0f, 1.0f) : 0.0f;
  return out;
}

// Picks enough samples to lie at most one pixel apart, up to 16. A stroke of 10 pixels gets 11
// samples with step 1; one of 30 pixels gets 16 with step 2; length 0 gets a single sample.
StrokeSource stroke_source(std::span<const std::uint8_t> px, std::size_t count, std::size_t w, std::size_t h,
                           const PixelFrame& frame, double length) {
  StrokeSource s;
  s.frame = &frame;
  s.width = w;
  s.height = h;
  s.length = std::isfinite(length) && length > 0.0 ? length : 0.0;
  const double d = s.length / frame.pixel_size;
  double step = 0.0;
  if (std::isfinite(d)) {
    const double c = std::ceil(d);
    // Converting a double of 2^64 or more to uint64 is undefined, so k saturates first, and the
    // increment is skipped at the maximum, where it would wrap to 0.
    std::uint64_t k = c >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(std::max(c, 0.0));
    if (k != std::numeric_limits<std::uint64_t>::max()) ++k;
    s.samples = static_cast<std::size_t>(std::min<std::uint64_t>(k, 16));
    if (k == 1) s.samples = 1;
    else step = d / static_cast<double>(s.samples - 1);
  } else {
    step = d / 15.0;
    s.samples = 16;
  }
  Image16 wide = widen_to_16bit(px.first(std::min(count, px.size() / 4) * 4));
  // Samples more than a pixel apart would skip detail between them, so the image is smoothed by
  // half the step beforehand: step 2 blurs with 1.
  if (s.samples > 1 && step > 1.0) gaussian_blur_rgba16(wide, wide.size(), w, step / 2.0);
  s.colours.resize(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i)
    for (int ch = 0; ch < 4; ++ch) s.colours[i][ch] = static_cast<float>(wide[i][ch]) / 65535.0f;
  return s;
}

// Divides the plane into bands across the stroke direction and cuts each band into dashes of
// length L. Every point in a dash gets the same random shift along the stroke, at most a quarter
// of L either way: L = 8 and r = 0.75 give t = 1.
Rgba32 stroke_average(const StrokeSource& s, std::uint64_t seed, double X, double Y, double dx, double dy,
                      double spacing) {
  const double L = s.length;
  double t = 0.0;
  if (spacing > 0.0 && L > 0.0) {
    const double l = std::floor((Y * dx - X * dy) / spacing);
    if (lattice_ok(l)) {
      const auto li = static_cast<std::int64_t>(l);
      const std::uint64_t key = noise_key(seed);
      const double p = unit_value(lattice_hash(key, li, 0));
      // The per-band offset p staggers the dash ends, which would otherwise line up across
      // neighbouring bands.
      const double q = std::floor(p + (X * dx + Y * dy) / L);
      if (lattice_ok(q)) {
        const double r = unit_value(lattice_hash(key ^ 1, static_cast<std::int64_t>(q), li));
        t = (2.0 * r - 1.0) * 0.25 * L;
      }
    }
  }
  const double cx = X + t * dx, cy = Y + t * dy;
  // The ends are mapped to pixels first and the samples are spaced between them there, so the
  // frame is applied twice per stroke and not once per sample.
  const auto p0 = s.frame->to_pixel(cx - L / 2 * dx, cy - L / 2 * dy);
  const auto p1 = s.frame->to_pixel(cx + L / 2 * dx, cy + L / 2 * dy);
  Rgba32 sum{};
  if (!std::isfinite(p0[0]) || !std::isfinite(p0[1]) || !std::isfinite(p1[0]) || !std::isfinite(p1[1])) return sum;
  const std::size_t n = s.samples;
  const auto W = static_cast<std::int64_t>(s.width), H = static_cast<std::int64_t>(s.height);
  const std::size_t size = s.colours.size();
  auto pixel = [&](std::int64_t x, std::int64_t y) -> const Rgba32* {
    if (x < 0 || y < 0 || x >= W || y >= H) return nullptr;
    const std::size_t idx = static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x);
    return idx < size ? &s.colours[idx] : nullptr;
  };
  auto add = [&](double u, double v) {
    // Pixel centres lie at half coordinates, so u = 2.5 gives x0 = 2 with fx = 0. The range test
    // comes before the integer casts and is written so that NaN fails it. -1 is allowed because
    // the right or lower taps can still be inside.
    const double fx0 = std::floor(u - 0.5), fy0 = std::floor(v - 0.5);
    if (!(fx0 >= -1.0 && fx0 < static_cast<double>(W) && fy0 >= -1.0 && fy0 < static_cast<double>(H))) return;
    const auto x0 = static_cast<std::int64_t>(fx0), y0 = static_cast<std::int64_t>(fy0);
    const float fx = static_cast<float>(u - 0.5 - fx0), fy = static_cast<float>(v - 0.5 - fy0);
    const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < W && y0 + 1 < H && static_cast<std::size_t>(y0 + 1) * s.width + static_cast<std::size_t>(x0 + 1) < size) {
      // All four taps inside: the same sums in the same order, without the per-tap checks.
      const Rgba32* row0 = &s.colours[static_cast<std::size_t>(y0) * s.width + static_cast<std::size_t>(x0)];
      const Rgba32* row1 = row0 + s.width;
      for (int ch = 0; ch < 4; ++ch) {
        float v4 = 0.0f;
        v4 += w00 * row0[0][ch];
        v4 += w10 * row0[1][ch];
        v4 += w01 * row1[0][ch];
        v4 += w11 * row1[1][ch];
        sum[ch] += v4;
      }
      return;
    }
    // A missing tap adds nothing and the weights are not rescaled, so strokes fade towards
    // transparency at the image border.
    const Rgba32* c00 = pixel(x0, y0);
    const Rgba32* c10 = pixel(x0 + 1, y0);
    const Rgba32* c01 = pixel(x0, y0 + 1);
    const Rgba32* c11 = pixel(x0 + 1, y0 + 1);
    for (int ch = 0; ch < 4; ++ch) {
      float v4 = 0.0f;
      if (c00) v4 += w00 * (*c00)[ch];
      if (c10) v4 += w10 * (*c10)[ch];
      if (c01) v4 += w01 * (*c01)[ch];
      if (c11) v4 += w11 * (*c11)[ch];
      sum[ch] += v4;
    }
  };
  // One sample is taken at the midpoint, since the step below would divide by n - 1 = 0.
  if (n <= 1) {
    add((p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2);
  } else {
    const double sx = (p1[0] - p0[0]) / static_cast<double>(n - 1), sy = (p1[1] - p0[1]) / static_cast<double>(n - 1);
    for (std::size_t k = 0; k < n; ++k) add(p0[0] + sx * static_cast<double>(k), p0[1] + sy * static_cast<double>(k));
  }
  // Samples that fell outside still count in the divisor, for the same fade at the border.
  const float inv = static_cast<float>(n);
  for (float& v : sum) v /= inv;
  return sum;
}

}  // namespace tindrel_effects::pixel
