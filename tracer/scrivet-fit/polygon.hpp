#pragma once
// Polygon fit of least description cost, weighted line fits and corner snapping.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tracer/scrivet-fit/sigma.hpp"

namespace scrivet_fit {

struct PolygonFit {
  std::vector<std::size_t> vertices;
  double cost = 0.0;
};

// Prefix sums (entry k = sum over the first k points, w = 1/sigma^2) for the residual of any range.
struct LineSums {
  std::vector<double> W, Sx, Sy, Sxx, Syy, Sxy;
  explicit LineSums(const SigmaPoints& points);
  // Residual of points i..j inclusive (smaller scatter eigenvalue) and Cyy; (0, 0) unless i < j.
  std::pair<double, double> line_error(std::size_t i, std::size_t j) const;
};

struct WeightedPoint {
  double x = 0.0, y = 0.0, w = 0.0;
};

struct FittedLine {
  Point point;      // weighted centroid
  Point direction;  // unit
};

struct SnapMask {
  bool wrap = false;
  std::size_t wrap_length = 0;
  std::size_t vertex_bound = 0;
  std::vector<std::uint8_t> span_flags;  // non-zero keeps the span's end points
};

PolygonFit fit_polygon(const SigmaPoints& points, const FitParams& params);
// Whether `cost` < fit_polygon(points, params).cost, found without the polygon's states that already
// cost more than `cost`.
bool polygon_costs_more(const SigmaPoints& points, const FitParams& params, double cost);
std::optional<FittedLine> fit_line_weighted(const std::vector<WeightedPoint>& points);
std::vector<Point> snap_corners(const SigmaPoints& points, const PolygonFit& polygon, double tolerance);
std::vector<Point> snap_corners_masked(const SigmaPoints& points, const PolygonFit& polygon, double tolerance,
                                       const SnapMask& mask);

// One optional line per span between consecutive vertices (indices wrap modulo n).
std::vector<std::optional<FittedLine>> side_lines(const std::vector<std::size_t>& vertices, const SigmaPoints& points,
                                                  std::size_t n);
std::vector<Point> points_at(const std::vector<std::size_t>& indices, const std::vector<Point>& points);
std::vector<std::size_t> rotate_indices(const std::vector<std::size_t>& indices, std::size_t offset, std::size_t n);

}  // namespace scrivet_fit
