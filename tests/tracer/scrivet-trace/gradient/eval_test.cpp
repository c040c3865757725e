/*
 * Checks how region fills turn a point into a colour: geometry gives a place t along the ramp, and
 * the stops around t are mixed in the fill's colour space. ramp() and ellipse() supply fills of
 * length or radius 10, so expected places are easy to work out by hand. FillEvaluator must agree
 * exactly with direct evaluation, both point by point and in batches. The remaining tests cover
 * replacing stops, the debug text, edge contrast and the transfer functions.
 */
#include "tracer/scrivet-trace/gradient/eval.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

using namespace scrivet_trace::gradient;

namespace {

// The ramp runs along x from 0 to 10, so t is x / 10 and y has no effect.
LinearFill ramp(InterpSpace interp, Rgb c0 = {0, 0, 0}, Rgb c1 = {1, 1, 1}) {
  LinearFill f;
  f.p0 = {0, 0};
  f.p1 = {10, 0};
  f.c0 = c0;
  f.c1 = c1;
  f.interp = interp;
  return f;
}

RadialFill ellipse(double aspect, double angle) {
  RadialFill f;
  f.c = {0, 0};
  f.r = 10;
  f.c0 = {0, 0, 0};
  f.c1 = {1, 1, 1};
  f.interp = InterpSpace::Srgb;
  f.aspect = aspect;
  f.angle = angle;
  return f;
}

}  // namespace

TEST(GradientEval, MidpointOfBlackAndWhiteDependsOnSpace) {
  RegionFill lin(ramp(InterpSpace::LinearRgb));
  RegionFill srgb(ramp(InterpSpace::Srgb));
  // Half of the light, 0.5, encodes to about 0.7354 in sRGB, while mixing the encoded values gives
  // plain 0.5.
  EXPECT_NEAR(lin.color_at(5, 0)[0], 0.7354, 1e-4);
  EXPECT_FLOAT_EQ(srgb.color_at(5, 0)[0], 0.5f);
}

