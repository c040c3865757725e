// The contour output: sweep contours back to subpaths on the operands' own curves, slivers
// dropped, smooth runs merged into as few segments as the tolerance allows.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/pathops/boolean.hpp"
#include "engine/pathops/fit.hpp"

namespace tindrel_pathops::boolean {
namespace {

using tindrel_geom::CurveElement;
using tindrel_geom::CurveSegment;
using tindrel_geom::ElemKind;
using tindrel_geom::SegKind;

// Callers build tolerances as (scale + 1) * 1e-6, so they grow with the coordinates and never fall
// below 1e-6; a scale of 99 gives 1e-4.
double scale_of(Point a, Point b) {
  return std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y)});
}

bool in_box(const SourceCurve& c, Point p) {
  return c.min.x <= p.x && p.x < c.max.x && c.min.y <= p.y && p.y < c.max.y;
}

CubicBez cubic_of(const SourceCurve& c) { return {c.p0, c.p1, c.p2, c.p3}; }

// The sub-curve from parameter ta to tb (either order), running from the point at ta.
CubicBez oriented_sub(const CubicBez& c, double ta, double tb) {
  if (ta < tb) return tindrel_geom::subsegment(c, ta, tb);
  const CubicBez s = tindrel_geom::subsegment(c, tb, ta);
  return {s.p3, s.p2, s.p1, s.p0};
}

// The operands' vertices must be sorted by x for the binary search. A match means within r on each
// axis, a square window and not a circle; at q = (99, 0) r is 1e-4. refit_pieces never merges
// across such a point.
bool is_input_vertex(const SourceCurves& src, Point q) {
  const double r = (std::max(std::fabs(q.x), std::fabs(q.y)) + 1.0) * 1e-6;
  auto it = std::lower_bound(src.vertices.begin(), src.vertices.end(), q.x - r,
                             [](Point v, double x) { return v.x < x; });
  for (; it != src.vertices.end() && it->x <= q.x + r; ++it)
    if (std::fabs(it->x - q.x) <= r && std::fabs(it->y - q.y) <= r) return true;
  return false;
}

// Gives the zero vector, not the x axis, for a vector that is not finite or no longer than 1e-12;
// the tangent functions test for that and supply the x axis themselves.
Point unit_or_x(Point v) {
  const double l = v.hypot();
  if (std::isfinite(l) && l > 1e-12) return v / l;
  return {0.0, 0.0};
}

Point start_tangent(const CurvePiece& p) {
  // A retracted handle makes p1 - p0 vanish, so the later control points are tried in turn. For a
  // line stored with p1 = p0 and p2 = p3 the second try already yields the chord.
  for (Point v : {p.p1 - p.p0, p.p2 - p.p0, p.p3 - p.p0}) {
    const Point u = unit_or_x(v);
    if (u.x != 0.0 || u.y != 0.0) return u;
  }
  return {1.0, 0.0};
}

Point end_tangent(const CurvePiece& p) {
  for (Point v : {p.p3 - p.p2, p.p3 - p.p1, p.p3 - p.p0}) {
    const Point u = unit_or_x(v);
    if (u.x != 0.0 || u.y != 0.0) return u;
  }
  return {1.0, 0.0};
}

bool smooth_joint(const CurvePiece& a, const CurvePiece& b) {
  const Point ta = end_tangent(a), tb = start_tangent(b);
  // Both tests bound the turn to about 0.02 rad, a little over one degree. The cross product alone
  // would accept a cusp that doubles back, where it is near zero but the dot product is near -1.
  return ta.dot(tb) > 0.9998 && std::fabs(ta.cross(tb)) < 0.02;
}

Point bez(const CurvePiece& p, double t) { return tindrel_geom::eval(CubicBez{p.p0, p.p1, p.p2, p.p3}, t); }

double perimeter(const CurvePath& path) {
  double sum = 0.0;
  tindrel_geom::walk_segments(path, [&](const CurveSegment& s) { sum += tindrel_geom::arclen(s, 1e-6); });
  return sum;
}

}  // namespace

