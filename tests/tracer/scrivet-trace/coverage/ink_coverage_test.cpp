#include "tracer/scrivet-trace/coverage/ink_coverage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace scrivet_trace::coverage;

namespace {
FloatImage grey(std::size_t w, std::size_t h, float v) {
  FloatImage im{std::vector<float>(w * h * 4, v), w, h};
  for (std::size_t i = 0; i < w * h; ++i) im.data[i * 4 + 3] = 1.0f;
  return im;
}
void set(FloatImage& im, std::size_t i, float v, float a = 1.0f) {
  im.data[i * 4] = im.data[i * 4 + 1] = im.data[i * 4 + 2] = v;
  im.data[i * 4 + 3] = a;
}
}  // namespace

TEST(InkCoverage, UniformIsDegenerate) {
  InkCoverage c = ink_coverage(grey(10, 10, 0.5f));
  EXPECT_EQ(c.map, std::vector<float>(100, 0.0f));
  EXPECT_EQ(c.resolvedness, 1.0);
  EXPECT_EQ(c.sigma_alpha, 0.0);
  EXPECT_EQ(c.sigma_base, 0.05);
  InkCoverage e = ink_coverage(FloatImage{});
  EXPECT_TRUE(e.map.empty());
  EXPECT_EQ(e.paper, (Rgb{1, 1, 1}));
}

TEST(InkCoverage, BlackOnWhiteAndThinLines) {
  FloatImage im = grey(20, 20, 1.0f);
  for (std::size_t y = 0; y < 20; ++y) set(im, y * 20 + 5, 0.0f);       // a one-pixel line
  for (std::size_t y = 0; y < 20; ++y) set(im, y * 20 + 12, 0.5f);      // anti-aliased grey
  set(im, 0, 0.3f, 0.0f);                                                // transparent reads as paper
  InkCoverage c = ink_coverage(im);
  EXPECT_EQ(c.ink, (Rgb{0, 0, 0}));
  EXPECT_EQ(c.paper, (Rgb{1, 1, 1}));
  EXPECT_EQ(c.map[0], 0.0f);
  EXPECT_FLOAT_EQ(c.map[5], 1.0f);
  EXPECT_NEAR(c.map[12], 0.5f, 1e-6);
  EXPECT_EQ(c.resolvedness, 0.0);
  const double s = sigma_noise(luma_plane(composite_over(im, {1, 1, 1})), 400, 20, 20);
  EXPECT_NEAR(c.sigma_alpha, s / std::sqrt(3.0) * 8.0, 1e-9);
}

TEST(InkCoverage, GradientNorm) {
  InkCoverage c;
  c.width = 4;
  c.height = 4;
  c.map = {0, 1, 3, 6, 0, 1, 3, 6, 0, 1, 3, 6, 0, 1, 3, 6};
  EXPECT_DOUBLE_EQ(gradient_norm(c, 0.2, 2.2), 0.5);   // one-sided (map(1,2) - map(0,2)) / 2
  EXPECT_DOUBLE_EQ(gradient_norm(c, -3.7, 2.2), 0.0);  // both neighbours clamp to column 0
  EXPECT_DOUBLE_EQ(gradient_norm(c, 1.5, 1.0), 2.5);   // rounds to x = 2
}

TEST(InkCoverage, OneBlackPixelOnWhite) {
  // The dark level is the eleventh-darkest luma, white: the band is 0, every pixel is in the dark set,
  // the ink is 0.9999 grey, and the black pixel still projects far past it.
  FloatImage im = grey(100, 100, 1.0f);
  set(im, 4321, 0.0f);
  InkCoverage c = ink_coverage(im);
  for (float v : c.ink) EXPECT_NEAR(v, 0.9999f, 1e-6);
  EXPECT_EQ(c.paper, (Rgb{1, 1, 1}));
  EXPECT_EQ(c.map[4321], 1.0f);
  EXPECT_EQ(std::count(c.map.begin(), c.map.end(), 0.0f), 9999);
}
