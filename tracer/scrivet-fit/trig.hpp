#pragma once
// The sine, cosine, arc tangent and length the fits take millions of times (the ellipse projection at
// every point and Newton step, the cubic candidates' turns, the round rectangle's distances): the
// system library's functions save and restore the rounding mode on every call, or scale against
// overflow, which cost more than the sums themselves. fdlibm's kernels and reductions: within an ulp
// of the true values.
//
// The kernels, reductions and coefficients follow fdlibm, whose notice is kept as it asks:
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//   Developed at SunSoft, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this software is freely granted, provided that
//   this notice is preserved.
#include <bit>
#include <cmath>
#include <cstddef>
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

namespace detail {

// atan(x) for finite x >= 0 below 2^66 (the ratio atan2 takes), by fdlibm's four reductions.
inline double atan_of_ratio(double x) {
  constexpr double kAtanHi[] = {4.63647609000806093515e-01, 7.85398163397448278999e-01, 9.82793723247329054082e-01,
                                1.57079632679489655800e+00};
  constexpr double kAtanLo[] = {2.26987774529616870924e-17, 3.06161699786838301793e-17, 1.39033110312309984516e-17,
                                6.12323399573676603587e-17};
  constexpr double kAt[] = {3.33333333333329318027e-01,  -1.99999999998764832476e-01, 1.42857142725034663711e-01,
                            -1.11111104054623557880e-01, 9.09088713343650656196e-02,  -7.69187620504482999495e-02,
                            6.66107313738753120669e-02,  -5.83357013379057348645e-02, 4.97687799461593236017e-02,
                            -3.65315727442169155270e-02, 1.62858201153657823623e-02};
  const std::uint32_t ix = high_word(x);
  int id = -1;
  if (ix < 0x3fdc0000u) {  // below 0.4375
    if (ix < 0x3e400000u) return x;
  } else if (ix < 0x3fe60000u) {  // below 11/16
    id = 0;
    x = (2.0 * x - 1.0) / (2.0 + x);
  } else if (ix < 0x3ff30000u) {  // below 19/16
    id = 1;
    x = (x - 1.0) / (x + 1.0);
  } else if (ix < 0x40038000u) {  // below 2.4375
    id = 2;
    x = (x - 1.5) / (1.0 + 1.5 * x);
  } else {
    id = 3;
    x = -1.0 / x;
  }
  const double z = x * x, w = z * z;
  const double s1 = z * (kAt[0] + w * (kAt[2] + w * (kAt[4] + w * (kAt[6] + w * (kAt[8] + w * kAt[10])))));
  const double s2 = w * (kAt[1] + w * (kAt[3] + w * (kAt[5] + w * (kAt[7] + w * kAt[9]))));
  if (id < 0) return x - x * (s1 + s2);
  const auto k = static_cast<std::size_t>(id);
  return kAtanHi[k] - ((x * (s1 + s2) - kAtanLo[k]) - x);
}

}  // namespace detail

// atan2(y, x); zeros, infinities, NaN and ratios past about 2^60 either way go to the system library.
inline double atan2(double y, double x) {
  const std::uint32_t ix = detail::high_word(x) & 0x7fffffffu, iy = detail::high_word(y) & 0x7fffffffu;
  const bool ordinary =
      x != 0.0 && y != 0.0 && ix < 0x7ff00000u && iy < 0x7ff00000u && iy < ix + (60u << 20) && ix < iy + (60u << 20);
  if (!ordinary) return std::atan2(y, x);
  constexpr double kPi = 3.1415926535897931160e+00, kPiLo = 1.2246467991473531772e-16;
  const double z = detail::atan_of_ratio(std::fabs(y / x));
  if (!std::signbit(x)) return std::signbit(y) ? -z : z;
  return std::signbit(y) ? (z - kPiLo) - kPi : kPi - (z - kPiLo);
}

// hypot(x, y) as the root of the sum of squares where that sum lies far from overflow and underflow
// (the smaller square may underflow, far below the larger's last bit), the system library's
// elsewhere and for what is not finite: within an ulp of it.
inline double hypot(double x, double y) {
  const double s = x * x + y * y;
  if (s >= 0x1p-900 && s <= 0x1p900) return std::sqrt(s);
  return std::hypot(x, y);
}

}  // namespace scrivet_fit::trig
