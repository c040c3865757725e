/*
 * Pins the results of small helpers for diagnostics, contour filtering, projection, colour
 * weights, opacity, mirroring and ellipse outlines. Each test stands alone, builds its own input
 * and shares no state with the others. Inputs are mostly chosen so that the result can be worked
 * out by hand, with edge cases such as NaN, empty lists and indices past the end beside the
 * ordinary ones. Exact comparison is used where a value must be carried over or hit precisely, and
 * a tolerance where rounding is expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/common/ill_formed_utf8.hpp"
#include "tracer/scrivet-core/sigma_points.hpp"
#include "tracer/scrivet-trace/alpha/colour_steps.hpp"
#include "tracer/scrivet-trace/contour/shared_routines.hpp"
#include "tracer/scrivet-trace/coverage/unit_rgba.hpp"
#include "tracer/scrivet-trace/diag_members.hpp"
#include "tracer/scrivet-trace/native/fill_routines.hpp"
#include "tracer/scrivet-trace/fast/outline_helpers.hpp"

using namespace scrivet_trace;
using gradient::FadePair;
using gradient::RegionFill;
using gradient::Rgb;

TEST(GradientRoutines, JsonFields) {
  // Words are split at blanks and then at their first equals sign, so c keeps x=y as its value.
  // The word b has no equals sign and yields nothing, a double quote inside a value becomes an
  // apostrophe, and an empty key is still reported.
  auto it = diag::json_fields("a=1  b c=x=y k\"q=v\"w\t=z");
  EXPECT_EQ(it.next(), "\"a\":\"1\"");
  EXPECT_EQ(it.next(), "\"c\":\"x=y\"");
  EXPECT_EQ(it.next(), "\"k\"q\":\"v'w\"");
  EXPECT_EQ(it.next(), "\"\":\"z\"");
  EXPECT_EQ(it.next(), std::nullopt);
  // The ideographic space U+3000 separates words just as an ASCII blank does.
  auto u = diag::json_fields("x=1\u3000y=2");
  EXPECT_EQ(u.next(), "\"x\":\"1\"");
  EXPECT_EQ(u.next(), "\"y\":\"2\"");
  // A stray lead byte does not swallow the blank after it.
  auto bad = diag::json_fields("x=\xC2 y=2");
  EXPECT_EQ(bad.next(), "\"x\":\"\xC2\"");
  EXPECT_EQ(bad.next(), "\"y\":\"2\"");
  // An ill-formed sequence (an overlong tab, say) is no blank: it stays inside its word.
  for (const auto& row : tl_test::kIllFormedUtf8) {
    auto kept = diag::json_fields("x=1" + std::string(row.bytes) + "y=2");
    EXPECT_EQ(kept.next(), "\"x\":\"1" + std::string(row.bytes) + "y=2\"") << row.what;
  }
}

TEST(GradientRoutines, RetainMinArea) {
  // The filter needs no particular contour type, just its points; the tag shows which contours
  // survive.
  struct Contour {
    std::vector<std::array<double, 2>> points;
    int tag = 0;
  };
  // The first two are the same triangle of area 4 * 3 / 2 = 6 in opposite directions, so both
  // surviving a minimum of 6 shows that the sign of the area is ignored and the limit is
  // inclusive.
  std::vector<Contour> cs = {{{{0, 0}, {4, 0}, {0, 3}}, 1}, {{{0, 0}, {0, 3}, {4, 0}}, 2}, {{{0, 0}, {1, 1}}, 3},
                             {{{0, 0}, {NAN, 0}, {0, 3}}, 4}};
  auto kept = cs;
  contour::retain_min_area(kept, 6);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].tag, 2);
  kept = cs;
  contour::retain_min_area(kept, 6.0001);
  EXPECT_TRUE(kept.empty());
  kept = cs;
  contour::retain_min_area(kept, 0);
  // The two-point contour has area 0 and passes a minimum of 0, while the NaN area is dropped even
  // here.
  EXPECT_EQ(kept.size(), 3u);
  // The coverage and stroke paths filter their traced contours with it, so a NaN area goes there too.
  using P = scrivet_core::Point;
  std::vector<scrivet_core::SigmaPoints> traced;
  traced.emplace_back(std::vector<P>{{0, 0}, {4, 0}, {0, 3}}, std::vector<double>(3, 0.5), true);
  traced.emplace_back(std::vector<P>{{0, 0}, {NAN, 0}, {0, 3}}, std::vector<double>(3, 0.5), true);
  traced.emplace_back(std::vector<P>{{0, 0}, {1, 1}}, std::vector<double>(2, 0.5), false);
  for (const auto& [min_area, left] : {std::pair{6.0, 1u}, {6.0001, 0u}, {0.0, 2u}}) {
    auto t = traced;
    contour::retain_min_area(t, min_area);
    EXPECT_EQ(t.size(), left) << min_area;
  }
}

TEST(GradientRoutines, ProjectionBytesAndWeights) {
  // The frame has its origin at (1, 1) and its axis along x. The second coordinate is an unsigned
  // distance: (4, -1) lies 2 to the other side of the axis from (-2, 3), yet both give 2.
  planar::junctions::AxisFrame f{1, 1, 1, 0, 0, 1};
  auto uv = planar::junctions::project_to_axis(std::vector<std::array<double, 2>>{{1, 1}, {-2, 3}, {4, -1}}, f);
  EXPECT_EQ(uv[0], (std::pair<double, double>{0, 0}));
  EXPECT_EQ(uv[1], (std::pair<double, double>{-3, 2}));
  EXPECT_EQ(uv[2], (std::pair<double, double>{3, 2}));
  // The planar map's points, as the junction analysis passes them.
  EXPECT_EQ(planar::junctions::project_to_axis(std::vector<scrivet_core::Point>{{1, 1}, {-2, 3}, {4, -1}}, f), uv);
  std::vector<std::uint8_t> bytes = {0, 128, 255};
  auto fl = coverage::unit_floats_from_bytes(bytes, 8);
  ASSERT_EQ(fl.size(), 3u);
  EXPECT_EQ(fl[1], 128.0f / 255.0f);
  EXPECT_EQ(fl[2], 1.0f);
  EXPECT_TRUE(coverage::unit_floats_from_bytes(bytes, 0).empty());
  auto w = alpha::channel_noise_weights({{0, 1, 1.5f}}, false);
  // The slope of the sRGB curve near black would give about 1 / 12.92 = 0.077, so the weight is
  // held at 0.2 there. At 1 it is 2.4 / 1.055, and 1.5 gets the same weight as 1.
  EXPECT_EQ(w[0][0], 0.2);
  EXPECT_NEAR(w[0][1], 2.4 / 1.055, 1e-6);
  EXPECT_EQ(w[0][1], w[0][2]);
  EXPECT_EQ(alpha::channel_noise_weights({{0, 0, 0}}, true)[0], (std::array<double, 3>{1, 1, 1}));
  auto s = alpha::working_to_srgb({0.5, -1, NAN}, false);
  // 0.5 is encoded as 1.055 * 0.5^(1/2.4) - 0.055 = 0.73536. Negative input becomes 0, but NaN
  // passes through and is not turned into a colour.
  EXPECT_NEAR(s[0], 0.73536f, 1e-5);
  EXPECT_EQ(s[1], 0.0f);
  EXPECT_TRUE(std::isnan(s[2]));
}

TEST(GradientRoutines, OpacityRules) {
  color::Palette pal;
  pal.alpha = {0.5f, 0.549f, 0.56f};
  // A difference of 0.049 counts as the same opacity and 0.06 does not. Two indices past the end
  // of the palette also compare as the same.
  EXPECT_TRUE(native::same_opacity(pal, 0, 1));
  EXPECT_FALSE(native::same_opacity(pal, 0, 2));
  EXPECT_TRUE(native::same_opacity(pal, 7, 9));
  gradient::LinearFill op;
  op.c0 = {0.8f, 0, 0};
  op.c1 = {0.6f, 0, 0};
  op.mids = {{0.5, {NAN, 0, 0}}};
  std::vector<std::optional<FadePair>> fades = {std::nullopt, FadePair{RegionFill(op), RegionFill(op)}, std::nullopt};
  auto o = native::region_opacities(fades, {5, 0, 1}, {0.3f, 0.4f});
  ASSERT_EQ(o.size(), 3u);
  // Label 5 has no palette entry and falls back to opaque. Region 1 takes 0.6 from its fade pair,
  // not the 0.3 of its label 0, and the NaN middle stop does not reach the result. Region 2 has no
  // fade and reads 0.4 for label 1.
  EXPECT_EQ(o[0], 1.0f);
  EXPECT_EQ(o[1], 0.6f);
  EXPECT_EQ(o[2], 0.4f);
  auto stops = native::fill_stop_list(RegionFill(op));
  EXPECT_EQ(stops.size(), 3u);
  EXPECT_EQ(stops.back().offset, 1.0);
  // Colours are replaced in list order while the stop positions stay, so the middle stop remains
  // at 0.5.
  RegionFill re = native::recolour_fill(RegionFill(op), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ(re.colour_list(), (std::vector<Rgb>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_EQ(re.mids()[0].offset, 0.5);
  std::vector<std::uint32_t> l32 = {4, 9};
  EXPECT_TRUE(native::label32_is(l32, 9, 1));
}

TEST(GradientRoutines, Mirroring) {
  using scrivet_cli::pathdata::Arc;
  using scrivet_cli::pathdata::Cubic;
  using scrivet_cli::pathdata::Line;
  std::vector<Segment> segs = {Line{{3, 4}}, Cubic{{1, 2}, {5, 6}, {7, 8}}, Arc{2, 1, 0.0, true, false, {9, 1}}};
  // The second member is twice the mirror's position: x becomes 10 - x, so 3 goes to 7 and 5 stays
  // put. With true it is y that is reflected.
  MirrorAxis vertical{false, 10};
  auto m = mirror_segments(segs, vertical);
  EXPECT_EQ(std::get<Line>(m[0].base()).end, (Point{7, 4}));
  EXPECT_EQ(std::get<Cubic>(m[1].base()).c2, (Point{5, 6}));
  const Arc& a = std::get<Arc>(m[2].base());
  // A reflection reverses the turning direction, so sweep flips while large_arc stays.
  EXPECT_TRUE(a.sweep);
  EXPECT_TRUE(a.large_arc);
  EXPECT_EQ(a.phi, 0.0);
  // The angle is negated, and since -0.0 equals 0.0 just the sign bit can show it. A second
  // reflection restores the original segments.
  EXPECT_TRUE(std::signbit(a.phi));
  EXPECT_EQ(mirror_segments(m, vertical), segs);
  EXPECT_EQ(mirror_point({3, 4}, MirrorAxis{true, 10}), (Point{3, 6}));
  EXPECT_TRUE(mirror_segments({}, vertical).empty());
}

TEST(GradientRoutines, CircleAndEllipseOutlines) {
  std::vector<Point> on = {{5, 0}, {0, 5}, {-5, 0}, {3, 4}};
  EXPECT_NEAR(max_circle_deviation(on, 0, 0, 5), 0, 1e-12);
  EXPECT_EQ(max_circle_deviation({}, 0, 0, 5), 0);
  // The point (10, 0) gives the direction of the start, which is moved onto the outline at (2, 0).
  TracedPath c = ellipse_path(0, 0, 2, 2, 0, 10, 0, true);
  EXPECT_NEAR(c.start.x, 2, 1e-12);
  EXPECT_NEAR(c.start.y, 0, 1e-12);
  ASSERT_EQ(c.segments.size(), 4u);
  const auto& q = std::get<scrivet_cli::pathdata::Cubic>(c.segments[0].base());
  // For a quarter circle of radius 2 the handle length is 2 * 4/3 * tan(pi/8), about 1.105.
  EXPECT_NEAR(q.c1.y, 2 * 4.0 / 3.0 * std::tan(std::numbers::pi / 8), 1e-12);
  EXPECT_NEAR(q.end.y, 2, 1e-12);
  // The last end must equal the start exactly, not just within rounding, so that the outline
  // closes without a gap.
  EXPECT_EQ(std::get<scrivet_cli::pathdata::Cubic>(c.segments[3].base()).end, c.start);
  TracedPath back = ellipse_path(0, 0, 2, 2, 0, 10, 0, false);
  EXPECT_EQ(back.start, c.start);
  EXPECT_NEAR(std::get<scrivet_cli::pathdata::Cubic>(back.segments[0].base()).end.y, -2, 1e-12);
  // The start lies on the ellipse even when the given point does not.
  TracedPath e = ellipse_path(1, 1, 4, 2, 0.3, 9, 5, true);
  // Undoes the shift to (1, 1) and the turn by 0.3, so the start can be put into the plain ellipse
  // equation with 4 * 4 = 16 and 2 * 2 = 4.
  double u = (e.start.x - 1) * std::cos(0.3) + (e.start.y - 1) * std::sin(0.3);
  double v = (e.start.y - 1) * std::cos(0.3) - (e.start.x - 1) * std::sin(0.3);
  EXPECT_NEAR(u * u / 16 + v * v / 4, 1, 1e-12);
}
