#include "tracer/scrivet-trace/gradient/stops.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>

#include "tests/common/own_process.hpp"
#include "tests/tracer/scrivet-trace/gradient/fixtures.hpp"

using namespace scrivet_trace::gradient;
using namespace scrivet_trace::gradient::stops;
using gradient_fixtures::rect;

namespace {

Rgb grey(float v) { return {v, v, v}; }

LinearFill horizontal(double x1, InterpSpace interp, Rgb c0 = {0, 0, 0}, Rgb c1 = {1, 1, 1}) {
  LinearFill f;
  f.p0 = {0, 0};
  f.p1 = {x1, 0};
  f.c0 = c0;
  f.c1 = c1;
  f.interp = interp;
  return f;
}

struct Refined {
  RegionSamples samples;
  std::vector<Colour64> colours;
  RegionFill seed;
  std::vector<ScoredFill> out;
};

Refined refine(RegionSamples s, RegionFill seed, InterpSpace interp, double sigma = 0.01) {
  Refined r{std::move(s), {}, std::move(seed), {}};
  r.colours = working_colours(r.samples, interp);
  StopContext ctx{&r.samples, median_flat(r.samples).as_flat()->colour, std::max(3 * sigma, 3.0 / 510),
                  {&r.samples, sigma, 1.0}};
  StopJob job{&r.colours, interp, &r.seed, nullptr};
  r.out = refine_stops(ctx, job);
  return r;
}

}  // namespace

TEST(GradientStops, SegmentsOfKnots) {
  auto seg = locate_segments({0.0, 0.25, 0.5, 0.75, 1.0}, {0.0, 0.5, 1.0});
  ASSERT_EQ(seg.size(), 5u);
  EXPECT_EQ(seg[0], (std::pair<std::size_t, double>{1, 0.0}));
  EXPECT_EQ(seg[1], (std::pair<std::size_t, double>{1, 0.5}));
  EXPECT_EQ(seg[2], (std::pair<std::size_t, double>{1, 1.0}));  // t on a knot ends the segment below it
  EXPECT_EQ(seg[3], (std::pair<std::size_t, double>{2, 0.5}));
  EXPECT_EQ(seg[4], (std::pair<std::size_t, double>{2, 1.0}));
  auto rows = dense_rows({1, 2, 3}, {0, 4, 5});
  EXPECT_EQ(rows[0], (std::vector<double>{1 + 1e-9, 4, 0}));
  EXPECT_EQ(rows[1], (std::vector<double>{4, 2 + 1e-9, 5}));
  EXPECT_EQ(rows[2], (std::vector<double>{0, 5, 3 + 1e-9}));
}

TEST(GradientStops, RobustFitEndsOnlyAndDegenerate) {
  std::vector<Colour64> x = {{0, 0, 0}, {0.5, 0.5, 0.5}, {1, 1, 1}};
  std::vector<double> w = {1, 1, 1};
  auto fit = fit_stop_colors(x, {0, 0.5, 1}, {}, w, 0.01, 2);
  ASSERT_TRUE(fit);
  ASSERT_EQ(fit->colours.size(), 2u);
  EXPECT_NEAR(fit->colours[0][0], 0, 1e-6);
  EXPECT_NEAR(fit->colours[1][0], 1, 1e-6);
  EXPECT_NEAR(fit->cost, 0, 1e-12);
  // Every sample at t = 0: knot 1 holds only the ridge and comes out 0.
  auto zero = fit_stop_colors({{0.3, 0.3, 0.3}, {0.4, 0.4, 0.4}}, {0, 0}, {}, {1, 1}, 0.1, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->colours[1], (Colour64{0, 0, 0}));
  EXPECT_NEAR(zero->colours[0][0], 0.35, 1e-6);
  // A weight that cancels the ridge leaves a zero pivot: no fit.
  EXPECT_FALSE(fit_stop_colors(x, {0, 0, 0}, {}, {-1e-9, 0, 0}, 0.1, 0));
  KnotSearch st;
  std::vector<double> knots;
  std::vector<double> ts = {0, 0, 0}, zw = {-1e-9, 0, 0};
  st.knots = &knots;
  st.samples = &x;
  st.ts = &ts;
  st.weights = &zw;
  st.delta = 0.1;
  // The extra knot at 0.75 gets no samples either; the singular first column decides.
  EXPECT_EQ(knot_cost(st, 0.75), std::numeric_limits<double>::max());
}

