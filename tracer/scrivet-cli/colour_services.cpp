/*
 * Converts colours held as three floats into the forms the output code needs: OKLab for comparing
 * them and a hex string for SVG attributes. Both functions are pure and share no state.
 */
#include "tracer/scrivet-cli/colour_services.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet_trace::color {

Rgb srgb_to_oklab(const Rgb& c) {
  auto lin = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
  const float r = lin(c[0]), g = lin(c[1]), b = lin(c[2]);
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

std::string hex_string(const Rgb& c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (float v : c) {
    const float scaled = std::round(v * 255.0f);
    // NaN is caught here because clamp would pass it through and converting it to int is
    // undefined. A channel of 0.5 scales to 127.5, rounds to 128 and is written as "80".
    const int b = std::isnan(scaled) ? 0 : static_cast<int>(std::clamp(scaled, 0.0f, 255.0f));
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace scrivet_trace::color
