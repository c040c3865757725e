#include "tracer/scrivet-fit/trig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

using scrivet_fit::trig::sincos;
namespace trig = scrivet_fit::trig;

namespace {

// |a - b| in units in the last place of b (of the smallest normal near zero).
double ulps(double a, double b) {
  const double at = std::max(std::fabs(b), std::numeric_limits<double>::min());
  return std::fabs(a - b) / (std::nextafter(at, std::numeric_limits<double>::infinity()) - at);
}

}  // namespace

// The edge cases, to the bit: zeros keep their sign, a tiny angle is its own sine, what is not finite
// gives NaN, and an angle past the reduction goes to the system library.
TEST(SinCos, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Row {
    double x, sin, cos;
  };
  const Row rows[] = {
      {0.0, 0.0, 1.0}, {1e-300, 1e-300, 1.0}, {-1e-9, -1e-9, 1.0}, {1e12, std::sin(1e12), std::cos(1e12)}};
  for (const Row& r : rows) {
    const auto sc = sincos(r.x);
    EXPECT_EQ(sc.sin, r.sin) << r.x;
    EXPECT_EQ(sc.cos, r.cos) << r.x;
  }
  EXPECT_TRUE(std::signbit(sincos(-0.0).sin));
  EXPECT_EQ(sincos(-0.0).cos, 1.0);
  for (const double x : {nan, inf, -inf}) {
    EXPECT_TRUE(std::isnan(sincos(x).sin)) << x;
    EXPECT_TRUE(std::isnan(sincos(x).cos)) << x;
  }
}

// Within an ulp of the system library's over the angles the projection steps through, and near every
// multiple of pi/2 there, where the reduction cancels most of the angle.
TEST(SinCos, WithinAnUlpOfTheLibrary) {
  std::vector<double> xs;
  for (int k = -200000; k <= 200000; ++k) xs.push_back(k * 6.1e-5);
  for (int q = -8; q <= 8; ++q) {
    double x = q * (std::numbers::pi / 2.0);
    for (int step = 0; step < 8; ++step) x = std::nextafter(x, 0.0);
    for (int step = 0; step < 16; ++step, x = std::nextafter(x, q < 0 ? -100.0 : 100.0)) xs.push_back(x);
  }
  for (int e = -60; e <= 3; ++e) xs.push_back(std::ldexp(1.2345, e)), xs.push_back(-std::ldexp(0.987, e));
  for (const double x : xs) {
    const auto sc = sincos(x);
    ASSERT_LE(ulps(sc.sin, std::sin(x)), 1.0) << x;
    ASSERT_LE(ulps(sc.cos, std::cos(x)), 1.0) << x;
  }
}

// What the arc tangent leaves to the system library comes back as the library gives it, to the bit:
// zeros of either sign, infinities, NaN and ratios past 2^61 either way.
TEST(Atan2, EdgeCasesAsTheLibrary) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, -0.0, 1.0, -2.5, inf, -inf, nan, 1e-300, -1e300, 0x1p70, 0x1p-70};
  for (const double y : values)
    for (const double x : values) {
      const bool ordinary = std::isfinite(y / x) && y != 0.0 && std::fabs(std::log2(std::fabs(y / x))) < 60.0;
      if (ordinary) continue;
      const double ours = trig::atan2(y, x), lib = std::atan2(y, x);
      if (std::isnan(lib)) {
        EXPECT_TRUE(std::isnan(ours)) << y << " " << x;
      } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ours), std::bit_cast<std::uint64_t>(lib)) << y << " " << x;
      }
    }
}

// Within an ulp of the library in all four quadrants, over ratios on both sides of each of the
// reduction's bounds (7/16, 11/16, 19/16, 39/16) and far from them.
TEST(Atan2, WithinAnUlpOfTheLibrary) {
  std::vector<double> ratios;
  for (const double bound : {0.4375, 0.6875, 1.1875, 2.4375, 1.0, 0.5, 1.5})
    for (double r = bound, k = 0; k < 8; ++k)
      ratios.push_back(r = std::nextafter(r, 0.0)), ratios.push_back(bound + k * 1e-16);
  for (int k = 1; k <= 20000; ++k) ratios.push_back(std::ldexp(1.0 + k * 7.3e-5, k % 100 - 50));
  for (const double r : ratios)
    for (const double x : {1.0, -1.0, 3.7, -0.02}) {
      for (const double sign : {1.0, -1.0}) {
        const double y = sign * r * std::fabs(x);
        ASSERT_LE(ulps(trig::atan2(y, x), std::atan2(y, x)), 1.0) << y << " " << x;
      }
    }
}

// The length leaves sums of squares near overflow or underflow, and what is not finite, to the
// system library (to the bit); elsewhere it is within an ulp of it, and exact along an axis.
TEST(Hypot, AsTheLibraryAtTheEdgesAndWithinAnUlpElsewhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double edges[][2] = {{inf, nan},     {nan, inf},       {nan, 1.0},      {-inf, 2.0}, {1e300, 1e300},
                             {0x1p460, 1.0}, {1e-300, 1e-300}, {0x1p-460, 0.0}, {0.0, 0.0},  {-0.0, 0.0}};
  for (const auto& e : edges) {
    const double ours = trig::hypot(e[0], e[1]), lib = std::hypot(e[0], e[1]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ours), std::bit_cast<std::uint64_t>(lib)) << e[0] << " " << e[1];
  }
  for (int k = 1; k <= 40000; ++k) {
    const double x = std::ldexp(1.0 + k * 2.7e-5, k % 400 - 200), y = -std::ldexp(1.0 + k * 1.9e-5, k % 390 - 190);
    ASSERT_LE(ulps(trig::hypot(x, y), std::hypot(x, y)), 1.0) << x << " " << y;
    ASSERT_EQ(trig::hypot(x, 0.0), std::fabs(x)) << x;
    ASSERT_EQ(trig::hypot(-0.0, y), std::fabs(y)) << y;
  }
}
