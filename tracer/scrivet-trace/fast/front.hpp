#pragma once
// Colour features of the fast tracer's sliver passes: (r, g, b, opacity) per pixel and per ink.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/color/palette.hpp"

namespace scrivet_trace::fast {

using Rgb = std::array<float, 3>;
using PixelFeature = std::array<float, 4>;
// The fast tracer's ink palette: oklab, srgb, share and alpha per ink.
using InkPalette = color::Palette;

}  // namespace scrivet_trace::fast

namespace scrivet_trace::fast::front {

// Composited (r, g, b) with the native alpha, or 1 without one.
std::vector<PixelFeature> pixel_features(std::span<const Rgb> composited,
                                         std::optional<std::span<const float>> native_alpha, std::size_t count);
// One per `oklab` entry: the ink's srgb and alpha (1 where the alpha list is short).
std::vector<PixelFeature> ink_features(const InkPalette& palette);

}  // namespace scrivet_trace::fast::front
