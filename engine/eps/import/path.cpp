// Path construction in user space, and the few graphics-state operators the text and arc code runs
// on: gsave, grestore, newpath, currentpoint, moveto, rmoveto, lineto, rlineto, closepath, arc, arcn.
#include "engine/eps/import/path.hpp"

#include <cmath>
#include <numbers>

#include "engine/eps/import/ops.hpp"
#include "engine/eps/import/try.hpp"

namespace tindrel_eps::import::graphics {
namespace {

// The result is relative to the centre. Called with t plus a quarter turn it gives the derivative
// at t, which is how push_arc_curves gets its tangents.
Point ellipse(const ArcSegments& a, double t) {
  double u = a.radii.x * std::cos(t), v = a.radii.y * std::sin(t);
  double c = std::cos(a.x_rotation), s = std::sin(a.x_rotation);
  return {u * c - v * s, u * s + v * c};
}

Status path_room(const PsInterp& in) {
  // Asks for room for one more element, so it has to run before each push.
  if (in.gs.path.size() > limits::kPathElements - 1) return limit_stop(msg::kPathTooLong);
  return {};
}

Status point_op(PsInterp& in, bool line, bool relative) {
  PS_LET(v, pop_numbers<2>(in));
  Point p{v[0], v[1]};
  if (relative) {
    PS_LET(c, current_point_user(in));
    // The current point is brought back through the present matrix, so after a matrix change the
    // offset is measured in the new user space.
    p = p + c;
  }
  // A real move must not go through push_path_element, which turns a move into a line while a
  // current point exists. The step it would have counted is counted here instead.
  if (!line) {
    PS_TRY(count_steps(in));
    return move_to_device(in, effective_ctm(in).apply(p));
  }
  return push_path_element(in, PathPoint{true, p});
}

Status arc_op(PsInterp& in, bool negative) {
  PS_LET(v, pop_numbers<5>(in));
  return append_arc(in, v[0], v[1], v[2], v[3], v[4], !negative);
}

// 0.01 device units, in user units.
double arc_tolerance(const PsInterp& in) { return std::max(0.01 / std::max(ctm_scale(in), 1e-9), 1e-9); }

Status path_op(PsInterp& in, std::uint16_t n) {
  switch (n) {
    case ops::gsave:
      return gsave(in);
    case ops::grestore:
      grestore(in);
      return {};
    case ops::newpath:
      // All three go together: a current point left behind would make the next arc start with a
      // line instead of a move.
      in.gs.path.clear();
      in.gs.current_point.reset();
      in.gs.subpath_start.reset();
      return {};
    case ops::currentpoint: {
      PS_LET(p, current_point_user(in));
      PS_TRY(push_real(in, p.x));
      return push_real(in, p.y);
    }
    case ops::moveto:
      return point_op(in, false, false);
    case ops::rmoveto:
      return point_op(in, false, true);
    case ops::lineto:
      return point_op(in, true, false);
    case ops::rlineto:
      return point_op(in, true, true);
    case ops::closepath:
      // Without a current point closepath does nothing. Afterwards the current point is back at
      // the start of the subpath, so a following lineto continues from there.
      if (in.gs.current_point && in.gs.subpath_start) {
        PS_TRY(path_room(in));
        in.gs.path.edit().push_back(CurveElement::close_path());
        in.gs.current_point = in.gs.subpath_start;
      }
      return {};
    case ops::arc:
      return arc_op(in, false);
    case ops::arcn:
      return arc_op(in, true);
    default:
      return ps_error("undefined", builtin_name(n));
  }
}

}  // namespace

ArcSegments approximate_arc(Point center, Point radii, double x_rotation, double start, double sweep, double tolerance) {
  ArcSegments a;
  a.center = center;
  a.radii = radii;
  a.x_rotation = x_rotation;
  double rmax = std::max(std::fabs(radii.x), std::fabs(radii.y));
  // The error of a cubic arc falls with the sixth power of its angle, hence the sixth root. Radius
  // 100 at tolerance 0.01 gives about 4.73 segments per turn, so a quarter turn takes two. The
  // floor sits just under 4 so that rounding in the sweep does not add a segment to an exact
  // quarter or full turn.
  double per_turn = std::max(std::pow(1.1163 * rmax / tolerance, 1.0 / 6.0), 3.999999);
  double n = std::ceil(per_turn * std::fabs(sweep) / (2 * std::numbers::pi));
  // Past 2^32 segments the path limit stops the arc long before its end.
  a.count = std::isfinite(n) && n > 0 ? static_cast<std::uint64_t>(std::min(n, 4294967296.0)) : 0;
  a.angle_step = a.count ? sweep / static_cast<double>(a.count) : 0;
  // The length of the control arms as a fraction of the radius, about 0.5523 for a quarter turn.
  // It takes the sign of the sweep, so clockwise arcs need no separate case.
  a.arm = std::copysign(4.0 / 3.0 * std::tan(std::fabs(a.angle_step) / 4), sweep);
  a.angle = start;
  a.p0 = ellipse(a, start);
  return a;
}

Status push_path_element(PsInterp& in, std::optional<PathPoint> e) {
  if (!e) return {};
  Point q = effective_ctm(in).apply(e->p);
  PS_TRY(count_steps(in));
  // A move while there is a current point is drawn as a line.
  if (!e->line && !in.gs.current_point) return move_to_device(in, q);
  return line_to_device(in, q);
}

Status move_to_device(PsInterp& in, Point q) {
  PS_TRY(path_room(in));
  auto& path = in.gs.path.edit();
  // A move after a move replaces it.
  if (!path.empty() && path.back().kind == tindrel_geom::ElemKind::MoveTo) path.pop_back();
  path.push_back(CurveElement::move_to(q));
  in.gs.current_point = q;
  in.gs.subpath_start = q;
  return {};
}

Status line_to_device(PsInterp& in, Point q) {
  PS_TRY(path_room(in));
  // The start of the subpath is left alone here, because closepath still needs it.
  if (!in.gs.current_point) return ps_error("nocurrentpoint");
  in.gs.path.edit().push_back(CurveElement::line_to(q));
  in.gs.current_point = q;
  return {};
}

Status push_arc_curves(PsInterp& in, ArcSegments& a) {
  // The caller must already have put the current point at the start of the arc. Progress is kept
  // in the argument and advances only after a segment is stored, so after a failure it still names
  // the segment that was not added.
  if (a.index >= a.count) return {};
  const Affine m = effective_ctm(in);
  const double half_pi = std::numbers::pi / 2;
  for (; a.index < a.count; ++a.index) {
    double t1 = a.angle + a.angle_step;
    Point p1 = a.p0 + a.arm * ellipse(a, a.angle + half_pi);
    Point p3 = ellipse(a, t1);
    Point p2 = p3 - a.arm * ellipse(a, t1 + half_pi);
    PS_TRY(count_steps(in));
    PS_TRY(path_room(in));
    // The segment is computed around the centre in user space and only its control points are
    // transformed. An affine map of a cubic's control points maps the whole curve, so skewed
    // matrices work too.
    Point q3 = m.apply(a.center + p3);
    in.gs.path.edit().push_back(CurveElement::cubic_to(m.apply(a.center + p1), m.apply(a.center + p2), q3));
    in.gs.current_point = q3;
    a.angle = t1;
    a.p0 = p3;
  }
  return {};
}

double ctm_scale(const PsInterp& in) {
  // Scaling by 2 and 8 gives 4, the geometric mean. The absolute value admits mirrored matrices,
  // whose determinant is negative.
  const double s = std::sqrt(std::fabs(effective_ctm(in).determinant()));
  return std::isfinite(s) ? s : 0.0;
}

Status append_arc(PsInterp& in, double x, double y, double r, double angle1, double angle2, bool counter_clockwise) {
  // fmod keeps the sign of its first operand; the sweep is reduced only when the angles run the other way.
  double sweep = angle2 - angle1;
  // An arc from 350 to 10 gives -340, then a sweep of 20. Angles already in the right direction
  // keep their full difference, so 0 to 720 is two turns.
  if (counter_clockwise && angle1 > angle2) {
    sweep = std::fmod(std::fmod(angle2, 360.0) - std::fmod(angle1, 360.0), 360.0);
    if (sweep < 0) sweep += 360;
  } else if (!counter_clockwise && angle1 < angle2) {
    // The same reduction with the operands swapped: arcn from 10 to 350 yields 20 and so a sweep
    // of -20.
    double g = std::fmod(std::fmod(angle1, 360.0) - std::fmod(angle2, 360.0), 360.0);
    if (g < 0) g += 360;
    sweep = -g;
  }
  const double start = std::fmod(angle1, 360.0) * std::numbers::pi / 180;
  const double turns4 = 8 * std::numbers::pi;
  // At most four turns are drawn in either direction, which bounds the number of segments.
  sweep = std::clamp(sweep * std::numbers::pi / 180, -turns4, turns4);
  // Joins the arc to an open path with a line, or begins a subpath if there is no current point.
  // It runs even when the sweep is zero.
  PS_TRY(push_path_element(in, PathPoint{false, {x + r * std::cos(start), y + r * std::sin(start)}}));
  ArcSegments arc = approximate_arc({x, y}, {r, r}, 0, start, sweep, arc_tolerance(in));
  return push_arc_curves(in, arc);
}

Result<std::array<Point, 2>> append_arct(PsInterp& in, double x1, double y1, double x2, double y2, double r) {
  PS_LET(p0, current_point_user(in));
  const Point p1{x1, y1}, p2{x2, y2};
  const Point b = p2 - p1, a = p0 - p1;
  const double lb = std::hypot(b.x, b.y), la = std::hypot(a.x, a.y);
  // With coinciding points, points on one line or a radius that is not positive there is no corner
  // to round. The path then gets a line to the corner, which is returned as both tangent points.
  // The negated test also catches a NaN radius.
  if (lb < 1e-12 || la < 1e-12 || std::fabs(b.x * a.y - b.y * a.x) < 1e-12 || !(r > 0)) {
    PS_TRY(push_path_element(in, PathPoint{true, p1}));
    return std::array<Point, 2>{p1, p1};
  }
  const Point u{b.x / lb, b.y / lb}, v{a.x / la, a.y / la};
  const double theta = std::acos(std::clamp(u.x * v.x + u.y * v.y, -1.0, 1.0));
  // Distance from the corner to either tangent point. For (0,0), (10,0), (10,10) and radius 2 the
  // angle is 90 degrees and d is 2, so the tangent points are (8,0) and (10,2).
  const double d = r / std::tan(theta / 2);
  const Point t1 = p1 + d * v, t2 = p1 + d * u;
  const Point w{u.x + v.x, u.y + v.y};
  const double lw = std::hypot(w.x, w.y);
  // The centre lies on the bisector of the corner, at r / sin(theta / 2) from it; in the same
  // example that is (8,2).
  const Point c = p1 + (r / std::sin(theta / 2) / lw) * w;
  const double start = std::atan2(t1.y - c.y, t1.x - c.x), end = std::atan2(t2.y - c.y, t2.x - c.x);
  // Picks the shorter way round, because the two atan2 results may lie on either side of the cut
  // at half a turn. From 170 to -170 degrees the difference is -340, which becomes 20.
  double sweep = std::fmod(end - start, 2 * std::numbers::pi);
  if (sweep < 0) sweep += 2 * std::numbers::pi;
  if (sweep > std::numbers::pi) sweep -= 2 * std::numbers::pi;
  PS_TRY(push_path_element(in, PathPoint{true, t1}));
  ArcSegments arc = approximate_arc(c, {r, r}, 0, start, sweep, arc_tolerance(in));
  PS_TRY(push_arc_curves(in, arc));
  return std::array<Point, 2>{t1, t2};
}

}  // namespace tindrel_eps::import::graphics

namespace tindrel_eps::import {

void add_path_operators(OperatorTable& t) {
  // This list and the switch in path_op must agree; an operator listed here without a case there
  // reports undefined.
  for (std::uint16_t n : {ops::gsave, ops::grestore, ops::newpath, ops::currentpoint, ops::moveto, ops::rmoveto,
                          ops::lineto, ops::rlineto, ops::closepath, ops::arc, ops::arcn})
    t.set(n, graphics::path_op);
}

}  // namespace tindrel_eps::import
