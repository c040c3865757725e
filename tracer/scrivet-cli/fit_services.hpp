#pragma once
// What the output passes use of the curve fitter (scrivet-fit) that its headers do not hold yet. The
// declarations live here and fit_standin.cpp defines them until the fitter's owner provides them.
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-fit/geometry.hpp"

namespace scrivet_fit {

// Nearest point on `ring` read as a closed polyline; the query point itself for an empty ring.
Point closest_point_on_ring(Point p, const std::vector<Point>& ring);

}  // namespace scrivet_fit
