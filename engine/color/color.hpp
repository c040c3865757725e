#pragma once
// The document colour value and the conversions that need no profile and no colour state.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tindrel_color {

// The tag numbers also name a target model wherever an operation takes one.
enum class ColorModel : std::uint32_t { Rgb = 0, Cmyk = 1, Gray = 2, Lab = 3 };

// A tag and up to four components; components past the model's count are ignored. Nothing is
// clamped when stored.
struct Color {
  ColorModel model = ColorModel::Rgb;
  std::array<float, 4> c{0.0f, 0.0f, 0.0f, 0.0f};

  static constexpr Color rgb(float r, float g, float b) { return {ColorModel::Rgb, {r, g, b, 0.0f}}; }
  static constexpr Color cmyk(float c, float m, float y, float k) { return {ColorModel::Cmyk, {c, m, y, k}}; }
  static constexpr Color gray(float k) { return {ColorModel::Gray, {k, 0.0f, 0.0f, 0.0f}}; }
  static constexpr Color lab(float l, float a, float b) { return {ColorModel::Lab, {l, a, b, 0.0f}}; }

  // Number of meaningful components of the model.
  int components() const;
  // Same model and the same bits in every meaningful component.
  bool same_bits(const Color& o) const;
  friend bool operator==(const Color&, const Color&) = default;
};

using Rgb3 = std::array<float, 3>;
using Lab3 = std::array<float, 3>;
using Xyz3 = std::array<float, 3>;
using Cmyk4 = std::array<float, 4>;

// Constants of the Lab formulas (single precision).
inline constexpr float kLabEpsilon = 0.008856452f;  // 216 / 24389
inline constexpr float kLabKappa = 903.2963f;       // 24389 / 27
inline constexpr float kLabLinearL = 8.000001f;     // kappa * epsilon in single precision
inline constexpr float kD50X = 0.96422f;
inline constexpr float kD50Z = 0.82521f;

// Plain RGB for PostScript graphics; never consults a colour state.
Rgb3 rgb_from_ps_record(const Color& color);
// Naive RGB to CMYK with fixed constants.
Cmyk4 naive_rgb_to_cmyk(float r, float g, float b);
Color apply_tint(const Color& color, float tint);

Rgb3 lab_to_srgb(float l, float a, float b);
Lab3 srgb_to_lab(float r, float g, float b);
// `srgb_to_lab` from channels already through `srgb_decode`.
Lab3 linear_srgb_to_lab(float r, float g, float b);
Rgb3 xyz_d50_to_srgb(float x, float y, float z);

// Lab (D50) to XYZ scaled to the D50 white, the inverse of the Lab formula below.
Xyz3 lab_to_xyz_d50(float l, float a, float b);
// CIE Lab of a relative XYZ triple (white = 1, 1, 1).
Lab3 lab_from_relative_xyz(float x, float y, float z);
// The sRGB transfer curve (linear to encoded) and its inverse, neither clamped nor snapped.
float srgb_encode(float v);
float srgb_decode(float v);

// Colour text: five names, "#rgb", "#rrggbb" or "#rrggbbaa" (alpha ignored); the "#" is optional.
std::optional<Color> parse_color(std::string_view text);

}  // namespace tindrel_color
