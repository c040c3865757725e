#include "trace-regions/src/grid.hpp"

#include <algorithm>
#include <cmath>

namespace trace_regions::grid {

RgbGrid pixels_to_rgb_f32(const std::vector<std::uint8_t>& rgb, std::uint64_t width, std::uint64_t height) {
  RgbGrid g;
  g.width = width;
  g.height = height;
  g.cells.resize(rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) g.cells[i] = static_cast<float>(rgb[i]);
  return g;
}

RgbGrid RgbGrid::from_rgb_bytes(const std::vector<std::uint8_t>& rgb, std::uint64_t width, std::uint64_t height) {
  return pixels_to_rgb_f32(rgb, width, height);
}

std::vector<std::uint8_t> floats_to_rgb_bytes(const std::vector<float>& values) {
  std::vector<std::uint8_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    float v = values[i];
    v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    out[i] = static_cast<std::uint8_t>(std::round(v * 255.0f));
  }
  return out;
}

namespace {
double keys(double x) {
  constexpr double a = -0.75;
  x = std::abs(x);
  if (x <= 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}
}  // namespace

Taps bicubic_taps_x4(std::uint64_t length) {
  Taps t;
  const std::uint64_t n = length * 4;
  t.index.resize(n * 4);
  t.weight.resize(n * 4);
  const auto last = static_cast<std::int64_t>(length) - 1;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double src = (static_cast<double>(i) + 0.5) / 4.0 - 0.5;
    const double base = std::floor(src);
    for (int k = 0; k < 4; ++k) {
      const double pos = base - 1 + k;
      const auto idx = std::clamp<std::int64_t>(static_cast<std::int64_t>(pos), 0, last);
      t.index[i * 4 + k] = static_cast<std::uint32_t>(idx);
      t.weight[i * 4 + k] = static_cast<float>(keys(src - pos));
    }
  }
  return t;
}

}  // namespace trace_regions::grid
