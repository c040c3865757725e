#pragma once
// Small geometric routines the coverage, stroke and planar passes share.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

namespace scrivet_trace::contour {

// Shoelace area of a closed point list (0 below three points).
double contour_area(const std::vector<std::array<double, 2>>& points);
double contour_area(const std::vector<scrivet_cli::pathdata::Point>& points);

// Removes, keeping order, every contour whose enclosed area is below `min_area` (a NaN area goes).
// `Contour` is any record whose first member `points` is its closed list of (x, y) pairs.
template <class Contour>
void retain_min_area(std::vector<Contour>& contours, double min_area) {
  std::erase_if(contours, [&](const Contour& c) { return !(contour_area(c.points) >= min_area); });
}

}  // namespace scrivet_trace::contour

namespace scrivet_trace::planar::junctions {

struct AxisFrame {
  double cx = 0, cy = 0;  // centre
  double ax = 0, ay = 0;  // axis direction (used as passed)
  double nx = 0, ny = 0;  // cross direction (used as passed)
};

// (along the axis, distance across it) per point.
std::vector<std::pair<double, double>> project_to_axis(const std::vector<std::array<double, 2>>& points,
                                                       const AxisFrame& frame);
std::vector<std::pair<double, double>> project_to_axis(const std::vector<scrivet_cli::pathdata::Point>& points,
                                                       const AxisFrame& frame);

}  // namespace scrivet_trace::planar::junctions
