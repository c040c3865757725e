/*
 * Basic measures on points and rings: bounding boxes, a filter for finite points, the convex hull
 * and the signed area. The hull filters, sorts and removes repeats before it builds its two
 * chains, while the boxes skip NaN coordinates one axis at a time.
 */
#include "physics/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ostrel_physics {

void fold_point(Box& b, const Point& p) {
  if (p[0] == p[0]) {
    b.min_x = std::min(b.min_x, p[0]);
    b.max_x = std::max(b.max_x, p[0]);
  }
  if (p[1] == p[1]) {
    b.min_y = std::min(b.min_y, p[1]);
    b.max_y = std::max(b.max_y, p[1]);
  }
}

Box rings_bounds(const Rings& rings, Box start) {
  for (const auto& r : rings)
    for (const auto& p : r) fold_point(start, p);
  return start;
}

std::vector<Point> finite_points(const std::vector<Point>& points) {
  std::vector<Point> out;
  for (const auto& p : points)
    if (std::isfinite(p[0]) && std::isfinite(p[1])) out.push_back(p);
  return out;
}

namespace {
// IEEE total order of floats as a sortable integer key.
std::int32_t total_key(float f) {
  std::int32_t i;
  static_assert(sizeof(i) == sizeof(f));
  std::memcpy(&i, &f, sizeof(f));
  // A negative float grows in magnitude as its bits grow, so flipping the low 31 bits puts -2
  // below -1. -0 becomes -1, just under the 0 of +0.
  return i < 0 ? static_cast<std::int32_t>(i ^ 0x7fffffff) : i;
}
float cross(const Point& o, const Point& a, const Point& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}
}  // namespace

std::vector<Point> convex_hull(const std::vector<Point>& input) {
  auto pts = finite_points(input);
  if (pts.size() >= 2) {
    std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) {
      auto ax = total_key(a[0]), bx = total_key(b[0]);
      if (ax != bx) return ax < bx;
      return total_key(a[1]) < total_key(b[1]);
    });
    std::vector<Point> d;
    for (const auto& p : pts)
      if (d.empty() || !(d.back()[0] == p[0] && d.back()[1] == p[1])) d.push_back(p);
    pts = std::move(d);
  }
  if (pts.size() < 3) return pts;
  std::vector<Point> h;
  // Lower chain, left to right. A turn that is not strictly left is popped, so points in the
  // middle of a straight side are dropped.
  for (const auto& p : pts) {
    while (h.size() >= 2 && cross(h[h.size() - 2], h.back(), p) <= 0) h.pop_back();
    h.push_back(p);
  }
  std::size_t m = h.size();
  // The upper chain starts from this same last point, so it is removed here and pushed again; the
  // size test with m then protects the lower chain from being popped.
  h.pop_back();
  for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
    while (h.size() >= m + 1 && cross(h[h.size() - 2], h.back(), *it) <= 0) h.pop_back();
    h.push_back(*it);
  }
  // The upper chain ends on the starting point, which must not appear twice.
  h.pop_back();
  return h;
}

float signed_area(const Ring& ring) {
  // In f64 about the first point: in f32 about the origin the terms of a ring far away cancel.
  std::size_t n = ring.size();
  if (n == 0) return 0.0f;
  double ox = ring[0][0], oy = ring[0][1];
  if (!std::isfinite(ox) || !std::isfinite(oy)) ox = oy = 0;
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % n];
    s += (a[0] - ox) * (b[1] - oy) - (b[0] - ox) * (a[1] - oy);
  }
  return static_cast<float>(0.5 * s);
}

}  // namespace ostrel_physics
