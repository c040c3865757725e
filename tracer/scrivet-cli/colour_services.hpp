#pragma once
// Colour helpers of the colour-region tracer that the output passes use. Least form until the
// colour-region tracer's module provides them; its owner replaces this file.
#include <array>
#include <string>

namespace scrivet_trace::color {

using Rgb = std::array<float, 3>;

// sRGB (0..1) to OKLab L, a, b.
Rgb srgb_to_oklab(const Rgb& c);
// "#rrggbb": each channel times 255, rounded, clamped to 0..255, lower-case hex.
std::string hex_string(const Rgb& c);

}  // namespace scrivet_trace::color
