#pragma once
// Stroke centrelines of one ink region: Zhang-Suen thinning of the region's crop mask, spur pruning
// by clearance, and one polyline per skeleton branch with close junction pairs merged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/centerline.hpp"

namespace scrivet_trace::centerline {

// Image position of the crop's pixel (0, 0).
struct RegionCrop {
  std::int64_t origin_x = 0;
  std::int64_t origin_y = 0;
};

struct StrokePolyline {
  std::vector<Point> points;
  bool closed = false;
};
using SkeletonPath = StrokePolyline;

}  // namespace scrivet_trace::centerline

namespace scrivet_trace::centerline::skeleton {

struct SkeletonGraph {
  std::vector<std::size_t> pixels;                 // mask index per node, ascending
  std::vector<std::vector<std::size_t>> adjacency; // node ids
};

struct SkeletonBranch {
  std::vector<std::size_t> nodes;
  std::size_t start = 0, end = 0;
  bool is_loop = false;
};

std::vector<std::uint8_t> thin(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);
SkeletonGraph build_graph(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);
std::vector<SkeletonBranch> trace_branches(const SkeletonGraph& graph);
double branch_length(std::span<const std::size_t> pixels, std::size_t width, std::span<const std::size_t> nodes);
std::vector<std::uint8_t> prune_spurs(std::vector<std::uint8_t> mask, const RegionCrop& crop, const BoundaryGrid& grid,
                                      std::size_t width, std::size_t height, double spur_factor);
std::vector<StrokePolyline> stroke_polylines(std::span<const std::uint8_t> mask, const RegionCrop& crop,
                                             const BoundaryGrid& grid, std::size_t width, std::size_t height);
inline std::vector<SkeletonPath> trace_paths(std::span<const std::uint8_t> mask, const RegionCrop& crop,
                                             const BoundaryGrid& grid, std::size_t width, std::size_t height) {
  return stroke_polylines(mask, crop, grid, width, height);
}

std::vector<std::vector<bool>> edge_flags(const std::vector<std::vector<std::size_t>>& adjacency);
std::vector<Point> node_points(std::span<const std::size_t> nodes, std::span<const std::size_t> pixels,
                               std::size_t width, const RegionCrop& crop);
std::vector<double> node_clearances(std::span<const std::size_t> nodes, const SkeletonGraph& graph,
                                    const RegionCrop& crop, std::size_t width, const BoundaryGrid& grid);
// Middle value, or the mean of the two middle values; NaN for an empty list.
double median(std::vector<double> values);

}  // namespace scrivet_trace::centerline::skeleton
