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
  if (decoded.size() / bytes < values) return std::nullopt;
  std::vector<std::uint8_t> out(values);
  for (std::uint64_t i = 0; i < values; ++i) {
    const std::size_t k = std::size_t(i % 4);
    const double v = bytes == 1 ? decoded[i] / 255.0
                                : ((unsigned(decoded[2 * i]) << 8) | decoded[2 * i + 1]) / 65535.0;
    const double x = std::clamp(pairs[2 * k] + v * (pairs[2 * k + 1] - pairs[2 * k]), 0.0, 1.0);
    out[i] = std::uint8_t(std::clamp(std::round(x * 255.0), 0.0, 255.0));
  }
  return out;
}

}  // namespace tindrel_pdf::import_image
