#pragma once
// The sine and cosine of one angle at once, for the ellipse projection's Newton steps: the system
// library's sincos saves and restores the rounding mode on every call, which cost more than its
// polynomials. fdlibm's kernels on a three-part reduction by pi/2: within an ulp of the true values.
#include <bit>
#include <cmath>
#include <cstdint>

namespace scrivet_fit::trig {

struct SinCos {
  double sin = 0.0, cos = 1.0;
};

namespace detail {

// sin(x + y) for |x + y| <= pi/4, y the tail of a reduced angle (none where `tail` is false).
inline double kernel_sin(double x, double y, bool tail) {
  constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03, S3 = -1.98412698298579493134e-04,
                   S4 = 2.75573137070700676789e-06, S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  const double z = x * x, w = z * z;
  const double r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
  const double v = z * x;
  if (!tail) return x + v * (S1 + z * r);
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) likewise.
inline double kernel_cos(double x, double y) {
  constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03, C3 = 2.48015872894767294178e-05,
                   C4 = -2.75573143513906633035e-07, C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  const double z = x * x, w = z * z;
  const double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
  const double hz = 0.5 * z;
  const double one_less = 1.0 - hz;
  return one_less + (((1.0 - one_less) - hz) + (z * r - x * y));
}

inline std::uint32_t high_word(double x) { return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32); }

}  // namespace detail

// sin(x) and cos(x); an angle past about a million turns, or one not finite, goes to the system
// library.
inline SinCos sincos(double x) {
  using detail::kernel_cos;
  using detail::kernel_sin;
  const std::uint32_t ix = detail::high_word(x) & 0x7fffffffu;
  // |x| < 2^-26: sin x is x (keeping -0) and cos x is 1 to the bit.
  if (ix < 0x3e500000u) return {x, 1.0};
  if (ix <= 0x3fe921fbu) return {kernel_sin(x, 0.0, false), kernel_cos(x, 0.0)};
  if (ix >= 0x413921fbu) return {std::sin(x), std::cos(x)};
  constexpr double kInvPio2 = 6.36619772367581382433e-01;
  constexpr double kPio2_1 = 1.57079632673412561417e+00, kPio2_1t = 6.07710050650619224932e-11;
  constexpr double kPio2_2 = 6.07710050630396597660e-11, kPio2_2t = 2.02226624879595063154e-21;
  constexpr double kPio2_3 = 2.02226624871116645580e-21, kPio2_3t = 8.47842766036889956997e-32;
  // Rounded to the nearest whole number by the 1.5 * 2^52 shift (the build keeps the sums apart).
  constexpr double kToInt = 6755399441055744.0;
  const double fn = (x * kInvPio2 + kToInt) - kToInt;
  const auto n = static_cast<std::int32_t>(fn);
  double r = x - fn * kPio2_1;
  double w = fn * kPio2_1t;
  double y0 = r - w;
  const auto exponent = [](double v) { return static_cast<int>((detail::high_word(v) >> 20) & 0x7ffu); };
  const int ex = static_cast<int>(ix >> 20);
  // Where the first two parts cancel most of the angle, more of pi/2 is taken off.
  if (ex - exponent(y0) > 16) {
    double t = r;
    w = fn * kPio2_2;
    r = t - w;
    w = fn * kPio2_2t - ((t - r) - w);
    y0 = r - w;
    if (ex - exponent(y0) > 49) {
      t = r;
      w = fn * kPio2_3;
      r = t - w;
      w = fn * kPio2_3t - ((t - r) - w);
      y0 = r - w;
    }
  }
  const double y1 = (r - y0) - w;
  const double s = kernel_sin(y0, y1, true), c = kernel_cos(y0, y1);
  switch (n & 3) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
  }
}

}  // namespace scrivet_fit::trig
