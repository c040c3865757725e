#pragma once
// Exact-sign geometric predicates (an own port of Shewchuk's adaptive orient2d).
#include "engine/geom/point.hpp"

namespace tindrel_geom {

// (a.x - c.x)(b.y - c.y) - (a.y - c.y)(b.x - c.x) with an exact sign: positive when a, b, c turn
// counter-clockwise (y up), negative clockwise, zero when collinear.
double orient2d(Point a, Point b, Point c);

}  // namespace tindrel_geom
