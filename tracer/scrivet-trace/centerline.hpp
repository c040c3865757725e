#pragma once
// The centerline (line-art) tracer: ink components drawn as strokes along their middle, with the
// clearance grid over a region's boundary, the component labelling, the stroke tracing itself, the
// stroke refinement against the ink coverage and the residual measure.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

namespace scrivet_trace::centerline {

using scrivet_cli::pathdata::Point;

struct BoundarySegment {
  Point a, b;
};

struct BoundaryHit {
  double distance = 0;
  Point point;
};

// Uniform grid of one-pixel cells over a region's boundary segments, for nearest-point queries.
struct BoundaryGrid {
  std::vector<BoundarySegment> segments;
  std::vector<std::vector<std::uint32_t>> cells;  // row-major, ascending segment indices
  double origin_x = 0, origin_y = 0;
  std::size_t columns = 0, rows = 0;

  static BoundaryGrid build(std::vector<BoundarySegment> segments);
  BoundaryHit nearest(double x, double y) const;
};

// The other spelling of the grid, used by the stroke tracer.
using OutlineIndex = BoundaryGrid;
inline OutlineIndex build_outline_index(std::vector<BoundarySegment> segments) {
  return BoundaryGrid::build(std::move(segments));
}

std::vector<double> gather_at(std::span<const double> values, std::span<const std::size_t> indices);

// Indices whose cumulative length s_i satisfies margin <= s_i <= total - margin.
std::vector<std::size_t> interior_indices(std::span<const double> cumulative, double margin, double total);

}  // namespace scrivet_trace::centerline