TEST(GradientEval, RampEndsClampAndDegenerateGeometryGivesStart) {
  RegionFill f(ramp(InterpSpace::Srgb, {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}));
  EXPECT_EQ(f.color_at(-5, 3), (Rgb{0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(f.color_at(50, 0), (Rgb{0.8f, 0.8f, 0.8f}));
  LinearFill same = ramp(InterpSpace::Srgb, {0.3f, 0, 0});
  // Coincident ends leave no length to divide by, so the start colour is expected everywhere. A
  // radius of zero or less gives place 0 in the same way.
  same.p1 = same.p0;
  EXPECT_EQ(RegionFill(same).color_at(4, 4), (Rgb{0.3f, 0, 0}));
  RadialFill zero = ellipse(1, 0);
  zero.r = 0;
  EXPECT_EQ(RegionFill(zero).param_at(3, 3), 0.0);
  zero.r = -1;
  EXPECT_EQ(RegionFill(zero).param_at(3, 3), 0.0);
}

TEST(GradientEval, AspectExactlyOneIgnoresAngle) {
  RegionFill circle(ellipse(1.0, 0.7));
  EXPECT_DOUBLE_EQ(circle.param_at(5, 0), 0.5);
  EXPECT_DOUBLE_EQ(circle.param_at(0, 5), 0.5);
  // 1.0000001 already takes the rotated formula: with angle pi/2 the long axis is y.
  RegionFill near(ellipse(1.0000001, std::numbers::pi / 2));
  RegionFill plain(ellipse(1.0000001, 0));
  EXPECT_NE(near.param_at(5, 0), plain.param_at(5, 0));
  RegionFill two(ellipse(2.0, std::numbers::pi / 2));
  // The long axis is now y, so (0, 5) gives 5 / 10. Across it distances count double: 2.5 * 2 / 10
  // is again 0.5.
  EXPECT_NEAR(two.param_at(0, 5), 0.5, 1e-12);
  EXPECT_NEAR(two.param_at(2.5, 0), 0.5, 1e-12);
}

TEST(GradientEval, StopsAtOffsetsAndDuplicates) {
  LinearFill f = ramp(InterpSpace::Srgb);
  // Two stops at one offset make a hard edge, so their order in the list matters.
  f.mids = {{0.5, {1, 0, 0}}, {0.5, {0, 1, 0}}};
  RegionFill fill(f);
  EXPECT_EQ(fill.color_at(5, 0), (Rgb{1, 0, 0}));  // the earlier stop at its offset
  Rgb after = fill.color_at(5.0001, 0);
  EXPECT_NEAR(after[1], 1.0f, 1e-3);  // jumps to the later stop right after
  // No stops below t: the last interval, towards c1.
  EXPECT_NEAR(fill.color_at(7.5, 0)[1], 1.0f, 1e-6);
  // Place 0.75 is halfway from green at 0.5 to white at 1, so red is 0.5 and green stays 1.
  EXPECT_NEAR(fill.color_at(7.5, 0)[0], 0.5f, 1e-6);
}

TEST(GradientEval, SrgbExtrapolatesLinearClamps) {
  // interpolate_stops itself does not clamp t; sRGB mixing does not clamp, linear light does.
  Rgb lo{0.2f, 0.2f, 0.2f}, hi{0.9f, 0.9f, 0.9f};
  // 0.2 + 1.5 * 0.7 = 1.25, which sRGB mixing returns as it is.
  EXPECT_GT(interpolate_stops(lo, {}, hi, 1.5, InterpSpace::Srgb)[0], 1.0f);
  EXPECT_EQ(interpolate_stops(lo, {}, hi, 1.5, InterpSpace::LinearRgb)[0], linear_to_srgb(1.0));
}

TEST(GradientEval, EvaluatorMatchesDirectEvaluation) {
  LinearFill l = ramp(InterpSpace::LinearRgb, {0.1f, 0.6f, 0.3f}, {0.9f, 0.2f, 0.7f});
  l.mids = {{0.3, {0.5f, 0.5f, 0.1f}}, {0.7, {0.2f, 0.9f, 0.4f}}};
  RadialFill r = ellipse(1.7, 0.4);
  r.interp = InterpSpace::LinearRgb;
  r.mids = {{0.4, {0.3f, 0.1f, 0.8f}}};
  RadialFill c = ellipse(1, 0);
  for (const RegionFill& f : {RegionFill(l), RegionFill(r), RegionFill(c), RegionFill(ramp(InterpSpace::Srgb)),
                              RegionFill::flat({0.4f, 0.5f, 0.6f})}) {
    // Evaluator and fill must match exactly, not just closely, so that either can replace the
    // other without changing a result.
    FillEvaluator ev(f);
    // A version with other stops keeps the geometry, so the seed's places give its colours too.
    const RegionFill g = f.with_stops({0.9f, 0.1f, 0.2f}, {{0.4, {0.3f, 0.8f, 0.1f}}}, {0.05f, 0.6f, 0.9f});
    FillEvaluator evg(g);
    // The grid runs past both ends of the 0 to 10 ramps, so clamped places are compared as well.
    for (double x = -3; x < 14; x += 0.37)
      for (double y = -4; y < 6; y += 1.3) {
        ASSERT_EQ(ev.color_at(x, y), f.color_at(x, y)) << f.describe();
        // Comparing bits also tells 0.0 from -0.0, which == would treat as equal.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(ev.param_at(x, y)), std::bit_cast<std::uint64_t>(f.param_at(x, y)))
            << f.describe();
        ASSERT_EQ(ev.color_at_param(ev.param_at(x, y)), ev.color_at(x, y)) << f.describe();
        ASSERT_EQ(evg.color_at_param(ev.param_at(x, y)), g.color_at(x, y)) << g.describe();
      }
    // The batch gives color_at_param place by place, the ends, stop offsets and places outside [0, 1] included.
    std::vector<double> places{0.0, -0.0, 1.0, 0.3, 0.4, 0.7, -0.25, 1.5};
    for (double t = -0.1; t < 1.1; t += 0.013) places.push_back(t);
    for (const FillEvaluator* e : {&ev, &evg}) {
      // The places are neither sorted nor distinct, and result i must still belong to place i.
      const std::vector<Rgb> batch = e->colours_at_params(places);
      ASSERT_EQ(batch.size(), places.size());
      for (std::size_t i = 0; i < places.size(); ++i) {
        const Rgb one = e->color_at_param(places[i]);
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(batch[i][c]), std::bit_cast<std::uint32_t>(one[c]))
              << e->fill().describe() << " at " << places[i];
      }
    }
  }
}

TEST(GradientEval, WithStopsKeepsGeometryAndIgnoresFlat) {
  RegionFill flat = RegionFill::flat({0.1f, 0.2f, 0.3f});
  // A flat fill has no geometry to hold stops, so it comes back unchanged, its colour included.
  EXPECT_EQ(flat.with_stops({1, 1, 1}, {{0.5, {0, 0, 0}}}, {0, 0, 0}), flat);
  RegionFill f(ramp(InterpSpace::LinearRgb));
  RegionFill g = f.with_stops({0.5f, 0, 0}, {{0.25, {0, 1, 0}}}, {0, 0, 1});
  ASSERT_NE(g.as_linear(), nullptr);
  EXPECT_EQ(g.as_linear()->p1, f.as_linear()->p1);
  EXPECT_EQ(g.as_linear()->interp, InterpSpace::LinearRgb);
  // The two end colours plus one inner stop.
  EXPECT_EQ(g.colour_list().size(), 3u);
}

TEST(GradientEval, LabelsAndDescribe) {
  EXPECT_EQ(RegionFill::flat({}).label(), "flat");
  EXPECT_EQ(RegionFill(ramp(InterpSpace::LinearRgb)).label(), "linear/lin");
  EXPECT_EQ(RegionFill(ellipse(1, 0)).label(), "radial/srgb");
  // The aspect alone turns the name from radial to ellipse.
  EXPECT_EQ(RegionFill(ellipse(1.5, 0)).label(), "ellipse/srgb");
  LinearFill l;
  l.p0 = {2, 3.5};
  l.p1 = {40, 3.5};
  l.c0 = {0.1f, 0.2f, 0.3f};
  l.c1 = {0.9f, 0.8f, 0.7f};
  l.interp = InterpSpace::LinearRgb;
  // Whole numbers keep a trailing .0, and float colours print their shortest form, 0.1 and not the
  // digits of the widened double.
  EXPECT_EQ(RegionFill(l).describe(),
            "Linear { p0: (2.0, 3.5), p1: (40.0, 3.5), c0: [0.1, 0.2, 0.3], c1: [0.9, 0.8, 0.7], interp: "
            "LinearRgb, mids: [] }");
  EXPECT_EQ(RegionFill::flat({1, 0, 0.5f}).describe(), "Flat([1.0, 0.0, 0.5])");
  RadialFill r = ellipse(2, 1e-5);
  r.mids = {{0.25, {1, 1, 1}}};
  EXPECT_EQ(RegionFill(r).describe(),
            "Radial { c: (0.0, 0.0), r: 10.0, c0: [0.0, 0.0, 0.0], c1: [1.0, 1.0, 1.0], interp: Srgb, aspect: 2.0, "
            "angle: 1e-5, mids: [(0.25, [1.0, 1.0, 1.0])] }");
  // Exponents appear at the extremes: 1e16 and 1e-5 use them, while 0.0001 and 123456.0 are
  // written out.
  EXPECT_EQ(debug_number(1e16), "1e16");
  EXPECT_EQ(debug_number(1.5e-7), "1.5e-7");
  EXPECT_EQ(debug_number(0.0001), "0.0001");
  EXPECT_EQ(debug_number(123456.0), "123456.0");
}

TEST(GradientEval, EdgeColoursPicksLargerContrast) {
  RegionFill a = RegionFill::flat({0, 0, 0});
  RegionFill b = RegionFill::flat({1, 0, 0});
  // Two flat fills differ by the same amount at any point, so the distance is that of the plain
  // colours, 1 in red alone.
  EdgeColours e = edge_colours(a, b, 0, 0);
  EXPECT_EQ(e.colour_b, (Rgb{1, 0, 0}));
  EXPECT_DOUBLE_EQ(e.distance, 1.0);
  // The ramp is black at x = 0, like the flat fill: the representatives (grey vs black) win.
  RegionFill g(ramp(InterpSpace::Srgb));
  EdgeColours f = edge_colours(a, g, 0, 0);
  EXPECT_EQ(f.colour_b, (Rgb{0.5f, 0.5f, 0.5f}));
  // Three channels differ by 0.5 each: sqrt(3 * 0.25) = sqrt(0.75), about 0.866, against 0 at the
  // point itself.
  EXPECT_NEAR(f.distance, std::sqrt(0.75), 1e-7);
}

TEST(GradientEval, TransferSteps) {
  // The boundary value 0.04045 still belongs to the straight segment.
  EXPECT_FLOAT_EQ(srgb_to_linear(0.04045f), 0.04045f / 12.92f);
  EXPECT_EQ(linear_to_srgb(-1.0), 0.0f);
  // Input above 1 is clamped to 1 first. The expected value is computed in float because the exact
  // comparison includes its rounding.
  EXPECT_EQ(linear_to_srgb(2.0), std::pow(1.0f, 0.41666666f) * 1.055f - 0.055f);
  EXPECT_NEAR(linear_to_srgb(0.5), 0.73536f, 1e-5);
}
