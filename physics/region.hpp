#pragma once
// From a shape's rings to the filled area they enclose: convex region polygons, the winding test, the
// fill probe, area and centroid; and the collider shapes built from them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "physics/cdt.hpp"
#include "physics/geometry.hpp"

namespace ostrel_physics::region {

using RegionPolygon = std::vector<Point>;

std::int32_t winding_number(const Rings& rings, const Point& p);

// The same winding number for many points against fixed rings: the edges sorted by their lower y
// under a max-tree of their upper y, so a query only visits the edges its horizontal line meets.
class WindingIndex {
 public:
  explicit WindingIndex(const Rings& rings);
  explicit WindingIndex(const Ring& ring);
  std::int32_t winding(const Point& p) const;
  std::size_t edge_count() const { return edges_.size(); }

 private:
  struct Edge {
    Point u, v;
    float lo, hi;
  };
  void add(const Ring& ring);
  void build();
  std::int32_t visit(std::size_t node, std::size_t l, std::size_t r, std::size_t count, const Point& p) const;
  std::vector<Edge> edges_;
  std::vector<float> tree_;  // largest upper y per node, over edges_ in order
  std::size_t leaves_ = 0;
};

// Element i of [a, b) is the ring's entry (a + i + k) mod n: a run of the ring read from an offset.
template <class T>
std::vector<T> ring_points_from_offset(const std::vector<T>& ring, std::uint64_t a, std::uint64_t b, std::uint64_t k) {
  std::vector<T> out;
  if (b <= a) return out;
  out.reserve(b - a);
  for (std::uint64_t i = a; i < b; ++i) out.push_back(ring[(i + k) % ring.size()]);
  return out;
}

bool ring_encloses_fill(const Rings& rings, const Ring& ring);
bool ring_encloses_fill(const WindingIndex& rings, const Ring& ring);
// The obstacle mesher's name for the same probe: whether the fill lies on the side the ring's signed
// area points to.
inline bool bbox_pretest(const Rings& rings, const Ring& ring) { return ring_encloses_fill(rings, ring); }
std::vector<RegionPolygon> region_polygons(const Rings& rings);
// The same within a triangulation cost and a stop flag.
std::expected<std::vector<RegionPolygon>, cdt::Refusal> region_polygons(const Rings& rings, const cdt::Limits& limits);
float region_area(const Rings& rings);
std::optional<Point> region_centroid(const Rings& rings);

// The shape of one stamp, in the stamp's own coordinates around the origin.
struct StampShape {
  std::vector<RegionPolygon> polygons;
  float radius = 0.0f;  // farthest polygon point from the origin
  float area = 0.0f;
};
// The stamp's region, or its centred size rectangle when the rings enclose nothing; a region of 25 or
// more pieces becomes their convex hull. None when nothing with area and reach remains.
std::optional<StampShape> shape_region(const Rings& rings, std::array<float, 2> size);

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

namespace ostrel_physics {
// The rigid start's outline test: whether the reference rings' fill lies on the side of the ring that
// its signed area points to.
inline bool rings_bbox_test(const region::WindingIndex& reference, const Ring& ring) {
  return region::ring_encloses_fill(reference, ring);
}
}  // namespace ostrel_physics
