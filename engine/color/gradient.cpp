/*
 * Evaluates stop lists and keeps gradient geometry consistent when angles, bounds or affine maps
 * apply. gradient_color_at is the base of the colour half: the sample list and the sub-gradients
 * both take their in-between colours from it, and it expects stops in ascending offset order. In
 * the geometry half a gradient is a start point, an end point and an aspect that scales the axis
 * across them, with an optional focal point. Freeform paints carry points instead, which are
 * replaced as a whole and not edited in place.
 */
#include "engine/color/gradient.hpp"

#include <algorithm>
#include <cmath>

#include "engine/color/freeform.hpp"
#include "engine/color/ops.hpp"

namespace tindrel_color {

std::pair<Color, float> gradient_color_at(const std::vector<GradientStop>& s, float t) {
  const std::size_t n = s.size();
  if (n == 0) return {Color::rgb(0, 0, 0), 1.0f};
  if (t <= s[0].offset) return {s[0].color, s[0].opacity};
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // The first interval that ends at or after t wins, so with two stops at 0.5 the position 0.5
    // takes the earlier one and anything beyond it starts from the later. A NaN position matches
    // no interval and gets the last stop.
    if (!(t <= s[k + 1].offset)) continue;
    float u = (t - s[k].offset) / std::max(s[k + 1].offset - s[k].offset, 0.000001f);
    float m = std::clamp(s[k].midpoint, 0.01f, 0.99f);
    // Two straight pieces meet at the midpoint, where the mix is one half: with m = 0.25, u = 0.25
    // gives 0.5 and u = 0.625 gives 0.75. The clamp on m keeps both divisors above zero.
    float w = m > u ? u * 0.5f / m : (u - m) * 0.5f / (1.0f - m) + 0.5f;
    Rgb3 p = color_to_rgb(s[k].color), q = color_to_rgb(s[k + 1].color);
    return {Color::rgb(p[0] + (q[0] - p[0]) * w, p[1] + (q[1] - p[1]) * w, p[2] + (q[2] - p[2]) * w),
            s[k].opacity + (s[k + 1].opacity - s[k].opacity) * w};
  }
  return {s[n - 1].color, s[n - 1].opacity};
}

std::vector<StopSample> gradient_stops_collect(const std::vector<GradientStop>& s) {
  std::vector<StopSample> out;
  out.reserve(s.size() * 2);
  for (std::size_t k = 0; k < s.size(); ++k) {
    out.push_back({s[k].color, s[k].offset, s[k].opacity});
    // The mix bends at an off-centre midpoint, so a sample there lets plain linear blending
    // between samples follow it. The last stop has no interval after it, and its midpoint is
    // ignored.
    if (k + 1 < s.size() && std::fabs(s[k].midpoint - 0.5f) > 0.001f) {
      float g = s[k].offset + (s[k + 1].offset - s[k].offset) * s[k].midpoint;
      auto [color, opacity] = gradient_color_at(s, g);
      out.push_back({color, g, opacity});
    }
  }
  return out;
}

namespace {
GradientStop plain_stop(const Color& color, float offset, float opacity) {
  GradientStop st;
  st.color = color;
  st.offset = offset;
  st.opacity = opacity;
  return st;
}
}  // namespace

Gradient gradient_sample_along(const std::vector<GradientStop>& s, float t0, float t1) {
  if (t0 > t1) {
    Gradient g = gradient_sample_along(s, t1, t0);
    std::reverse(g.stops.begin(), g.stops.end());
    std::vector<float> mids;
    for (const auto& st : g.stops) mids.push_back(st.midpoint);
    for (std::size_t i = 0; i < g.stops.size(); ++i) {
      g.stops[i].offset = 1.0f - g.stops[i].offset;
      // A midpoint belongs to the interval after its stop. Once reversed, that interval's value
      // sits on the next stop, so it is fetched from there and mirrored: 0.3 becomes 0.7.
      g.stops[i].midpoint = i + 1 < g.stops.size() ? 1.0f - mids[i + 1] : 0.5f;
    }
    return g;
  }
  Gradient g;
  g.kind = GradientKind::Linear;
  float span = t1 - t0;
  auto first = gradient_color_at(s, t0);
  g.stops.push_back(plain_stop(first.first, 0.0f, first.second));
  // A span near zero would blow up the division below; the result is then just the two end stops.
  if (span > 0.000001f) {
    for (const auto& sample : gradient_stops_collect(s))
      if (t0 < sample.offset && sample.offset < t1)
        g.stops.push_back(plain_stop(sample.color, (sample.offset - t0) / span, sample.opacity));
  }
  auto last = gradient_color_at(s, t1);
  g.stops.push_back(plain_stop(last.first, 1.0f, last.second));
  return g;
}

