#pragma once
// The arc-length table of a blend spine: its first contour flattened, with cumulative lengths.
#include <optional>
#include <utility>
#include <vector>

#include "engine/geom/path.hpp"

namespace tindrel_geom::path {

struct ArcLengthTable {
  std::vector<Point> points;
  std::vector<double> lengths;         // cumulative, the first 0
  std::vector<double> anchor_lengths;  // one per spine anchor
  bool closed = false;

  double total() const { return lengths.empty() ? 0.0 : lengths.back(); }
  // The point at an arc length and the angle (radians) of the polyline piece there.
  std::pair<Point, double> point_at(double length) const;
};

// Of the first contour; none without contours or with fewer than two distinct finite points.
std::optional<ArcLengthTable> arc_length_table(const PathData& path);

}  // namespace tindrel_geom::path
