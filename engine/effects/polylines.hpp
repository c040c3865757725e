#pragma once
// A curve path flattened into one polyline per sub-path; a closed one ends on its first point.
#include <vector>

#include "engine/geom/curve.hpp"

namespace tindrel_effects {

std::vector<std::vector<tindrel_geom::Point>> flatten_to_polylines(const tindrel_geom::CurvePath& path, double tolerance);

}  // namespace tindrel_effects
