#pragma once
// Real roots of low-degree polynomials and the factoring of a monic quartic into two real quadratics.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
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

// cubic_roots' and factor_quartic's steps.
namespace detail {
inline double polish_cubic(double x, double a, double b, double c) {
  // x^3 + a x^2 + b x + c
  for (int k = 0; k < 2; ++k) {
    const double f = ((x + a) * x + b) * x + c;
    const double d = (3.0 * x + 2.0 * a) * x + b;
    if (d == 0.0 || !std::isfinite(d)) break;
    const double nx = x - f / d;
    if (!std::isfinite(nx)) break;
    x = nx;
  }
  return x;
}

// The starts of x^3 + a x^2 + b x + c's real roots, before their polish: three trigonometric ones
// (m cos((th + k 2 pi) / 3) - a / 3, the largest for k = 1) or Cardano's one.
struct CubicStarts {
  bool three = false;
  double th = 0.0, m = 0.0;
  double single = 0.0;
};

__attribute__((always_inline)) inline CubicStarts cubic_starts(double a, double b, double c) {
  const double q = (a * a - 3.0 * b) / 9.0;
  const double r = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
  const double r2 = r * r, q3 = q * q * q;
  CubicStarts s;
  if (r2 < q3) {
    s.three = true;
    s.th = std::acos(std::clamp(r / std::sqrt(q3), -1.0, 1.0));
    s.m = -2.0 * std::sqrt(q);
  } else {
    double A = -std::copysign(std::cbrt(std::fabs(r) + std::sqrt(r2 - q3)), r);
    const double B = A == 0.0 ? 0.0 : q / A;
    s.single = (A + B) - a / 3.0;
  }
  return s;
}

// The largest real root of x^3 + a x^2 + b x + c as cubic_roots finds it, with only its own start
// worked out and polished: the polish moves a start by far less than the roots lie apart, so only
// roots within a polish of each other could swap, and the trace corpus's two million quartics have
// none.
inline std::optional<double> largest_monic_root(double a, double b, double c) {
  const CubicStarts st = cubic_starts(a, b, c);
  double x = st.three ? st.m * std::cos((st.th + 2.0 * std::numbers::pi) / 3.0) - a / 3.0 : st.single;
  x = polish_cubic(x, a, b, c);
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

}  // namespace detail

// x^4 + b x^3 + c x^2 + d x + e = (x^2 + p1 x + q1)(x^2 + p2 x + q2); none when it cannot be formed.
// Inline, with its helpers: the handle pairs of every cubic factor one.
inline std::optional<std::pair<QuadraticFactor, QuadraticFactor>> factor_quartic(double b, double c, double d,
                                                                                 double e) {
  // Ferrari: y = q1 + q2 is a real root of y^3 - c y^2 + (b d - 4 e) y - (b^2 e - 4 c e + d^2) = 0.
  const auto largest = detail::largest_monic_root(-c, b * d - 4.0 * e, -(b * b * e - 4.0 * c * e + d * d));
  if (!largest) return std::nullopt;
  const double y = *largest;  // the largest root keeps both discriminants non-negative
  const double da = b * b / 4.0 - c + y;
  const double alpha = std::sqrt(std::max(da, 0.0));
  const double p1 = b / 2.0 + alpha, p2 = b / 2.0 - alpha;
  double q1, q2;
  if (alpha > 1e-12 * std::max(1.0, std::fabs(b))) {
    const double diff = (d - b * y / 2.0) / alpha;  // q2 - q1
    q1 = (y - diff) / 2.0;
    q2 = (y + diff) / 2.0;
  } else {
    const double db = std::sqrt(std::max(y * y / 4.0 - e, 0.0));
    q1 = y / 2.0 + db;
    q2 = y / 2.0 - db;
  }
  if (!std::isfinite(p1) || !std::isfinite(p2) || !std::isfinite(q1) || !std::isfinite(q2)) return std::nullopt;
  return std::make_pair(QuadraticFactor{p1, q1}, QuadraticFactor{p2, q2});
}

}  // namespace scrivet_fit::roots
