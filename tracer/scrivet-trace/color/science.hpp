#pragma once
// Colour arithmetic shared by the tracer: the sRGB curve, OKLab and CIE Lab, CIEDE2000, the hex text
// form and the OKLab histogram bin. Pure functions, safe on any worker.
#include <array>
#include <bit>
#include <cstdint>
#include <string>

namespace scrivet_trace::color {

using Rgb = std::array<float, 3>;

float srgb_to_linear(float c);
float linear_to_srgb(float v);  // not clamped
Rgb srgb_to_oklab(const Rgb& c);
Rgb oklab_to_srgb(const Rgb& lab);  // clamped to 0..1
Rgb srgb_to_lab(const Rgb& c);
float delta_e2000(const Rgb& a, const Rgb& b);
// The CIEDE2000 difference of two Lab triples (kL = kC = kH = 1).
double delta_e2000_lab(const Rgb& lab1, const Rgb& lab2);
std::string hex_string(const Rgb& c);
std::uint32_t oklab_bin(const Rgb& lab);
inline constexpr std::uint32_t kBinCount = 24 * 24 * 24;

// The same three floats, bit for bit: a pure function of one gives the same value for the other.
inline bool same_bits(const Rgb& a, const Rgb& b) {
  return std::bit_cast<std::uint32_t>(a[0]) == std::bit_cast<std::uint32_t>(b[0]) &&
         std::bit_cast<std::uint32_t>(a[1]) == std::bit_cast<std::uint32_t>(b[1]) &&
         std::bit_cast<std::uint32_t>(a[2]) == std::bit_cast<std::uint32_t>(b[2]);
}

// Euclidean OKLab distance in f32.
inline float oklab_distance(const Rgb& a, const Rgb& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return __builtin_sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

}  // namespace scrivet_trace::color
