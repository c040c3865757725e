// Stand-in definitions of the fitter services in fit_services.hpp, until scrivet-fit provides them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/scrivet-cli/fit_services.hpp"

namespace scrivet_fit {

Point closest_point_on_ring(Point p, const std::vector<Point>& ring) {
  if (ring.empty()) return p;
  if (ring.size() == 1) return ring[0];
  Point best = ring[0];
  double best_d = std::numeric_limits<double>::infinity();
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = ring[i];
    const Point b = ring[(i + 1) % n];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double len2 = ex * ex + ey * ey;
    Point q = a;
    if (len2 >= 1e-12) {
      double t = ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2;
      t = std::clamp(t, 0.0, 1.0);
      q = {a.x + t * ex, a.y + t * ey};
    }
    const double d = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
    if (d < best_d) {
      best_d = d;
      best = q;
    }
  }
  return best;
}

}  // namespace scrivet_fit

