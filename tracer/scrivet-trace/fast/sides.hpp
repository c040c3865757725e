#pragma once
// The soft sides of a block-coded copy's thin lines. A dark outline between a light ground and a fill of
// about its own luma (black round red letters) is found on its ground's side by the luma, coded at full
// size; on the fill's side only the chroma tells them apart, and a 4:2:0 copy blurs it over a few pixels:
// that side's labels and half-way crossings wander by a pixel or two, and the fitter drew every detour
// (lettering-q30 came out at 1.56 times the clean trace's bytes). There the side runs parallel to the
// sharp one at the line's width.
#include <cstddef>

#include "tracer/scrivet-trace/lib/planar_stages.hpp"

namespace scrivet_trace::fast::sides {

// A side is sharp where the line's and its neighbour's fills differ by this much in luma (0..1), soft
// where they differ by under a third as much as on every sharp side.
constexpr double kSharpLuma = 0.25;
constexpr double kSoftShare = 1.0 / 3.0;

// Moves the points of every soft side of a thin flat face (under two and a half pixels wide, as the
// planar stages take a hairline face) that has sharp sides too onto the line's width (the median distance
// of the soft side's points from the sharp sides) from the nearest sharp point; points further than
// three widths and a pixel from every sharp point, and the ends of open edges, stay.
void parallel_soft_sides(PlanarResult& result, std::size_t width, std::size_t height);

}  // namespace scrivet_trace::fast::sides
