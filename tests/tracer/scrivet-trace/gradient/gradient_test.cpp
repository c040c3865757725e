#include "tracer/scrivet-trace/gradient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "common/numbers.hpp"
#include "tests/tracer/scrivet-trace/gradient/fixtures.hpp"
#include "tracer/scrivet-trace/gradient/evidence.hpp"

using namespace scrivet_trace::gradient;
using gradient_fixtures::rect;

namespace {
Rgb grey(float v) { return {v, v, v}; }
}  // namespace

TEST(GradientScore, HalfLevelIsFreeAndSigmaDefaults) {
  RegionSamples s = rect(10, 0, 0, 4, 4, [](double, double) { return grey(0.5f); });
  ScoredFill near = score_fill(RegionFill::flat(grey(0.5f + 0.0019f)), {&s, 0.01, 2});
  EXPECT_EQ(near.chi2, 0.0);
  EXPECT_EQ(near.cost, 6.0);
  ScoredFill off = score_fill(RegionFill::flat(grey(0.6f)), {&s, 0.0, 1});
  double r = static_cast<double>(std::fabs(0.5f - 0.6f)) - 1.0 / 510;
  EXPECT_NEAR(off.chi2, 16 * 3 * r * r / (1.0 / 510 / 510), 1e-6);
}

TEST(GradientScore, LargeRegionSampledEverySecondPixel) {
  // 10,000 pixels: step 2, every other pixel alternates colour so only even ones are seen.
  RegionSamples s = rect(100, 0, 0, 100, 100, [](double x, double) { return grey(int(x) % 2 ? 1.0f : 0.0f); });
  EXPECT_EQ(sample_step(s.size()), 2u);
  ScoredFill f = score_fill(RegionFill::flat(grey(0)), {&s, 1, 0});
  EXPECT_EQ(f.chi2, 0.0);
  ScoredFill g = score_fill(RegionFill::flat(grey(0.5f)), {&s, 1, 0});
  double r = 0.5 - 1.0 / 510;
  EXPECT_NEAR(g.chi2, 10000.0 / 5000.0 * 5000 * 3 * r * r, 1e-6);
}

TEST(GradientScore, ComplexityTable) {
  LinearFill l;
  l.mids = {{0.5, {}}};
  RadialFill c;
  c.aspect = 1;
  RadialFill e;
  e.aspect = 1.5;
  e.mids = {{0.2, {}}, {0.6, {}}};
  EXPECT_EQ(complexity_of(RegionFill::flat({})), 3);
  EXPECT_EQ(complexity_of(RegionFill(l)), 14);
  EXPECT_EQ(complexity_of(RegionFill(c)), 9);
  EXPECT_EQ(complexity_of(RegionFill(e)), 19);
}

TEST(GradientScore, MedianUpperAndSpans) {
  RegionSamples s = rect(10, 0, 0, 4, 1, [](double x, double) { return Rgb{float(x) / 10, 0, 0}; });
  EXPECT_EQ(median_flat(s).as_flat()->colour, (Rgb{0.2f, 0, 0}));  // 0, .1, .2, .3: the upper middle
  EXPECT_EQ(median_flat(RegionSamples{}).as_flat()->colour, grey(0));
  EXPECT_EQ(colour_span(RegionFill::flat(grey(0.3f)), s), 0.0);
  LinearFill l;
  l.p0 = {0, 0};
  l.p1 = {3, 0};
  l.c0 = {0, 0, 0};
  l.c1 = {1, 0, 0};
  EXPECT_EQ(colour_span(RegionFill(l), s), 1.0);
  // Pixels 0 and 3 lie beyond span/4 of mid grey, 1 and 2 do not (1/3 and 2/3 are within 0.25 each way).
  EXPECT_DOUBLE_EQ(outlier_fraction(RegionFill(l), s, Rgb{0.5f, 0, 0}, 1.0), 0.5);
}

TEST(GradientScore, MedianKeepsTheTotalOrderBits) {
  // The middle value of each channel under the total order (negative NaN < -inf < -0 < +0 < inf < NaN),
  // bit for bit, as a sort by that order finds it: zeros and NaNs of both signs, repeats, odd and even
  // counts.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<float>> cases = {
      {0.0f, -0.0f, 0.0f},  {-0.0f, 0.0f, -0.0f, 0.0f}, {nan, -nan, 0.5f},      {-nan, -nan, 1.0f, nan},
      {inf, -inf, 0.25f},   {0.5f, 0.5f, 0.5f, 0.25f},  {-0.0f, -inf, -nan},    {0.75f, 0.1f, -0.0f, nan, -nan}};
  auto key = [](float v) {
    const auto b = std::bit_cast<std::int32_t>(v);
    return b ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(b >> 31) >> 1);
  };
  for (const auto& values : cases) {
    RegionSamples s;
    for (std::size_t k = 0; k < values.size(); ++k)
      s.push(k, static_cast<double>(k), 0, Rgb{values[k], values[values.size() - 1 - k], 0.5f});
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end(), [&](float a, float b) { return key(a) < key(b); });
    const Rgb got = median_flat(s).as_flat()->colour;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[0]), std::bit_cast<std::uint32_t>(sorted[sorted.size() / 2]));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[1]), std::bit_cast<std::uint32_t>(sorted[sorted.size() / 2]));
  }
}

