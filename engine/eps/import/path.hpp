#pragma once
// Appending to the current path in user space: single points and the cubic segments of arcs.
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
Status push_arc_curves(PsInterp& in, ArcSegments& arc);

}  // namespace tindrel_eps::import::graphics
