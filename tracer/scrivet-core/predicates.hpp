#pragma once
// Exact-sign geometric predicates of the tracer over the shared orient2d of engine/geom.
#include "engine/geom/predicates.hpp"
#include "tracer/scrivet-core/sigma_points.hpp"

namespace scrivet_core {

// (a.x - c.x)(b.y - c.y) - (a.y - c.y)(b.x - c.x) with an exact sign: positive when a, b, c turn
// counter-clockwise (y up), negative clockwise, zero when collinear.
using tindrel_geom::orient2d;

// True when segment p1-p2 and segment p3-p4 cross or touch (shared endpoints and collinear overlap count).
bool segments_intersect(Point p1, Point p2, Point p3, Point p4);

}  // namespace scrivet_core