TEST(GradientScore, FlatCandidateOfOneColourAsTheMedianGivesIt) {
  // flat_candidate_at against the median and the score over the samples, for one colour (the sampled
  // ones alike, an unsampled pixel off), for two, and for one at zero sigma.
  const std::size_t n = 9000;  // read at every second pixel
  std::vector<Rgb> image(n, grey(0.25f));
  std::vector<std::size_t> at(n);
  for (std::size_t i = 0; i < n; ++i) at[i] = i;
  image[1] = grey(0.75f);
  auto same = [](const ScoredFill& a, const ScoredFill& b) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.chi2), std::bit_cast<std::uint64_t>(b.chi2));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.cost), std::bit_cast<std::uint64_t>(b.cost));
    EXPECT_EQ(a.fill.as_flat()->colour, b.fill.as_flat()->colour);
  };
  for (int round = 0; round < 3; ++round) {
    image[4] = grey(round == 1 ? 0.5f : 0.25f);
    const double sigma = round == 2 ? 0.0 : 0.02;
    const RegionSamples s = samples_at(image, n, at);
    same(flat_candidate_at(image, at, sigma, 2.0), score_fill(median_flat(s), {&s, sigma > 0 ? sigma : 1.0 / 510, 2.0}));
  }
}

TEST(GradientScore, TwoColourSpanAtTheEndPlaces) {
  LinearFill l;
  l.p1 = {1, 0};
  l.c0 = {0.9f, 0.1f, 0.4f};
  l.c1 = {0.2f, 0.3f, 0.45f};
  const std::vector<double> places = {0.4, -0.2, 0.05, 1.3, 0.7, 0.0031, 0.5};
  for (InterpSpace interp : {InterpSpace::Srgb, InterpSpace::LinearRgb}) {
    l.interp = interp;
    const RegionFill fill(l);
    EXPECT_EQ(two_colour_span(fill, places), colour_span_of(sampled_colours_at(fill, places)));
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(two_colour_span(RegionFill(l), {}), inf);
  EXPECT_EQ(two_colour_span(RegionFill(l), {0.2, std::nan(""), 0.8}), inf);
  l.mids = {{0.5, Rgb{1, 1, 1}}};
  EXPECT_EQ(two_colour_span(RegionFill(l), places), inf);
}

TEST(GradientScore, WeightedPointLabels) {
  std::vector<float> w = {0.05f, 0.5f, 1.0f, 0.3f};
  std::vector<double> xs = {0, 1, 2.5, 3}, ys = {7, 7, 7, 8};
  auto labels = weighted_point_labels(w, xs, ys, 0, 4, 2);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], "(1,7:0.50)");
  EXPECT_EQ(labels[1], "(2.5,7:1.00)");
}

TEST(GradientFit, PixelCountLimits) {
  auto ramp = [](double x, double) { return grey(float(x) / 20); };
  RegionSamples s15 = rect(20, 0, 0, 5, 3, ramp);
  RegionSamples s31 = rect(40, 0, 0, 31, 1, ramp);
  auto c15 = working_colours(s15, InterpSpace::Srgb);
  EXPECT_FALSE(fit_linear(s15, c15, InterpSpace::Srgb));
  EXPECT_FALSE(fit_radial(s15, c15, InterpSpace::Srgb, 20));
  RadialFill seed;
  seed.r = 3;
  EXPECT_FALSE(fit_ellipse(s31, working_colours(s31, InterpSpace::Srgb), InterpSpace::Srgb, RegionFill(seed)));
  // One row: all y equal, no linear fit.
  EXPECT_FALSE(fit_linear(s31, working_colours(s31, InterpSpace::Srgb), InterpSpace::Srgb));
}

