/*
 * Checks that a prepared fill gives the same colours as the fill it was made from, then pins small
 * helpers with hand-worked values: fit descriptions, projections, label lookups, radii, the alpha
 * channel and error texts.
 */
#include "tracer/scrivet-trace/lib/support.hpp"

#include <gtest/gtest.h>

using namespace scrivet_trace;
using namespace scrivet_trace::gradient;

TEST(Support, PreparedFillMatchesTheFill) {
  LinearFill lin;
  lin.p0 = {0, 0};
  lin.p1 = {10, 0};
  lin.c0 = {1, 0, 0};
  lin.c1 = {0, 0, 1};
  lin.mids = {{0.3, {0.2f, 0.8f, 0.1f}}};
  RadialFill ell;
  ell.c = {5, 5};
  ell.r = 4;
  ell.aspect = 2;
  ell.angle = 0.4;
  ell.c0 = {0, 0, 0};
  ell.c1 = {1, 1, 1};
  for (auto interp : {InterpSpace::Srgb, InterpSpace::LinearRgb}) {
    lin.interp = ell.interp = interp;
    for (const RegionFill& f : {RegionFill(lin), RegionFill(ell), RegionFill::flat({0.1f, 0.2f, 0.3f})}) {
      const auto p = eval::PreparedFill::make(f);
      // On the linear fill these fall before the start, on it, between stops, exactly on the stop
      // at 0.3 (x = 3), and past the end.
      for (double x : {-1.0, 0.0, 2.5, 3.0, 7.0, 12.0})
        for (double y : {0.0, 3.0, 6.0}) {
          const Rgb a = p.color_at(x, y), b = f.color_at(x, y);
          for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-6) << f.label() << " " << x << "," << y;
        }
    }
  }
  LinearFill same = lin;
  // The axis now has no length to divide by; the start colour, red 1 and blue 0, must come out.
  same.p1 = same.p0;
  const Rgb at = eval::PreparedFill::make(RegionFill(same)).color_at(4, 4);  // offset 0 everywhere
  EXPECT_NEAR(at[0], 1.0f, 1e-6);
  EXPECT_NEAR(at[2], 0.0f, 1e-6);
}

TEST(Support, DescriptionsMeasuresAndErrors) {
  std::vector<RegionFit> fits = {{RegionFill::flat({0, 0, 0}), 12.34, 3, 20.06}};
  // Both figures are rounded to one decimal, 12.34 to 12.3 and 20.06 to 20.1; the 3 between them
  // is not shown.
  EXPECT_EQ(describe_fits(fits), (std::vector<std::string>{"flat 12.3/20.1"}));
  std::vector<Rgb> cols = {{0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f}};
  std::vector<std::size_t> idx = {0, 1};
  EXPECT_EQ(project_on_axis(idx, cols, {0.5, 0.5, 0.5}, {1, 0, 0}), (std::vector<double>{0, 0.5}));
  EXPECT_TRUE(project_on_axis({}, cols, {0, 0, 0}, {1, 0, 0}).empty());
  std::vector<std::uint16_t> labels = {1, 2, 1, 1};
  // The range is 1 up to but not including 4, so index 0 is passed over though its label matches.
  EXPECT_EQ(pixels_of_label(labels, 1, 1, 4), (std::vector<std::size_t>{2, 3}));
  std::vector<std::pair<double, double>> s = {{3, 4}, {1, 1}};
  // Only the first point is in range: the root of 9 + 16 is 5.
  EXPECT_EQ(elliptic_radii(s, 0, 1, 0, 0, 0, 1, 1), (std::vector<double>{5}));
  // Measured from (1, 1) along x: 3 - 1 = 2 and 1 - 1 = 0.
  EXPECT_EQ(projection_params(s, 0, 2, 1, 1, 1, 0), (std::vector<double>{2, 0}));
  coverage::FloatImage im{{0, 0, 0, 0.25f, 1, 1, 1, 0.75f}, 2, 1};
  EXPECT_EQ(alpha_channel(im, 0, 2), (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ((ImageReadError{ImageReadError::Kind::Io, "gone"}.display()), "io error: gone");
  EXPECT_EQ((ImageReadError{ImageReadError::Kind::Decode, "bad"}.display()), "decode error: bad");
}
