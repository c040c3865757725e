#include "engine/geom/path.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <numbers>

#include "engine/geom/corners.hpp"

namespace tindrel_geom::path {

bool handle_present(Point anchor, Point handle) { return (handle - anchor).hypot() > kHandleEpsilon; }

bool smooth_rule(Point point, Point in, Point out) {
  const Point u = in - point, w = out - point;
  // A handle on its point (every corner read from a file) has length 0 without a square root.
  if ((u.x == 0.0 && u.y == 0.0) || (w.x == 0.0 && w.y == 0.0)) return false;
  const double lu = u.hypot(), lw = w.hypot();
  // Every comparison is false on NaN, so a NaN coordinate never gives a smooth anchor.
  if (!(lu > kHandleEpsilon) || !(lw > kHandleEpsilon)) return false;
  const double tol = std::max(lw, 1.0) * (std::max(lu, 1.0) * 1e-6);
  if (!(std::abs(u.cross(w)) <= tol)) return false;
  return u.dot(w) < 0.0;
}

Anchor Anchor::make(Point point, Point in, Point out) { return {point, in, out, smooth_rule(point, in, out)}; }

Anchor Anchor::from_repr(const AnchorRepr& r) {
  return {r.p, r.in.value_or(r.p), r.out.value_or(r.p), r.kind == AnchorKind::Smooth};
}

SubPath sub_path_from_points(const std::vector<Point>& points, bool closed) {
  SubPath sp;
  sp.closed = closed;
  sp.anchors.reserve(points.size());
  for (Point p : points) sp.anchors.push_back(Anchor::corner(p));
  return sp;
}

PathData path_data_from_sub_path(SubPath sp) {
  PathData p;
  p.subpaths.push_back(std::move(sp));
  return p;
}

bool path_data_is_empty(const PathData& p) {
  return std::all_of(p.subpaths.begin(), p.subpaths.end(), [](const SubPath& s) { return s.anchors.empty(); });
}

bool path_data_all_closed(const PathData& p) {
  return !p.subpaths.empty() &&
         std::all_of(p.subpaths.begin(), p.subpaths.end(), [](const SubPath& s) { return s.closed; });
}

std::size_t path_data_anchor_count(const PathData& p) {
  std::size_t n = 0;
  for (const SubPath& s : p.subpaths) n += s.anchors.size();
  return n;
}

void sub_path_to_curve_path(const SubPath& sp, CurvePath& out) {
  const std::size_t n = sp.anchors.size();
  if (n == 0) return;
  out.push_back(CurveElement::move_to(sp.anchors[0].point));
  if (n >= 2) {
    const std::size_t s = sp.closed ? n : n - 1;
    for (std::size_t k = 0; k < s; ++k) {
      const Anchor& a = sp.anchors[k];
      const Anchor& b = sp.anchors[(k + 1) % n];
      if (handle_present(a.point, a.out) || handle_present(b.point, b.in))
        out.push_back(CurveElement::cubic_to(a.out, b.in, b.point));
      else
        out.push_back(CurveElement::line_to(b.point));
    }
  }
  if (sp.closed) out.push_back(CurveElement::close_path());
}

CurvePath path_data_to_curve_path(const PathData& p) {
  CurvePath c;
  for (const SubPath& s : p.subpaths) sub_path_to_curve_path(s, c);
  return c;
}

namespace {

// Appends each contour of a curve path to `an` as its anchors (smooth flags not set) and hands it
// over as `done(first, closed)`, its anchors being an[first..]; `done` may drop them again.
template <class Done>
void curve_contours(const CurvePath& c, std::vector<Anchor>& an, Done&& done) {
  Point cur{};
  bool building = false;
  std::size_t first = 0;
  auto begin = [&](Anchor a) {
    building = true;
    first = an.size();
    an.push_back(a);
  };
  auto finish = [&](bool closed) {
    if (!building) return;
    building = false;
    done(first, closed);
  };
  auto cubic = [&](Point c1, Point c2, Point p) {
    if (!building) begin({cur, cur, c1, false});
    else an.back().out = c1;
    an.push_back({p, c2, p, false});
    cur = p;
  };
  constexpr double kTwoThirds = 0.6666666666666666;
  for (const CurveElement& e : c) {
    switch (e.kind) {
      case ElemKind::MoveTo:
        finish(false);
        begin(Anchor::corner(e.p[0]));
        cur = e.p[0];
        break;
      case ElemKind::LineTo:
        if (!building) begin(Anchor::corner(cur));
        an.push_back(Anchor::corner(e.p[0]));
        cur = e.p[0];
        break;
      case ElemKind::QuadTo: {
        const Point q = e.p[0], p = e.p[1];
        cubic(cur + (q - cur) * kTwoThirds, p + (q - p) * kTwoThirds, p);
        break;
      }
      case ElemKind::CubicTo: cubic(e.p[0], e.p[1], e.p[2]); break;
      case ElemKind::ClosePath: {
        if (!building) break;
        if (an.size() - first >= 2 && distance(an[first].point, an.back().point) < 1e-7) {
          an[first].in = an.back().in;
          an.pop_back();
        }
        const Point start = an[first].point;
        finish(true);
        cur = start;
        break;
      }
    }
  }
  finish(false);
}

}  // namespace

// Anchors are gathered in one scratch list and each contour is copied out at its exact size: a
// document of glyph outlines is mostly anchors, and grown lists would hold up to twice as many.
PathData path_data_from_curve_path(const CurvePath& c) {
  PathData result;
  std::vector<SubPath> contours;
  std::vector<Anchor> an;
  curve_contours(c, an, [&](std::size_t, bool closed) {
    for (Anchor& a : an) a.smooth = smooth_rule(a.point, a.in, a.out);
    SubPath& sp = contours.emplace_back();
    sp.anchors.assign(an.begin(), an.end());
    sp.closed = closed;
    an.clear();
  });
  result.subpaths.assign(std::make_move_iterator(contours.begin()), std::make_move_iterator(contours.end()));
  return result;
}

std::optional<Rect> path_data_bounds(const PathData& p) {
  if (path_data_is_empty(p)) return std::nullopt;
  if (path_data_anchor_count(p) == 1) {
    for (const SubPath& s : p.subpaths)
      if (!s.anchors.empty()) {
        const Point q = s.anchors[0].point;
        return Rect{q.x, q.y, q.x, q.y};
      }
  }
  std::optional<Rect> r;
  walk_segments(path_data_to_curve_path(p), [&](const CurveSegment& s) {
    const Rect b = bounding_box(s);
    if (!r) r = b; else rect_union(*r, b);
  });
  if (r) return r;
  // Only one-anchor contours: no segment is drawn, but the points still lie somewhere, and a
  // rectangle at the origin would move the path's box there.
  for (const SubPath& s : p.subpaths)
    for (const Anchor& a : s.anchors) {
      if (!r) r = Rect{a.point.x, a.point.y, a.point.x, a.point.y};
      rect_add(*r, a.point);
    }
  return r;
}

std::optional<Rect> curve_path_data_bounds(const CurvePath& c, const Affine& t) {
  auto exact = [&] { return path_data_bounds(path_data_transformed(path_data_from_curve_path(c), t)); };
  // The contours' anchors as path_data_from_curve_path makes them, in one list.
  struct Contour {
    std::size_t first, n;
    bool closed;
  };
  std::vector<Anchor> an;
  std::vector<Contour> contours;
  an.reserve(c.size() + 1);
  curve_contours(c, an, [&](std::size_t first, bool closed) { contours.push_back({first, an.size() - first, closed}); });
  if (contours.empty()) return std::nullopt;
  // x - x is 0 for every finite x and NaN otherwise: one test for all the moved points.
  double spoilt = 0.0;
  for (Anchor& a : an) {
    a.point = t.apply(a.point), a.in = t.apply(a.in), a.out = t.apply(a.out);
    spoilt += (a.point.x - a.point.x) + (a.point.y - a.point.y) + (a.in.x - a.in.x) + (a.in.y - a.in.y) +
              (a.out.x - a.out.x) + (a.out.y - a.out.y);
  }
  if (spoilt != 0.0) return exact();
  if (an.size() == 1) return Rect{an[0].point.x, an[0].point.y, an[0].point.x, an[0].point.y};
  // Every segment's box holds its end points, so the drawn contours' anchors bound most of the
  // outline; a segment whose control points lie well inside that box can't widen it.
  std::optional<Rect> r;
  for (const Contour& k : contours)
    if (k.n >= 2)
      for (std::size_t i = k.first; i < k.first + k.n; ++i) {
        if (!r) r = Rect{an[i].point.x, an[i].point.y, an[i].point.x, an[i].point.y};
        rect_add(*r, an[i].point);
      }
  if (!r) return exact();  // only one-anchor contours
  const double m = 1e-9 * std::max({std::abs(r->x0), std::abs(r->x1), std::abs(r->y0), std::abs(r->y1)});
  const Rect inner{r->x0 + m, r->y0 + m, r->x1 - m, r->y1 - m};
  auto inside = [&](Point q) { return q.x > inner.x0 && q.x < inner.x1 && q.y > inner.y0 && q.y < inner.y1; };
  for (const Contour& k : contours) {
    if (k.n < 2) continue;
    const std::size_t s = k.closed ? k.n : k.n - 1;
    for (std::size_t j = 0; j < s; ++j) {
      const Anchor& a = an[k.first + j];
      const Anchor& b = an[k.first + (j + 1) % k.n];
      if (inside(a.point) && inside(a.out) && inside(b.in) && inside(b.point)) continue;
      if (handle_present(a.point, a.out) || handle_present(b.point, b.in))
        rect_union(*r, bounding_box(CurveSegment::cubic(a.point, a.out, b.in, b.point)));
    }
  }
  // Equal minima keep the sign of the zero met first, which the order above may not follow.
  if (r->x0 == 0.0 || r->y0 == 0.0 || r->x1 == 0.0 || r->y1 == 0.0) return exact();
  return r;
}

namespace {

constexpr double kTiny = 1e-80;

// A segment's least x, greatest x, least y or greatest y (k = 0 to 3) over its four points.
double segment_extent(const std::array<Point, 4>& q, std::size_t k) {
  const bool x = k < 2;
  const double a = x ? q[0].x : q[0].y, b = x ? q[1].x : q[1].y, c = x ? q[2].x : q[2].y, d = x ? q[3].x : q[3].y;
  return k % 2 == 0 ? std::min({a, b, c, d}) : std::max({a, b, c, d});
}

}  // namespace

LinearOutline linear_outline(const CurvePath& c, const Affine& linear) {
  LinearOutline o;
  o.linear = Affine{linear.a, linear.b, linear.c, linear.d, 0.0, 0.0};
  std::vector<Anchor> an;
  struct Contour {
    std::size_t first, n;
    bool closed;
  };
  std::vector<Contour> contours;
  an.reserve(c.size() + 1);
  curve_contours(c, an, [&](std::size_t first, bool closed) { contours.push_back({first, an.size() - first, closed}); });
  o.empty = contours.empty();
  if (o.empty || an.size() > 0xFFFFFFFFu) return o;
  bool finite = true;
  o.no_tiny = true;
  o.control_box = Rect{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (Anchor& a : an) {
    a.point = o.linear.apply_linear(a.point), a.in = o.linear.apply_linear(a.in), a.out = o.linear.apply_linear(a.out);
    for (const Point q : {a.point, a.in, a.out}) {
      finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
      o.no_tiny = o.no_tiny && !(std::abs(q.x) < kTiny && q.x != 0.0) && !(std::abs(q.y) < kTiny && q.y != 0.0);
      o.control_box = Rect{std::min(o.control_box.x0, q.x), std::min(o.control_box.y0, q.y),
                           std::max(o.control_box.x1, q.x), std::max(o.control_box.y1, q.y)};
    }
  }
  if (!finite) return o;
  o.single = an[0].point;
  if (an.size() == 1) {
    o.usable = true;
    return o;
  }
  bool drawn = false;
  for (const Contour& k : contours) {
    if (k.n < 2) continue;
    for (std::size_t i = k.first; i < k.first + k.n; ++i) {
      if (!drawn) o.anchor_box = Rect{an[i].point.x, an[i].point.y, an[i].point.x, an[i].point.y}, drawn = true;
      rect_add(o.anchor_box, an[i].point);
    }
    const std::size_t s = k.closed ? k.n : k.n - 1;
    for (std::size_t j = 0; j < s; ++j) {
      const Anchor& a = an[k.first + j];
      const Anchor& b = an[k.first + (j + 1) % k.n];
      o.segments.push_back({a.point, a.out, b.in, b.point});
    }
  }
  if (!drawn) return o;
  for (std::size_t k = 0; k < 4; ++k) {
    auto& side = o.by_side[k];
    side.resize(o.segments.size());
    for (std::uint32_t i = 0; i < side.size(); ++i) side[i] = i;
    // Least first on the low sides, greatest first on the high ones.
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    std::stable_sort(side.begin(), side.end(), [&](std::uint32_t x, std::uint32_t y) {
      return sign * segment_extent(o.segments[x], k) < sign * segment_extent(o.segments[y], k);
    });
  }
  o.usable = true;
  return o;
}

std::optional<Rect> linear_outline_bounds(const LinearOutline& o, const CurvePath& c, const Affine& t) {
  if (o.empty) return std::nullopt;
  const double e = t.e, f = t.f;
  auto at = [&](Point q) { return Point{q.x + e, q.y + f}; };
  // Another linear part, points that aren't finite or are large enough for a curve box to lose
  // its digits: measured the usual way.
  const Rect cb{o.control_box.x0 + e, o.control_box.y0 + f, o.control_box.x1 + e, o.control_box.y1 + f};
  constexpr double kLarge = 1e100;
  auto same = [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); };
  const bool linear = same(t.a, o.linear.a) && same(t.b, o.linear.b) && same(t.c, o.linear.c) && same(t.d, o.linear.d);
  if (!o.usable || !linear ||
      !(std::abs(cb.x0) <= kLarge && std::abs(cb.y0) <= kLarge && std::abs(cb.x1) <= kLarge && std::abs(cb.y1) <= kLarge))
    return curve_path_data_bounds(c, t);
  if (o.segments.empty()) {
    const Point q = at(o.single);
    return Rect{q.x, q.y, q.x, q.y};
  }
  Rect r{o.anchor_box.x0 + e, o.anchor_box.y0 + f, o.anchor_box.x1 + e, o.anchor_box.y1 + f};
  const double m = 1e-9 * std::max({std::abs(r.x0), std::abs(r.x1), std::abs(r.y0), std::abs(r.y1)});
  const Rect inner{r.x0 + m, r.y0 + m, r.x1 - m, r.y1 - m};
  // A segment's box is needed where one of its points is not well inside on some side; on each
  // side those segments come first in that side's order (a point's moved coordinate grows with
  // its own), and a segment met twice adds the same box again.
  auto edge = [&](std::size_t i) {
    const auto& q = o.segments[i];
    const Point p0 = at(q[0]), p1 = at(q[1]), p2 = at(q[2]), p3 = at(q[3]);
    if (handle_present(p0, p1) || handle_present(p3, p2)) rect_union(r, bounding_box(CurveSegment::cubic(p0, p1, p2, p3)));
  };
  const double shift[4] = {e, e, f, f}, bound[4] = {inner.x0, inner.x1, inner.y0, inner.y1};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::uint32_t i : o.by_side[k]) {
      const double v = segment_extent(o.segments[i], k) + shift[k];
      if (k % 2 == 0 ? v > bound[k] : v < bound[k]) break;
      edge(i);
    }
  // A zero side takes the sign of the first zero met, which the order above need not follow. No
  // moved coordinate is -0 when the translation is not (x + e is +0 where it is 0), and with no
  // tiny coordinates no product of a curve point's sum underflows to -0 either: every zero is +0.
  auto plain = [](double v) { return (v == 0.0 && !std::signbit(v)) || std::abs(v) >= kTiny; };
  if ((r.x0 == 0.0 || r.y0 == 0.0 || r.x1 == 0.0 || r.y1 == 0.0) && !(o.no_tiny && plain(e) && plain(f)))
    return curve_path_data_bounds(c, t);
  return r;
}

