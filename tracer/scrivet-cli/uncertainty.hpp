#pragma once
// The uncertainty overlay: a second SVG document in which every boundary is a translucent band k sigma
// wide on each side, in the traced document's coordinate system.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_cli::uncertainty {

// Three decimals, trailing zeros and point removed, "-0" as "0".
std::string format_number(double v);

std::string confidence_bands_svg(std::string_view traced_svg, const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                 std::uint64_t width, std::uint64_t height, double k);

}  // namespace scrivet_cli::uncertainty
