#include "tracer/scrivet-trace/fast/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "tracer/scrivet-trace/fast/axis_hypot.hpp"

namespace scrivet_trace::fast::polygon {
namespace {

struct Sums {
  double x = 0, y = 0, xx = 0, xy = 0, yy = 0;
};

double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
Point rotate(Point u, double s, double c, bool positive) {
  return positive ? Point{c * u.x - s * u.y, s * u.x + c * u.y} : Point{c * u.x + s * u.y, c * u.y - s * u.x};
}

}  // namespace

std::vector<std::size_t> simplify_open(std::span<const Point> p, double tol) {
  const std::size_t n = p.size();
  if (n <= 2) {
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    return all;
  }
  // Coordinates relative to point 0 keep the prefix sums small.
  const Point o = p[0];
  std::vector<Sums> pre(n + 1);
  std::size_t axis_steps = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double x = p[k].x - o.x, y = p[k].y - o.y;
    pre[k + 1] = {pre[k].x + x, pre[k].y + y, pre[k].xx + x * x, pre[k].xy + x * y, pre[k].yy + y * y};
    if (k > 0 && (p[k].x == p[k - 1].x || p[k].y == p[k - 1].y)) ++axis_steps;
  }
  constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> edges(n, kUnreached);
  std::vector<double> error(n, std::numeric_limits<double>::infinity());
  std::vector<std::optional<std::size_t>> from(n);
  edges[0] = 0;
  error[0] = 0;

  auto offer = [&](std::size_t target, std::uint32_t e, double err, std::size_t src) {
    if (e < edges[target] || (e == edges[target] && err < error[target])) {
      edges[target] = e;
      error[target] = err;
      from[target] = src;
    }
  };

  // Whether m may take an offer from j: the offer's error is error[j] plus a segment's, which is not
  // negative, so an offer of as many edges as m has is refused unless error[m] is more than error[j].
  auto takes = [&](std::size_t m, std::size_t j) {
    return edges[j] + 1 < edges[m] || (edges[j] + 1 == edges[m] && error[m] > error[j]);
  };