namespace {

GradientGeom geometry_from_angle(const GradientPaint& paint, const Bounds& b) {
  double theta = paint.angle * 0.017453292519943295;
  double co = std::cos(theta), si = std::sin(theta);
  Point c{(b.x0 + b.x1) * 0.5, (b.y0 + b.y1) * 0.5};
  double w = b.x1 - b.x0, h = b.y1 - b.y0;
  GradientGeom g;
  if (paint.gradient.kind == GradientKind::Radial) {
    double r = 0.5 * std::fmax(w, h);
    g.start = c;
    g.end = {c.x + co * r, c.y - si * r};
  } else {
    // Half the length of the box projected on the axis, so the outermost corners fall on the ends:
    // a 100 by 50 box gives 50 at 0 degrees and 25 at 90. Positive angles point towards smaller y.
    double half = 0.5 * (w * std::fabs(co) + h * std::fabs(si));
    g.start = {c.x - co * half, c.y + si * half};
    g.end = {c.x + co * half, c.y - si * half};
  }
  g.aspect = 1.0;
  return g;
}

}  // namespace

GradientGeom gradient_geometry_or_default(const GradientPaint& paint, const Bounds& bounds) {
  return paint.geom ? *paint.geom : geometry_from_angle(paint, bounds);
}

void gradient_geometry_from_angle(GradientPaint& paint, const Bounds& bounds) {
  if (!paint.geom) paint.geom = geometry_from_angle(paint, bounds);
  if (paint.gradient.kind != GradientKind::Freeform) return;
  // Existing points are kept. An empty freeform gets default points but keeps its mode.
  if (paint.freeform && !paint.freeform->points.empty()) return;
  Freeform ff = freeform::default_points(paint.gradient.stops, bounds);
  ff.mode = paint.freeform ? paint.freeform->mode : 0;
  gradient_install_freeform(paint, std::move(ff));
}

Affine gradient_ellipse_transform(const GradientGeom& g) {
  double theta = std::atan2(g.end.y - g.start.y, g.end.x - g.start.x);
  double co = std::cos(theta), si = std::sin(theta);
  double k = std::max(g.aspect, 0.001);
  Affine m;
  // Scales by k across the axis and by 1 along it; the offsets e and f below hold the start point
  // fixed. The floor on k keeps the matrix invertible.
  m.a = co * co + k * si * si;
  m.b = co * si * (1.0 - k);
  m.c = co * si * (1.0 - k);
  m.d = si * si + k * co * co;
  m.e = g.start.x - (m.a * g.start.x + m.c * g.start.y);
  m.f = g.start.y - (m.b * g.start.x + m.d * g.start.y);
  return m;
}

double gradient_angle_degrees(const GradientGeom& g) {
  // Negating y matches geometry_from_angle, so an end straight towards smaller y reads as 90
  // degrees.
  return std::atan2(-(g.end.y - g.start.y), g.end.x - g.start.x) * 57.29577951308232;
}

void gradient_set_focal(GradientGeom& g, const std::optional<Point>& focal) {
  if (!focal) {
    g.focal.reset();
    return;
  }
  Point e{g.end.x - g.start.x, g.end.y - g.start.y};
  double e2 = e.x * e.x + e.y * e.y;
  if (std::fabs(g.aspect) * e2 <= 1e-18) {
    g.focal.reset();
    return;
  }
  Point l{g.aspect * -e.y, g.aspect * e.x};
  double dx = focal->x - g.start.x, dy = focal->y - g.start.y;
  double det = l.x * e.y - e.x * l.y;
  // Expresses the focal point in the ellipse's own axes, p across and q along, so rho = 1 is the
  // rim. The earlier size test keeps det, which equals -aspect * e2, away from zero.
  double p = (dx * e.y - e.x * dy) / det;
  double q = (l.x * dy - dx * l.y) / det;
  double rho = std::sqrt(p * p + q * q);
  if (!(rho > 0.000001)) {
    g.focal.reset();
    return;
  }
  // Points near or past the rim are pulled in along their own direction: on a circle of radius 10,
  // a focal point 20 away ends at 9.9.
  if (rho > 0.99) {
    p *= 0.99 / rho;
    q *= 0.99 / rho;
    g.focal = Point{g.start.x + p * l.x + q * e.x, g.start.y + p * l.y + q * e.y};
  } else {
    g.focal = focal;
  }
}

