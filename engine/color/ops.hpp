#pragma once
// Small colour operations through the process-wide colour state.
#include <cstdint>

#include "engine/color/color.hpp"

namespace tindrel_color {

// Display RGB (sRGB); Rgb comes back unchanged, Cmyk goes through the process-wide state.
Rgb3 color_to_rgb(const Color& color);
// Red in bits 0-7, alpha in bits 24-31.
std::uint32_t color_to_rgba8(const Color& color, float opacity);
Color mix_rgb(const Color& a, const Color& b, float t);
// Hue in degrees, saturation, value.
std::array<float, 3> color_to_hsv(const Color& color);
Cmyk4 cmyk_from_ps_record(const Color& color);
Color to_model(const Color& color, ColorModel target);
Color to_model_of(const Color& color, const Color& model_of);

// A channel 0..1 to a byte: not positive 0, above 1 255, else nearest (halves away from zero).
std::uint8_t unit_to_byte(float v);

}  // namespace tindrel_color
