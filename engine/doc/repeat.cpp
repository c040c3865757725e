/*
 * Turns the settings of a repeat into a list of affine transforms, one per instance. repeat_layout
 * derives the centre and size of the content rectangle and hands them to the layout for the kind
 * held: radial, grid or mirror. The layouts keep no state, and as counts are clamped to at least
 * 1, the list is never empty.
 */
#include "engine/doc/repeat.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tindrel_doc::live {

namespace {

// One rounded constant, as the stored degrees are converted everywhere in the layout.
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Moves the content centre onto the circle along its present direction from k.center, then rotates
// that placement about k.center once per instance.
std::vector<Affine> radial(const node::repeat_kind::Radial& k, Point c) {
  const std::uint32_t n = std::clamp<std::uint32_t>(k.instances, 1, kMaxRadialInstances);
  const double r = std::max(k.radius, 0.0);
  Point u = c - k.center;
  // Content centred on k.center has no direction, and dividing by its zero length would give NaN,
  // so a fixed one is used.
  if (u.hypot() < 1e-9) u = {0.0, -1.0};
  u = u / u.hypot();
  const Point t = u * r + k.center - c;
  const double span = k.endAngle - k.startAngle;
  const bool full_turn = std::abs(std::abs(span) - 360.0) < 1e-9;
  // A full turn divides by n so the last copy does not land on the first: 4 copies over 360
  // degrees step by 90. An open arc reaches both ends: 4 copies over 90 degrees step by 30. A
  // single instance must not divide by n - 1, which is 0.
  const double step = (k.instances < 2 || full_turn) ? span / n : span / (n - 1);
  std::vector<Affine> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double th = (k.startAngle + i * step) * kRadiansPerDegree;
    const double cs = std::cos(th), sn = std::sin(th);
    // p -> center + R(p + t - center)
    const Point o = t - k.center;
    out.push_back({cs, sn, -sn, cs, k.center.x + cs * o.x - sn * o.y, k.center.y + sn * o.x + cs * o.y});
  }
  // Changes only the stacking; the set of positions stays the same.
  if (k.reverseOverlap) std::reverse(out.begin(), out.end());
  return out;
}

// Rounds down and not toward zero, so -0.25 gives 0.75 and a negative shift wraps around.
double frac(double v) { return v - std::floor(v); }

std::vector<Affine> grid(const node::repeat_kind::Grid& k, Point c, double w, double h) {
  // Negative spacing may exceed the content size; the lower limit keeps the pitch positive.
  const double W = std::max(k.hSpacing + w, 0.001), H = std::max(k.vSpacing + h, 0.001);
  const std::uint32_t rows = std::clamp<std::uint32_t>(k.rows, 1, kMaxGridCount);
  const std::uint32_t cols = std::clamp<std::uint32_t>(k.cols, 1, kMaxGridCount);
  std::vector<Affine> out;
  out.reserve(std::size_t(rows) * cols);
  for (std::uint32_t i = 0; i < rows; ++i)
    for (std::uint32_t j = 0; j < cols; ++j) {
      double X = 0.0, Y = 0.0;
      switch (static_cast<TileType>(k.gridType)) {
        case TileType::Grid: X = W * j, Y = H * i; break;
        // With a gridShift of 0.25, rows 0 to 4 move by 0, 0.25, 0.5, 0.75 and 0 of a tile width.
        case TileType::BrickByRow: X = W * j + frac(i * k.gridShift) * W, Y = H * i; break;
        case TileType::BrickByColumn: X = W * j, Y = H * i + frac(j * k.gridShift) * H; break;
        case TileType::HexByColumn: X = 0.75 * W * j, Y = H * i + (j % 2 ? H / 2.0 : 0.0); break;
        default: X = W * j + (i % 2 ? W / 2.0 : 0.0), Y = 0.75 * H * i; break;
      }
      Affine m;
      // Mirrors about the content centre, x to 2 * c.x - x, so the flipped copy stays in its place
      // before the cell offset is added.
      if (k.flipCols && j % 2) m.a = -1.0, m.e = 2.0 * c.x;
      if (k.flipRows && i % 2) m.d = -1.0, m.f = 2.0 * c.y;
      m.e += X;
      m.f += Y;
      out.push_back(m);
    }
  return out;
}

std::vector<Affine> mirror(const node::repeat_kind::Mirror& k) {
  // A reflection matrix takes twice the axis angle: 90 degrees gives phi = 180 and the matrix (-1,
  // 0, 0, 1), which flips x. The translation set below keeps k.center fixed.
  const double phi = 2.0 * k.angle * kRadiansPerDegree;
  const double cs = std::cos(phi), sn = std::sin(phi);
  Affine r{cs, sn, sn, -cs, 0.0, 0.0};
  const Point lc = r.apply_linear(k.center);
  r.e = k.center.x - lc.x;
  r.f = k.center.y - lc.y;
  return {Affine::identity(), r};
}

}  // namespace

std::vector<Affine> repeat_layout(const node::RepeatKind& kind, const std::optional<Rect>& content) {
  const Rect r = content.value_or(Rect{0.0, 0.0, 1.0, 1.0});
  const Point c{(r.x0 + r.x1) / 2.0, (r.y0 + r.y1) / 2.0};
  const double w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (const auto* k = std::get_if<node::repeat_kind::Radial>(&kind)) return radial(*k, c);
  if (const auto* k = std::get_if<node::repeat_kind::Grid>(&kind)) return grid(*k, c, w, h);
  return mirror(std::get<node::repeat_kind::Mirror>(kind));
}

}  // namespace tindrel_doc::live
