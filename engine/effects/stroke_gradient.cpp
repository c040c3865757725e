/*
 * Paints a gradient along or across a stroke by cutting the area round it into tiles with one
 * linear gradient each. stroke_rails flattens each sub-path and lays rails across it, at its ends
 * and vertices; stroke_gradient_tiles joins each pair of neighbouring rails into a polygon with a
 * gradient axis; export_stroke_gradient adds paints and the clip outline. The tiles deliberately
 * reach past the stroke, so the result is right only once clipped. Side 1 is the n1 side of the
 * direction of travel throughout, and positions run from 0 to 1 over the length of each sub-path.
 */
#include "engine/effects/stroke_gradient.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/color/gradient.hpp"
#include "engine/effects/stroke_sampling.hpp"
#include "engine/effects/width.hpp"
#include "engine/geom/measure.hpp"
#include "engine/pathops/arrowheads.hpp"

namespace tindrel_effects::stroke::gradient {

using tindrel_doc::LineCap;
using tindrel_doc::StrokeAlign;
using tindrel_geom::CurveElement;
using tindrel_geom::ElemKind;

namespace {

// Turns a direction by a quarter towards side 1: (1, 0) gives (0, -1).
Point n1(Point d) { return {d.y, -d.x}; }
// NaN also becomes 0, because the comparison fails for it.
double non_negative(double v) { return v > 0 ? v : 0.0; }

// Winding number of a point about the flattened path.
int winding(const CurvePath& path, Point p) {
  int w = 0;
  for (const auto& pl : tindrel_geom::flatten(path, 1e-3)) {
    const auto& v = pl.points;
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point a = v[i], b = v[(i + 1) % n];
      // The y tests are half-open, so a vertex level with p is counted for one of two edges that
      // pass through it and not for both. The index wraps, which closes open polylines as a fill
      // would.
      if (a.y <= p.y) {
        if (b.y > p.y && (b - a).cross(p - a) > 0) ++w;
      } else if (b.y <= p.y && (b - a).cross(p - a) < 0) {
        --w;
      }
    }
  }
  return w;
}

// The widths are only carried along for the across axis; the side points depend on the extent x
// alone.
GradientRail straight_rail(Point c, Point d, double x, double pos, std::pair<double, double> w) {
  const Point nn = n1(d);
  return {c, c + nn * x, c - nn * x, x, x, w.first, w.second, pos};
}

// Drops a point that coincides with the next one, or whose two neighbours coincide and so form a
// spike. Each removal creates new neighbours, so the scan starts again. The result can have fewer
// than three points, which the caller must reject.
std::vector<Point> simplified(std::vector<Point> p) {
  auto near = [](Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y) <= 1e-9; };
  for (bool changed = true; changed && p.size() >= 3;) {
    changed = false;
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (near(p[i], p[(i + 1) % n]) || near(p[(i + n - 1) % n], p[(i + 1) % n])) {
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        break;
      }
    }
  }
  return p;
}

}  // namespace

std::vector<GradientRail> fan_rails(Point A, std::span<const Point> outer, double s, double u, Point d, Point N1,
                                    Point N2, double e, double position, double width1, double width2) {
  std::vector<GradientRail> out;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    Point inner;
    double inner_extent = e;
    // Up to a ratio of 4 all rails of the fan share the inner mitre point. In sharper turns that
    // point would run far away, so the first and last rails use the plain perpendicular and the
    // middle ones shrink to the vertex itself.
    if (u <= 4) inner = A - d * (u * e);
    else if (i == 0) inner = A - N1 * (s * e);
    else if (i + 1 == outer.size()) inner = A - N2 * (s * e);
    else inner = A, inner_extent = 0;
    const double oe = (outer[i] - A).hypot();
    GradientRail r{A, {}, {}, 0, 0, width1, width2, position};
    // s > 0 means that side 1 is the outside of the turn; otherwise the sides swap, so side1 and
    // side2 keep their meaning along the whole path.
    if (s > 0) r.side1 = outer[i], r.extent1 = oe, r.side2 = inner, r.extent2 = inner_extent;
    else r.side2 = outer[i], r.extent2 = oe, r.side1 = inner, r.extent1 = inner_extent;
    out.push_back(r);
  }
  return out;
}

