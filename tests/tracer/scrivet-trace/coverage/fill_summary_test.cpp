/*
 * Checks two readings of region fills: a scale that grows as two flat fills' colours draw closer,
 * and the lowest first channel among a fill's colours, middle stops included.
 */
#include "tracer/scrivet-trace/coverage/fill_summary.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tracer/scrivet-trace/color/science.hpp"

using namespace scrivet_trace;
using gradient::RegionFill;
using gradient::Rgb;

namespace {
// A flat grey whose OKLab lightness differs from mid grey by `d`.
RegionFill grey_apart(float d) {
  Rgb base = color::srgb_to_oklab({0.5f, 0.5f, 0.5f});
  // Only lightness moves, so the OKLab distance to the unshifted grey is d itself, up to rounding.
  base[0] += d;
  return RegionFill::flat(color::oklab_to_srgb(base));
}
}  // namespace

TEST(FillSummary, ContrastScale) {
  struct Case { float apart; double scale; };
  for (const Case& c : {Case{0.2f, 1.0}, Case{0.06f, 2.0}, Case{0.01f, 3.0}}) {
    std::vector<RegionFill> fills = {grey_apart(0), grey_apart(c.apart)};
    EXPECT_NEAR(fill_contrast_scale(fills, 0, 1), c.scale, 1e-3) << c.apart;
  }
  gradient::LinearFill lin;
  lin.c0 = {0, 0, 0};
  lin.c1 = {1, 1, 1};
  std::vector<RegionFill> g = {RegionFill(lin), RegionFill::flat({1, 0, 0})};
  EXPECT_DOUBLE_EQ(fill_contrast_scale(g, 0, 1), 1.6);
  EXPECT_DOUBLE_EQ(fill_contrast_scale(g, 1, 9), 1.0);  // no fill: contrast 1
  // Index 9 is past the two fills, so contrast counts as 1 and the 1.6 left comes from the
  // gradient alone.
  EXPECT_DOUBLE_EQ(fill_contrast_scale(g, 0, 9), 1.6);
}

TEST(FillSummary, MinFirstChannel) {
  EXPECT_FLOAT_EQ(gradient::fill_min_first_channel(RegionFill::flat({0.4f, 0.9f, 0.9f})), 0.4f);
  gradient::RadialFill r;
  r.c0 = {1.5f, 0, 0};
  r.c1 = {2.0f, 0, 0};
  // The NaN stop is passed over and both ends exceed 1, so the result is 1, not 1.5.
  r.mids = {{0.5, {NAN, 0, 0}}};
  EXPECT_FLOAT_EQ(gradient::fill_min_first_channel(RegionFill(r)), 1.0f);
  r.mids = {{0.5, {0.3f, 0, 0}}};
  EXPECT_FLOAT_EQ(gradient::fill_min_first_channel(RegionFill(r)), 0.3f);
}
