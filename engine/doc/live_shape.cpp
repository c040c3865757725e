/*
 * Rebuilds path geometry from a shape's parameters and keeps those parameters in step when the
 * node is transformed. transform updates the record and returns true when to_path_data has to be
 * run again. Rectangles round their corners before xf is applied, polygons and paths after it, so
 * scale reaches their radii by different routes.
 */
#include "engine/doc/live_shape.hpp"

#include <cmath>

namespace tindrel_doc::node {

namespace gp = tindrel_geom::path;

namespace {

// Ignores e and f, so a pure move counts as identity and leaves the radii alone.
bool linear_identity(const Affine& t) {
  return std::abs(t.a - 1.0) < 1e-12 && std::abs(t.b) < 1e-12 && std::abs(t.c) < 1e-12 && std::abs(t.d - 1.0) < 1e-12;
}

bool scale_radii(std::vector<double>& radii, const Affine& t) {
  bool any = false;
  for (double r : radii) any = any || r > 0.0;
  if (!any) return false;
  // The square root of the area factor gives one scale for uneven stretches: 4 by 9 gives 6,
  // turning a radius of 2 into 12.
  const double s = std::sqrt(std::abs(t.a * t.d - t.b * t.c));
  for (double& r : radii) r *= s;
  return true;
}

}  // namespace

PathData LiveShape::polygon_base() const {
  const auto* p = std::get_if<shape::Polygon>(&v);
  if (!p) return {};
  return gp::path_data_transformed(gp::regular_polygon_path(0, 0, p->radius, p->sides, 0), p->xf);
}

PathData LiveShape::to_path_data() const {
  return std::visit(
      [&](const auto& s) -> PathData {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, shape::Rectangle>) {
          std::array<std::uint8_t, 4> k{};
          for (int i = 0; i < 4; ++i) k[i] = static_cast<std::uint8_t>(s.kinds[i]);
          return gp::path_data_transformed(gp::rounded_rect_path({0, 0}, {s.w, s.h}, s.radii, k), s.xf);
        } else if constexpr (std::is_same_v<S, shape::Ellipse>) {
          return gp::path_data_transformed(gp::pie_path({0, 0}, {s.w, s.h}, s.pie[0], s.pie[1]), s.xf);
        } else if constexpr (std::is_same_v<S, shape::Polygon>) {
          return tindrel_geom::corners::apply_corners(polygon_base(), s.radii, s.kinds);
        } else if constexpr (std::is_same_v<S, shape::Line>) {
          return gp::line_path(s.a, s.b);
        } else {
          return tindrel_geom::corners::apply_corners(s.base, s.radii, s.kinds);
        }
      },
      v);
}

bool LiveShape::transform(const Affine& t) {
  if (auto* r = std::get_if<shape::Rectangle>(&v)) {
    r->xf = t.after(r->xf);
    if (linear_identity(t)) return false;
    return fold_rect_scale();
  }
  if (auto* e = std::get_if<shape::Ellipse>(&v)) {
    e->xf = t.after(e->xf);
    return false;
  }
  if (auto* p = std::get_if<shape::Polygon>(&v)) {
    p->xf = t.after(p->xf);
    if (linear_identity(t)) return false;
    return scale_radii(p->radii, t);
  }
  if (auto* l = std::get_if<shape::Line>(&v)) {
    l->a = t.apply(l->a);
    l->b = t.apply(l->b);
    return false;
  }
  auto& p = std::get<shape::Path>(v);
  gp::path_data_apply_affine(p.base, t);
  if (linear_identity(t)) return false;
  return scale_radii(p.radii, t);
}

// Moves scale out of xf into w, h and the radii, so corners stay round under uneven scaling. With
// axes scaled by 2 and 3, a 10 by 5 rectangle becomes 20 by 15 and a radius of 1 becomes about
// 2.45. Rotation, mirroring and position remain in xf.
bool LiveShape::fold_rect_scale() {
  auto* r = std::get_if<shape::Rectangle>(&v);
  if (!r) return false;
  const Affine& x = r->xf;
  for (double n : {x.a, x.b, x.c, x.d, x.e, x.f, r->w, r->h})
    if (!std::isfinite(n)) return false;
  const Point u{x.a, x.b}, w{x.c, x.d};
  const double g = u.hypot(), h2 = w.hypot();
  if (!(g > 1e-12 && h2 > 1e-12)) return false;
  // Sheared axes cannot be expressed by w and h alone, so their scale stays in xf.
  if (!(std::abs(u.dot(w)) <= 1e-9 * g * h2)) return false;
  // Axes already of unit length leave nothing to fold, which spares a regeneration.
  if (std::abs(g - 1.0) <= 1e-12 && std::abs(h2 - 1.0) <= 1e-12) return false;
  r->w *= g;
  r->h *= h2;
  const double s = std::sqrt(g * h2);
  for (double& rad : r->radii) rad *= s;
  r->xf.a /= g;
  r->xf.b /= g;
  r->xf.c /= h2;
  r->xf.d /= h2;
  return true;
}

const char* LiveShape::display_name() const {
  // The case numbers follow the order of the types in the variant; reordering those changes the
  // names.
  switch (v.index()) {
    case 0: {
      for (double r : std::get<shape::Rectangle>(v).radii)
        if (r > 0.0) return "Rounded Rectangle";
      return "Rectangle";
    }
    case 1: return "Ellipse";
    case 2: return "Polygon";
    case 3: return "Line";
    default: return "Path";
  }
}

}  // namespace tindrel_doc::node