// T1 and T2 are the unit directions into and out of the vertex. For (1, 0) and (0, 1) at the
// origin with e = 2, c is 1, u is 1.414 and s is 1: the outer points are (0, -2), (2, -2) and (2,
// 0), and the shared inner point is (-2, 2).
std::vector<GradientRail> vertex_rails(double miter_limit, tindrel_doc::LineJoin join, Point A, Point T1, Point T2,
                                       double e, double position, double width1, double width2) {
  const Point N1 = n1(T1), N2 = n1(T2);
  const double c = 1 + T1.dot(T2);
  // The mitre length over the stroke width, one over the cosine of half the turn. A full reversal
  // makes c zero, hence the infinite case.
  const double u = c <= 1e-12 ? std::numeric_limits<double>::infinity() : std::sqrt(2 / c);
  const Point w = n1(T1 + T2);
  // For turns up to about 74 degrees a single mitred rail is enough, as w * (e / c) has length u *
  // e.
  if (u <= 1.25) return {{A, A + w * (e / c), A - w * (e / c), e, e, width1, width2, position}};
  const double s = T1.y * T2.x > T1.x * T2.y ? -1.0 : 1.0;
  const double wl = w.hypot();
  // In a reversal the two normals cancel, so w has no usable direction and T1 stands in for it.
  const Point d = wl <= 1e-9 ? T1 : w * (s / wl);
  const Point Q1 = A + N1 * (s * e), Q2 = A + N2 * (s * e);
  std::vector<Point> outer;
  if (u <= std::sqrt(2.0) || (join == tindrel_doc::LineJoin::Miter && miter_limit >= u))
    outer = {Q1, A + d * (u * e), Q2};
  else
    outer = {Q1, Q1 + T1 * e, Q2 - T2 * e, Q2};
  return fan_rails(A, outer, s, u, d, N1, N2, e, position, width1, width2);
}

// The distances come out unsorted and may repeat.
std::vector<double> break_distances(std::span<const tindrel_doc::WidthPoint> profile, std::span<const double> breaks,
                                    int n, double J) {
  std::vector<double> dist;
  for (const auto& p : profile) dist.push_back(p.position * J);
  for (double b : breaks) dist.push_back(b * J);
  for (int j = 1; j < n; ++j) dist.push_back(double(j) / n * J);
  return dist;
}

