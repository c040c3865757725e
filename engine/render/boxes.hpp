#pragma once
// The two small geometry steps the drawing passes share: a box through a transform, and a
// transform undone.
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

}  // namespace tindrel_render::boxes
