/*
 * Checks that axis_hypot matches std::hypot bit for bit over all ordered pairs of a value list,
 * with NaN handled apart.
 */
#include "tracer/scrivet-trace/fast/axis_hypot.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace scrivet_trace::fast {
namespace {

TEST(FastAxisHypot, SameBitsAsHypot) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<double> values{0.0,  -0.0, 1.0,  -1.0,   0.25, 3.0,    -4.0, 1e-300, 1e-160,
                                   1e160, 1e300, tiny, -tiny, 0.1,  2.5e-8, inf,  -inf};
  // Comparing bits tells 0.0 from -0.0, which == would not. Squaring 1e300 overflows and squaring
  // 1e-300 underflows, so a plain root of squares would fail here.
  for (const double x : values)
    for (const double y : values)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(axis_hypot(x, y)), std::bit_cast<std::uint64_t>(std::hypot(x, y)))
          << x << ", " << y;
  EXPECT_TRUE(std::isnan(axis_hypot(std::nan(""), 0.0)));
  EXPECT_TRUE(std::isnan(axis_hypot(0.0, std::nan(""))));
  EXPECT_EQ(axis_hypot(std::nan(""), inf), inf);
}

}  // namespace
}  // namespace scrivet_trace::fast
