#include "engine/geom/predicates.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tg = tindrel_geom;
using tg::Point;

// Coordinates 0.5 + i * 2^-53 scale to integers, so the exact determinant is an __int128 product.
TEST(Orient2d, ExactSignNearCollinear) {
  const double u = 0x1p-53;
  const Point b{12, 12}, c{24, 24};
  auto scaled = [](double v) { return static_cast<__int128>(std::ldexp(v, 53)); };
  int disagreements_plain = 0;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) {
      Point a{0.5 + i * u, 0.5 + j * u};
      __int128 exact = (scaled(a.x) - scaled(c.x)) * (scaled(b.y) - scaled(c.y)) -
                       (scaled(a.y) - scaled(c.y)) * (scaled(b.x) - scaled(c.x));
      int want = exact > 0 ? 1 : (exact < 0 ? -1 : 0);
      double got = tg::orient2d(a, b, c);
      int sign = got > 0 ? 1 : (got < 0 ? -1 : 0);
      ASSERT_EQ(sign, want) << i << " " << j;
      double plain = (a.x - c.x) * (b.y - c.y) - (a.y - c.y) * (b.x - c.x);
      if ((plain > 0) - (plain < 0) != want) ++disagreements_plain;
    }
  // The grid really exercises the adaptive path: plain arithmetic gets many of these wrong.
  EXPECT_GT(disagreements_plain, 0);
}

TEST(Orient2d, SignsOfTurns) {
  EXPECT_GT(tg::orient2d({0, 0}, {1, 0}, {0, 1}), 0.0);
  EXPECT_LT(tg::orient2d({0, 0}, {0, 1}, {1, 0}), 0.0);
  EXPECT_EQ(tg::orient2d({0, 0}, {1, 1}, {3, 3}), 0.0);
}
