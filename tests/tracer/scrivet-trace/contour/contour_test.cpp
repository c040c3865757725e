/*
 * Checks contour tracing at the 0.5 coverage level and the widening of sigma along a jagged line.
 * Small hand-written planes go through trace_contours, and the tests look at the number of rings,
 * their points, or both. Pixel centres lie on whole coordinates, so a plane's outer border is at
 * -0.5 and at its size minus 0.5.
 */
#include "tracer/scrivet-trace/contour/contour.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace scrivet_trace;
using scrivet_core::Point;

namespace {
// Values are row by row, so v must hold w * h of them.
coverage::InkCoverage plane(std::size_t w, std::size_t h, std::vector<float> v) {
  coverage::InkCoverage c;
  c.width = w;
  c.height = h;
  c.map = std::move(v);
  c.sigma_alpha = 0.01;
  return c;
}
std::vector<std::pair<double, double>> xy(const scrivet_core::SigmaPoints& s) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : s.points) out.emplace_back(p.x, p.y);
  return out;
}
}  // namespace

TEST(Contours, OnePixelAndEmpty) {
  EXPECT_TRUE(contour::trace_contours(plane(3, 3, std::vector<float>(9, 0.4f))).empty());
  std::vector<float> v(9, 0.0f);
  // Index 4 is the centre (1, 1). Coverage falls from 1 to 0 over one pixel, so 0.5 is crossed
  // half way, at x = 0.5 on the left. The exact list also fixes the starting point and direction,
  // and shows that the first point is not repeated.
  v[4] = 1.0f;
  auto rings = contour::trace_contours(plane(3, 3, v));
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_TRUE(rings[0].closed);
  EXPECT_EQ(xy(rings[0]), (std::vector<std::pair<double, double>>{{0.5, 1}, {1, 1.5}, {1.5, 1}, {1, 0.5}}));
}

TEST(Contours, FullPlaneRingOnTheBorder) {
  auto rings = contour::trace_contours(plane(2, 2, std::vector<float>(4, 1.0f)));
  ASSERT_EQ(rings.size(), 1u);
  for (const auto& p : rings[0].points) {
    const bool on_border = p.x == -0.5 || p.y == -0.5 || p.x == 1.5 || p.y == 1.5;
    EXPECT_TRUE(on_border) << p.x << "," << p.y;
  }
  EXPECT_EQ(rings[0].points.size(), 8u);
}

TEST(Contours, SaddleCells) {
  // TL and BR inside: mean 0.5 joins them into one ring, mean 0.3 keeps two.
  const struct {
    // Order is top left, top right, bottom left, bottom right.
    std::vector<float> v;
    std::size_t rings;
  } rows[] = {{{1, 0, 0, 1}, 1},     {{0.6f, 0, 0, 0.6f}, 2}, {{0, 1, 1, 0}, 1},
              {{0, 0.6f, 0.6f, 0}, 2}, {{0.5f, 0, 0, 0}, 1},  {{0.49999997f, 0, 0, 0}, 0}};
  // The last two rows fix the threshold: 0.5 counts as inside, the float just below it does not.
  for (const auto& r : rows) EXPECT_EQ(contour::trace_contours(plane(2, 2, r.v)).size(), r.rings) << r.v[0] << " " << r.v[1];
}

TEST(CurvatureSigma, StraightAndZigzag) {
  std::vector<Point> line;
  for (int i = 0; i < 12; ++i) line.push_back({static_cast<double>(i), 0});
  EXPECT_DOUBLE_EQ(contour::curvature_sigma(line, 5, 0.3, false), 0.3);
  std::vector<Point> zig;
  for (int i = 0; i < 12; ++i) zig.push_back({static_cast<double>(i), i % 2 ? 0.5 : 0.0});
  const double s = contour::curvature_sigma(zig, 5, 0.3, false);
  EXPECT_GT(s, 0.3);
  // Whatever the zigzag adds combines as a root of squares and is capped: sqrt(0.09 + 0.1253) is
  // about 0.464.
  EXPECT_LE(s, std::hypot(0.3, 0.354) + 1e-12);
  // With just eight points the same zigzag returns the base sigma unchanged.
  EXPECT_DOUBLE_EQ(contour::curvature_sigma(std::span(zig).first(8), 4, 0.3, false), 0.3);
}
