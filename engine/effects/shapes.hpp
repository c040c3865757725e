#pragma once
// Vector effects that rebuild a path from simple rules: round corners, convert to shape and warp.
#include <cstdint>
#include <string_view>

#include "common/json.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_effects {

using tindrel_geom::Rect;
using tindrel_geom::path::PathData;

namespace stylize {
// Sharp corner anchors become two anchors joined by a quarter-circle-like curve; the radius is
// limited to half of each neighbouring side.
PathData round_corners(const PathData& paths, double radius);
}  // namespace stylize

// One closed rectangle, rounded rectangle or ellipse sized from the bounds.
PathData convert_to_shape(std::string_view id, const Rect& bounds, const tl::json::Value& params);

// The warp style `style` over the bounds with the effect's bend and distortions.
PathData read_warp_params(const PathData& paths, const Rect& bounds, std::uint8_t style, const tl::json::Value& params);
inline PathData apply_warp(const PathData& paths, const Rect& bounds, std::uint8_t style, const tl::json::Value& params) {
  return read_warp_params(paths, bounds, style, params);
}

}  // namespace tindrel_effects
