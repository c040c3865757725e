#pragma once
// The fifteen named warp styles and their formula on a point of the normalised box -1..1.
#include <cstdint>
#include <string_view>

#include "engine/geom/point.hpp"

namespace tindrel_doc::live {

inline constexpr std::uint8_t kUnknownWarpStyle = 255;

// Exact, case-sensitive; 255 for any other text.
std::uint8_t warp_style_from_name(std::string_view name);
// bend, h and v are fractions (-1..1); a style number above 14 is read as arc.
tindrel_geom::Point warp_point(std::uint8_t style, double bend, double h, double v, double x, double y);

}  // namespace tindrel_doc::live
