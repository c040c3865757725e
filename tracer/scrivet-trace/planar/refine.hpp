#pragma once
// Refinement stages of the planar map: boundary points onto the image's anti-aliased transitions,
// and junctions to where their boundaries really meet.
#include <span>

#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/planar.hpp"
#include "tracer/scrivet-trace/trace_types.hpp"

namespace scrivet_trace::planar {

void refine_subpixel(PlanarMap& map, std::span<const gradient::Rgb> rgb, std::span<const gradient::RegionFill> fills,
                     double noise_sigma, bool adaptive_sigma, const AlphaInput& alpha,
                     std::span<const std::uint8_t> hairline = {});

namespace junctions {
void refine_junctions(PlanarMap& map);
}  // namespace junctions

}  // namespace scrivet_trace::planar
