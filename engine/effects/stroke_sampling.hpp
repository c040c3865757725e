#pragma once
// Small computations shared by the dash, gradient-stroke and variable-width algorithms on
// flattened contours: corner indices for dash alignment, sample distances, edge directions and
// the outward growth of gradient-stroke pieces.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_effects::stroke {

using tindrel_geom::CurveSegment;
using tindrel_geom::Point;

namespace dash {
// Indices of [start, end) whose length exceeds 1e-9.
std::vector<std::size_t> long_segment_indices(std::span<const double> lengths, std::size_t start, std::size_t end);
// The long segments that begin at a corner, judged across degenerate segments between them.
std::vector<std::size_t> corner_starts(std::span<const CurveSegment> segments, std::span<const std::size_t> long_indices);
// The same two lists over a whole sub-path, by the names the dash layout uses.
inline std::vector<std::size_t> nonzero_segment_indices(std::span<const double> lengths) {
  return long_segment_indices(lengths, 0, lengths.size());
}
inline std::vector<std::size_t> corner_indices(std::span<const std::size_t> indices,
                                               std::span<const CurveSegment> segments) {
  return corner_starts(segments, indices);
}
}  // namespace dash

namespace width {
// Two distances per profile point (its position and one period later) mapped from (t0, t1) onto L.
std::vector<double> profile_sample_distances(std::span<const tindrel_doc::WidthPoint> profile, double t0, double t1,
                                             double length);
// The distances strictly inside the edge [s, s + l], 1e-9 away from both ends, in input order.
std::vector<double> distances_inside_edge(std::span<const double> distances, double s, double l);
// Unit direction of edge i (to point (i + 1) mod n) for each i of [start, end); (1, 0) for a
// degenerate edge.
std::vector<Point> edge_directions(std::span<const Point> points, std::size_t n, std::size_t start, std::size_t end);
// The same three steps by the names the variable-width outline uses: over the range (start, end),
// within one edge, and the m edges of n points.
inline std::vector<double> profile_distances(std::span<const tindrel_doc::WidthPoint> points, double start, double end,
                                             double length) {
  return profile_sample_distances(points, start, end, length);
}
inline std::vector<double> distances_within(std::span<const double> distances, double s, double l) {
  return distances_inside_edge(distances, s, l);
}
inline std::vector<Point> segment_directions(std::span<const Point> points, std::size_t m) {
  return edge_directions(points, points.size(), 0, m);
}
}  // namespace width

namespace gradient {
// Profile positions times L, then (i / N) L for i = 1 .. N - 1.
std::vector<double> sample_distances(const std::optional<std::span<const tindrel_doc::WidthPoint>>& profile,
                                     std::optional<std::size_t> samples, double length);
inline std::vector<Point> edge_directions(std::span<const Point> points, std::size_t n, std::size_t start,
                                          std::size_t end) {
  return width::edge_directions(points, n, start, end);
}
// Every corner of [start, end) moved outwards by w along its miter (at most 4 w).
std::vector<Point> grow_polygon(std::span<const Point> points, double sigma, double w, std::size_t start,
                                std::size_t end);
}  // namespace gradient

}  // namespace tindrel_effects::stroke