std::optional<Rect> path_data_control_bounds(const PathData& p) {
  std::optional<Rect> r;
  for (const SubPath& s : p.subpaths)
    for (const Anchor& a : s.anchors) {
      if (!r) r = Rect{a.point.x, a.point.y, a.point.x, a.point.y};
      rect_add(*r, a.point);
      rect_add(*r, a.in);
      rect_add(*r, a.out);
    }
  return r;
}

void path_data_apply_affine(PathData& p, const Affine& t) {
  for (SubPath& s : p.subpaths)
    for (Anchor& a : s.anchors) {
      a.point = t.apply(a.point);
      a.in = t.apply(a.in);
      a.out = t.apply(a.out);
    }
}

PathData path_data_transformed(const PathData& p, const Affine& t) {
  PathData copy = p;
  path_data_apply_affine(copy, t);
  return copy;
}

CubicBez sub_path_segment(const SubPath& sp, std::size_t i) {
  const std::size_t n = sp.anchors.size();
  if (n == 0) return {};
  const Anchor& a = sp.anchors[i % n];
  const Anchor& b = sp.anchors[(i + 1) % n];
  return {a.point, a.out, b.in, b.point};
}

std::size_t sub_path_insert_anchor(SubPath& sp, std::size_t i, double t) {
  const std::size_t n = sp.anchors.size();
  if (n == 0) return 0;
  i %= n;
  const std::size_t j = (i + 1) % n;
  const CubicBez c = sub_path_segment(sp, i);
  const bool straight = !handle_present(sp.anchors[i].point, sp.anchors[i].out) &&
                        !handle_present(sp.anchors[j].point, sp.anchors[j].in);
  const auto [l, r] = subdivide(c, t);
  Anchor fresh;
  if (straight) {
    fresh = Anchor::corner(l.p3);
  } else {
    sp.anchors[i].out = l.p1;
    sp.anchors[j].in = r.p2;
    fresh = {l.p3, l.p2, r.p1, true};
  }
  sp.anchors.insert(sp.anchors.begin() + static_cast<std::ptrdiff_t>(i + 1), fresh);
  return i + 1;
}

