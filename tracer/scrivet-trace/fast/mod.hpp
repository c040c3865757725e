#pragma once
// The fast boundary fitter: a closed boundary is first offered to a circle and an ellipse (four
// quarter arcs); everything else goes through smoothing, polygon, corners, pieces, merge and lines.
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/fast/smooth.hpp"

namespace scrivet_trace::fast {

// The caller scales the first four by the boundary's contrast factor; `line_tolerance` stays as given.
struct FastFitSettings {
  double polygon_tolerance = 0;
  double corner_shift = 0;
  double corner_tolerance = 0;
  double merge_tolerance = 0;
  double line_tolerance = 0;
  // The picture is in grain: the boundaries' points are smoothed harder (smooth::smooth_ring).
  bool grain = false;
};

// kind: 0 circle, 1 ellipse, -1 a path without a shape. shape: circle (radius, cx, cy), ellipse
// (major, minor, rotation, cx, cy).
struct RingFit {
  TracedPath path;
  std::int64_t kind = -1;
  double shape[5] = {0, 0, 0, 0, 0};
  double shape_cost = 0;
  double k = 0;
};

RingFit fit_ring(std::span<const Point> points, bool closed, const FastFitSettings& settings);
TracedPath fit_boundary(std::span<const Point> points, bool closed, const FastFitSettings& settings);
std::vector<Segment> polyline_path(Point start, std::span<const Point> rest, bool closed);

// Shape tests and the ellipse outline of the ring fitter (over the gradient module's outline helpers).
double circle_deviation(std::span<const Point> points, double cx, double cy, double radius);
struct EllipseShape {
  double cx = 0, cy = 0, a = 0, b = 0, rotation = 0;
};
bool point_far_from_ellipse(std::span<const Point> points, const EllipseShape& e);
bool points_near_ellipse(std::span<const Point> points, const EllipseShape& e);
// Start point and four quarter-arc cubics, the last ending exactly at the start.
TracedPath ellipse_path(double cx, double cy, double a, double b, double theta, Point from, bool ccw);

}  // namespace scrivet_trace::fast