// A curve element is replaced only if it does not already follow an operand curve, its ends lie on
// at least one, and the candidates found agree on the handles. Element ends are never moved, so
// the contour stays joined.
CurvePath restore_source_curves(const CurvePath& path, const SourceCurves& src) {
  CurvePath out;
  out.reserve(path.size());
  Point c{}, s{};
  for (const CurveElement& e : path) {
    switch (e.kind) {
      case ElemKind::MoveTo:
        out.push_back(e);
        c = s = e.p[0];
        continue;
      case ElemKind::LineTo:
        out.push_back(e);
        c = e.p[0];
        continue;
      case ElemKind::ClosePath:
        out.push_back(e);
        c = s;
        continue;
      default: break;
    }
    const bool quad = e.kind == ElemKind::QuadTo;
    const Point h = quad ? e.p[1] : e.p[2];
    // A quadratic is raised to the equal cubic, with handles two thirds of the way to its control
    // point: from (0,0) by (3,3) to (6,0) they become (2,2) and (4,2).
    const Point o = quad ? c + (2.0 / 3.0) * (e.p[0] - c) : e.p[0];
    const Point m = quad ? h + (2.0 / 3.0) * (e.p[0] - h) : e.p[1];
    const CubicBez elem{c, o, m, h};
    // F bounds how far the ends may lie from a candidate, G how far inner points may; at a scale
    // of 99 they are 1e-4 and 1e-3.
    const double F = (scale_of(c, h) + 1.0) * 1e-6, G = 10.0 * F;
    const double x0 = std::min(c.x, h.x);
    auto key = [&](std::uint32_t i) { return src.curves[i].min.x; };
    // src.order must list the curves by ascending min.x. A curve holding both ends starts at or
    // left of x0 and, being no wider than max_width, no further left than x0 - max_width, so only
    // that stretch is scanned.
    const auto hi = std::upper_bound(src.order.begin(), src.order.end(), x0,
                                     [&](double x, std::uint32_t i) { return x < key(i); });
    const auto lo = std::lower_bound(src.order.begin(), hi, x0 - src.max_width,
                                     [&](std::uint32_t i, double x) { return key(i) < x; });
    bool follows = false;
    std::vector<CubicBez> recorded;
    for (auto it = lo; it != hi && !follows; ++it) {
      const SourceCurve& sc = src.curves[*it];
      if (!in_box(sc, c) || !in_box(sc, h)) continue;
      const CubicBez cand = cubic_of(sc);
      const auto nc = fit::nearest(cand, c, 1e-12), nh = fit::nearest(cand, h, 1e-12);
      if (std::sqrt(nc.distance_sq) > F || std::sqrt(nh.distance_sq) > F || std::fabs(nc.t - nh.t) < 1e-12) continue;
      bool all = true;
      for (double t : {0.25, 0.5, 0.75})
        if (std::sqrt(fit::nearest(cand, tindrel_geom::eval(elem, t), 1e-12).distance_sq) > G) {
          all = false;
          break;
        }
      if (all) {
        follows = true;
        break;
      }
      // Only a stand-in for this piece of the candidate is replaced: on a curve that passes c and h
      // more than once the piece between them may be another one altogether.
      const CubicBez sub = oriented_sub(cand, nc.t, nh.t);
      const double reach = 0.05 * (h - c).hypot() + G;
      if ((tindrel_geom::eval(sub, 0.5) - tindrel_geom::eval(elem, 0.5)).hypot() > reach) continue;
      recorded.push_back(sub);
    }
    if (follows || recorded.empty()) {
      out.push_back(e);
    } else {
      // Overlapping operand curves can each offer a piece. If a handle differs by more than G from
      // the first candidate's, the choice is ambiguous and the element stays as it was.
      bool agree = true;
      for (const auto& r : recorded)
        if ((r.p1 - recorded[0].p1).hypot() > G || (r.p2 - recorded[0].p2).hypot() > G) agree = false;
      // The end is h itself and not the candidate's p3, which may be off by up to F, because the
      // next element starts from h.
      out.push_back(agree ? CurveElement::cubic_to(recorded[0].p1, recorded[0].p2, h) : e);
    }
    c = h;
  }
  return out;
}

CurvePiece curve_piece(const CurveSegment& s) {
  if (s.kind == SegKind::Line) return {s.p[0], s.p[0], s.p[1], s.p[1], true};
  const CubicBez c = tindrel_geom::to_cubic(s);
  const double tau = s.kind == SegKind::Quad ? 1e-9 : ((c.p3 - c.p0).hypot() + 1.0) * 1e-9;
  return {c.p0, c.p1, c.p2, c.p3, sweep::straight_cubic(c, tau)};
}

std::vector<CurvePiece> curve_pieces(const CurvePath& path) {
  std::vector<CurvePiece> out;
  tindrel_geom::walk_segments(path, [&](const CurveSegment& s) { out.push_back(curve_piece(s)); });
  return out;
}

