#pragma once
// Outlines thinner than a pixel, drawn at partial opacity round a fill.
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_trace::native {

using color::Rgb;

// How much more of the outline's ink a ridge pixel holds than the lighter pixel across it, and the least
// share of it it holds.
inline constexpr float kOutlineRise = 0.2f;
inline constexpr float kOutlineLeast = 0.2f;

// An outline thinner than a pixel whose steps land between pixel centres shares its ink between the two
// pixels across it, each under half, and the nearest ink of neither is the outline's: it came out in
// dashes. A pixel (over white, as the palette's sRGB colours are) on the blend of its own ink and the
// darkest ink, when `line_inks` marks that one an outline's, with at least kOutlineLeast of it and more
// than both pixels on either side across some direction (kOutlineRise more than one), neither of them the
// outline's, and beside a pixel of the outline (or of such a pixel that is raised), takes the outline's
// label. Raises are read against the labels as given, so their order does not matter. Returns the number
// of pixels relabelled.
std::uint64_t raise_outline_ridges(std::span<std::uint16_t> labels, std::span<const Rgb> over_white, std::size_t width,
                                   std::size_t height, const color::Palette& palette,
                                   std::span<const std::uint8_t> line_inks);

}  // namespace scrivet_trace::native
