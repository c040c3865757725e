#pragma once
// Whole images of 8-bit RGB converted to CMYK under a colour state, on all threads. Each distinct
// colour is converted once with `color_to_cmyk`, so every pixel gets exactly what the per-colour
// conversion gives.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/color/cms.hpp"

namespace tindrel_color::cms {

// `channels` is 3 (RGB) or 4 (RGBA, alpha ignored); the colours are in the state's working RGB space.
std::vector<Cmyk4> rgb8_to_cmyk(const CmsState& state, std::span<const std::uint8_t> pixels, int channels,
                                RenderingIntent intent);

}  // namespace tindrel_color::cms