TEST(GradientFit, SharedColourMomentsGiveTheSameFits) {
  // Shadings of each kind, in both spaces: the fits and colour lines from the shared moments (and the
  // ellipse from the radial fit's kept subsample) are the ones each takes on its own, to the bit.
  auto radial = [](double x, double y) {
    const float r = static_cast<float>(std::sqrt((x - 9.3) * (x - 9.3) + (y - 4.1) * (y - 4.1)) / 30);
    return Rgb{0.1f + r, 0.7f - 0.5f * r, 0.33f + 0.2f * r};
  };
  auto oval = [](double x, double y) {
    const float r = static_cast<float>(std::sqrt((x - 12) * (x - 12) + 4 * (y - 10) * (y - 10)) / 40);
    return Rgb{0.9f - r, 0.2f + r * r, 0.5f};
  };
  auto tilted = [](double x, double y) { return Rgb{static_cast<float>(0.01 * x + 0.003 * y), 0.4f, 0.8f}; };
  const RegionSamples sets[] = {rect(30, 0, 0, 24, 18, radial), rect(40, 2, 1, 33, 21, oval),
                                rect(20, 0, 0, 17, 9, tilted)};
  for (const RegionSamples& s : sets)
    for (InterpSpace interp : {InterpSpace::Srgb, InterpSpace::LinearRgb}) {
      const auto col = working_colours(s, interp);
      const ColourMoments m = colour_moments(col);
      EXPECT_EQ(fit_linear(s, col, interp, &m), fit_linear(s, col, interp));
      std::optional<RadiusScratch> fine;
      const auto rad = fit_radial(s, col, interp, 40, &m, &fine);
      EXPECT_EQ(rad, fit_radial(s, col, interp, 40));
      ASSERT_TRUE(rad);
      ASSERT_TRUE(fine);
      EXPECT_EQ(fit_ellipse(s, col, interp, *rad, &m, &*fine), fit_ellipse(s, col, interp, *rad));
      std::vector<double> params(col.size());
      for (std::size_t i = 0; i < params.size(); ++i) params[i] = s.xs[i] * 0.37 - s.ys[i] * 1.1;
      const ColourLine a = colour_line(col, params, &m), b = colour_line(col, params);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.residual), std::bit_cast<std::uint64_t>(b.residual));
      EXPECT_EQ(a.intercept, b.intercept);
      EXPECT_EQ(a.slope, b.slope);
    }
}

TEST(GradientFit, OneColourRegion) {
  RegionSamples s = rect(10, 0, 0, 6, 6, [](double, double) { return Rgb{0.2f, 0.4f, 0.6f}; });
  auto c = working_colours(s, InterpSpace::Srgb);
  EXPECT_FALSE(fit_radial(s, c, InterpSpace::Srgb, 10));
  auto l = fit_linear(s, c, InterpSpace::Srgb);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->as_linear()->c0, l->as_linear()->c1);
  EXPECT_FLOAT_EQ(l->as_linear()->c0[1], 0.4f);
}

TEST(GradientFit, LinearRampRecovered) {
  // Horizontal ramp from 0.1 at x = 2 to 0.9 at x = 22, mixed on sRGB values.
  RegionSamples s = rect(40, 2, 3, 21, 10, [](double x, double) { return grey(float(0.1 + 0.04 * (x - 2))); });
  auto f = fit_linear(s, working_colours(s, InterpSpace::Srgb), InterpSpace::Srgb);
  ASSERT_TRUE(f);
  const LinearFill& l = *f->as_linear();
  EXPECT_NEAR(std::fabs(l.p1.x - l.p0.x), 20, 1e-6);
  EXPECT_NEAR(l.p0.y, l.p1.y, 1e-6);
  Rgb at2 = f->color_at(2, 5), at22 = f->color_at(22, 5);
  EXPECT_NEAR(at2[0], 0.1f, 1e-4);
  EXPECT_NEAR(at22[0], 0.9f, 1e-4);
}

TEST(GradientFit, CircularAndEllipticalRamps) {
  // A circular ramp centred at (20, 15), radius 12, inside a 40 x 30 region.
  auto circ = [](double x, double y) { return grey(float(std::min(1.0, std::hypot(x - 20, y - 15) / 12))); };
  RegionSamples s = rect(40, 0, 0, 40, 30, circ);
  auto col = working_colours(s, InterpSpace::Srgb);
  auto r = fit_radial(s, col, InterpSpace::Srgb, 40);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->as_radial()->c.x, 20, 0.6);
  EXPECT_NEAR(r->as_radial()->c.y, 15, 0.6);
  EXPECT_EQ(r->as_radial()->aspect, 1.0);
  // An ellipse twice as long in x as in y.
  auto ell = [](double x, double y) {
    double u = x - 20, v = 2 * (y - 15);
    return grey(float(std::sqrt(u * u + v * v) / 40));
  };
  RegionSamples e = rect(40, 0, 0, 40, 30, ell);
  auto ecol = working_colours(e, InterpSpace::Srgb);
  auto er = fit_radial(e, ecol, InterpSpace::Srgb, 40);
  ASSERT_TRUE(er);
  auto ef = fit_ellipse(e, ecol, InterpSpace::Srgb, *er);
  ASSERT_TRUE(ef);
  EXPECT_NEAR(ef->as_radial()->aspect, 2.0, 0.05);
  EXPECT_NEAR(std::remainder(ef->as_radial()->angle, M_PI), 0.0, 0.02);
  ScoreContext ctx{&e, 0.01, 1};
  EXPECT_LT(score_fill(*ef, ctx).chi2, score_fill(*er, ctx).chi2);
}

