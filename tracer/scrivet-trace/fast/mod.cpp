/*
 * Turns boundary points into a path of segments, and for a closed ring also reports a circle or
 * ellipse when one matches closely enough. fit_ring smooths the ring once and tests the shapes on
 * the smoothed points; a ring that fits neither goes on to fit_smoothed with those same points.
 * fit_boundary does its own smoothing and then takes the same route, while inputs too small for it
 * become plain polylines. Nothing is kept between calls.
 */
#include "tracer/scrivet-trace/fast/mod.hpp"

#include <algorithm>
#include <cmath>

#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-trace/fast/ellipse_tolerance.hpp"
#include "tracer/scrivet-trace/fast/outline_helpers.hpp"
#include "tracer/scrivet-trace/fast/polygon.hpp"

namespace scrivet_trace::fast {
namespace {

using scrivet_cli::pathdata::Line;

// The empty check must come first, since pts[0] and subspan(1) both need a point.
TracedPath polyline(std::span<const Point> pts, bool closed) {
  TracedPath path;
  path.closed = closed;
  if (pts.empty()) return path;
  path.start = pts[0];
  path.segments = polyline_path(pts[0], pts.subspan(1), closed);
  return path;
}

}  // namespace

// The start itself is not emitted, so the caller has to store it. Closed, a start with two further
// points gives three lines, the last one back to the start.
std::vector<Segment> polyline_path(Point start, std::span<const Point> rest, bool closed) {
  std::vector<Segment> out;
  for (const auto& p : rest) out.emplace_back(Line{p});
  if (closed) out.emplace_back(Line{start});
  return out;
}

double circle_deviation(std::span<const Point> points, double cx, double cy, double radius) {
  return max_circle_deviation(points, cx, cy, radius);
}

bool point_far_from_ellipse(std::span<const Point> points, const EllipseShape& e) {
  auto it = points.begin();
  return any_beyond_ellipse(it, points.end(), {e.cx, e.cy, e.a, e.b, e.rotation});
}

bool points_near_ellipse(std::span<const Point> points, const EllipseShape& e) {
  auto it = points.begin();
  return all_within_ellipse(it, points.end(), {e.cx, e.cy, e.a, e.b, e.rotation});
}

// The qualified call is needed: inside this namespace the bare name finds this function, which
// hides the outer one.
TracedPath ellipse_path(double cx, double cy, double a, double b, double theta, Point from, bool ccw) {
  return scrivet_trace::ellipse_path(cx, cy, a, b, theta, from.x, from.y, ccw);
}

namespace {

// fit_boundary past its smoothing, s being smooth_ring's points for pts (n > 2, and n > 3 closed).
TracedPath fit_smoothed(std::span<const Point> s, bool closed, const FastFitSettings& st) {
  const std::size_t n = s.size();
  TracedPath path;
  path.closed = closed;
  const std::vector<std::size_t> v =
      closed ? polygon::simplify_closed(s, st.polygon_tolerance) : polygon::simplify_open(s, st.polygon_tolerance);
  // Has to precede the edge count, where an empty open list would wrap around at size() - 1.
  if (v.size() < 2) return polyline(s, closed);
  // Five vertices have five edges when closed and four when open.
  const std::size_t e = closed ? v.size() : v.size() - 1;
  const auto quadrics = smooth::edge_lines(s, v, closed, e);
  const std::vector<Point> corners = smooth::place_corners(s, v, closed, quadrics, st.corner_shift);
  std::vector<CurvePiece> pieces;
  // An open run of two vertices has no inner vertex to build a piece around, so one straight piece
  // covers it.
  if (!closed && v.size() == 2) {
    pieces.push_back(smooth::straight_piece(corners[0], corners[1], false));
  } else {
    const auto bulges = smooth::edge_bulges(corners, v, s, closed);
    const smooth::SmoothContext ctx{s, v, corners, bulges, st.corner_tolerance};
    if (closed) {
      for (std::size_t i = 0; i < v.size(); ++i) smooth::vertex_piece(ctx, pieces, i);
    } else {
      // Vertex pieces cover only the inner vertices, so the two ends need straight pieces. With
      // four vertices: corner 0 to the anchor of edge 0, pieces for vertices 1 and 2, then the
      // anchor of edge 2 to corner 3.
      pieces.push_back(smooth::straight_piece(corners[0], bulges[0].anchor, false));
      for (std::size_t i = 1; i + 1 < v.size(); ++i) smooth::vertex_piece(ctx, pieces, i);
      pieces.push_back(smooth::straight_piece(bulges[e - 1].anchor, corners.back(), true));
    }
  }
  const auto cubics = curve::merge_smooth_runs(pieces, closed, st.merge_tolerance);
  if (cubics.empty()) return polyline(s, closed);
  path.segments = curve::cubics_to_segments(cubics, st.line_tolerance);
  path.start = closed ? cubics.front().start : s[0];
  if (!path.segments.empty()) {
    // Pins the last end exactly: a closed path returns to its own start, and an open one stops on
    // the last smoothed point.
    const Point end = closed ? path.start : s[n - 1];
    std::visit([&](auto& seg) { seg.end = end; }, path.segments.back().base());
  }
  return path;
}

}  // namespace

TracedPath fit_boundary(std::span<const Point> pts, bool closed, const FastFitSettings& st) {
  const std::size_t n = pts.size();
  TracedPath path;
  path.closed = closed;
  if (n == 0) return path;
  if (n <= 2 || (closed && n == 3)) return polyline(pts, closed);
  return fit_smoothed(smooth::smooth_ring(pts, closed, st.grain), closed, st);
}

RingFit fit_ring(std::span<const Point> points, bool closed, const FastFitSettings& st) {
  RingFit out;
  if (!closed) {
    out.path = fit_boundary(points, closed, st);
    return out;
  }
  std::span<const Point> pts = points;
  // Only a repeated closing point goes: dropping a real one cut the ring's first corner off.
  if (pts.size() >= 8 && pts.front() == pts.back()) pts = pts.subspan(1);
  const std::vector<Point> s = smooth::smooth_ring(pts, true, st.grain);
  // fit_boundary of pts, from the points already smoothed here.
  auto fallback = [&] {
    // Three points or fewer are below what fit_smoothed accepts, so they take the polyline route
    // in fit_boundary.
    out.path = pts.size() <= 3 ? fit_boundary(pts, true, st) : fit_smoothed(s, true, st);
    out.kind = -1;
    return out;
  };
  if (s.size() <= 11) return fallback();
  const double area = scrivet_fit::signed_area(s);
  const std::vector<double> sig(s.size(), 0.5);
  namespace prim = scrivet_fit::primitives;
  const auto screen = prim::fit_circle_linear(s, sig);
  if (!screen || !std::isfinite(screen->radius) || screen->radius < 1.5) return fallback();
  const double dev = circle_deviation(s, screen->cx, screen->cy, screen->radius);
  // Written as a negated comparison so that a NaN deviation also falls back. At radius 10, a
  // deviation of 7 ends here, while 4 skips the circle fit below and still tries the ellipse.
  if (!(dev <= 0.6 * screen->radius)) return fallback();
  if (dev <= 0.6) {
    const auto circle = prim::fit_circle(s, sig);
    if (!circle) return fallback();
    const double r = circle->radius;
    // The ring must also fill enough of the circle: at r = 10 it needs an area of about 251.3 out
    // of 314.2, so an arc that merely lies on the circle is refused. Failing here leads on to the
    // ellipse.
    if (std::isfinite(r) && circle_deviation(s, circle->cx, circle->cy, r) <= 0.3 &&
        2.5132741228718345 * r * r <= std::fabs(area)) {
      // The sign of the area sets the direction, so the outline keeps the ring's winding.
      out.path = ellipse_path(circle->cx, circle->cy, r, r, 0, s[0], area > 0);
      out.kind = 0;
      out.shape[0] = r;
      out.shape[1] = circle->cx;
      out.shape[2] = circle->cy;
      out.shape_cost = circle->cost;
      out.k = 3;
      return out;
    }
  }
  // Farthest distance from the first point, not the ring's full diameter.
  double reach = 0;
  for (const auto& p : s) reach = std::max(reach, std::hypot(p.x - s[0].x, p.y - s[0].y));
  // Turns away long thin rings before any ellipse fit: a reach of 40 needs an area of at least
  // 19.7 * 3.77, about 74.3.
  if (!(reach / 2 - 0.3 <= std::fabs(area) / 3.7699111843077517)) return fallback();
  const auto alg = prim::ellipse::fit_ellipse_algebraic(s, sig);
  // The algebraic ellipse serves only as a gate; the reported shape comes from fit_ellipse.
  if (!alg || !std::isfinite(alg->major) || !std::isfinite(alg->minor) ||
      point_far_from_ellipse(s, {alg->cx, alg->cy, alg->major, alg->minor, alg->rotation}))
    return fallback();
  // The circle's starts too: from the algebraic one alone the fit stops at a slightly costlier ellipse.
  const auto el = prim::ellipse::fit_ellipse(s, sig);
  if (!el || !std::isfinite(el->major) || !std::isfinite(el->minor)) return fallback();
  const EllipseShape shape{el->cx, el->cy, el->major, el->minor, el->rotation};
  // Both axes are bounded, the minor from below and the major by the reach, so a huge ellipse that
  // matches the points along just part of its outline is refused.
  if (el->minor >= 1.5 && el->major <= std::max(reach, 1.0) &&
      2.5132741228718345 * el->major * el->minor <= std::fabs(area) && points_near_ellipse(s, shape)) {
    out.path = ellipse_path(el->cx, el->cy, el->major, el->minor, el->rotation, s[0], area > 0);
    out.kind = 1;
    out.shape[0] = el->major;
    out.shape[1] = el->minor;
    out.shape[2] = el->rotation;
    out.shape[3] = el->cx;
    out.shape[4] = el->cy;
    out.shape_cost = el->cost;
    out.k = 5;
    return out;
  }
  return fallback();
}

}  // namespace scrivet_trace::fast
