#pragma once
// The engine's own rules for a convex polygon, checked before the engine sees one: Box2D welds points
// closer than half its linear slop, rebuilds the hull by gift wrapping (dropping collinear points),
// allows at most 8 points and asserts on what is left degenerate. Debian's Box2D keeps its assertions,
// so a polygon it would refuse ends the program; these functions repeat its arithmetic in f32 so that
// we only ever hand it polygons it keeps as given.
#include <optional>
#include <vector>

#include "physics/geometry.hpp"

namespace ostrel_physics::engine {

inline constexpr std::size_t kEngineMaxPolygonPoints = 8;

// The polygon the engine's constructor would store for `points` (engine units), or none where the
// constructor would trip one of its assertions (fewer than 3 or more than 8 points, too few left after
// welding, a hull that does not close, a zero edge, an area not above the float epsilon).
std::optional<std::vector<Point>> engine_hull(const std::vector<Point>& points);

// True when the engine keeps `points` as given: every point survives its weld and its hull.
bool engine_keeps(const std::vector<Point>& points);

// A box around a convex piece too small or too thin for the engine: aligned with the piece's longest
// edge and widened about its centre to at least `min_side` each way. Empty for non-finite input.
std::vector<Point> widened_box(const std::vector<Point>& hull, float min_side);

}  // namespace ostrel_physics::engine