std::vector<std::vector<GradientRail>> stroke_rails(const CurvePath& path, FillRule fill_rule,
                                                    const tindrel_doc::StrokeLayer& s, double tolerance, double pad,
                                                    std::span<const double> breaks, double step) {
  std::vector<std::vector<GradientRail>> out;
  const bool ends_closed = !path.empty() && path.back().kind == ElemKind::ClosePath;
  const bool one_sided = s.align != StrokeAlign::Center && ends_closed;
  // An aligned stroke has its full width on one side, a centred one half on each.
  const double h = one_sided ? s.width : s.width / 2;
  if (!std::isfinite(h) || !(h > 0)) return out;
  const double hmax = h * tindrel_doc::appearance::stroke_profile_max_factor(s);
  const double capx = s.cap != LineCap::Butt ? hmax : 0.0;
  const double a0 = tindrel_doc::appearance::arrow_extent(s, 0), a1 = tindrel_doc::appearance::arrow_extent(s, 1);
  const double e = std::max(hmax + pad, pad);
  // How far the first and last rails lie beyond the ends of an open sub-path, enough for the cap
  // or the arrowhead, whichever reaches further.
  const double u0 = std::max(capx, a0) + pad, u1 = std::max(capx, a1) + pad;
  const double t = tolerance > 1e-4 ? tolerance : 1e-4;
  // A step of 1 / 64 gives 64 parts; the cap of 1e6 also keeps a step of 0, whose inverse is
  // infinite, within int range.
  const int steps = step < 1 ? static_cast<int>(std::min(std::ceil(1 / step), 1e6)) : 1;
  const auto subs = tindrel_geom::path::subpath_ranges(path);
  for (std::size_t k = 0; k < subs.size(); ++k) {
    const auto& r = subs[k];
    const auto segs = tindrel_geom::path::segments(path.data() + r.start, path.data() + r.end);
    width::FlatSubpath flat = width::flatten_with_corners(segs, r.closed, t);
    if (flat.points.empty()) continue;
    int drawn = 0;  // 0 both sides, 1 side 1 only, 2 side 2 only
    // Finds which side an aligned stroke paints by testing a point just off the middle of the
    // longest edge, on side 1. If that point is inside the fill, an Inside stroke paints side 1
    // and an Outside stroke side 2. The longest edge makes it least likely that the probe lands
    // across a neighbouring edge.
    if (r.closed && one_sided) {
      const auto& P = flat.points;
      const std::size_t m = P.size();
      std::size_t best = 0;
      double best_len = -1;
      for (std::size_t i = 0; i < m; ++i) {
        const double l = (P[(i + 1) % m] - P[i]).hypot();
        if (l >= best_len) best_len = l, best = i;
      }
      const Point a = P[best], b = P[(best + 1) % m];
      const double delta = std::max(std::min(4 * tolerance, h / 2), 1e-6);
      const Point mid = (a + b) * 0.5;
      const Point probe = best_len > 1e-12 ? mid + n1(b - a) * (delta / best_len) : mid + Point{0, -delta};
      // Winding is taken about the whole path, not this sub-path, so that a hole sees its
      // surrounding contour.
      const int wn = winding(path, probe);
      const bool inside = fill_rule == FillRule::EvenOdd ? (wn % 2 != 0) : wn != 0;
      drawn = (s.align == StrokeAlign::Inside) == inside ? 1 : 2;
    }
    // Only the start of the first sub-path and the end of the last can carry an arrowhead, and
    // only when open.
    const double l = k == 0 && !r.closed ? a0 : 0.0;
    const double rr = k + 1 == subs.size() && !r.closed ? a1 : 0.0;
    auto widths = [&](double p) {
      auto [f1, f2] = s.profile ? tindrel_doc::appearance::width_factors_at(s.profile->points, p) : std::pair{1.0, 1.0};
      std::pair<double, double> w{non_negative(f1) * h, non_negative(f2) * h};
      if (drawn == 1) w.second = 0;
      if (drawn == 2) w.first = 0;
      return w;
    };
    std::vector<GradientRail> rails;
    // A sub-path of one point has no direction, so two rails are set left and right of it and make
    // one box around the dot.
    if (flat.points.size() == 1) {
      const Point P0 = flat.points[0];
      const double E = std::max(u0, u1);
      for (const Point c : {P0 - Point{E, 0}, P0 + Point{E, 0}})
        rails.push_back({c, c + Point{0, -(hmax + pad)}, c + Point{0, e}, e, e, widths(0).first, widths(0).second, 0});
      out.push_back(std::move(rails));
      continue;
    }
    const double J = width::polyline_length(flat.points, r.closed);
    if (!(J > 1e-12)) continue;
    const std::vector<double> dist =
        break_distances(s.profile ? std::span<const tindrel_doc::WidthPoint>(s.profile->points)
                                  : std::span<const tindrel_doc::WidthPoint>{},
                        breaks, steps, J);
    // The new vertices must be in place before directions, arc lengths and counts are taken, as
    // all of these are indexed by vertex.
    flat = width::insert_points_at(flat, r.closed, dist);
    const auto& P = flat.points;
    const std::size_t m = P.size();
    const std::size_t edges = r.closed ? m : m - 1;
    const std::vector<Point> D = width::edge_directions(P, m, 0, edges);
    std::vector<double> S(m + 1, 0.0);
    for (std::size_t i = 0; i < edges; ++i) S[i + 1] = S[i] + (P[(i + 1) % m] - P[i]).hypot();
    // Widens the rails near an arrowhead: with e = 3, pad = 0.5 and an arrow extent of 10,
    // vertices within 10 of that end reach 10.5.
    auto extent_at = [&](double sd) {
      double x = e;
      if (l > 0 && sd <= l) x = std::max(e, pad + l);
      if (rr > 0 && J - sd <= rr) x = std::max(x, pad + rr);
      return x;
    };
    auto wpair = [&](double p) { return widths(p); };
    if (!r.closed) {
      const double x0 = extent_at(0);
      // Both rails have position 0, so the cap area keeps the gradient's first value instead of
      // stretching the ramp.
      rails.push_back(straight_rail(P[0] - D[0] * u0, D[0], x0, 0, wpair(0)));
      rails.push_back(straight_rail(P[0], D[0], x0, 0, wpair(0)));
    }
    const std::size_t first = r.closed ? 0 : 1, last = r.closed ? m : m - 1;
    for (std::size_t i = first; i < last; ++i) {
      const Point T1 = i == 0 ? D[edges - 1] : D[i - 1];
      const auto w = wpair(S[i] / J);
      auto vr = vertex_rails(s.miter_limit, s.join, P[i], T1, D[i], extent_at(S[i]), S[i] / J, w.first, w.second);
      // The seam vertex of a closed sub-path opens with its last rail only. Its full fan follows
      // at the end with position 1, so the corner is covered once and the ring is closed.
      if (r.closed && i == 0) rails.push_back(vr.back());
      else rails.insert(rails.end(), vr.begin(), vr.end());
    }
    if (!r.closed) {
      const double x1 = extent_at(J);
      const Point Dl = D[m - 2];
      rails.push_back(straight_rail(P[m - 1], Dl, x1, 1, wpair(1)));
      rails.push_back(straight_rail(P[m - 1] + Dl * u1, Dl, x1, 1, wpair(1)));
    } else {
      const auto w = wpair(1);
      auto vr = vertex_rails(s.miter_limit, s.join, P[0], D[edges - 1], D[0], extent_at(0), 1, w.first, w.second);
      rails.insert(rails.end(), vr.begin(), vr.end());
    }
    out.push_back(std::move(rails));
  }
  return out;
}

