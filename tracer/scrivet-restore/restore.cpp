/*
 * Runs a restorer on an image and judges whether a trace already fits well enough to go without
 * one. The restorer sees opaque RGB over white; its answer is quantised, snapped at the extremes
 * and joined with the input's alpha. The judgement renders the SVG at the image's size and
 * compares the residual with a threshold.
 */
#include "tracer/scrivet-restore/restore.hpp"

#include <algorithm>
#include <cmath>

#include "tracer/scrivet-sr/detect.hpp"

namespace scrivet_restore {

std::vector<float> composite_white(const FloatImage& image) {
  const std::size_t n = std::min(image.width * image.height, image.data.size() / 4);
  std::vector<float> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const float a = image.data[i * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = image.data[i * 4 + c] * a + (1.0f - a);
  }
  return rgb;
}

std::vector<float> merge_restored(std::vector<float> rgb) {
  // Snaps to the 8-bit grid: 0.5 becomes 127.5, rounds to 128 and is stored as 128/255.
  for (float& v : rgb) v = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    float* p = &rgb[i];
    // The bounds are 249/255 and 6/255, inclusive. All three channels must pass, so 250, 250, 200
    // keeps its tint.
    if (p[0] >= 0.9764706f && p[1] >= 0.9764706f && p[2] >= 0.9764706f) {
      p[0] = p[1] = p[2] = 1.0f;
    } else if (p[0] <= 0.023529412f && p[1] <= 0.023529412f && p[2] <= 0.023529412f) {
      p[0] = p[1] = p[2] = 0.0f;
    }
  }
  return rgb;
}

std::expected<FloatImage, std::string> restore(Restorer& restorer, const FloatImage& image) {
  const auto rgb = composite_white(image);
  auto restored = restorer.restore(rgb, static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height));
  if (!restored) return std::unexpected(restored.error());
  const std::vector<float> merged = merge_restored(std::move(*restored));
  FloatImage out;
  out.width = image.width;
  out.height = image.height;
  const std::size_t n = image.width * image.height;
  out.data.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    // A result shorter than the image is filled with 0 instead of being read past its end.
    for (std::size_t c = 0; c < 3; ++c) out.data[i * 4 + c] = i * 3 + c < merged.size() ? merged[i * 3 + c] : 0.0f;
    out.data[i * 4 + 3] = i * 4 + 3 < image.data.size() ? image.data[i * 4 + 3] : 0.0f;
  }
  return out;
}

Judgement judge_fit(const FloatImage& image, const std::string& svg, double threshold) {
  const auto rendered = scrivet_sr::detect::render_svg(svg, image.width, image.height);
  // The default judgement is "direct, not measured", so a failed rendering never triggers an
  // automatic pre-pass.
  if (!rendered || !*rendered) return {};
  const auto [measured, residual] = scrivet_sr::detect::fit_residual(image, **rendered);
  // A residual equal to the threshold still counts as direct: with 0.5, only values above 0.5 ask
  // for the pre-pass.
  return Judgement{!(measured && residual > threshold), measured, residual};
}

}  // namespace scrivet_restore
