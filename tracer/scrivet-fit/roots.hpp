#pragma once
// Real roots of low-degree polynomials and the factoring of a monic quartic into two real quadratics.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace scrivet_fit::roots {

// Up to four values in place, for the fits that take roots by the hundred thousand.
struct Few {
  std::array<double, 4> v{};
  std::size_t n = 0;
  void push(double x) { v[n++] = x; }
  bool empty() const { return n == 0; }
  std::size_t size() const { return n; }
  double* begin() { return v.data(); }
  double* end() { return v.data() + n; }
  const double* begin() const { return v.data(); }
  const double* end() const { return v.data() + n; }
  double back() const { return v[n - 1]; }
  std::vector<double> list() const { return {begin(), end()}; }
};

// The same roots as quadratic() and cubic(), in place. quadratic_roots is inline: the handle pairs
// of every cubic take two monic ones, and with c2 = 1 known its products and quotient by c2 fold
// away (exactly: they are by one).
Few cubic_roots(double c0, double c1, double c2, double c3);
inline Few quadratic_roots(double c0, double c1, double c2) {
  Few out;
  if (c2 == 0.0) {
    if (c1 == 0.0) return out;
    out.push(-c0 / c1);
    return out;
  }
  const double disc = c1 * c1 - 4.0 * c2 * c0;
  if (disc < 0.0 || !std::isfinite(disc)) return out;
  if (disc == 0.0) {
    out.push(-c1 / (2.0 * c2));
    return out;
  }
  const double sq = std::sqrt(disc);
  const double q = -0.5 * (c1 + std::copysign(sq, c1));
  double r1 = q / c2;
  double r2 = q != 0.0 ? c0 / q : -r1;
  if (r1 > r2) std::swap(r1, r2);
  out.push(r1);
  out.push(r2);
  return out;
}

// Real roots of c0 + c1 x + c2 x^2 (degenerating to linear when c2 is 0).
std::vector<double> quadratic(double c0, double c1, double c2);
// Real roots of c0 + c1 x + c2 x^2 + c3 x^3, c3 != 0.
std::vector<double> cubic(double c0, double c1, double c2, double c3);

struct QuadraticFactor {
  double p = 0.0, q = 0.0;  // x^2 + p x + q
};
// x^4 + b x^3 + c x^2 + d x + e = (x^2 + p1 x + q1)(x^2 + p2 x + q2); none when it cannot be formed.
std::optional<std::pair<QuadraticFactor, QuadraticFactor>> factor_quartic(double b, double c, double d, double e);

}  // namespace scrivet_fit::roots
