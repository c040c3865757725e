/*
 * Reshapes paths in three ways: rounding their corners, replacing them with a rectangle, rounded
 * rectangle or ellipse, and warping them. Corner rounding works on the anchors of each sub-path,
 * while the other two take their frame from the bounds passed in. Parameters are read with
 * defaults, so missing ones still give a result.
 */
#include "engine/effects/shapes.hpp"

#include <algorithm>
#include <cmath>

#include "engine/doc/point_map.hpp"
#include "engine/effects/params.hpp"

namespace tindrel_effects {

namespace {

using tindrel_geom::Point;
using tindrel_geom::path::Anchor;
using tindrel_geom::path::handle_present;
using tindrel_geom::path::kKappa;
using tindrel_geom::path::SubPath;

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
// The points must not coincide, as the distance is a divisor; the corner code tests for that
// before it calls this.
Point towards(Point from, Point to) {
  const double d = dist(from, to);
  return {(to.x - from.x) / d, (to.y - from.y) / d};
}

SubPath round_sub_path(const SubPath& sp, double radius) {
  const std::size_t n = sp.anchors.size();
  // A single anchor, or a closed pair, has no corner to cut, so the sub-path comes back as it is.
  if (n <= 1 || (sp.closed && n == 2)) return sp;
  SubPath out;
  out.closed = sp.closed;
  out.anchors.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const Anchor& p = sp.anchors[i];
    auto keep = [&] { out.anchors.push_back(p); };
    if (!sp.closed && (i == 0 || i + 1 == n)) { keep(); continue; }
    // An anchor with a handle of its own already belongs to a curve and is kept unchanged.
    if (handle_present(p.point, p.in) || handle_present(p.point, p.out)) { keep(); continue; }
    const Anchor& a = sp.anchors[(i + n - 1) % n];
    const Anchor& b = sp.anchors[(i + 1) % n];
    // If the neighbour has a handle on this side, the segment leaves the corner towards that
    // handle, not towards the neighbour itself.
    const Point ta = handle_present(a.point, a.out) ? a.out : a.point;
    const Point tb = handle_present(b.point, b.in) ? b.in : b.point;
    if (dist(p.point, ta) < 1e-9 || dist(p.point, tb) < 1e-9) { keep(); continue; }
    const Point ua = towards(p.point, ta), ub = towards(p.point, tb);
    // Directions that are nearly opposite mean that the line runs almost straight through, so
    // there is no corner to round.
    if (ua.x * ub.x + ua.y * ub.y < -0.9999) { keep(); continue; }
    // Each cut takes at most half the way to a neighbour, so two cuts on one side cannot overlap.
    // On a 10 by 4 rectangle, radius 3 becomes 2 and the cuts meet in the middle of the short
    // sides.
    const double r = std::min({radius, dist(p.point, a.point) / 2.0, dist(p.point, b.point) / 2.0});
    const Point q1{p.point.x + r * ua.x, p.point.y + r * ua.y};
    const Point q2{p.point.x + r * ub.x, p.point.y + r * ub.y};
    const double h = r * kKappa;
    // ua points away from the corner, so subtracting it turns the handle back towards the corner.
    // The outer handles equal their points, which adds no bend on that side.
    out.anchors.push_back(Anchor::make(q1, q1, {q1.x - h * ua.x, q1.y - h * ua.y}));
    out.anchors.push_back(Anchor::make(q2, {q2.x - h * ub.x, q2.y - h * ub.y}, q2));
  }
  return out;
}

// Absolute only for `relative` false or a number equal to 0.
bool absolute_mode(const tl::json::Value& params) {
  const auto* v = params.find("relative");
  if (!v) return false;
  if (v->is_bool()) return !*v->as_bool();
  if (v->is_number()) return *v->as_f64() == 0.0;
  return false;
}

// The first term when the comparison meets a NaN.
double min_first(double a, double b) { return b < a ? b : a; }
double max_first(double a, double b) { return b > a ? b : a; }

}  // namespace

namespace stylize {

PathData round_corners(const PathData& paths, double radius) {
  if (!(radius > 0.0)) return paths;
  PathData out;
  out.subpaths.reserve(paths.subpaths.size());
  for (const auto& sp : paths.subpaths) out.subpaths.push_back(round_sub_path(sp, radius));
  return out;
}

}  // namespace stylize

PathData convert_to_shape(std::string_view id, const Rect& bounds, const tl::json::Value& params) {
  const double cx = (bounds.x0 + bounds.x1) / 2.0, cy = (bounds.y0 + bounds.y1) / 2.0;
  Point a, b;
  if (absolute_mode(params)) {
    const double w = std::fabs(param_f64(params, "width", 100.0)), h = std::fabs(param_f64(params, "height", 100.0));
    a = {cx - w / 2.0, cy - h / 2.0};
    b = {cx + w / 2.0, cy + h / 2.0};
  } else {
    const double ew = param_f64(params, "extraW", 18.0), eh = param_f64(params, "extraH", 18.0);
    // The extra size is split between both sides: 0 to 100 with 18 extra gives -9 to 109. The
    // centre is the limit for negative values: -150 would cross the edges over at 75 and 25, so
    // both stop at 50 and the width is 0.
    a = {min_first(bounds.x0 - ew / 2.0, cx), min_first(bounds.y0 - eh / 2.0, cy)};
    b = {max_first(bounds.x1 + ew / 2.0, cx), max_first(bounds.y1 + eh / 2.0, cy)};
  }
  if (id == "convertToShape.roundedRectangle")
    return tindrel_geom::path::uniform_rounded_rect_path(a, b, param_f64(params, "radius", 9.0));
  if (id == "convertToShape.ellipse") return tindrel_geom::path::ellipse_path(a, b);
  return tindrel_geom::path::rect_path(a, b);
}

PathData read_warp_params(const PathData& paths, const Rect& bounds, std::uint8_t style, const tl::json::Value& params) {
  auto fraction = [&](std::string_view name, double def) {
    return std::clamp(param_f64(params, name, def), -100.0, 100.0) / 100.0;
  };
  tindrel_doc::live::WarpBox w;
  w.bend = fraction("bend", 50.0);
  w.h = fraction("horizontal", 0.0);
  w.v = fraction("vertical", 0.0);
  const auto* o = params.find("orientation");
  // The match ignores ASCII case. The length test comes first, so other strings are not copied.
  w.vertical = o && o->is_string() && o->as_string()->size() == 8 && [&] {
    std::string s = *o->as_string();
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s == "vertical";
  }();
  w.style = style;
  w.centre = {(bounds.x0 + bounds.x1) / 2.0, (bounds.y0 + bounds.y1) / 2.0};
  // The floor keeps both half sizes above zero for flat artwork such as a level line.
  w.half_width = std::max((bounds.x1 - bounds.x0) / 2.0, 1e-9);
  w.half_height = std::max((bounds.y1 - bounds.y0) / 2.0, 1e-9);
  // The tolerance grows with the artwork: bounds of 300 by 400 have a diagonal of 500 and give
  // about 20.8.
  const double tolerance = std::hypot(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0) / 24.0;
  return tindrel_doc::live::warp_paths(paths, tolerance, w);
}

}  // namespace tindrel_effects