TEST(GradientStops, LinearLightStopStoredAsSrgb) {
  auto mids = mid_stops({0.4}, {{0, 0, 0}, {0.5, 0.5, 0.5}, {1, 1, 1}}, InterpSpace::LinearRgb);
  ASSERT_EQ(mids.size(), 1u);
  EXPECT_EQ(mids[0].offset, 0.4);
  EXPECT_NEAR(mids[0].colour[0], 0.73536f, 1e-5);
  EXPECT_EQ(mid_stops({0.4}, {{0, 0, 0}, {1.5, -1, 0.25}, {1, 1, 1}}, InterpSpace::Srgb)[0].colour,
            (Rgb{1, 0, 0.25f}));
}

TEST(GradientStops, GateRefusesLowContrastAndLowSupport) {
  // A seed whose colours barely change (span below tau).
  RegionSamples s = rect(40, 0, 0, 20, 10, [](double, double) { return grey(0.5f); });
  auto r = refine(s, RegionFill(horizontal(19, InterpSpace::Srgb, grey(0.5f), grey(0.502f))), InterpSpace::Srgb);
  EXPECT_TRUE(r.out.empty());
  // A seed departing from the median only on a sliver (support below 10 %).
  auto r2 = refine(s, RegionFill(horizontal(19, InterpSpace::Srgb, grey(0.5f), grey(0.5f))).with_stops(
                        grey(0.5f), {{0.95, grey(0.5f)}}, grey(1)),
                   InterpSpace::Srgb);
  EXPECT_TRUE(r2.out.empty());
}

TEST(GradientStops, RefusalLineWithEvidenceSwitch) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_EVDBG", "1", 1);
  RegionSamples s = rect(40, 0, 0, 20, 10, [](double x, double) { return grey(x < 10 ? 0.25f : 0.75f); });
  testing::internal::CaptureStderr();
  auto r = refine(s, RegionFill(horizontal(19, InterpSpace::LinearRgb, grey(0.5f), grey(0.502f))), InterpSpace::LinearRgb);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(err, "  [ev]   refused linear/lin over 200 px: contrast 0.0020 (min 0.0300) support 1.000 (min 0.10) "
                 "data-range 0.5000\n");
}

TEST(GradientStops, SmallOrNarrowRegionsKeepTheSeedOnly) {
  auto ramp = [](double x, double) { return grey(float(x / 8)); };
  RegionSamples s63 = rect(40, 0, 0, 9, 7, ramp);
  auto r = refine(s63, RegionFill(horizontal(8, InterpSpace::Srgb)), InterpSpace::Srgb);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_TRUE(r.out[0].fill.mids().empty());
  // Parameters spanning less than 0.1 between the 2 % and 98 % quantiles.
  RegionSamples wide = rect(400, 0, 0, 10, 10, ramp);
  auto r2 = refine(wide, RegionFill(horizontal(200, InterpSpace::Srgb)), InterpSpace::Srgb);
  EXPECT_EQ(r2.out.size(), 1u);
}

TEST(GradientStops, KinkedRampGetsAStopNearTheKink) {
  // Dark to mid over x 0..30, mid to white over 30..40: one interior stop explains it.
  auto kinked = [](double x, double) { return grey(float(x <= 30 ? 0.4 * x / 30 : 0.4 + 0.6 * (x - 30) / 10)); };
  RegionSamples s = rect(64, 0, 0, 41, 8, kinked);
  auto r = refine(s, RegionFill(horizontal(40, InterpSpace::Srgb)), InterpSpace::Srgb, 0.005);
  ASSERT_GE(r.out.size(), 2u);
  const ScoredFill& one = r.out[1];
  ASSERT_EQ(one.fill.mids().size(), 1u);
  EXPECT_NEAR(one.fill.mids()[0].offset, 0.75, 0.03);
  EXPECT_LT(one.chi2, r.out[0].chi2);
  EXPECT_EQ(one.complexity, 14);
}