void gradient_apply_affine(GradientGeom& g, const Affine& A, bool radial) {
  if (g.focal) g.focal = A.apply(*g.focal);
  Point s2 = A.apply(g.start);
  Point m{g.end.x - g.start.x, g.end.y - g.start.y};
  if (m.x * m.x + m.y * m.y < 1e-18) {
    g.start = g.end = s2;
    return;
  }
  if (!radial) {
    // Lines of equal colour run across the axis, and they must still do so after the map. n is
    // perpendicular to their image, and the mapped end is projected onto it. Under the shear x' =
    // x + y, the axis from (0, 0) to (0, 10) therefore stays upright instead of ending at (10,
    // 10).
    Point n{A.b * m.y - A.d * m.x, A.c * m.x - A.a * m.y};
    Point q = A.apply(g.end);
    double n2 = n.x * n.x + n.y * n.y;
    if (n2 > 1e-18) {
      double t = ((q.x - s2.x) * n.x + (q.y - s2.y) * n.y) / n2;
      g.end = {s2.x + n.x * t, s2.y + n.y * t};
    } else {
      g.end = q;
    }
    g.start = s2;
    return;
  }
  Point r1 = A.apply_linear(m);
  Point r2 = A.apply_linear({g.aspect * -m.y, g.aspect * m.x});
  double sxx = r1.x * r1.x + r2.x * r2.x, syy = r1.y * r1.y + r2.y * r2.y, sxy = r1.x * r1.y + r2.x * r2.y;
  double tr = sxx + syy;
  // The mapped ellipse's squared half axes are the eigenvalues (tr + cc) / 2 and (tr - cc) / 2;
  // the max absorbs small negative rounding.
  double cc = std::sqrt((sxx - syy) * (sxx - syy) + 4.0 * sxy * sxy);
  double big = std::sqrt(std::max((tr + cc) / 2.0, 0.0));
  double small = std::sqrt(std::max((tr - cc) / 2.0, 0.0));
  Point u;
  double len, across;
  // A circle has no preferred direction, so the mapped radius supplies it.
  if (tr * 1e-12 >= cc) {
    double n = std::max(std::hypot(r1.x, r1.y), 1e-300);
    u = {r1.x / n, r1.y / n};
    len = big;
    across = small;
  } else {
    double phi = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    Point u1{std::cos(phi), std::sin(phi)}, u2{-std::sin(phi), std::cos(phi)};
    // Takes the principal axis closer to the mapped radius, so the end handle stays near where the
    // map sends it. Doubling x on a circle of radius 10 whose end lies along y gives length 10 and
    // aspect 2.
    if (std::fabs(u1.x * r1.x + u1.y * r1.y) >= std::fabs(u2.x * r1.x + u2.y * r1.y)) {
      u = u1;
      len = big;
      across = small;
    } else {
      u = u2;
      len = small;
      across = big;
    }
  }
  if (u.x * r1.x + u.y * r1.y < 0.0) u = {-u.x, -u.y};
  g.start = s2;
  g.end = {s2.x + len * u.x, s2.y + len * u.y};
  g.aspect = len > 1e-12 ? across / len : 1.0;
}

void paint_apply_affine(GradientPaint& paint, const Affine& m) {
  if (paint.geom) gradient_apply_affine(*paint.geom, m, paint.gradient.kind == GradientKind::Radial);
  if (paint.freeform) {
    // The points may be shared with other paints, so a copy is mapped and swapped in.
    auto mapped = std::make_shared<Freeform>(*paint.freeform);
    for (auto& p : mapped->points) p.at = m.apply(p.at);
    paint.freeform = std::move(mapped);
  }
}

}  // namespace tindrel_color
