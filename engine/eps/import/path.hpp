#pragma once
// Appending to the current path in user space: single points and the cubic segments of arcs.
#include <array>
#include <cstdint>
#include <optional>

#include "engine/eps/import/interp.hpp"

namespace tindrel_eps::import::graphics {

// A move or a line to a user-space point.
struct PathPoint {
  bool line = false;
  Point p;
};

struct ArcSegments {
  Point center;
  Point radii;
  double x_rotation = 0;  // radians
  double angle = 0;       // start of the next segment, radians
  Point p0;               // start of the next segment, relative to the centre
  double angle_step = 0;
  double arm = 0;
  std::uint64_t count = 0, index = 0;
};

// The segments approximating the arc from `start` over `sweep` (radians) within `tolerance`.
ArcSegments approximate_arc(Point center, Point radii, double x_rotation, double start, double sweep, double tolerance);

Status push_path_element(PsInterp& in, std::optional<PathPoint> element);
// A move or a line to a device-space point; consecutive moves collapse into the last one.
Status move_to_device(PsInterp& in, Point device);
Status line_to_device(PsInterp& in, Point device);
Status push_arc_curves(PsInterp& in, ArcSegments& arc);

// The square root of the effective matrix's |determinant|; 0 when that is not finite.
double ctm_scale(const PsInterp& in);

// arc (counter_clockwise) and arcn: angles in degrees, as the program gave them.
Status append_arc(PsInterp& in, double x, double y, double r, double angle1, double angle2, bool counter_clockwise);

// arct and arcto: the line to the first tangent point and the arc; answers both tangent points.
Result<std::array<Point, 2>> append_arct(PsInterp& in, double x1, double y1, double x2, double y2, double r);

}  // namespace tindrel_eps::import::graphics