// A large region (searched on a sparse sample first): a tilted ellipse three times as long as wide,
// and a circle whose centre lies far outside the region, which the centre search must walk to.
TEST(GradientFit, LargeRegionsFindTheirRampShape) {
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  auto ell = [&](double x, double y) {
    double u = (x - 90) * c30 + (y - 70) * s30, v = 3 * ((y - 70) * c30 - (x - 90) * s30);
    return grey(float(std::sqrt(u * u + v * v) / 400));
  };
  RegionSamples e = rect(200, 0, 0, 200, 150, ell);
  auto ecol = working_colours(e, InterpSpace::Srgb);
  auto er = fit_radial(e, ecol, InterpSpace::Srgb, 200);
  ASSERT_TRUE(er);
  auto ef = fit_ellipse(e, ecol, InterpSpace::Srgb, *er);
  ASSERT_TRUE(ef);
  EXPECT_NEAR(ef->as_radial()->aspect, 3.0, 0.1);
  EXPECT_NEAR(std::remainder(ef->as_radial()->angle - M_PI / 6, M_PI), 0.0, 0.03);
  EXPECT_NEAR(ef->as_radial()->c.x, 90, 1.0);
  EXPECT_NEAR(ef->as_radial()->c.y, 70, 1.0);

  auto far = [](double x, double y) { return grey(float(std::hypot(x + 150, y - 60) / 400)); };
  RegionSamples f = rect(200, 0, 0, 200, 150, far);
  auto fr = fit_radial(f, working_colours(f, InterpSpace::Srgb), InterpSpace::Srgb, 200);
  ASSERT_TRUE(fr);
  EXPECT_NEAR(fr->as_radial()->c.x, -150, 2.0);
  EXPECT_NEAR(fr->as_radial()->c.y, 60, 2.0);
}

TEST(GradientFit, ColourLineAndScratch) {
  std::vector<Colour64> c = {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}};
  ColourLine l = colour_line(c, {0, 1, 2});
  EXPECT_DOUBLE_EQ(l.slope[2], 3);
  EXPECT_DOUBLE_EQ(l.residual, 0);
  ColourLine flat = colour_line(c, {5, 5, 5});
  EXPECT_EQ(flat.slope[0], 0);
  EXPECT_DOUBLE_EQ(flat.residual, 2 + 8 + 18);
}

TEST(GradientCandidates, FlatRegionsAndSmallRegionsGetOneCandidate) {
  RegionSamples flat = rect(20, 0, 0, 10, 10, [](double, double) { return grey(0.4f); });
  auto a = fill_candidates(flat, 20, true, 0.0, 2.0);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].chi2, 0);
  EXPECT_EQ(a[0].cost, 6);
  auto ramp = [](double x, double) { return grey(float(x) / 12); };
  EXPECT_EQ(fill_candidates(rect(20, 0, 0, 5, 3, ramp), 20, true, 0.01, 1).size(), 1u);
  EXPECT_EQ(fill_candidates(rect(20, 0, 0, 12, 12, ramp), 20, false, 0.01, 1).size(), 1u);
}

TEST(GradientCandidates, RampBeatsFlatAndHardEdgeStaysFlat) {
  RegionSamples ramp = rect(64, 0, 0, 64, 20, [](double x, double) { return grey(float(x / 63)); });
  auto c = fill_candidates(ramp, 64, true, 0.01, 5);
  ASSERT_GT(c.size(), 1u);
  EXPECT_EQ(c[0].fill.label(), "flat");
  ScoredFill best = best_candidate(std::move(c));
  EXPECT_EQ(best.fill.label(), "linear/srgb");

  RegionSamples edge = rect(64, 0, 0, 40, 20, [](double x, double) { return grey(x < 20 ? 0.1f : 0.9f); });
  EXPECT_EQ(fill_candidates(edge, 64, true, 0.01, 5).size(), 1u);
  EXPECT_LT(two_flats_chi2(edge, 0.01), 1e-9);
}

// One flat grey under +-16 levels of grain a channel: split along the main axis, two flats part the
// grain and take a quarter off the misfit, which no ramp can (the noisy wallpaper's shaded regions lost
// their gradients so). Sided by their neighbours, the samples leave the grain alone; a hard edge still
// splits cleanly.
TEST(GradientCandidates, TwoFlatsLeaveTheGrain) {
  std::uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<float>(seed >> 8) / 16777216.0f * 2 - 1) * 16.0f / 255;
  };
  const double sigma = 16.0 / 255 / std::sqrt(3.0);
  RegionSamples grain =
      rect(48, 0, 0, 48, 24, [&](double, double) { return Rgb{0.4f + noise(), 0.4f + noise(), 0.4f + noise()}; });
  const double flat = fill_candidates(grain, 48, false, sigma, 5).front().chi2;
  EXPECT_LT(two_flats_chi2(grain, sigma), 0.8 * flat);
  EXPECT_GT(two_flats_chi2(grain, sigma, 48), 0.95 * flat);

  RegionSamples edge = rect(48, 0, 0, 40, 20, [](double x, double) { return grey(x < 20 ? 0.1f : 0.9f); });
  EXPECT_LT(two_flats_chi2(edge, 0.01, 48), 1e-9);
}