TEST(GradientStops, KnotSearchCostsEachProbeWithKnotCost) {
  // A clean linear ramp: every probe costs nearly the same, so the knot is wherever the probes' exact
  // costs lead. The search walks the 17 grid points and 16 golden steps on knot_cost's values.
  auto colour = [](double x, double) { const float v = float(x / 64); return Rgb{v, 0.8f - v / 2, 0.3f}; };
  RegionSamples s = rect(256, 1, 1, 64, 64, colour);
  LinearFill f;
  f.p0 = {1, 1};
  f.p1 = {65, 1};
  f.c0 = {0.0f, 0.8f, 0.3f};
  f.c1 = {1.0f, 0.3f, 0.3f};
  f.interp = InterpSpace::Srgb;
  const RegionFill seed(f);
  auto r = refine(s, seed, InterpSpace::Srgb);
  ASSERT_GE(r.out.size(), 2u);
  ASSERT_EQ(r.out[1].fill.mids().size(), 1u);

  const std::size_t n = r.samples.size();  // below 8192: every pixel is a sample
  std::vector<double> ts(n), res(n), w(n, 1.0);
  const FillEvaluator ev(seed);
  for (std::size_t i = 0; i < n; ++i) {
    ts[i] = seed.param_at(r.samples.xs[i], r.samples.ys[i]);
    const Rgb c = ev.color_at(r.samples.xs[i], r.samples.ys[i]);
    double d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += (r.colours[i][k] - c[k]) * (r.colours[i][k] - c[k]);
    res[i] = std::sqrt(d2);
  }
  std::vector<double> sorted = res;
  std::sort(sorted.begin(), sorted.end());
  const double delta = std::max(4.4478 * sorted[n / 2], 1.0 / 255.0);
  for (std::size_t i = 0; i < n; ++i) w[i] = res[i] > delta ? delta / res[i] : 1.0;
  sorted = ts;
  std::sort(sorted.begin(), sorted.end());
  const double lo = sorted[std::size_t(std::round(0.02 * double(n - 1)))];
  const double hi = sorted[std::size_t(std::round(0.98 * double(n - 1)))];
  const double margin = 0.05 * (hi - lo), a = lo + margin, b = hi - margin, step = (b - a) / 16;
  const std::vector<double> none;
  const KnotSearch st{&none, &r.colours, &ts, &w, delta, nullptr};
  int best = 0;
  for (int k = 1; k < 17; ++k)
    if (knot_cost(st, a + k * step) < knot_cost(st, a + best * step)) best = k;
  double gl = std::max(a + best * step - step, a), gh = std::min(a + best * step + step, b);
  const double ratio = 0.6180339887498949;
  double x1 = gh - ratio * (gh - gl), x2 = gl + ratio * (gh - gl), f1 = knot_cost(st, x1), f2 = knot_cost(st, x2);
  for (int i = 0; i < 16; ++i) {
    if (f2 > f1) {
      gh = x2, x2 = x1, f2 = f1, x1 = gh - ratio * (gh - gl), f1 = knot_cost(st, x1);
    } else {
      gl = x1, x1 = x2, f1 = f2, x2 = gl + ratio * (gh - gl), f2 = knot_cost(st, x2);
    }
  }
  EXPECT_EQ(r.out[1].fill.mids()[0].offset, (gl + gh) / 2);
}

TEST(GradientStops, WalkAheadEndsInTheSerialBracket) {
  // The walk that evaluates probes ahead must read exactly the values the serial walk computes: same
  // bracket to the bit on smooth, flat, stepped and NaN-valued functions, and never a probe more than
  // the serial walk's probes plus the planned ones.
  struct Case {
    const char* name;
    double (*f)(double);
    double lo, hi;
    int steps;
  };
  const Case cases[] = {
      {"bowl", [](double t) { return (t - 0.3141) * (t - 0.3141); }, 0, 1, 16},
      {"flat", [](double) { return 1.0; }, 0.2, 0.9, 16},
      {"steps", [](double t) { return std::floor(8 * std::fabs(t - 0.6)); }, 0, 1, 12},
      {"nan", [](double t) { return t > 0.5 ? std::nan("") : 1 - t; }, 0, 1, 16},
      {"edge", [](double t) { return -t; }, 0.25, 0.75, 3},
      {"one", [](double t) { return t; }, 0, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<double> serial_probes;
    auto serial = golden_ends([&](double t) { serial_probes.push_back(t); return c.f(t); }, c.lo, c.hi, c.steps);
    auto ahead = golden_ends_ahead(c.f, c.lo, c.hi, c.steps);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(serial.first), std::bit_cast<std::uint64_t>(ahead.first)) << c.name;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(serial.second), std::bit_cast<std::uint64_t>(ahead.second)) << c.name;
    EXPECT_EQ(serial_probes.size(), static_cast<std::size_t>(c.steps + 1)) << c.name;
  }
}

