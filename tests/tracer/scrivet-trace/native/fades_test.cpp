/*
 * Checks the fade code from the bottom up: first the solver for a ramp's stop colours, then the
 * cost given to each kind of fill, then detection on a tiny labelled raster. The last test calls
 * the detector twice on the same buffers, so its second half relies on the first call leaving the
 * fills empty.
 */
#include "tracer/scrivet-trace/native/fades.hpp"

#include <gtest/gtest.h>

using namespace scrivet_trace;
using namespace scrivet_trace::native;
using color::Rgb;

TEST(Fades, RampSolverRecoversStopColours) {
  // Premultiplied colour of a ramp from red (t = 0) to blue (t = 1) at alpha 0.5.
  std::vector<RampSample> s;
  for (int k = 0; k <= 20; ++k) {
    const double t = k / 20.0;
    // At t = 0.25 this stores (0.375, 0, 0.125): the ramp colour (0.75, 0, 0.25) times alpha 0.5.
    s.push_back({t, 0.5, {0.5 * (1 - t), 0, 0.5 * t}});
  }
  s.push_back({0.5, 0.0005, {9, 9, 9}});  // too faint: left out
  std::vector<double> offs = {0, 1};
  auto c = solve_colour_ramp(offs, s);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NEAR(c[0][0], 1.0f, 1e-2);
  EXPECT_NEAR(c[0][2], 0.0f, 1e-2);
  EXPECT_NEAR(c[1][2], 1.0f, 1e-2);
  // Nothing to solve: every stop takes the mean, white without samples.
  auto w = solve_colour_ramp(offs, {});
  EXPECT_EQ(w[0], (Rgb{1, 1, 1}));
}

TEST(Fades, Complexity) {
  gradient::LinearFill lin;
  lin.mids = {{0.5, {0, 0, 0}}};
  gradient::RadialFill rad;
  gradient::RadialFill ell;
  // Only the aspect differs from the round fill, so it alone accounts for the cost rising from 5
  // to 7.
  ell.aspect = 2;
  EXPECT_EQ(fade_complexity(gradient::RegionFill::flat({0, 0, 0})), 1);
  EXPECT_EQ(fade_complexity(gradient::RegionFill(lin)), 8);
  EXPECT_EQ(fade_complexity(gradient::RegionFill(rad)), 5);
  EXPECT_EQ(fade_complexity(gradient::RegionFill(ell)), 7);
}

TEST(Fades, OpaqueImageChangesNothingAndSmallWashFlattens) {
  const std::size_t w = 6, h = 2;
  std::vector<std::uint16_t> labels(w * h, 0);
  std::vector<Rgb> colours(w * h, Rgb{0.2f, 0.2f, 0.2f});
  std::vector<float> alpha(w * h, 1.0f);
  color::Palette p;
  p.oklab = {{0, 0, 0}, {0, 0, 0}};
  p.srgb = {{0.2f, 0.2f, 0.2f}, {1, 0, 0}};
  p.alpha = {1.0f, 0.5f};
  std::vector<FillFit> fills;
  std::vector<std::uint64_t> remap;
  auto none = detect_fades(labels, fills, remap, colours, alpha, w, h, p, 0.004, 2.0);
  EXPECT_EQ(none.size(), 2u);
  EXPECT_TRUE(fills.empty());
  // Two pixels of red at alpha 0.5 (composited over white: (1, 0.5, 0.5)).
  for (std::size_t i : {0u, 1u}) {
    labels[i] = 1;
    colours[i] = {1.0f, 0.5f, 0.5f};
    alpha[i] = 0.5f;
  }
  auto r = detect_fades(labels, fills, remap, colours, alpha, w, h, p, 0.004, 2.0);
  EXPECT_FALSE(r[1]);
  ASSERT_EQ(fills.size(), 2u);
  // The flat fill holds the colour composited over white, not the ink's pure red: green is 0 * 0.5
  // + 0.5 = 0.5.
  const Rgb c = fills[1].fill.as_flat()->colour;
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_FLOAT_EQ(c[1], 0.5f);
  EXPECT_EQ(labels[0], 1);
}