std::vector<GradientTile> stroke_gradient_tiles(const CurvePath& path, FillRule fill_rule,
                                                const tindrel_doc::StrokeLayer& s, double tolerance, double pad,
                                                double overlap) {
  const bool across = s.gradient_mode == tindrel_doc::StrokeGradientMode::Across;
  // A profile changes the width between vertices, and an across axis follows the width, so 63
  // extra vertices are added per sub-path. Along the stroke the width does not affect the axis.
  const double step = across && s.profile ? 1.0 / 64 : 1.0;
  std::vector<GradientTile> out;
  for (const auto& rails : stroke_rails(path, fill_rule, s, tolerance, pad, {}, step)) {
    for (std::size_t i = 0; i + 1 < rails.size(); ++i) {
      const GradientRail &R0 = rails[i], &R1 = rails[i + 1];
      std::vector<Point> poly = simplified({R0.side1, R1.side1, R1.centre, R1.side2, R0.side2, R0.centre});
      if (poly.size() < 3) continue;
      if (overlap > 0) {
        double area = 0;
        // Twice the signed area; its sign tells grow_polygon which way round the points run.
        for (std::size_t k = 0; k < poly.size(); ++k) area += poly[k].cross(poly[(k + 1) % poly.size()]);
        poly = grow_polygon(poly, area >= 0 ? 1.0 : -1.0, overlap, 0, poly.size());
      }
      GradientTile tile;
      width::append_polygon(tile.polygon, poly);
      if (!across) {
        tile.axis_start = R0.centre, tile.t0 = R0.position;
        tile.axis_end = R1.centre, tile.t1 = R1.position;
      } else {
        const Point v = R1.centre - R0.centre;
        Point H;
        if (v.hypot() > 1e-9) {
          H = n1(v) / v.hypot();
        } else {
          // Rails of one fan share their centre, so the direction towards side 1 is taken from the
          // rails themselves.
          const Point q = (R1.side1 - R1.side2) + (R0.side1 - R0.side2);
          H = q.hypot() > 1e-12 ? q / q.hypot() : Point{1, 0};
        }
        const Point M = (R0.centre + R1.centre) * 0.5;
        const double W = (R0.width1 + R1.width1) / 2, Y = (R0.width2 + R1.width2) / 2;
        // The axis runs from the side 1 edge to the side 2 edge: side 1 widths of 3 and 5 put its
        // start 4 from the middle. An unpainted side has width 0, so the gradient then spans the
        // painted side only.
        tile.axis_start = M + H * W, tile.t0 = 0;
        tile.axis_end = M - H * Y, tile.t1 = 1;
      }
      out.push_back(std::move(tile));
    }
  }
  return out;
}

