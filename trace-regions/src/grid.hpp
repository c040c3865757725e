#pragma once
// The float image grid of the region tracer and its byte conversions.
#include <cstdint>
#include <vector>

namespace trace_regions::grid {

// Cells of three floats (R, G, B, 0 … 255) row by row; scale is 1 unless the image was enlarged.
struct RgbGrid {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<float> cells;  // 3 × width × height
  float scale = 1.0f;
  static RgbGrid from_rgb_bytes(const std::vector<std::uint8_t>& rgb, std::uint64_t width, std::uint64_t height);
};

RgbGrid pixels_to_rgb_f32(const std::vector<std::uint8_t>& rgb, std::uint64_t width, std::uint64_t height);
// Each value clamped to 0 … 1, times 255, rounded half away from zero.
std::vector<std::uint8_t> floats_to_rgb_bytes(const std::vector<float>& values);

// Four-times bicubic taps (Keys, a = −0.75) for one side: per output index four clamped sources and weights.
struct Taps {
  std::vector<std::uint32_t> index;  // 4 per output
  std::vector<float> weight;         // 4 per output
};
Taps bicubic_taps_x4(std::uint64_t length);

}  // namespace trace_regions::grid