// Grows each run greedily: every extension tests the whole run again, from its first piece s to
// the new one, so errors cannot add up along a chain of merges. cur holds the last accepted result
// and is emitted once the next piece is refused.
std::vector<CurvePiece> refit_pieces(std::vector<CurvePiece> pieces, bool closed, const SourceCurves& src) {
  double L = 0.0;
  for (const auto& p : pieces) L = std::max(L, (p.p0 - p.p3).hypot());
  const double tau0 = std::max(L * 1e-9, 1e-9);
  std::erase_if(pieces, [&](const CurvePiece& p) {
    const double x0 = std::min({p.p0.x, p.p1.x, p.p2.x, p.p3.x}), x1 = std::max({p.p0.x, p.p1.x, p.p2.x, p.p3.x});
    const double y0 = std::min({p.p0.y, p.p1.y, p.p2.y, p.p3.y}), y1 = std::max({p.p0.y, p.p1.y, p.p2.y, p.p3.y});
    // Measures the box of all four control points, so a loop whose ends coincide is kept while a
    // piece collapsed to a point goes. With a longest chord of 100 the limit is 1e-7.
    return (x1 - x0) + (y1 - y0) <= tau0;
  });
  const std::size_t n = pieces.size();
  if (n < 2) return pieces;
  // The merge loop runs from first to last and never joins the last piece to the first. The ring
  // is therefore turned to start at a joint that cannot be merged; if there is none, the order
  // stays and the seam remains a node.
  if (closed) {
    for (std::size_t i = 0; i < n; ++i) {
      const CurvePiece& prev = pieces[(i + n - 1) % n];
      const CurvePiece& p = pieces[i];
      if (prev.straight != p.straight || is_input_vertex(src, p.p0) || !smooth_joint(prev, p)) {
        std::rotate(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.end());
        break;
      }
    }
  }
  const double tol = src.tolerance;
  std::vector<CurvePiece> out;
  std::size_t pos = 0;
  while (pos < n) {
    CurvePiece cur = pieces[pos];
    const std::size_t s = pos;
    for (;;) {
      if (pos + 1 == n) break;
      const CurvePiece& here = pieces[pos];
      const CurvePiece& next = pieces[pos + 1];
      if (here.straight != next.straight || is_input_vertex(src, next.p0) || !smooth_joint(here, next)) break;
      const Point g = pieces[s].p0, e = next.p3;
      if (here.straight) {
        const Point N = e - g;
        const double nl = N.hypot();
        if (nl < 1e-12) break;
        bool ok = true;
        // |cross| / nl is the distance of a piece end from the line through g and e. With a
        // tolerance of 0.01 each end must lie within 0.005.
        for (std::size_t k = s; k <= pos + 1 && ok; ++k)
          ok = std::fabs((pieces[k].p3 - g).cross(N)) / nl <= 0.5 * tol;
        if (!ok) break;
        cur = {g, g, e, e, true};
        ++pos;
        continue;
      }
      // A source curve that carries the whole run.
      const double r = (scale_of(g, e) + 1.0) * 1e-6;
      bool served = false;
      for (const SourceCurve& sc : src.curves) {
        if (!in_box(sc, g) || !in_box(sc, e)) continue;
        const CubicBez cand = cubic_of(sc);
        const auto ng = fit::nearest(cand, g, 1e-12), ne = fit::nearest(cand, e, 1e-12);
        if (std::sqrt(ng.distance_sq) > r || std::sqrt(ne.distance_sq) > r) continue;
        bool mids = true;
        for (std::size_t k = s; k <= pos + 1 && mids; ++k)
          mids = std::sqrt(fit::nearest(cand, bez(pieces[k], 0.5), 1e-12).distance_sq) <= 10.0 * r;
        if (!mids || std::fabs(ng.t - ne.t) < 1e-12) continue;
        CubicBez sub = oriented_sub(cand, ng.t, ne.t);
        // Where the curve passes g or e twice (a loop), the nearest parameter may belong to the
        // other branch: the run must lie along the chosen piece itself, not just the curve.
        bool along = true;
        for (std::size_t k = s; k <= pos + 1 && along; ++k)
          along = std::sqrt(fit::nearest(sub, bez(pieces[k], 0.5), 1e-12).distance_sq) <= 10.0 * r;
        // The reverse check: points of the chosen piece must lie near some piece of the run.
        // Without it a sub-curve that goes on round a loop could pass because the run covers part
        // of it.
        for (double t : {0.25, 0.5, 0.75}) {
          if (!along) break;
          const Point q = tindrel_geom::eval(sub, t);
          double best = std::numeric_limits<double>::infinity();
          for (std::size_t k = s; k <= pos + 1; ++k)
            best = std::min(best, fit::nearest({pieces[k].p0, pieces[k].p1, pieces[k].p2, pieces[k].p3}, q, 1e-12).distance_sq);
          along = std::sqrt(best) <= 10.0 * r;
        }
        if (!along) continue;
        cur = {g, sub.p1, sub.p2, e, false};
        served = true;
        break;
      }
      if (served) {
        ++pos;
        continue;
      }
      // A fitted cubic through samples of the run.
      std::vector<Point> samples;
      samples.reserve(13 + 12 * (pos + 1 - s));
      for (int k = 0; k <= 12; ++k) samples.push_back(bez(pieces[s], k / 12.0));
      // Starts at 1, as the joint is already the last sample of the piece before; two pieces give
      // 13 + 12 = 25 samples.
      for (std::size_t q = s + 1; q <= pos + 1; ++q)
        for (int k = 1; k <= 12; ++k) samples.push_back(bez(pieces[q], k / 12.0));
      const auto f = fit::fit_cubic(samples, start_tangent(pieces[s]), end_tangent(next));
      // Written so that a NaN error also refuses the merge.
      if (!(f.max_error <= tol)) break;
      cur = {f.curve.p0, f.curve.p1, f.curve.p2, f.curve.p3, false};
      ++pos;
    }
    out.push_back(cur);
    ++pos;
  }
  return out;
}

