#pragma once
// Cubic fitting to samples with fixed end tangents, and the nearest point on a cubic.
#include <cstddef>
#include <vector>

#include "engine/geom/curve.hpp"

namespace tindrel_pathops::fit {

using tindrel_geom::CubicBez;
using tindrel_geom::Point;

struct CubicFit {
  CubicBez curve;
  double max_error = 0.0;
  std::size_t max_error_index = 0;
};

// Least squares with the tangents fixed (t1 into the curve at the start, t2 forward at the end),
// then up to six Newton reparameterisations while the largest error keeps shrinking.
CubicFit fit_cubic(const std::vector<Point>& samples, Point start_tangent, Point end_tangent);

struct Nearest {
  double distance_sq = 0.0;
  double t = 0.0;
};
// The point of the cubic nearest to p, its parameter within about `accuracy`.
Nearest nearest(const CubicBez& c, Point p, double accuracy);

}  // namespace tindrel_pathops::fit
