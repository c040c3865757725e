/*
 * Thins a point sequence to about one index in every s, then moves each kept index to the point in
 * its neighbourhood that stands out most from the chord between its grid neighbours. Ends of open
 * sequences stay fixed, while closed ones wrap around.
 */
#include "tracer/scrivet-fit/decimate.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet_fit::decimate {

std::vector<std::size_t> decimate(const SigmaPoints& sp, std::size_t s, const FitParams& params) {
  const auto& pts = points_of(sp);
  const auto& sig = sigmas_of(sp);
  const bool closed = closed_of(sp);
  const auto n = static_cast<std::ptrdiff_t>(pts.size());
  std::vector<std::ptrdiff_t> g;
  if (n == 0 || s == 0) return {};
  // With n = 10 and s = 4 the grid is 0, 4, 8, and an open sequence also gets 9.
  for (std::ptrdiff_t k = 0; k * static_cast<std::ptrdiff_t>(s) < n; ++k) g.push_back(k * static_cast<std::ptrdiff_t>(s));
  if (!closed && g.back() != n - 1) g.push_back(n - 1);
  const auto c = static_cast<std::ptrdiff_t>(g.size());
  std::vector<std::size_t> res(g.begin(), g.end());
  auto mod = [n](std::ptrdiff_t v) { return static_cast<std::size_t>(((v % n) + n) % n); };
  const double thc = effective_corner_angle();
  for (std::ptrdiff_t k = closed ? 0 : 1; k < (closed ? c : c - 1); ++k) {
    const std::ptrdiff_t prev = k == 0 ? g[c - 1] - n : g[k - 1];
    const std::ptrdiff_t cur = g[k];
    const std::ptrdiff_t next = k == c - 1 ? n : g[k + 1];
    const Point A = pts[mod(prev)], B = pts[mod(next)];
    const Point m = sub(B, A);
    const double m2 = dot(m, m);
    if (m2 < 1e-12) continue;
    double best = params.tolerance * params.tolerance;
    auto floor_half = [](std::ptrdiff_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    // Windows meet halfway between grid indices without overlapping, so no index is picked twice:
    // for 0, 4, 8 the middle one searches 2 to 5. Rounding down for negatives keeps this true
    // across the wrap.
    for (std::ptrdiff_t j = floor_half(prev + cur + 1); j < floor_half(cur + next + 1); ++j) {
      const Point P = pts[mod(j)];
      const Point w = sub(P, A), u = sub(B, P);
      const double lw = std::hypot(w.x, w.y), lu = std::hypot(u.x, u.y);
      if (lw * lu < 1e-12) continue;
      const double turn = std::acos(std::clamp(dot(u, w) / (lu * lw), -1.0, 1.0));
      if (turn < thc) continue;
      const double sj = sig.at(mod(j));
      const double cr = cross(w, m);
      // Squared distance from the chord in sigmas; it must exceed the squared tolerance to
      // displace the grid point.
      const double E = cr * cr / (std::max(sj * sj, 1e-12) * m2);
      if (E > best) {
        res[static_cast<std::size_t>(k)] = mod(j);
        best = E;
      }
    }
  }
  // In a closed sequence the first window can reach back past index 0 and pick a high index.
  std::sort(res.begin(), res.end());
  return res;
}

}  // namespace scrivet_fit::decimate