// Each anchor takes its outgoing handle from the piece that starts there and its incoming one from
// the piece before; in a closed contour the last piece precedes the first. Closed input of n
// pieces yields n anchors, open input n + 1. Straight pieces put the handle on the anchor.
std::optional<SubPath> pieces_to_sub_path(const std::vector<CurvePiece>& pieces, bool closed) {
  const std::size_t n = pieces.size();
  if (n == 0) return std::nullopt;
  SubPath sp;
  sp.closed = closed;
  for (std::size_t j = 0; j < n; ++j) {
    const CurvePiece& p = pieces[j];
    const Point out = p.straight ? p.p0 : p.p1;
    Point in = p.p0;
    if (closed || j > 0) {
      const CurvePiece& prev = pieces[(j + n - 1) % n];
      in = prev.straight ? p.p0 : prev.p2;
    }
    sp.anchors.push_back(tindrel_geom::path::Anchor::make(p.p0, in, out));
  }
  if (!closed) {
    const CurvePiece& last = pieces.back();
    sp.anchors.push_back(tindrel_geom::path::Anchor::make(last.p3, last.straight ? last.p3 : last.p2, last.p3));
  }
  // A contour merged down to one straight piece ends here, as a single anchor encloses nothing.
  if (closed && sp.anchors.size() < 2) return std::nullopt;
  return sp;
}

std::optional<SubPath> contour_to_sub_path(const CurvePath& path, const SourceCurves& source) {
  auto pieces = refit_pieces(curve_pieces(path), true, source);
  if (pieces.size() == 1 && !pieces[0].straight) {
    // A loop of one curve (a self-crossing cubic): halved, or it would vanish with its area.
    const auto [l, r] = tindrel_geom::subdivide(CubicBez{pieces[0].p0, pieces[0].p1, pieces[0].p2, pieces[0].p3}, 0.5);
    pieces = {{l.p0, l.p1, l.p2, l.p3, false}, {r.p0, r.p1, r.p2, pieces[0].p3, false}};
  }
  return pieces_to_sub_path(pieces, true);
}

std::optional<SubPath> contour_output(const CurvePath& path, const SourceCurves& source) {
  const CurvePath restored = restore_source_curves(path, source);
  const double A = std::fabs(tindrel_geom::signed_area(restored));
  const double P = perimeter(restored);
  // For a thin strip 2A / P is close to its width: 100 by 0.01 gives 2 / 200.02, just under 0.01.
  // Anything thinner than the tolerance is dropped, as is a path of zero or NaN length.
  if (!(P > 0.0) || 2.0 * A / P < source.tolerance) return std::nullopt;
  return contour_to_sub_path(restored, source);
}

PathData contours_to_path_data(const std::vector<Contour>& contours, const SourceCurves& source) {
  PathData out;
  for (const auto& c : contours)
    if (auto sp = contour_output(c.path, source)) out.subpaths.push_back(std::move(*sp));
  return out;
}

// The whole group goes into one PathData, so holes stay with the contour around them. Indices
// beyond the contours are ignored.
PathData contour_group_to_path_data(const std::vector<Contour>& contours, const std::vector<std::size_t>& group,
                                    const SourceCurves& source) {
  PathData out;
  for (std::size_t i : group)
    if (i < contours.size())
      if (auto sp = contour_output(contours[i].path, source)) out.subpaths.push_back(std::move(*sp));
  return out;
}

}  // namespace tindrel_pathops::boolean
