#pragma once
// Traced-path mirroring and the circle / ellipse outline helpers of the fast tracer.
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

namespace scrivet_trace {

using scrivet_cli::pathdata::Point;
using scrivet_cli::pathdata::Segment;
using scrivet_cli::pathdata::TracedPath;

struct MirrorAxis {
  bool horizontal = false;  // set: (x, y) -> (x, s - y); clear: (x, y) -> (s - x, y)
  std::uint64_t sum = 0;
};

std::vector<Segment> mirror_segments(std::span<const Segment> segments, const MirrorAxis& axis);
Point mirror_point(const Point& p, const MirrorAxis& axis);

// Largest | |p - c| - radius | over the run; 0 for an empty run.
double max_circle_deviation(std::span<const Point> points, double cx, double cy, double radius);

// Four cubic quarter arcs of the ellipse, starting at the parametric angle of (px, py).
TracedPath ellipse_path(double cx, double cy, double rx, double ry, double rotation, double px, double py,
                        bool angle_increases);

}  // namespace scrivet_trace
