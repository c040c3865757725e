#pragma once
// From a shape's rings to the filled area they enclose: convex region polygons, the winding test, the
// fill probe, area and centroid; and the collider shapes built from them.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "physics/geometry.hpp"

namespace ostrel_physics::region {

using RegionPolygon = std::vector<Point>;

std::int32_t winding_number(const Rings& rings, const Point& p);
bool ring_encloses_fill(const Rings& rings, const Ring& ring);
std::vector<RegionPolygon> region_polygons(const Rings& rings);
float region_area(const Rings& rings);
std::optional<Point> region_centroid(const Rings& rings);

// A convex, counter-clockwise piece at the identity placement (the points where the polygon lies).
struct ConvexPiece {
  std::vector<Point> points;
};
// Pieces of one compound shape, shared by the colliders that use it.
using CompoundShape = std::shared_ptr<const std::vector<ConvexPiece>>;

struct PolylineShape {
  std::vector<Point> vertices;
  std::vector<std::array<std::uint32_t, 2>> segments;
};

// A convex polygon the engine accepts: at least 3 points, every edge of finite non-zero length.
std::optional<ConvexPiece> convex_polygon(std::vector<Point> points);
std::optional<ConvexPiece> convex_piece(const RegionPolygon& polygon);
std::vector<ConvexPiece> convex_pieces(const std::vector<RegionPolygon>& polygons);
std::optional<CompoundShape> compound_of(std::vector<ConvexPiece> pieces);
std::optional<CompoundShape> compound_collider_shape(const Rings& rings);
std::optional<PolylineShape> ring_polyline_shape(const Rings& rings);

}  // namespace ostrel_physics::region
