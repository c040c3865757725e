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
// The same into `out` (the first min(pixel count, out.size()) pixels), for a buffer kept between calls.
void rgb8_to_cmyk(const CmsState& state, std::span<const std::uint8_t> pixels, int channels, RenderingIntent intent,
                  std::span<Cmyk4> out);

// The same pixels through a 17 x 17 x 17 grid of exact conversions (grid step 1/16, built once per
// colour settings and intent and kept), interpolated trilinearly like the renderer's plate tables: within the
// interpolation error of that grid, for pictures with too many colours to convert one by one.
std::vector<Cmyk4> rgb8_to_cmyk_grid(const CmsState& state, std::span<const std::uint8_t> pixels, int channels,
                                     RenderingIntent intent);

}  // namespace tindrel_color::cms
