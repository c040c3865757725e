#pragma once
// Real roots of low-degree polynomials and the factoring of a monic quartic into two real quadratics.
#include <array>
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

// The same roots as quadratic() and cubic(), in place.
Few quadratic_roots(double c0, double c1, double c2);
Few cubic_roots(double c0, double c1, double c2, double c3);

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
