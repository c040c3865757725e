/*
 * Compares the SVG text written for region fills and fades with whole expected strings, so
 * attribute order, spacing and decimals all count. A result has two parts: defs holds the gradient
 * element, and paint refers to it by id. A flat fill needs no element, so defs stays empty and the
 * paint is the colour itself.
 */
#include "tracer/scrivet-trace/gradient/svg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace scrivet_trace::gradient;
using namespace scrivet_trace::gradient::svg;

TEST(GradientSvg, FlatColourText) {
  struct Case {
    Rgb c;
    // Channels are held to 0..1, scaled by 255 and rounded: 0.5 gives 127.5, written as 80 (128).
    // NaN comes out as 00.
    const char* text;
  } cases[] = {{{1, 0.5f, 0}, "#ff8000"}, {{1.2f, -0.1f, 0.5f}, "#ff0080"}, {{NAN, 0, 1}, "#0000ff"}};
  for (const auto& c : cases) {
    GradientSvg s = fill_svg(RegionFill::flat(c.c), "g1");
    EXPECT_EQ(s.defs, "");
    EXPECT_EQ(s.paint, c.text);
  }
}

TEST(GradientSvg, LinearWithSpaceAndStops) {
  LinearFill l;
  l.p0 = {12, 0.5};
  l.p1 = {-3.25, 7};
  l.c0 = {0, 0, 0};
  l.c1 = {1, 1, 1};
  l.interp = InterpSpace::LinearRgb;
  GradientSvg s = fill_svg(RegionFill(l), "g7");
  EXPECT_EQ(s.paint, "url(#g7)");
  EXPECT_EQ(s.defs,
            "<linearGradient id=\"g7\" gradientUnits=\"userSpaceOnUse\" color-interpolation=\"linearRGB\" "
            "x1=\"12.000\" y1=\"0.500\" x2=\"-3.250\" y2=\"7.000\"><stop offset=\"0\" stop-color=\"#000000\"/>"
            "<stop offset=\"1\" stop-color=\"#ffffff\"/></linearGradient>");
}

TEST(GradientSvg, RadialTransformOnlyOffAspectOne) {
  RadialFill r;
  r.c = {0, 5};
  r.r = 8;
  r.c0 = {1, 0, 0};
  r.c1 = {0, 0, 1};
  r.interp = InterpSpace::Srgb;
  // Turning a circle changes nothing, so at aspect 1 the angle must not bring in a
  // gradientTransform.
  r.aspect = 1.0;
  r.angle = 1.0;
  EXPECT_EQ(fill_svg(RegionFill(r), "g2").defs,
            "<radialGradient id=\"g2\" gradientUnits=\"userSpaceOnUse\" cx=\"0.000\" cy=\"5.000\" r=\"8.000\">"
            "<stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" stop-color=\"#0000ff\"/></radialGradient>");
  r.aspect = 2.0;
  r.angle = std::numbers::pi / 2;
  r.interp = InterpSpace::LinearRgb;
  r.mids = {{0.25, {0, 1, 0}}};
  // Aspect 2 scales the second axis by 1/2, and pi/2 radians become 90.00 degrees. Negating a
  // centre x of 0 keeps the sign, hence -0.000.
  EXPECT_EQ(fill_svg(RegionFill(r), "g2").defs,
            "<radialGradient id=\"g2\" gradientUnits=\"userSpaceOnUse\" color-interpolation=\"linearRGB\" "
            "gradientTransform=\"translate(0.000 5.000) rotate(90.00) scale(1 0.5000) translate(-0.000 -5.000)\" "
            "cx=\"0.000\" cy=\"5.000\" r=\"8.000\"><stop offset=\"0\" stop-color=\"#ff0000\"/>"
            "<stop offset=\"0.250\" stop-color=\"#00ff00\"/><stop offset=\"1\" stop-color=\"#0000ff\"/>"
            "</radialGradient>");
}

TEST(GradientSvg, FadeTakesColoursFromColourFillAndClampsOpacity) {
  LinearFill op;
  op.p1 = {10, 0};
  // Opacity travels in the red channel here: 1.25 is written as 1.000 and -0.2 as 0.000.
  op.c0 = {1.25f, 0, 0};
  op.c1 = {-0.2f, 0, 0};
  op.mids = {{0.5, {0.5f, 0, 0}}};
  LinearFill col = op;
  col.c0 = {1, 0, 0};
  col.c1 = {0, 1, 0};
  col.mids = {};
  // The colour fill lists two colours, the opacity fill three: the last colour repeats.
  FadePair fade{RegionFill(col), RegionFill(op)};
  GradientSvg s = fade_svg(fade, "f3");
  EXPECT_EQ(s.paint, "url(#f3)");
  EXPECT_EQ(s.defs,
            "<linearGradient id=\"f3\" gradientUnits=\"userSpaceOnUse\" x1=\"0.000\" y1=\"0.000\" x2=\"10.000\" "
            "y2=\"0.000\"><stop offset=\"0\" stop-color=\"#ff0000\" stop-opacity=\"1.000\"/>"
            "<stop offset=\"0.500\" stop-color=\"#00ff00\" stop-opacity=\"0.500\"/>"
            "<stop offset=\"1\" stop-color=\"#00ff00\" stop-opacity=\"0.000\"/></linearGradient>");
  // A flat opacity yields no gradient: the paint is the colour fill's first colour, and 0.3
  // appears in neither string.
  FadePair flat{RegionFill(col), RegionFill::flat({0.3f, 0, 0})};
  GradientSvg f = fade_svg(flat, "f4");
  EXPECT_EQ(f.defs, "");
  EXPECT_EQ(f.paint, "#ff0000");
}
