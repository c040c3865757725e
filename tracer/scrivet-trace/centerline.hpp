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

// The two-ink analysis' result as far as the stroke tracer reads it (the coverage module's record).
struct InkCoverage {
  std::vector<float> coverage;  // ink fraction per pixel, 0 paper to 1 ink, row-major
  std::size_t width = 0, height = 0;
  double coverage_noise = 0;
  double position_floor = 0.05;
};

struct Stroke {
  std::vector<Point> points;
  std::vector<double> point_sigmas;
  double width = 0;
  double width_sigma = 0;
  std::uint16_t label = 0;
  bool closed = false;
};

struct StrokeTrace {
  std::vector<Stroke> strokes;
  std::vector<std::uint16_t> residual_labels;  // ascending, unique
  double explained = 0;
};

// 4-connected components of pixels on the same side of 0.5; at most 65535 labels (0..65534).
std::vector<std::uint16_t> label_components(const InkCoverage& coverage);
StrokeTrace trace_strokes(const InkCoverage& coverage, std::span<const std::uint16_t> labels, std::size_t width,
                          std::size_t height);
StrokeTrace trace_strokes_with(const InkCoverage& coverage, std::span<const std::uint16_t> labels, std::size_t width,
                               std::size_t height, double min_aspect, double prune_factor);
// The ink area a stroke of length L and width w accounts for.
double stroke_area(double length, double width, bool closed);

void refine_strokes(std::vector<Stroke>& strokes, const InkCoverage& coverage, unsigned passes);
double stroke_residual(const Stroke& stroke, const InkCoverage& coverage, std::span<const std::uint16_t> labels);

// hypot of the central differences of the plane at (x, y) rounded, indices clamped into the plane.
double gradient_norm(std::span<const float> plane, std::size_t width, std::size_t height, double x, double y);
// Positional uncertainty of point i, raised where the line zigzags instead of bending consistently
// (the contour module's rule; kept here until that module lands).
double curvature_sigma(std::span<const Point> points, std::size_t i, double base, bool closed);

}  // namespace scrivet_trace::centerline