TEST(GradientStops, OrderedProbeCostMatchesTheSampleByScanOne) {
  // Places in and out of [0, 1], unequal weights, colours that bend: the moment form of the system must
  // give the cost the per-sample fit gives, on wide, narrow, empty and zero-length segments alike.
  std::vector<Colour64> x;
  std::vector<double> ts, w;
  std::uint64_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < 3000; ++i) {
    double t = rnd() * 1.1 - 0.05;
    ts.push_back(i % 500 == 0 ? 0.5 : t);  // a few samples exactly on a knot
    x.push_back({t * t, 1 - t, 0.3 + 0.2 * std::sin(6 * t) + 0.05 * rnd()});
    w.push_back(0.2 + rnd());
  }
  ts[3] = -0.0, ts[4] = 0.0, ts[5] = -0.01;  // signed zeros and a place below the first knot
  const OrderedSamples ordered = order_samples(x, ts, w);
  EXPECT_TRUE(std::is_sorted(ordered.t.begin(), ordered.t.end()));
  ASSERT_TRUE(ordered.usable);
  struct Case {
    std::vector<double> knots;
    double t;
  };
  const Case cases[] = {{{}, 0.3}, {{0.5}, 0.25}, {{0.5}, 0.5}, {{0.5}, 0.5 + 1e-7},
                        {{0.2, 0.6}, 0.61}, {{}, 0.0}, {{}, 1.0}, {{0.4}, 0.999}};
  for (const Case& c : cases) {
    std::vector<double> knots = c.knots;
    KnotSearch st{&knots, &x, &ts, &w, 0.05, nullptr};
    double want = knot_cost(st, c.t);
    auto got = ordered_knot_cost(ordered, knots, c.t, 0.05);
    ASSERT_TRUE(got) << c.t;
    EXPECT_NEAR(*got, want, 1e-9 * std::max(1.0, want)) << c.t;
  }
  std::vector<double> none;
  EXPECT_FALSE(ordered_knot_cost(ordered, none, std::nan(""), 0.05));
  ts[7] = std::nan("");
  EXPECT_FALSE(order_samples(x, ts, w).usable);
}

TEST(GradientStops, RunCostKernelsGiveTheSameBits) {
  // Samples near the line and far from it, so that runs of four hold none, some or all beyond delta.
  std::uint64_t seed = 7;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  std::vector<double> t, r, g, b;
  for (int i = 0; i < 1024; ++i) {
    const double far = (i / 4) % 3 == 0 ? 0.0 : (rnd() < 0.3 ? 0.5 : 0.01);
    t.push_back(rnd());
    r.push_back(0.2 + 0.5 * t.back() + far * (rnd() - 0.5));
    g.push_back(0.7 - 0.3 * t.back() + far * (rnd() - 0.5));
    b.push_back(0.4 + far * (rnd() - 0.5));
  }
  const SegmentLine lines[] = {{0.1, 1 / 0.8, 0.02, {0.25, 0.67, 0.4}, {0.4, -0.24, 0.0}},
                               {0.0, 1.0, 0.004, {0.2, 0.7, 0.4}, {0.5, -0.3, 0.0}},
                               {0.3, 2.0, 1.0, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}}};
  for (const SegmentLine& line : lines)
    for (std::size_t count : {std::size_t{4}, std::size_t{8}, std::size_t{100}, std::size_t{1024}}) {
      const double fast = line_run_cost(t.data(), r.data(), g.data(), b.data(), count, line, false);
      const double base = line_run_cost(t.data(), r.data(), g.data(), b.data(), count, line, true);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(base)) << line.delta << " " << count;
    }
}
