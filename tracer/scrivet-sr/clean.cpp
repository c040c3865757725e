/*
 * Pulls the colours of an upscaled image back to those of its input. The input is resampled to the
 * enlarged size, so pixels pair up by index, and a mask picks the flat areas where edges do not
 * disturb the comparison. For each colour channel a least-squares line is fitted over the masked
 * pairs and then applied to the whole channel; alpha is left as it is.
 */
#include "tracer/scrivet-sr/clean.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet_sr::clean {

std::vector<float> channel_mean(const FloatImage& image) {
  const std::size_t n = std::min(image.width * image.height, image.data.size() / 4);
  std::vector<float> plane(n);
  for (std::size_t i = 0; i < n; ++i)
    plane[i] = (image.data[i * 4] + image.data[i * 4 + 1] + image.data[i * 4 + 2]) / 3.0f;
  return plane;
}

std::vector<std::uint8_t> flat_mask(const FloatImage& image, float threshold) {
  const std::size_t w = image.width, h = image.height;
  std::vector<std::uint8_t> mask(w * h, 0);
  // A pixel needs neighbours on all sides, so an image of two or fewer columns or rows has no flat
  // pixels.
  if (w <= 2 || h <= 2) return mask;
  const std::vector<float> plane = channel_mean(image);
  // channel_mean returns a shorter plane when the data is short; the loops below index the full w
  // * h.
  if (plane.size() < w * h) return mask;
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      float lo = plane[y * w + x], hi = lo;
      for (std::size_t yy = y - 1; yy <= y + 1; ++yy)
        for (std::size_t xx = x - 1; xx <= x + 1; ++xx) {
          lo = std::min(lo, plane[yy * w + xx]);
          hi = std::max(hi, plane[yy * w + xx]);
        }
      mask[y * w + x] = (hi - lo) < threshold ? 1 : 0;
    }
  return mask;
}

std::vector<float> composite_white(const FloatImage& image) {
  const std::size_t n = std::min(image.width * image.height, image.data.size() / 4);
  std::vector<float> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const float a = image.data[i * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = image.data[i * 4 + c] * a + 1.0f - a;
  }
  return rgb;
}

void recolour(FloatImage& enlarged, const FloatImage& input) {
  const std::size_t n = enlarged.width * enlarged.height;
  if (n == 0 || enlarged.data.size() < n * 4) return;
  const FloatImage ref = scrivet_trace::coverage::resample_cubic(input, enlarged.width, enlarged.height);
  if (ref.data.size() < n * 4) return;
  std::vector<std::uint8_t> mask = flat_mask(ref, 0.01f);
  std::size_t flat = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
  // With under 1% flat pixels, every pixel takes part in the fit: at 200 x 200 that means fewer
  // than 400.
  if (static_cast<double>(flat) < 0.01 * static_cast<double>(n)) std::fill(mask.begin(), mask.end(), std::uint8_t{1});
  for (std::size_t c = 0; c < 3; ++c) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    double m = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (mask[i] == 0) continue;
      const double x = enlarged.data[i * 4 + c], y = ref.data[i * 4 + c];
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
      m += 1;
    }
    const double d = m * sxx - sx * sx;
    // d is zero when the channel has one single value over the mask, and no slope can be derived.
    // Such a channel, or one with under 16 samples, keeps its colours.
    if (m < 16 || std::fabs(d) < 1e-9) continue;
    // Example: upscaled 0.2 and 0.8 against reference 0.25 and 0.75, equally often, give slope
    // 0.833 and offset 0.083, so 0.2 maps back to 0.25.
    const double slope = (m * sxy - sx * sy) / d;
    const double offset = (sy - sx * slope) / m;
    for (std::size_t i = 0; i < n; ++i) {
      float& v = enlarged.data[i * 4 + c];
      v = static_cast<float>(std::clamp(slope * v + offset, 0.0, 1.0));
    }
  }
}

}  // namespace scrivet_sr::clean
