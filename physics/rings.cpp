/*
 * Turns lists of rings into new ones: moved, divided into other units, scaled, posed, or filtered
 * by point count or area. map_points carries the shifts and scalings, which keep ring and point
 * counts, while the filters build their output ring by ring and may return fewer rings than they
 * got. The functions over lists of shapes repeat a smaller function or loop for each shape. Areas
 * come from shoelace_half, whose sign tells which way a ring turns, and the opposed boxes compare
 * that sign with the shape's total.
 */
#include "physics/rings.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel_physics {

namespace {

// Copies first and rewrites the copy in place, so ring count, ring sizes and point order match the
// input.
template <class F>
Rings map_points(const Rings& rings, F f) {
  Rings out = rings;
  for (auto& r : out)
    for (auto& p : r) p = f(p);
  return out;
}

// The modulo closes the ring from its last point to its first. For (0,0), (1,0), (1,1), (0,1) the
// terms are 0, 1, 1, 0, so the result is +1; the reverse order gives -1.
float shoelace_half(const Ring& r) {
  float s = -0.0f;
  const std::size_t n = r.size();
  for (std::size_t i = 0; i < n; ++i) s += r[i][0] * r[(i + 1) % n][1] - r[(i + 1) % n][0] * r[i][1];
  return s * 0.5f;
}

}  // namespace

Rings shift_rings(const Rings& rings, Point o) {
  return map_points(rings, [&](Point p) { return Point{p[0] - o[0], p[1] - o[1]}; });
}

Rings normalise_rings(const Rings& rings, Point o, float s) {
  Rings out;
  out.reserve(rings.size());
  for (const auto& r : rings) {
    Ring m(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) m[k] = {(r[k][0] - o[0]) / s, (r[k][1] - o[1]) / s};
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<Rings> normalise_shapes(const std::vector<Rings>& shapes, Point o, float s) {
  std::vector<Rings> out;
  out.reserve(shapes.size());
  for (const auto& shape : shapes) out.push_back(normalise_rings(shape, o, s));
  return out;
}

// The result still has one entry per shape, possibly an empty one, but dropped rings shift the
// positions of later rings in that shape.
std::vector<Rings> normalise_shapes_over_two(const std::vector<Rings>& shapes, Point o, float s) {
  std::vector<Rings> out;
  out.reserve(shapes.size());
  for (const auto& shape : shapes) out.push_back(melt::rings_in_lattice_units(shape, o, s));
  return out;
}

Rings scale_rings(const Rings& rings, Point f) {
  return map_points(rings, [&](Point p) { return Point{p[0] * f[0], p[1] * f[1]}; });
}

Rings scale_rings_about(const Rings& rings, Point c, Point f) {
  return map_points(rings, [&](Point p) { return Point{(p[0] - c[0]) * f[0] + c[0], (p[1] - c[1]) * f[1] + c[1]}; });
}

Rings scale_rings_about_oriented(const Rings& rings, Point c, Point f) {
  Rings out = scale_rings_about(rings, c, f);
  // A mirror along one axis flips the sign of a ring's area, and reversing the points flips it
  // back. Factors (-1, -1) have product 1 and need no reversal.
  if (f[0] * f[1] < 0)
    for (auto& r : out)
      if (r.size() >= 2) std::reverse(r.begin(), r.end());
  return out;
}

std::vector<Point> transform_points_by_pose(const std::vector<Point>& points, const moving::Pose& pose, Point c) {
  // Skipping the turn for a plain move keeps q free of the rounding that subtracting and adding c
  // would bring.
  const bool turn = !(pose.sx == 1.0f) || !(pose.sy == 1.0f) || !(pose.angle == 0.0f);
  const float cs = std::cos(pose.angle), sn = std::sin(pose.angle);
  std::vector<Point> out(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    Point q = points[k];
    if (turn) {
      // Scales along the unturned axes first, then turns. With scale 1, c at (0,0) and a quarter
      // turn, (1,0) becomes about (0,1).
      const float dx = pose.sx * (q[0] - c[0]), dy = pose.sy * (q[1] - c[1]);
      q = {cs * dx - sn * dy + c[0], sn * dx + cs * dy + c[1]};
    }
    out[k] = {pose.x + q[0], pose.y + q[1]};
  }
  return out;
}

Rings transform_rings_by_pose(const Rings& rings, const moving::Pose& pose, Point c) {
  Rings out;
  out.reserve(rings.size());
  for (const auto& r : rings) out.push_back(transform_points_by_pose(r, pose, c));
  return out;
}


std::vector<float> ring_areas(const Rings& rings) {
  std::vector<float> out(rings.size());
  for (std::size_t k = 0; k < rings.size(); ++k) out[k] = shoelace_half(rings[k]);
  return out;
}

std::vector<std::array<float, 4>> opposed_ring_boxes(const std::vector<Rings>& shapes, float r) {
  std::vector<std::array<float, 4>> out;
  for (const auto& s : shapes) melt::opposed_ring_boxes_next(s, r, out);
  return out;
}

}  // namespace ostrel_physics

namespace ostrel_physics::melt {

void opposed_ring_boxes_next(const Rings& shape, float r, std::vector<std::array<float, 4>>& out) {
  const auto areas = ring_areas(shape);
  float total = 0;
  for (float a : areas) total += a;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    // Areas 100 and -10 have total 90, so -10 * 90 < 0 picks the second ring. A zero total picks
    // none, and a NaN product fails the test too.
    if (!(areas[k] * total < 0)) continue;
    const Box b = rings_bounds({shape[k]});
    out.push_back({b.min_x - 2 * r, b.min_y - 2 * r, b.max_x + 2 * r, b.max_y + 2 * r});
  }
}

Rings rings_in_lattice_units(const Rings& rings, Point o, float s) {
  Rings out;
  for (const auto& r : rings) {
    if (r.size() <= 2) continue;
    Ring m(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) m[k] = {(r[k][0] - o[0]) / s, (r[k][1] - o[1]) / s};
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace ostrel_physics::melt

namespace ostrel_physics::region {

Rings rings_with_three_or_more_points(const Rings& rings) {
  Rings out;
  for (const auto& r : rings)
    if (r.size() > 2) out.push_back(r);
  return out;
}

Rings all_rings_with_three_or_more_points(const std::vector<Rings>& shapes) {
  Rings out;
  for (const auto& shape : shapes)
    for (const auto& r : shape)
      if (r.size() > 2) out.push_back(r);
  return out;
}

std::vector<Point> all_ring_points(const Rings& rings) {
  std::vector<Point> out;
  for (const auto& r : rings) out.insert(out.end(), r.begin(), r.end());
  return out;
}

}  // namespace ostrel_physics::region

namespace ostrel_physics::rigid {

Rings rings_with_area(const Rings& rings) {
  Rings out;
  for (const auto& r : rings)
    if (r.size() > 2 && std::fabs(signed_area(r)) >= 0.001f) out.push_back(r);
  return out;
}

std::optional<float> shape_extent(const Rings& shape) {
  const Box b = rings_bounds(shape);
  const float e = nan_max(b.max_x - b.min_x, b.max_y - b.min_y);
  if (e > 0 && std::isfinite(e)) return e;
  return std::nullopt;
}

// A shape without an extent leaves no gap, so positions in the result need not match positions in
// shapes.
std::vector<float> shape_extents(const std::vector<Rings>& shapes) {
  std::vector<float> out;
  for (const auto& s : shapes)
    if (auto e = shape_extent(s)) out.push_back(*e);
  return out;
}

}  // namespace ostrel_physics::rigid
