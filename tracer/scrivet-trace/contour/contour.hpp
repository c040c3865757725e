#pragma once
// Rings of an ink coverage plane by marching squares, with a positional sigma per point, and the
// curvature rule that raises a point's sigma where a traced line zigzags.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tracer/scrivet-core/sigma_points.hpp"
#include "tracer/scrivet-trace/coverage/ink_coverage.hpp"

namespace scrivet_trace::contour {

using Point = scrivet_core::Point;

// The padded grid: (W + 2) x (H + 2) values, zero outside the plane.
struct PaddedGrid {
  std::vector<float> values;
  std::size_t width = 0;   // W + 2
  std::size_t height = 0;  // H + 2
  std::size_t plane_width = 0;
  std::size_t plane_height = 0;
  float at(std::size_t gx, std::size_t gy) const { return values[gy * width + gx]; }
};
PaddedGrid padded_grid(const coverage::InkCoverage& cov);

// The 0.5 crossing on side 0 top, 1 right, 2 bottom or 3 left of cell (col, row).
std::pair<std::uint64_t, Point> edge_crossing(const PaddedGrid& grid, std::size_t col, std::size_t row, int side);

std::vector<scrivet_core::SigmaPoints> trace_contours(const coverage::InkCoverage& cov);
std::vector<double> contour_sigmas(const coverage::InkCoverage& cov, std::span<const Point> ring);
double curvature_sigma(std::span<const Point> points, std::size_t i, double base, bool closed);

}  // namespace scrivet_trace::contour

namespace scrivet_trace::planar {
std::vector<double> curvature_sigmas(std::span<const scrivet_core::Point> points, std::span<const double> sigmas,
                                     bool closed);
}  // namespace scrivet_trace::planar