  // The walk's lengths are std::hypot's either way; a chain with a quarter of its steps along an axis
  // has many pairs along one, where axis_hypot skips the call; elsewhere its test would only cost.
  auto walk = [&](auto axis) {
    const auto length = [](double x, double y) {
      return decltype(axis)::value ? axis_hypot(x, y) : std::hypot(x, y);
    };
    for (std::size_t j = 0; j + 1 < n; ++j) {
      if (edges[j] == kUnreached) continue;
      const Point v = p[j];
      const double ax = p[j + 1].x - v.x, ay = p[j + 1].y - v.y;
      const double a = length(ax, ay);
      if (tol + a < 0) continue;
      if (a > 1e-12) offer(j + 1, edges[j] + 1, error[j], j);
      if (j + 2 >= n) continue;
      // The walk changes nothing but the offers it makes, so it ends at the last point in reach that can
      // take one (none, mostly on a chain's tail reached in one edge from far back).
      std::size_t stop = std::min(j + 161, n);
      while (stop > j + 2 && !takes(stop - 1, j)) --stop;
      if (stop == j + 2) continue;
      bool active = false;
      Point cl{}, cr{};
      if (a > tol) {
        const double s = std::min(tol / a, 1.0);
        const double c = std::sqrt(std::max(1.0 - s * s, 0.0));
        const Point u{ax / a, ay / a};
        cl = rotate(u, s, c, true);
        cr = rotate(u, s, c, false);
        active = true;
      }
      double far = std::max(a, 0.0);
      const double vx = v.x - o.x, vy = v.y - o.y;
      for (std::size_t m = j + 2; m < stop; ++m) {
        const Point jv{p[m].x - v.x, p[m].y - v.y};
        const double lm = length(jv.x, jv.y);
        if (far > tol + lm) break;
        // Reaching m needs it apart from v; narrowing the cone needs it only beyond the tolerance.
        const Point d{jv.x / lm, jv.y / lm};
        if (lm > 1e-12) {
          // An offer refused whatever its error is not worked out: a point well inside a run is mostly
          // reached with fewer edges from before it, or as few with less error.
          if (takes(m, j) && (!active || (cross(cr, d) >= -1e-9 && cross(d, cl) >= -1e-9))) {
            // Sum over points j+1..m-1 of cross(J, q - v)^2 / |J|^2 from the prefix sums.
            double e = 0;
            const double jj = jv.x * jv.x + jv.y * jv.y;
            if (jj >= 1e-18) {
              const Sums& hi = pre[m];
              const Sums& lo = pre[j + 1];
              const double cnt = static_cast<double>(m - j - 1);
              const double sxx = (hi.xx - lo.xx) - 2 * vx * (hi.x - lo.x) + cnt * vx * vx;
              const double syy = (hi.yy - lo.yy) - 2 * vy * (hi.y - lo.y) + cnt * vy * vy;
              const double sxy = (hi.xy - lo.xy) - vx * (hi.y - lo.y) - vy * (hi.x - lo.x) + cnt * vx * vy;
              // cross(J, q) = Jx qy - Jy qx
              double num = jv.x * jv.x * syy - 2 * jv.x * jv.y * sxy + jv.y * jv.y * sxx;
              num = std::max(num, 0.0);
              e = num / jj;
            }
            offer(m, edges[j] + 1, error[j] + e, j);
          }
        }
        if (lm > tol) {
          const double s = std::min(tol / lm, 1.0);
          const double c = std::sqrt(std::max(1.0 - s * s, 0.0));
          const Point lmn = rotate(d, s, c, true), rmn = rotate(d, s, c, false);
          if (!active) {
            cl = lmn;
            cr = rmn;
            active = true;
          } else {
            if (cross(cl, lmn) < 0) cl = lmn;
            if (cross(cr, rmn) > 0) cr = rmn;
            if (!(cross(cr, cl) >= 0 && (cr.x * cl.x + cr.y * cl.y) > 0)) {
              if (!std::isnan(lm)) far = std::max(far, lm);
              break;
            }
          }
        }
        far = std::max(far, lm);  // keeps far when lm is NaN
      }
    }
  };
  if (4 * axis_steps >= n) {
    walk(std::true_type{});
  } else {
    walk(std::false_type{});
  }

  std::vector<std::size_t> out;
  std::size_t k = n - 1;
  out.push_back(k);
  while (k != 0) {
    if (!from[k]) {
      std::vector<std::size_t> all(n);
      for (std::size_t i = 0; i < n; ++i) all[i] = i;
      return all;
    }
    k = *from[k];
    out.push_back(k);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Point> rotated_ring(std::span<const Point> ring, std::size_t s) {
  const std::size_t n = ring.size();
  std::vector<Point> out;
  if (n == 0) return out;
  out.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) out.push_back(ring[(s + i) % n]);
  return out;
}

std::vector<std::size_t> simplify_closed(std::span<const Point> p, double tol) {
  const std::size_t n = p.size();
  if (n < 4) {
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    return all;
  }
  const std::size_t k = std::min<std::size_t>(n / 3, 2);
  // The step from i to i + k is the step into i + k from k back, so each length is worked out once.
  std::vector<double> ahead(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point pb = p[(i + k) % n];
    ahead[i] = std::hypot(pb.x - p[i].x, pb.y - p[i].y);
  }
  double best = -std::numeric_limits<double>::infinity();
  std::size_t s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point pa = p[(i + n - k) % n], pb = p[(i + k) % n];
    const double ax = p[i].x - pa.x, ay = p[i].y - pa.y, bx = pb.x - p[i].x, by = pb.y - p[i].y;
    const double la = ahead[(i + n - k) % n], lb = ahead[i];
    if (la < 1e-12 || lb < 1e-12) continue;
    const double turn = 1.0 - (ax * bx + ay * by) / (la * lb);
    if (turn > best + 1e-12) {
      best = turn;
      s = i;
    }
  }
  const std::vector<Point> opened = rotated_ring(p, s);
  std::vector<std::size_t> kept = simplify_open(opened, tol);
  if (!kept.empty()) kept.pop_back();
  for (auto& r : kept) r = (s + r) % n;
  return kept;
}

}  // namespace scrivet_trace::fast::polygon
