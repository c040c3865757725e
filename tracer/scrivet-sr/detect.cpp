/*
 * Measures the colour difference between an image and its rendering, both composited over white,
 * on the rendering's flat pixels. Mismatched sizes, short data or too few flat pixels give an
 * unmeasured result.
 */
#include "tracer/scrivet-sr/detect.hpp"

#include <cmath>

#include "tracer/scrivet-sr/clean.hpp"

namespace scrivet_sr::detect {

FitResidual fit_residual(const FloatImage& image, const FloatImage& rendering) {
  if (image.width != rendering.width || image.height != rendering.height) return {};
  const std::vector<float> a = clean::composite_white(image);
  const std::vector<float> b = clean::composite_white(rendering);
  const std::size_t n = image.width * image.height;
  if (a.size() < n * 3 || b.size() < n * 3) return {};
  FloatImage opaque;
  opaque.width = rendering.width;
  opaque.height = rendering.height;
  opaque.data.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) opaque.data[i * 4 + c] = b[i * 3 + c];
    opaque.data[i * 4 + 3] = 1.0f;
  }
  // The limit is 1.5/255, so the mean must vary by less than 1.5 levels. flat_mask ignores alpha,
  // hence the composited copy.
  const std::vector<std::uint8_t> mask = clean::flat_mask(opaque, 0.005882353f);
  double sum = 0.0;
  std::size_t flat = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i] == 0) continue;
    ++flat;
    for (std::size_t c = 0; c < 3; ++c) {
      const double d = (static_cast<double>(b[i * 3 + c]) - static_cast<double>(a[i * 3 + c])) * 255.0;
      sum += d * d;
    }
  }
  if (flat < 100) return {};
  // If every channel is off by 3 levels, each pixel adds 27 and the residual is sqrt(27 / 9),
  // about 1.73.
  return FitResidual{true, std::sqrt(sum / (9.0 * static_cast<double>(flat)))};
}

}  // namespace scrivet_sr::detect
