#pragma once
// Colour arithmetic shared by the tracer: the sRGB curve, OKLab and CIE Lab, CIEDE2000, the hex text
// form and the OKLab histogram bin. Pure functions, safe on any worker.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace scrivet_trace::color {

using Rgb = std::array<float, 3>;

// The sRGB curve each way on 0..1 channels; values outside take the formula as it is.
float srgb_to_linear(float c);
float linear_to_srgb(float v);  // not clamped
Rgb srgb_to_oklab(const Rgb& c);
// srgb_to_oklab of the colour whose channels srgb_to_linear decodes to r, g and b.
Rgb linear_to_oklab(float r, float g, float b);
Rgb oklab_to_srgb(const Rgb& lab);  // clamped to 0..1
// CIE Lab (D65 white) of an sRGB colour.
Rgb srgb_to_lab(const Rgb& c);
// The CIEDE2000 difference of two sRGB colours.
float delta_e2000(const Rgb& a, const Rgb& b);
// Two sRGB colours both under CIE L* 3 and within a hundredth of each other in linear light, channel by
// channel: one black to the eye, though CIEDE2000 reads chroma that faint near black as 2 to 8 apart.
bool near_blacks(const Rgb& a, const Rgb& b);
// The CIEDE2000 difference of two Lab triples (kL = kC = kH = 1).
double delta_e2000_lab(const Rgb& lab1, const Rgb& lab2);
// "#rrggbb" in lowercase, each channel rounded from 0..1 and clamped (NaN reads as 0).
std::string hex_string(const Rgb& c);
// The colour's cell of a 24-level OKLab grid (L over 0..1, a and b over -0.4..0.4, clamped), below kBinCount.
std::uint32_t oklab_bin(const Rgb& lab);
inline constexpr std::uint32_t kBinCount = 24 * 24 * 24;

// The same three floats, bit for bit: a pure function of one gives the same value for the other.
// Read as one 8-byte and one 4-byte word each, compared without a branch between them.
inline bool same_bits(const Rgb& a, const Rgb& b) {
  std::uint64_t a01 = 0, b01 = 0;
  std::uint32_t a2 = 0, b2 = 0;
  std::memcpy(&a01, a.data(), 8);
  std::memcpy(&b01, b.data(), 8);
  std::memcpy(&a2, a.data() + 2, 4);
  std::memcpy(&b2, b.data() + 2, 4);
  return ((a01 ^ b01) | (a2 ^ b2)) == 0;
}

// Euclidean OKLab distance in f32.
inline float oklab_distance(const Rgb& a, const Rgb& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return __builtin_sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

}  // namespace scrivet_trace::color
