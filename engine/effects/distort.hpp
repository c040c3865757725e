#pragma once
// The distort and transform effects: free distort, pucker and bloat, roughen, transform, tweak,
// twist and zig-zag. Random choices are SplitMix64 values keyed by a seed or the node's id.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/json.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_effects {

// Anchor i on point i with handles -T and +T, T = tension x (next - previous) / 6; previous and
// next wrap when closed and are the point itself at the ends of an open list.
tindrel_geom::path::SubPath smooth_sub_path_through_points(std::span<const tindrel_geom::Point> points, bool closed,
                                                           double tension);

}  // namespace tindrel_effects

namespace tindrel_effects::distort {

using tindrel_geom::Point;
using tindrel_geom::Rect;
using tindrel_geom::path::PathData;
using tindrel_geom::path::SubPath;

// The first SplitMix64 output of key k, its top 53 bits as a number in [0, 1).
double random_unit(std::uint64_t k);
// A seed parameter as a u64: the truncated magnitude, saturating; NaN gives 0.
std::uint64_t seed_from(double s);

// Curves cut into pieces of control-polygon length at most `step` (1 to 64 per segment), every
// point and handle mapped.
PathData map_subdivided(const PathData& paths, const std::function<Point(Point)>& map, double step);
// Anchors through the points: smooth ones (handles a sixth of next minus previous) or corners.
SubPath rebuild_from_points(const std::vector<Point>& points, bool closed, bool smooth);

PathData free_distort(const PathData& paths, const Rect& r, const tl::json::Value& params);
PathData pucker_bloat(const PathData& paths, const Rect& r, double amount);
PathData roughen(const PathData& paths, const Rect& r, const tl::json::Value& params);
PathData transform(const PathData& paths, const Rect& r, const tl::json::Value& params, std::uint64_t node_id);
PathData tweak(const PathData& paths, const Rect& r, const tl::json::Value& params);
PathData twist(const PathData& paths, const Rect& r, double angle);
PathData zig_zag(const PathData& paths, const Rect& r, const tl::json::Value& params);

}  // namespace tindrel_effects::distort