// A shallow grey ramp, 0.045 across, under grain of sigma 0.02: its span is under a pixel's three-sigma
// gate (0.06), and in flat art it stays flat; in grain, fitted over 2,048 pixels whose noise averages
// out, it passes at half the gate (the noisy wallpaper's shading, flat before).
TEST(GradientCandidates, ShallowRampInGrain) {
  std::uint32_t seed = 777;
  const double sigma = 0.02;
  auto noise = [&seed, sigma] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>((static_cast<double>(seed >> 8) / 16777216.0 * 2 - 1) * sigma * std::sqrt(3.0));
  };
  RegionSamples ramp = rect(64, 0, 0, 64, 32, [&](double x, double) {
    const float v = 0.4f + 0.045f * static_cast<float>(x) / 64;
    return Rgb{v + noise(), v + noise(), v + noise()};
  });
  EXPECT_TRUE(best_candidate(fill_candidates(ramp, 64, true, sigma, 5)).fill.is_flat());
  EXPECT_FALSE(best_candidate(fill_candidates(ramp, 64, true, sigma, 5, false, true)).fill.is_flat());
}

// What the band merge asks for (the best only, its flat candidate handed in) against the full list's
// best, bit for bit: a ramp that wins, grain that the two-flat test or the gate leaves flat, an edge.
TEST(GradientCandidates, BestOnlyKeepsTheBest) {
  std::uint32_t seed = 4242;
  auto noise = [&seed](double amp) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>((static_cast<double>(seed >> 8) / 16777216.0 * 2 - 1) * amp);
  };
  struct Case {
    const char* name;
    std::size_t width;
    RegionSamples samples;
    double sigma;
    bool grain;
    double lambda = 5;
  };
  const Case cases[] = {
      {"ramp", 64, rect(64, 0, 0, 64, 20, [](double x, double) { return grey(float(x / 63)); }), 0.01, false},
      {"shallow in grain", 64, rect(64, 0, 0, 64, 32, [&](double x, double) {
         const float v = 0.4f + 0.045f * static_cast<float>(x) / 64;
         return Rgb{v + noise(0.035), v + noise(0.035), v + noise(0.035)};
       }), 0.02, true},
      {"shallow under a large size charge", 64, rect(64, 0, 0, 64, 32, [&](double x, double) {
         const float v = 0.4f + 0.045f * static_cast<float>(x) / 64;
         return Rgb{v + noise(0.035), v + noise(0.035), v + noise(0.035)};
       }), 0.02, true, 400},
      {"grain", 48, rect(48, 0, 0, 48, 24, [&](double, double) {
         return Rgb{0.4f + noise(0.063), 0.4f + noise(0.063), 0.4f + noise(0.063)};
       }), 16.0 / 255 / std::sqrt(3.0), false},
      {"radial", 64, rect(64, 0, 0, 60, 50, [](double x, double y) {
         const double r = std::hypot(x - 25, y - 20) / 40;
         return Rgb{float(0.2 + 0.6 * r), float(0.5 - 0.3 * r * r), float(0.8 - 0.5 * r)};
       }), 0.005, false},
      {"edge", 64, rect(64, 0, 0, 40, 20, [](double x, double) { return grey(x < 20 ? 0.1f : 0.9f); }), 0.01, false},
  };
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoredFill full =
        best_candidate(fill_candidates(c.samples, c.width, true, c.sigma, c.lambda, false, c.grain));
    std::vector<Rgb> image(c.width * 64, Rgb{0, 0, 0});
    for (std::size_t i = 0; i < c.samples.size(); ++i) image[c.samples.pixels[i]] = c.samples.srgb[i];
    const ScoredFill flat = flat_candidate_at(image, c.samples.pixels, c.sigma, c.lambda);
    for (const ScoredFill* given : {static_cast<const ScoredFill*>(nullptr), &flat}) {
      const ScoredFill best =
          best_candidate(fill_candidates(c.samples, c.width, true, c.sigma, c.lambda, false, c.grain, true, given));
      EXPECT_EQ(best.fill.label(), full.fill.label());
      EXPECT_EQ(bits(best.cost), bits(full.cost));
      EXPECT_EQ(bits(best.chi2), bits(full.chi2));
      EXPECT_EQ(best.fill.mids().size(), full.fill.mids().size());
    }
  }
}

