#pragma once
// The scribble effect (one hatching zig-zag clipped to the shape, jittered, optionally smoothed,
// outlined into a filled shape) and the Catmull-Rom style anchors it shares with other effects.
#include <cstddef>
#include <span>
#include <vector>

#include "common/json.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_effects {

namespace util {
// One anchor per index of [start, end): handles (next - prev) * t / 6 either side of the point.
std::vector<tindrel_geom::path::Anchor> smooth_anchors(std::span<const tindrel_geom::Point> points, bool closed,
                                                       double tension, std::size_t start, std::size_t end,
                                                       std::size_t count);
}  // namespace util

namespace stylize {
// The scribble's centre line, before outlining: one open sub-path, or empty.
tindrel_geom::path::PathData scribble_line(const tindrel_geom::path::PathData& paths, const tindrel_geom::Rect& bounds,
                                           const tl::json::Value& params);
// The outline of the scribble stroke; empty when there is nothing to draw.
tindrel_geom::path::PathData scribble(const tindrel_geom::path::PathData& paths, const tindrel_geom::Rect& bounds,
                                      const tl::json::Value& params);
}  // namespace stylize

}  // namespace tindrel_effects
