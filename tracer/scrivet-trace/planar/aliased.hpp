#pragma once
// Art drawn without anti-aliasing (an aliased PostScript or PDF render, an old GIF logo, a thresholded
// scan): every pixel is wholly one of a few inks, and a slanted or curved boundary is a staircase.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_trace::planar {

// At most this many distinct colours, and at least this many staircase steps (a 2x2 block of pixels
// three of one colour and one of another, where a boundary turns) between inks that each fill a 2x2
// block somewhere, with hardly any steps to a blend.
inline constexpr std::size_t kAliasedInks = 32;
inline constexpr std::uint64_t kAliasedSteps = 64;
bool aliased_pixels(std::span<const gradient::Rgb> rgb, std::size_t width, std::size_t height);

// Smooths the refined boundary points of aliased art as fast mode smooths its boundaries, corners
// kept. Their sigmas stay: a wider one let the fit draw a thin face's sides onto each other and round
// small shapes off.
void soften_aliased(PlanarMap& map);

}  // namespace scrivet_trace::planar
