#pragma once
// The centerline (line-art) tracer: ink components drawn as strokes along their middle, with the
// clearance grid over a region's boundary, the component labelling, the stroke tracing itself, the
// stroke refinement against the ink coverage and the residual measure.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-trace/coverage/ink_coverage.hpp"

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

// Read: `map` (ink fraction per pixel), `width`, `height`, `sigma_alpha` (coverage noise) and
// `sigma_base` (the smallest positional uncertainty of an edge).
using coverage::InkCoverage;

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
// RMS coverage error of a stroke over the pixels it reaches.
double stroke_residual(const Stroke& stroke, const InkCoverage& coverage, std::span<const std::uint16_t> labels);
// Each stroke's residual drawn together with the other strokes of its component.
std::vector<double> stroke_residuals(std::span<const Stroke> strokes, const InkCoverage& coverage,
                                     std::span<const std::uint16_t> labels);


}  // namespace scrivet_trace::centerline
