/*
 * Solves cubics through trigonometric or Cardano starts that are then polished, and wraps the
 * in-place solvers for callers that want a vector.
 */
#include "tracer/scrivet-fit/roots.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scrivet_fit::roots {

std::vector<double> quadratic(double c0, double c1, double c2) { return quadratic_roots(c0, c1, c2).list(); }

Few cubic_roots(double c0, double c1, double c2, double c3) {
  if (c3 == 0.0) return quadratic_roots(c0, c1, c2);
  const double a = c2 / c3, b = c1 / c3, c = c0 / c3;
  const detail::CubicStarts st = detail::cubic_starts(a, b, c);
  Few out;
  if (st.three) {
    // For roots 1, 2 and 3 (a = -6, b = 11, c = -6) these starts come out as 1, 3, 2, hence the
    // sort below.
    out.push(st.m * std::cos(st.th / 3.0) - a / 3.0);
    out.push(st.m * std::cos((st.th + 2.0 * std::numbers::pi) / 3.0) - a / 3.0);
    out.push(st.m * std::cos((st.th - 2.0 * std::numbers::pi) / 3.0) - a / 3.0);
  } else {
    out.push(st.single);
  }
  for (double& x : out) x = detail::polish_cubic(x, a, b, c);
  // At most three roots: the bound spares the sort the branches for long runs.
  std::sort(out.begin(), out.begin() + std::min<std::size_t>(out.size(), 3));
  // Division by a tiny c3 can overflow, so non-finite values are dropped and the result may be
  // empty.
  Few finite;
  for (double x : out)
    if (std::isfinite(x)) finite.push(x);
  return finite;
}

std::vector<double> cubic(double c0, double c1, double c2, double c3) { return cubic_roots(c0, c1, c2, c3).list(); }

}  // namespace scrivet_fit::roots
