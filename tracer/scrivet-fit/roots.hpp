#pragma once
// Real roots of low-degree polynomials and the factoring of a monic quartic into two real quadratics.
#include <optional>
#include <vector>

namespace scrivet_fit::roots {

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
