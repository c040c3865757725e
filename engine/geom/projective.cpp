/*
 * Builds, re-bases and samples 3x3 projective maps stored row by row, and picks reference points
 * on a rectangle. The mapping methods divide by w and give no result where w is not clearly
 * positive, so callers must handle an absent value.
 */
#include "engine/geom/projective.hpp"

#include <algorithm>
#include <cmath>

namespace tindrel_geom {
namespace {

using M3 = std::array<double, 9>;

// Matrix product x·y: applied to a point, y acts first.
M3 mul(const M3& x, const M3& y) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = x[i * 3] * y[j] + x[i * 3 + 1] * y[3 + j] + x[i * 3 + 2] * y[6 + j];
  return r;
}

// Affine lists its linear part by columns, so b and c change places in the row order used here.
M3 from_affine(const Affine& a) { return {a.a, a.c, a.e, a.b, a.d, a.f, 0, 0, 1}; }

}  // namespace

std::optional<Projective> Projective::checked(const std::array<double, 9>& m) {
  for (double v : m)
    if (!std::isfinite(v)) return std::nullopt;
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  // Written as a negated comparison so that a NaN determinant, possible when finite entries
  // overflow, is refused too.
  if (!(std::abs(det) > 1e-15)) return std::nullopt;
  return Projective{m};
}

std::optional<Projective> Projective::transformed_by(const Affine& a) const {
  const double det = a.a * a.d - a.b * a.c;
  if (std::abs(det) < 1e-15) return std::nullopt;
  const double ia = a.d / det, ib = -a.b / det, ic = -a.c / det, id = a.a / det;
  // The inverse translation is the inverse linear part applied to (-e, -f).
  const Affine inv{ia, ib, ic, id, -(ia * a.e + ic * a.f), -(ib * a.e + id * a.f)};
  return Projective{mul(mul(from_affine(a), h), from_affine(inv))};
}

std::optional<Rect> Projective::map_rect_bounds(const Rect& r) const {
  const Point corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
  std::optional<Rect> out;
  for (Point p : corners) {
    const double nx = h[0] * p.x + h[1] * p.y + h[2];
    const double ny = h[3] * p.x + h[4] * p.y + h[5];
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    // w is linear in x and y, so four positive corners mean it is positive over the whole
    // rectangle, and the corners' box then bounds the whole image.
    if (!std::isfinite(nx) || !std::isfinite(ny) || !(w > 1e-9)) return std::nullopt;
    const Point q{nx / w, ny / w};
    if (!out) out = Rect{q.x, q.y, q.x, q.y}; else rect_add(*out, q);
  }
  return out;
}

std::optional<Affine> Projective::local_affine_at(Point p) const {
  const double w = h[6] * p.x + h[7] * p.y + h[8];
  if (!(w > 1e-9)) return std::nullopt;
  const double nx = h[0] * p.x + h[1] * p.y + h[2];
  const double ny = h[3] * p.x + h[4] * p.y + h[5];
  if (!std::isfinite(nx) || !std::isfinite(ny)) return std::nullopt;
  const double X = nx / w, Y = ny / w;
  // Partial derivatives by the quotient rule; the translation below is chosen so that p itself
  // lands on (X, Y).
  const double xx = (h[0] - h[6] * X) / w, xy = (h[1] - h[7] * X) / w;
  const double yx = (h[3] - h[6] * Y) / w, yy = (h[4] - h[7] * Y) / w;
  return Affine{xx, yx, xy, yy, X - p.x * xx - p.y * xy, Y - p.x * yx - p.y * yy};
}

Point rect_reference_point(const Rect& r, std::size_t i) {
  // Index 5 gives column 2, row 1: the middle of the x1 edge.
  const std::size_t col = i % 3, row = std::min<std::size_t>(i / 3, 2);
  const double xs[3] = {r.x0, (r.x0 + r.x1) * 0.5, r.x1};
  const double ys[3] = {r.y0, (r.y0 + r.y1) * 0.5, r.y1};
  return {xs[col], ys[row]};
}

}  // namespace tindrel_geom