TEST(GradientCandidates, TwoFlatsNeedsFourSamples) {
  auto two = [](double x, double) { return grey(x < 2 ? 0.0f : 1.0f); };
  EXPECT_TRUE(std::isinf(two_flats_chi2(rect(10, 0, 0, 3, 1, two), 0.01)));
  EXPECT_FALSE(std::isinf(two_flats_chi2(rect(10, 0, 0, 4, 1, two), 0.01)));
}

TEST(GradientCandidates, BestCandidateEarliestOfLeastCost) {
  std::vector<ScoredFill> c(3);
  c[0].cost = 5;
  c[1].cost = 3;
  c[1].chi2 = 1;
  c[2].cost = 3;
  c[2].chi2 = 2;
  EXPECT_EQ(best_candidate(std::move(c)).chi2, 1);
}

TEST(GradientLookups, FillsAndFadesForSources) {
  std::vector<ScoredFill> fitted(2);
  fitted[1].fill = RegionFill::flat(grey(0.3f));
  fitted[1].cost = 7;
  std::vector<Rgb> palette = {grey(0.1f), grey(0.2f), grey(0.6f)};
  auto out = fills_for_sources({1, 2, 5}, fitted, palette, {0, 0, 0});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].cost, 7);
  EXPECT_EQ(out[1].fill, RegionFill::flat(grey(0.6f)));
  EXPECT_EQ(out[2].fill, RegionFill::flat(grey(0)));
  EXPECT_EQ(out[2].complexity, 3);
  EXPECT_EQ(out[2].cost, 0);
  EXPECT_EQ(fills_for_sources({9}, fitted, palette, {1, 1, 1})[0].fill, RegionFill::flat(grey(1)));
  EXPECT_TRUE(fills_for_sources({}, fitted, palette, {}).empty());
  std::vector<std::optional<FadePair>> fades(2);
  fades[0] = FadePair{};
  auto f = fades_for_sources({0, 1, 4}, fades);
  EXPECT_TRUE(f[0]);
  EXPECT_FALSE(f[1]);
  EXPECT_FALSE(f[2]);
}

TEST(GradientFades, OverWhite) {
  LinearFill op;
  op.p1 = {10, 0};
  op.c0 = {0, 0, 0};
  op.c1 = {0, 0, 0};
  op.mids = {{0.5, {0, 0, 0}}};
  LinearFill col = op;
  col.c0 = {1, 0, 0};
  col.c1 = {0, 0, 1};
  col.mids = {};
  RegionFill white = fade_over_white({RegionFill(col), RegionFill(op)});
  for (const Rgb& c : white.colour_list()) EXPECT_EQ(c, grey(1));
  EXPECT_EQ(white.mids().at(0).offset, 0.5);
  op.c0 = {1.3f, 0, 0};
  op.c1 = {1, 0, 0};
  op.mids[0].colour = {-0.5f, 0, 0};
  RegionFill solid = fade_over_white({RegionFill(col), RegionFill(op)});
  auto cl = solid.colour_list();
  EXPECT_NEAR(cl[0][0], 1, 1e-6);
  EXPECT_EQ(cl[1], grey(1));            // opacity -0.5 counts as 0
  EXPECT_NEAR(cl[2][2], 1, 1e-6);       // the colour fill's last stop lends itself
  EXPECT_NEAR(cl[2][0], 0, 1e-6);
}

TEST(GradientFlags, TraceFlagIsAtomic) {
  static_assert(std::is_same_v<decltype(GRADIENT_TRACE_ACTIVE), std::atomic<bool>>);
  EXPECT_FALSE(GRADIENT_TRACE_ACTIVE.load());
}

