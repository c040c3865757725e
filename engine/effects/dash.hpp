#pragma once
// Cutting the centre line of a stroke into dash pieces by exact arc length, with corner-fitted
// patterns, the dash across the start of a closed contour merged, and zero-length dashes kept as
// dots for their caps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_effects::stroke::dash {

using tindrel_geom::CurvePath;
using tindrel_geom::CurveSegment;

struct DashDot {
  double x = 0.0, y = 0.0;
  double dx = 1.0, dy = 0.0;  // unit tangent
  double position = 0.0;      // fraction of the contour's length from its own first point
};

struct DashedPath {
  CurvePath path;                                 // one sub-path per piece
  std::vector<std::pair<double, double>> ranges;  // per piece, fractions of its contour
  std::vector<DashDot> dots;
};

struct SubpathDashLayout {
  std::vector<CurveSegment> segments;
  std::vector<double> lengths;
  std::vector<double> scales;
  std::vector<std::uint8_t> restart;
  double start_offset = 0.0;
  double period_count = 0.0;
  bool closed = false;
};

// Nothing: the dash cannot apply (bad entries or offset, nothing longer than 1e-6, or over
// 200,000 pattern elements) and the stroke is drawn solid.
std::optional<DashedPath> dash_path(const CurvePath& path, const tindrel_doc::Dash& dash);

void append_segments(CurvePath& out, std::span<const CurveSegment> segments);
SubpathDashLayout plain_layout(std::vector<CurveSegment> segments, std::vector<double> lengths, bool closed,
                               double period);
SubpathDashLayout corner_layout(std::vector<CurveSegment> segments, std::vector<double> lengths, bool closed,
                                double period);
std::vector<SubpathDashLayout> subpath_layouts(const CurvePath& path, double period, bool align_corners);
bool is_corner_pair(std::span<const CurveSegment> segments, std::size_t a, std::size_t b);

}  // namespace tindrel_effects::stroke::dash
