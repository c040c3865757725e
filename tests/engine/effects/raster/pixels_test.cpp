/*
 * Checks the pixel-level routines on images small enough to work out by hand: box and Gaussian
 * blurs, bilinear sampling, the pixel-to-document frame, the halftone radius table and disc
 * offsets. The blurs work in place and are compared with a copy taken beforehand where the input
 * must be left alone. Samplers and blurs treat what lies outside the image as transparent or zero,
 * so many expected values are simple fractions of the input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/raster/pixels.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_effects::pixel;
using raster_fixtures::flat;

// A box of half width r averages 2r+1 samples and has variance ((2r+1)²-1)/12. For sigma 2 the
// half widths 1, 1, 2 give windows of 3, 3 and 5 samples with variances 2/3, 2/3 and 2, in sum
// 10/3 against the ideal 4. NaN gives three zero widths, which blur nothing.
TEST(PixelRoutines, BoxWidthsOfTheThreePassGaussian) {
  EXPECT_EQ(box_half_widths(1.0), (std::array<std::size_t, 3>{0, 0, 1}));
  EXPECT_EQ(box_half_widths(2.0), (std::array<std::size_t, 3>{1, 1, 2}));
  EXPECT_EQ(box_half_widths(NAN), (std::array<std::size_t, 3>{0, 0, 0}));
}

TEST(PixelRoutines, RgbaBlurLeavesUnusableInputAndKeepsAlphaMass) {
  auto p = raster_fixtures::disc(16, 16);
  const auto before = p.px;
  gaussian_blur_rgba8(p.px, p.w, p.h, 0.19);
  EXPECT_EQ(p.px, before);
  // One byte less than the image needs: the size check has to leave the whole buffer untouched,
  // not blur the part that fits.
  std::vector<std::uint8_t> short_buf(before.begin(), before.end() - 1);
  const auto short_before = short_buf;
  gaussian_blur_rgba8(short_buf, p.w, p.h, 3.0);
  EXPECT_EQ(short_buf, short_before);

  // The dot sits at the exact centre, so mirroring is 30 - x. It is far enough from the border
  // that no alpha is lost there, and the tolerance of 12 covers the rounding of many small 8-bit
  // values.
  auto dot = flat(31, 31, 0, 0, 0, 0);
  for (int ch = 0; ch < 4; ++ch) dot.at(15, 15)[ch] = 255;
  gaussian_blur_rgba8(dot.px, dot.w, dot.h, 2.0);
  long total = 0;
  for (std::uint32_t y = 0; y < dot.h; ++y)
    for (std::uint32_t x = 0; x < dot.w; ++x) {
      total += dot.at(x, y)[3];
      EXPECT_EQ(dot.at(x, y)[3], dot.at(30 - x, y)[3]);
      EXPECT_EQ(dot.at(x, y)[3], dot.at(x, 30 - y)[3]);
    }
  EXPECT_NEAR(total, 255, 12);
}

TEST(PixelRoutines, BoxPassDarkensOnlyNearTheEdge) {
  Image16 img(10 * 3, Px16{1000, 1000, 1000, 1000});
  Image16 out(img.size());
  box_blur_rows(img, out, 10, 2);
  EXPECT_EQ(out[5][0], 1000);
  EXPECT_EQ(out[0][0], 600);   // three of five samples inside
  // Pixel 9 ends the first row. A window running on into the next row would find more 1000s and
  // give 1000, so 600 also shows that rows are kept apart.
  EXPECT_EQ(out[9][3], 600);
}

TEST(PixelRoutines, PlaneBlurKeepsSumAwayFromEdges) {
  std::vector<float> plane(41 * 41, 0.0f);
  plane[20 * 41 + 20] = 1.0f;
  gaussian_blur_plane(plane, 41, 41, 3.0);
  double sum = 0;
  for (float v : plane) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-4);
  EXPECT_GT(plane[20 * 41 + 20], plane[20 * 41 + 23]);
  // Ten values do not match a 3 by 3 plane, so the call must change nothing.
  std::vector<float> wrong(10, 1.0f);
  gaussian_blur_plane(wrong, 3, 3, 3.0);
  EXPECT_EQ(wrong, std::vector<float>(10, 1.0f));
}

TEST(PixelRoutines, BilinearSamplerEdges) {
  Image16 img(4 * 2, Px16{0, 0, 0, 0});
  img[0] = {1000, 2000, 3000, 4000};
  img[3] = {800, 800, 800, 800};
  // Integer coordinates hit pixel centres. At x = -0.5 half the weight falls outside the image, so
  // 2000 becomes 1000; at 3.5 the 800 of the last column becomes 400, and at 4.0 nothing is left.
  EXPECT_EQ(sample_bilinear16(img, img.size(), 4, 2, -0.5, 0)[1], 1000.0f);
  EXPECT_EQ(sample_bilinear16(img, img.size(), 4, 2, 3.5, 0)[0], 400.0f);
  EXPECT_EQ(sample_bilinear16(img, img.size(), 4, 2, 4.0, 0)[0], 0.0f);
  std::vector<std::uint8_t> px = {200, 100, 40, 255, 0, 0, 0, 0};
  EXPECT_EQ(bilinear_sample(px, 2, 2, 1, 0, 0), (std::array<std::uint8_t, 4>{200, 100, 40, 255}));
  // Half a pixel out on both axes leaves a quarter of the weight: 200, 100, 40, 255 become 50, 25,
  // 10 and 63.75, rounded to 64.
  EXPECT_EQ(bilinear_sample(px, 2, 2, 1, -0.5, -0.5), (std::array<std::uint8_t, 4>{50, 25, 10, 64}));
  EXPECT_EQ(bilinear_sample(px, 2, 2, 1, NAN, 0), (std::array<std::uint8_t, 4>{}));
}

TEST(PixelRoutines, PixelFrameValidity) {
  RasterContext c;
  c.to_document = {2, 0, 0, 2, 10, 20};
  c.origin = {11, 22};
  c.pixel_size = 2;
  const auto f = pixel_frame(c, 4, 4);
  ASSERT_TRUE(f.valid);
  // Pixel (0.5, 1) maps to document point (2·0.5+10, 2·1+20) = (11, 22), which is the origin.
  // Backwards, local (2, 4) is document (13, 26) and so pixel (1.5, 3); the pixel size of 2 does
  // not scale local coordinates.
  const auto l = f.local(0.5, 1.0);
  EXPECT_EQ(l[0], 0.0);
  EXPECT_EQ(l[1], 0.0);
  const auto back = f.to_pixel(2, 4);
  EXPECT_EQ(back[0], 1.5);
  EXPECT_EQ(back[1], 3.0);
  // The matrix has determinant 1·1 - 1·1 = 0 and cannot be inverted, so to_pixel would have no
  // answer.
  c.to_document = {1, 1, 1, 1, 0, 0};
  EXPECT_FALSE(pixel_frame(c, 4, 4).valid);
  c.to_document = {1, 0, 0, 1, 0, 0};
  c.pixel_size = 0;
  EXPECT_FALSE(pixel_frame(c, 4, 4).valid);
}

TEST(PixelRoutines, HalftoneRadii) {
  const auto& t = halftone_radius_table();
  // Entry i holds the dot radius that covers i/256 of a unit cell. Full coverage needs the half
  // diagonal, √0.5; a quarter is still a whole circle, so there r = √(0.25/π).
  EXPECT_NEAR(t[256], 0.7071067811865476, 1e-8);
  EXPECT_NEAR(t[64], std::sqrt(0.25 / M_PI), 1e-4);
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GT(t[i], t[i - 1]);
  EXPECT_EQ(&t, &halftone_radius_table());
  // The bisection as written, the coverage taking π times ρ².
  constexpr double kHalfRoot2 = 0.7071067811865476;
  // Past radius 0.5 the circle leaves the unit cell on four sides, and the four circular segments
  // outside are subtracted.
  auto coverage = [](double r) {
    if (r <= 0.5) return M_PI * (r * r);
    if (r < kHalfRoot2) return M_PI * (r * r) - 4.0 * ((r * r) * std::acos(0.5 / r) - 0.5 * std::sqrt(r * r - 0.25));
    return 1.0;
  };
  // The comparison is exact, so the table has to use the same order of operations, 48 halvings and
  // the upper bound as result. For i = 64 the first midpoint 0.3536 covers 0.393, more than 0.25,
  // so hi moves down to it.
  for (int i = 0; i <= 256; ++i) {
    double lo = 0.0, hi = kHalfRoot2;
    for (int s = 0; s < 48; ++s) {
      const double mid = (lo + hi) * 0.5;
      (i / 256.0 > coverage(mid) ? lo : hi) = mid;
    }
    EXPECT_EQ(t[static_cast<std::size_t>(i)], hi) << i;
  }
}

TEST(PixelRoutines, DiscOffsets) {
  const auto kept = tindrel_effects::disc_offsets(square_offsets(3), 3.0);
  EXPECT_EQ(kept.size(), 36u);  // 37 integer points within 3.5, without (0, 0)
  for (const auto& o : kept) EXPECT_LE(std::hypot(double(o[0]), double(o[1])), 3.5);
}

}  // namespace