TEST(GradientCandidates, TraceLineWhileFlagRaised) {
  RegionSamples ramp = rect(64, 0, 0, 64, 20, [](double x, double) { return grey(float(x / 63)); });
  GRADIENT_TRACE_ACTIVE.store(true);
  testing::internal::CaptureStderr();
  auto c = fill_candidates(ramp, 64, true, 0.01, 5);
  std::string err = testing::internal::GetCapturedStderr();
  GRADIENT_TRACE_ACTIVE.store(false);
  ASSERT_GT(c.size(), 1u);
  std::string head = "[gd]      n=1280 flat chi2 " + tl::num::fixed(c[0].chi2, 1) + " | two-flats ";
  EXPECT_EQ(err.substr(0, head.size()), head) << err;
  std::string first = " | " + std::string(c[1].fill.label()) + " " + tl::num::fixed(c[1].chi2, 1) + "/" +
                      tl::num::fixed(c[1].cost, 1);
  EXPECT_NE(err.find(first), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST(GradientCandidates, LinearLightSeedsOfARegionLevelInSrgb) {
  // Fine black-and-white dither beside its own sRGB mean: every sRGB seed is level, the linear-light
  // ones are ramps (the dither is brighter in light), so they are fitted and listed in the trace line.
  RegionSamples s = rect(64, 0, 0, 32, 32, [](double x, double y) {
    if (x < 16) return grey((int(x) + int(y)) % 2 ? 1.0f : 0.0f);
    return grey(0.5f);
  });
  GRADIENT_TRACE_ACTIVE.store(true);
  testing::internal::CaptureStderr();
  const auto c = fill_candidates(s, 64, true, 0.02, 5);
  const std::string err = testing::internal::GetCapturedStderr();
  GRADIENT_TRACE_ACTIVE.store(false);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_NE(err.find("[gd]      n=1024 flat chi2 952485.4 | two-flats 315002.5 vs best grad "), std::string::npos) << err;
  EXPECT_NE(err.find(" | linear/lin "), std::string::npos) << err;
}

TEST(GradientCandidates, EllipseTriedBesideALevelCircle) {
  // A checkerboard: the circular seeds are level, yet the ellipses are fitted and reach the stop gate.
  RegionSamples s = rect(64, 0, 0, 32, 32, [](double x, double y) { return grey((int(x) + int(y)) % 2 ? 1.0f : 0.0f); });
  GRADIENT_TRACE_ACTIVE.store(true);
  testing::internal::CaptureStderr();
  const auto c = fill_candidates(s, 64, true, 0.02, 5);
  const std::string err = testing::internal::GetCapturedStderr();
  GRADIENT_TRACE_ACTIVE.store(false);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_NE(err.find("[ev]   refused ellipse/srgb over 1024 px: contrast 0.0049 (min 0.0600)"), std::string::npos) << err;
  EXPECT_NE(err.find("[ev]   refused ellipse/lin over 1024 px: contrast 0.0033 (min 0.0600)"), std::string::npos) << err;
}

namespace {

// The ellipse search step by step: the shape scan at the radial centre, then the pattern search over
// (cx, cy, angle, ln aspect), every trial scored by RadiusScratch::residual on every (n / 1024)-th pixel.
RadialFill ellipse_by_the_steps(const RegionSamples& s, const std::vector<Colour64>& col, Point2 start) {
  const std::size_t n = s.size(), step = std::max<std::size_t>(1, n / 1024);
  std::vector<std::size_t> sub;
  for (std::size_t i = 0; i < n; i += step) sub.push_back(i);
  RadiusScratch scratch(s, sub, col);
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (std::size_t i = 0; i < n; ++i)
    x0 = std::min(x0, s.xs[i]), x1 = std::max(x1, s.xs[i]), y0 = std::min(y0, s.ys[i]), y1 = std::max(y1, s.ys[i]);
  const double mx = std::max(x1 - x0, 4.0), my = std::max(y1 - y0, 4.0);
  auto clamp = [&](Point2 c) { return Point2{std::clamp(c.x, x0 - mx, x1 + mx), std::clamp(c.y, y0 - my, y1 + my)}; };
  auto score = [&](Point2 c, double th, double a) {
    for (std::size_t k = 0; k < scratch.xs.size(); ++k) {
      const double dx = scratch.xs[k] - c.x, dy = scratch.ys[k] - c.y;
      const double u = dx * std::cos(th) + dy * std::sin(th), v = dy * std::cos(th) - dx * std::sin(th);
      scratch.params[k] = std::sqrt(u * u + (a * v) * (a * v));
    }
    return scratch.residual();
  };
  Point2 c = start;
  double th = 0, l = 0, best = score(c, 0, 1);
  for (int k = 0; k < 12; ++k)
    for (const double al : {std::log(2.0), 1.0986122886681098}) {
      const Point2 cc = clamp(c);
      const double t = k * 15 * (std::numbers::pi / 180.0), sc = score(cc, t, al == std::log(2.0) ? 2.0 : std::exp(al));
      if (best - 1e-12 > sc) c = cc, th = t, l = al, best = sc;
    }
  std::array<double, 4> v = {c.x, c.y, th, l};
  const std::array<double, 4> base = {1, 1, 0.17453292519943295, 0.25};
  double scale = 4;
  int counter = 0;
  while (scale > 0.03 && counter < 800) {
    bool moved = false;
    for (std::size_t i = 0; i < 4 && !moved; ++i)
      for (const int dir : {1, -1}) {
        auto t = v;
        t[i] += dir * base[i] * scale;
        const Point2 tc = clamp({t[0], t[1]});
        t[0] = tc.x, t[1] = tc.y, t[3] = std::clamp(t[3], 0.0, 2.0794415416798357);
        const double sc = score(tc, t[2], std::exp(t[3]));
        if (!(best - 1e-12 > sc)) continue;
        v = t, best = sc, counter += dir > 0 ? 1 : 2, moved = true;
        break;
      }
    if (!moved) scale /= 2, counter += 8;
  }
  RadialFill out;
  out.c = {v[0], v[1]};
  out.angle = v[2];
  out.aspect = std::exp(v[3]);
  return out;
}

}  // namespace

// The ellipse search takes single steps on the search subsample: on noisy ovals, from a radial centre
// a few pixels off, it ends where the search walked step by step ends (a sparse first walk and
// doubled strides ended elsewhere).
TEST(GradientFit, EllipseSearchEndsWhereItsStepsLead) {
  struct Case {
    double cx, cy, stretch;
    Point2 start;
  };
  for (const Case c : {Case{20, 14, 2.5, {17, 12}}, Case{31, 9, 1.7, {26, 14}}, Case{12, 20, 3.2, {15, 15}}}) {
    std::uint32_t seed = 7;
    const RegionSamples s = rect(48, 0, 0, 44, 32, [&](double x, double y) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.06;
      const double r = std::sqrt((x - c.cx) * (x - c.cx) + c.stretch * (y - c.cy) * (y - c.cy)) / 50;
      return Rgb{static_cast<float>(0.9 - r + noise), static_cast<float>(0.2 + r), 0.5f};
    });
    const auto col = working_colours(s, InterpSpace::Srgb);
    RadialFill seed_fill;
    seed_fill.c = c.start;
    seed_fill.r = 10;
    const auto fit = fit_ellipse(s, col, InterpSpace::Srgb, RegionFill(seed_fill));
    ASSERT_TRUE(fit) << c.cx;
    const RadialFill want = ellipse_by_the_steps(s, col, c.start);
    const RadialFill* got = fit->as_radial();
    ASSERT_NE(got, nullptr);
    EXPECT_NEAR(got->c.x, want.c.x, 1e-9) << c.cx;
    EXPECT_NEAR(got->c.y, want.c.y, 1e-9) << c.cx;
    EXPECT_NEAR(got->angle, want.angle, 1e-9) << c.cx;
    EXPECT_NEAR(got->aspect, want.aspect, 1e-9) << c.cx;
  }
}

// The circle's compass search, one step at a time: a region of the image's top two rows has no pixel
// with four region neighbours off the border, so the search starts at the centroid, and it ends where
// the eight directions tried in order (the first improvement taken, the step halved when none) lead.
TEST(GradientFit, CircleSearchEndsWhereItsStepsLead) {
  for (const Point2 centre : {Point2{40, 9}, Point2{110, 4}, Point2{-50, -3}, Point2{95, 12}}) {
    std::uint32_t seed = 11;
    const RegionSamples s = rect(64, 0, 0, 60, 2, [&](double x, double y) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.04;
      const double r = std::hypot(x - centre.x, y - centre.y) / 70;
      return Rgb{static_cast<float>(0.1 + r + noise), static_cast<float>(0.8 - r), 0.4f};
    });
    const auto col = working_colours(s, InterpSpace::Srgb);
    const auto fit = fit_radial(s, col, InterpSpace::Srgb, 64);
    ASSERT_TRUE(fit) << centre.x;
    std::vector<std::size_t> sub(s.size());
    for (std::size_t i = 0; i < sub.size(); ++i) sub[i] = i;
    RadiusScratch scratch(s, sub, col);
    auto score = [&](Point2 c) {
      for (std::size_t k = 0; k < scratch.xs.size(); ++k) scratch.params[k] = std::hypot(scratch.xs[k] - c.x, scratch.ys[k] - c.y);
      return scratch.residual();
    };
    // Box: the extent (at least 4) beyond each side; the start: the centroid.
    auto clamp = [](Point2 c) { return Point2{std::clamp(c.x, -59.0, 118.0), std::clamp(c.y, -4.0, 5.0)}; };
    double sx = 0, sy = 0;
    for (std::size_t i = 0; i < s.size(); ++i) sx += s.xs[i], sy += s.ys[i];
    Point2 c = clamp({sx / static_cast<double>(s.size()), sy / static_cast<double>(s.size())});
    double best = score(c), step = 4;
    int evals = 0;
    const double dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    while (true) {
      bool moved = false;
      for (const auto& d : dirs) {
        const Point2 t = clamp({c.x + step * d[0], c.y + step * d[1]});
        ++evals;
        const double sc = score(t);
        if (!(best - 1e-12 > sc)) continue;
        c = t, best = sc, moved = true;
        break;
      }
      if (!moved) step /= 2;
      if (!(step > 0.03 && evals < 600)) break;
    }
    EXPECT_NEAR(fit->as_radial()->c.x, c.x, 1e-9) << centre.x;
    EXPECT_NEAR(fit->as_radial()->c.y, c.y, 1e-9) << centre.x;
  }
}
