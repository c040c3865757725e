#pragma once
// Face rings as polygons, probe points inside them, outer rings and the nesting of faces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

namespace scrivet_cli {

// Polygons of all faces (per face, per ring), outer ring lists of all faces.
using FacePolygons = std::vector<std::vector<std::vector<Point>>>;
using OuterLists = std::vector<std::vector<std::size_t>>;

}  // namespace scrivet_cli

namespace scrivet_cli::seams {

// A copy of the edge's path, walked backwards when `reversed`. The index must be inside the list.
TracedPath oriented_path(const std::vector<TracedPath>& edge_paths, std::size_t edge, bool reversed);

// True when `p` lies inside one of the face's outer ring polygons of more than two points.
bool point_in_face(const FacePolygons& polygons, const OuterLists& outer, std::size_t face, Point p);

}  // namespace scrivet_cli::seams

namespace scrivet_cli::pathdata {
// Polygon approximation of a ring: each curve or arc becomes five chords.
std::vector<Point> flatten_ring(const Ring& ring, const std::vector<TracedPath>& edge_paths);
}  // namespace scrivet_cli::pathdata

namespace scrivet_cli::rings {

// The sides of a large polygon sorted into horizontal bands, so that a crossing test reads only the
// sides of its point's band; empty for small polygons, which are tested side by side.
struct PolygonIndex {
  double y0 = 0.0, y1 = 0.0, scale = 0.0;  // band = floor((y - y0) * scale)
  std::vector<std::uint32_t> first;        // per band, into `sides`; one more entry than bands
  std::vector<std::uint32_t> sides;        // side i joins point i to the point before it
};
using PolygonIndexes = std::vector<std::vector<PolygonIndex>>;  // per face, per ring

PolygonIndex index_polygon(const std::vector<Point>& polygon);

struct RingProbe {
  std::vector<Point> probes;  // up to 5 points inside the polygon
  double area = 0.0;          // absolute shoelace area; 0 below 3 points
  Point min;                  // bounding box widened by 1e-6
  Point max;
};

struct FaceNesting {
  FacePolygons polygons;                           // per face, per ring
  std::vector<std::vector<RingProbe>> ring_probes; // per face, per ring
  OuterLists outer;                                // per face: outer ring indices, in ring order
  std::vector<std::optional<std::size_t>> parent;  // smallest face containing this one
  PolygonIndexes indexes;                          // per face, per ring
};

// Even-odd crossing test; the polygon is taken as closed. With the polygon's index the answer is the
// same, found faster.
bool point_in_polygon(Point p, const std::vector<Point>& polygon);
bool point_in_polygon(Point p, const std::vector<Point>& polygon, const PolygonIndex& index);

// As scrivet_cli::seams::point_in_face, through the polygons' indexes.
bool point_in_face(const FacePolygons& polygons, const PolygonIndexes& indexes, const OuterLists& outer,
                          std::size_t face, Point p);

// Half the absolute shoelace sum (last point joined to the first); 0 below 3 points.
double polygon_area(const std::vector<Point>& polygon);

RingProbe ring_probe(const std::vector<Point>& polygon);
RingProbe ring_probe(const std::vector<Point>& polygon, const PolygonIndex& index);

FaceNesting face_nesting(const std::vector<std::vector<Ring>>& faces, const std::vector<TracedPath>& edge_paths);

}  // namespace scrivet_cli::rings