void sub_path_reverse(SubPath& sp) {
  std::reverse(sp.anchors.begin(), sp.anchors.end());
  for (Anchor& a : sp.anchors) std::swap(a.in, a.out);
}

double sub_path_signed_area(const SubPath& sp) {
  CurvePath c;
  sub_path_to_curve_path(sp, c);
  return signed_area(c);
}

namespace {

std::pair<Point, Point> normalised(Point a, Point b) {
  // `x < y ? x : y` keeps the first corner's value when the comparison fails on NaN.
  return {{b.x < a.x ? b.x : a.x, b.y < a.y ? b.y : a.y}, {b.x > a.x ? b.x : a.x, b.y > a.y ? b.y : a.y}};
}

SubPath rect_sub_path(Point a, Point b) {
  const auto [lo, hi] = normalised(a, b);
  return sub_path_from_points({{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}}, true);
}

}  // namespace

PathData rect_path(Point a, Point b) { return path_data_from_sub_path(rect_sub_path(a, b)); }

PathData rounded_rect_path(Point a, Point b, const std::array<double, 4>& radii,
                           const std::array<std::uint8_t, 4>& kinds) {
  std::vector<corners::CornerKind> k;
  for (std::uint8_t v : kinds) k.push_back(static_cast<corners::CornerKind>(v));
  return corners::apply_corners(rect_path(a, b), std::vector<double>(radii.begin(), radii.end()), k);
}

