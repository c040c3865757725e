/*
 * Works out, in the same f32 steps the engine takes, which polygon Box2D would store, and builds a
 * rectangle for pieces that are too small or thin. The hull routine welds, wraps, then tests edges
 * and area, each stage relying on the one before; the yes/no check just compares point counts with
 * its result. The box builder is independent of both and works in double until its corners are
 * rounded to f32. No state is shared between calls.
 */
#include "physics/polygon_rules.hpp"

#include <box2d/b2_common.h>

#include <cmath>

namespace ostrel_physics::engine {

namespace {

float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

}  // namespace

std::optional<std::vector<Point>> engine_hull(const std::vector<Point>& vertices) {
  std::size_t count = vertices.size();
  // The limit applies before welding: nine points are refused even if two of them would merge.
  if (count < 3 || count > kEngineMaxPolygonPoints) return std::nullopt;
  for (const auto& v : vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return std::nullopt;

  // Weld, as b2PolygonShape::Set does it.
  const float weld = 0.5f * b2_linearSlop;
  std::vector<Point> ps;
  for (const auto& v : vertices) {
    bool unique = true;
    for (const auto& q : ps) {
      float dx = v[0] - q[0], dy = v[1] - q[1];
      // Only kept points are compared, so order matters: with points at 0, 0.6 and 1.2 weld
      // lengths, the second goes and the third stays.
      if (dx * dx + dy * dy < weld * weld) {
        unique = false;
        break;
      }
    }
    if (unique) ps.push_back(v);
  }
  std::size_t n = ps.size();
  if (n < 3) return std::nullopt;

  // Gift wrapping from the rightmost (then lowest) point, with the engine's collinearity rule.
  std::size_t i0 = 0;
  float x0 = ps[0][0];
  for (std::size_t i = 1; i < n; ++i) {
    float x = ps[i][0];
    if (x > x0 || (x == x0 && ps[i][1] < ps[i0][1])) {
      i0 = i;
      x0 = x;
    }
  }
  std::vector<std::size_t> hull;
  std::size_t ih = i0;
  for (;;) {
    // Also bounds the loop should rounding keep the wrap from returning to i0.
    if (hull.size() >= kEngineMaxPolygonPoints) return std::nullopt;  // the engine asserts m < 8 here
    hull.push_back(ih);
    std::size_t ie = 0;
    const Point& h = ps[hull.back()];
    for (std::size_t j = 1; j < n; ++j) {
      if (ie == ih) {
        ie = j;
        continue;
      }
      float rx = ps[ie][0] - h[0], ry = ps[ie][1] - h[1];
      float vx = ps[j][0] - h[0], vy = ps[j][1] - h[1];
      float c = cross(rx, ry, vx, vy);
      // A point to the right of the candidate edge replaces it, so the hull comes out
      // counter-clockwise.
      if (c < 0.0f) ie = j;
      // On a tie the farther point wins: from (0,0), (2,0) beats (1,0), which drops out.
      if (c == 0.0f && vx * vx + vy * vy > rx * rx + ry * ry) ie = j;
    }
    ih = ie;
    if (ie == i0) break;
  }
  std::size_t m = hull.size();
  // Points all on one line wrap out and back, giving m = 2.
  if (m < 3) return std::nullopt;
  std::vector<Point> out;
  out.reserve(m);
  for (auto i : hull) out.push_back(ps[i]);

  // Edges long enough for a normal, and the centroid's area check.
  for (std::size_t i = 0; i < m; ++i) {
    const Point& a = out[i];
    const Point& b = out[i + 1 < m ? i + 1 : 0];
    float ex = b[0] - a[0], ey = b[1] - a[1];
    if (!(ex * ex + ey * ey > b2_epsilon * b2_epsilon)) return std::nullopt;
  }
  float area = 0.0f;
  const Point& s = out[0];
  for (std::size_t i = 0; i < m; ++i) {
    float p2x = out[i][0] - s[0], p2y = out[i][1] - s[1];
    const Point& next = i + 1 < m ? out[i + 1] : out[0];
    float p3x = next[0] - s[0], p3y = next[1] - s[1];
    area += 0.5f * cross(p2x, p2y, p3x, p3y);
  }
  // Negated so that a NaN area, from overflowing products, is refused too.
  if (!(area > b2_epsilon)) return std::nullopt;
  return out;
}

bool engine_keeps(const std::vector<Point>& points) {
  auto hull = engine_hull(points);
  // Counts suffice because the hull holds only input points; its start and winding may differ from
  // the input's.
  return hull && hull->size() == points.size();
}

std::vector<Point> widened_box(const std::vector<Point>& hull, float min_side) {
  if (hull.empty()) return {};
  for (const auto& p : hull)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return {};
  // Axis along the longest edge (any axis for a single point).
  double ux = 1, uy = 0, best = 0;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const Point& a = hull[i];
    const Point& b = hull[(i + 1) % hull.size()];
    double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1];
    double len = std::hypot(dx, dy);
    // Coincident points never pass this, leaving the x axis and avoiding a division by zero.
    if (len > best) {
      best = len;
      ux = dx / len;
      uy = dy / len;
    }
  }
  double vx = -uy, vy = ux;
  double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
  for (const auto& p : hull) {
    double u = p[0] * ux + p[1] * uy, v = p[0] * vx + p[1] * vy;
    u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
  }
  auto widen = [&](double& lo, double& hi) {
    // With min_side 0.5, the extent 2.0 to 2.1 becomes 1.8 to 2.3; a longer extent is unchanged.
    double mid = 0.5 * (lo + hi), half = std::max(0.5 * (hi - lo), 0.5 * double(min_side));
    lo = mid - half;
    hi = mid + half;
  };
  widen(u0, u1);
  widen(v0, v1);
  auto at = [&](double u, double v) { return Point{float(u * ux + v * vx), float(u * uy + v * vy)}; };
  // Counter-clockwise, since v is u turned left.
  return {at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)};
}

}  // namespace ostrel_physics::engine