tindrel_color::GradientPaint tile_paint(const tindrel_color::Gradient& gradient, const GradientTile& tile) {
  tindrel_color::GradientPaint paint;
  tindrel_color::GradientGeom geom;
  geom.start = tile.axis_start;
  // Fan tiles along the stroke have a zero-length axis, so a unit axis is put in to give the angle
  // a direction.
  geom.end = (tile.axis_end - tile.axis_start).hypot() > 1e-9 ? tile.axis_end : tile.axis_start + Point{1, 0};
  paint.gradient = tindrel_color::gradient_sample_along(gradient.stops, float(tile.t0), float(tile.t1));
  // Has to follow the sampling, which replaces the whole gradient.
  paint.gradient.kind = tindrel_color::GradientKind::Linear;
  paint.angle = tindrel_color::gradient_angle_degrees(geom);
  paint.geom = geom;
  return paint;
}

std::vector<ExportTile> export_tile_records(const tindrel_color::Gradient& gradient, std::vector<GradientTile> tiles) {
  std::vector<ExportTile> out;
  out.reserve(tiles.size());
  for (auto& tile : tiles) {
    ExportTile rec;
    rec.paint = tile_paint(gradient, tile);
    rec.polygon = std::move(tile.polygon);
    out.push_back(std::move(rec));
  }
  return out;
}

std::optional<ExportStrokeGradient> export_stroke_gradient(const CurvePath& path, FillRule fill_rule,
                                                           const tindrel_doc::StrokeLayer& s,
                                                           std::span<const CurvePath> outline) {
  const auto* g = std::get_if<tindrel_color::GradientPaint>(&s.paint);
  if (!g || g->gradient.kind == tindrel_color::GradientKind::Freeform ||
      s.gradient_mode == tindrel_doc::StrokeGradientMode::Within)
    return std::nullopt;
  ExportStrokeGradient out;
  if (outline.size() == 1) {
    out.clip = outline[0];
  } else {
    out.clip = tindrel_geom::path::path_data_to_curve_path(
        tindrel_pathops::combine_point_paths(std::vector<CurvePath>(outline.begin(), outline.end())));
  }
  // Opaque tiles are grown by 0.25 to hide hairline gaps between them. Translucent ones are not,
  // since overlaps would be painted twice and show as seams.
  const bool opaque = std::all_of(g->gradient.stops.begin(), g->gradient.stops.end(),
                                  [](const auto& st) { return st.opacity >= 1.0f; });
  out.tiles = export_tile_records(g->gradient, stroke_gradient_tiles(path, fill_rule, s, 0.05, 0.5, opaque ? 0.25 : 0.0));
  out.gradient = g->gradient;
  return out;
}

}  // namespace tindrel_effects::stroke::gradient