PathData uniform_rounded_rect_path(Point a, Point b, double radius) {
  return rounded_rect_path(a, b, {radius, radius, radius, radius}, {0, 0, 0, 0});
}

PathData ellipse_path(Point a, Point b) {
  const auto [lo, hi] = normalised(a, b);
  const double cx = (lo.x + hi.x) * 0.5, cy = (lo.y + hi.y) * 0.5;
  const double rx = (hi.x - lo.x) * 0.5, ry = (hi.y - lo.y) * 0.5;
  const double kx = kKappa * rx, ky = kKappa * ry;
  SubPath sp;
  sp.closed = true;
  sp.anchors = {
      {{cx - rx, cy}, {cx - rx, cy + ky}, {cx - rx, cy - ky}, true},
      {{cx, cy - ry}, {cx - kx, cy - ry}, {cx + kx, cy - ry}, true},
      {{cx + rx, cy}, {cx + rx, cy - ky}, {cx + rx, cy + ky}, true},
      {{cx, cy + ry}, {cx + kx, cy + ry}, {cx - kx, cy + ry}, true},
  };
  return path_data_from_sub_path(std::move(sp));
}

PathData pie_path(Point a, Point b, double start, double end) {
  if (!std::isfinite(start) || !std::isfinite(end)) return ellipse_path(a, b);
  double sweep = std::fmod(end - start, 360.0);
  if (sweep < 0.0) sweep += 360.0;
  if (sweep < 1e-9 || 360.0 - sweep < 1e-9) return ellipse_path(a, b);
  const auto [lo, hi] = normalised(a, b);
  const double cx = (lo.x + hi.x) * 0.5, cy = (lo.y + hi.y) * 0.5;
  const double rx = (hi.x - lo.x) * 0.5, ry = (hi.y - lo.y) * 0.5;
  const int n = sweep <= 90.0 ? 1 : sweep <= 180.0 ? 2 : sweep <= 270.0 ? 3 : 4;
  const double step = sweep / n;
  const double deg = std::numbers::pi / 180.0;
  const double k = (4.0 / 3.0) * std::tan(step * deg / 4.0);
  SubPath sp;
  sp.closed = true;
  sp.anchors.push_back(Anchor::corner({cx, cy}));
  for (int i = 0; i <= n; ++i) {
    const double th = (start + i * step) * deg;
    const Point p{cx + rx * std::cos(th), cy - ry * std::sin(th)};
    const Point t = k * Point{-rx * std::sin(th), -ry * std::cos(th)};
    sp.anchors.push_back({p, i == 0 ? p : p - t, i == n ? p : p + t, i > 0 && i < n});
  }
  return path_data_from_sub_path(std::move(sp));
}

PathData regular_polygon_path(double cx, double cy, double radius, std::uint32_t corners, double rotation) {
  const std::uint32_t m = corners < 3 ? 3 : corners;
  std::vector<Point> pts;
  pts.reserve(m);
  const double two_pi = 2.0 * std::numbers::pi;
  for (std::uint32_t i = 0; i < m; ++i) {
    const double phi = rotation * std::numbers::pi / 180.0 - std::numbers::pi / 2.0 + i * two_pi / m;
    pts.push_back({cx + radius * std::cos(phi), cy + radius * std::sin(phi)});
  }
  return path_data_from_sub_path(sub_path_from_points(pts, true));
}

PathData line_path(Point p, Point q) { return path_data_from_sub_path(sub_path_from_points({p, q}, false)); }

}  // namespace tindrel_geom::path
