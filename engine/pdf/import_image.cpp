/*
 * Converts raw picture samples to 8-bit CMYK, and resizes soft-mask rasters to match their image.
 * The two jobs share no state. The resize is separable: triangle_taps works out for one axis which
 * source samples feed each output sample and how strongly, and fit_mask_raster applies one such
 * table along the rows, then a second one down the columns.
 */
#include "engine/pdf/import_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tindrel_pdf::import_image {

std::optional<std::vector<std::uint8_t>> cmyk_samples(std::span<const std::uint8_t> decoded, std::uint32_t width,
                                                      std::uint32_t height, int bits, std::span<const float> decode) {
  if (!cmyk_depth_readable(bits)) return std::nullopt;
  std::array<double, 8> pairs = {0, 1, 0, 1, 0, 1, 0, 1};
  if (decode.size() == 8 && std::all_of(decode.begin(), decode.end(), [](float v) { return std::isfinite(v); }))
    std::copy(decode.begin(), decode.end(), pairs.begin());
  const std::size_t bytes = std::size_t(bits / 8);
  const std::uint64_t values = std::uint64_t(width) * height * 4;
  // Whole samples are counted, so a spare odd byte after 16-bit data is ignored.
  if (decoded.size() / bytes < values) return std::nullopt;
  std::vector<std::uint8_t> out(values);
  for (std::uint64_t i = 0; i < values; ++i) {
    const std::size_t k = std::size_t(i % 4);
    const double v = bytes == 1 ? decoded[i] / 255.0
                                : ((unsigned(decoded[2 * i]) << 8) | decoded[2 * i + 1]) / 65535.0;
    // A Decode pair of 1 0 inverts the ink: raw byte 255 gives v = 1, so x = 1 + 1 * (0 - 1) = 0.
    const double x = std::clamp(pairs[2 * k] + v * (pairs[2 * k + 1] - pairs[2 * k]), 0.0, 1.0);
    out[i] = std::uint8_t(std::clamp(std::round(x * 255.0), 0.0, 255.0));
  }
  return out;
}

}  // namespace tindrel_pdf::import_image

namespace tindrel_pdf::import {

namespace {

// One output sample's source samples and weights along an axis: a triangle of radius one output
// pixel (widened to the source step when shrinking), centred where the output pixel's centre falls.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

Taps triangle_taps(std::uint32_t from, std::uint32_t to) {
  Taps t;
  const double ratio = double(from) / double(to);
  const double scale = std::max(ratio, 1.0);
  for (std::uint32_t i = 0; i < to; ++i) {
    // Shrinking 4 samples to 2 gives ratio 2. For i = 0 the centre is 1 and the span -1..3 is cut
    // to samples 0 to 2, whose raw weights are 0.75, 0.75 and 0.25.
    const double centre = (double(i) + 0.5) * ratio;
    const double lo = std::floor(centre - scale), hi = std::ceil(centre + scale);
    const auto left = std::uint32_t(std::clamp(lo, 0.0, double(from - 1)));
    const auto right = std::uint32_t(std::clamp(hi, double(left) + 1, double(from)));
    std::vector<float> w;
    double sum = 0;
    for (std::uint32_t s = left; s < right; ++s) {
      const double v = std::max(0.0, 1.0 - std::fabs((double(s) + 0.5 - centre) / scale));
      w.push_back(float(v));
      sum += v;
    }
    // Weights must total 1, or a flat mask would darken at the borders, where part of the triangle
    // is cut off.
    if (sum > 0)
      for (auto& v : w) v = float(v / sum);
    else
      w.assign(w.size(), 1.0f / float(w.size()));
    t.first.push_back(left);
    t.weights.push_back(std::move(w));
  }
  return t;
}

}  // namespace

std::vector<std::uint8_t> fit_mask_raster(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t tw, std::uint32_t th) {
  if (tw == width && th == height) return std::vector<std::uint8_t>(mask.begin(), mask.end());
  const std::uint64_t need = std::uint64_t(width) * height;
  // Zero sizes must stop here, because triangle_taps subtracts 1 from the unsigned source size.
  if (mask.size() < need || width == 0 || height == 0) return std::vector<std::uint8_t>(std::size_t(tw) * th, 255);
  const Taps across = triangle_taps(width, tw), down = triangle_taps(height, th);
  // The first pass changes only the width. Its results stay as floats so that rounding happens
  // once, after the second pass.
  std::vector<float> rows(std::size_t(tw) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < tw; ++x) {
      float v = 0;
      const auto& w = across.weights[x];
      for (std::size_t k = 0; k < w.size(); ++k) v += w[k] * mask[std::size_t(y) * width + across.first[x] + k];
      rows[std::size_t(y) * tw + x] = v;
    }
  std::vector<std::uint8_t> out(std::size_t(tw) * th);
  for (std::uint32_t y = 0; y < th; ++y)
    for (std::uint32_t x = 0; x < tw; ++x) {
      float v = 0;
      const auto& w = down.weights[y];
      for (std::size_t k = 0; k < w.size(); ++k) v += w[k] * rows[std::size_t(down.first[y] + k) * tw + x];
      out[std::size_t(y) * tw + x] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
  return out;
}

}  // namespace tindrel_pdf::import
