#pragma once
// The small geometry steps the drawing passes share: a box through a transform, a transform
// undone, and the exact box of a curve path.
#include <limits>

#include "engine/geom/curve.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_render::boxes {

using tindrel_geom::Affine;
using tindrel_geom::Point;
using tindrel_geom::Rect;

// The bounds of the box's four corners after `t`.
inline Rect map_box(const Rect& r, const Affine& t) {
  const Point c[4] = {t.apply({r.x0, r.y0}), t.apply({r.x1, r.y0}), t.apply({r.x1, r.y1}), t.apply({r.x0, r.y1})};
  Rect out{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const auto& p : c) tindrel_geom::rect_add(out, p);
  return out;
}

// The caller keeps `t` invertible.
inline Affine inverse(const Affine& t) {
  const double D = t.determinant();
  return {t.d / D, -t.b / D, -t.c / D, t.a / D, (t.c * t.f - t.d * t.e) / D, (t.b * t.e - t.a * t.f) / D};
}

// From the curve extrema; the all-zero box for a path without points.
inline Rect curve_bounds(const tindrel_geom::CurvePath& path) {
  const double inf = std::numeric_limits<double>::infinity();
  Rect r{inf, inf, -inf, -inf};
  bool any = false;
  tindrel_geom::walk_segments(path, [&](const tindrel_geom::CurveSegment& s) {
    tindrel_geom::rect_union(r, tindrel_geom::bounding_box(s));
    any = true;
  });
  if (!any)
    for (const auto& e : path)
      if (e.kind == tindrel_geom::ElemKind::MoveTo) {
        tindrel_geom::rect_add(r, e.p[0]);
        any = true;
      }
  return any ? r : Rect{};
}

}  // namespace tindrel_render::boxes
