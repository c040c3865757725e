/*
 * These tests pin down how gradients are evaluated and how their geometry behaves. The colour
 * tests build stop lists through one small helper and check lookup at an offset, the samples that
 * stand in for skewed midpoints, and the cutting of a sub-range. The geometry tests go from an
 * angle and bounds to axis points, then through ellipse, focal point and affine handling. Expected
 * values are worked out by hand for a y axis that points down.
 */
#include "engine/color/gradient.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/color/freeform.hpp"

using namespace tindrel_color;

namespace {
// The defaults give an opaque stop whose 0.5 midpoint means an even blend to the next stop, so a
// test spells out only what it varies.
GradientStop stop(Color c, float offset, float opacity = 1.0f, float midpoint = 0.5f) {
  GradientStop s;
  s.color = c;
  s.offset = offset;
  s.opacity = opacity;
  s.midpoint = midpoint;
  return s;
}
const Color kRed = Color::rgb(1, 0, 0);
const Color kBlue = Color::rgb(0, 0, 1);

void expect_point(Point got, Point want, double tol = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}
}  // namespace

TEST(GradientColor, EmptyAndSingleStop) {
  std::vector<GradientStop> none;
  // Positions outside 0 to 1 are valid input too and give the same opaque black.
  for (float t : {-1.0f, 0.5f, 2.0f}) {
    auto [c, o] = gradient_color_at(none, t);
    EXPECT_EQ(c, Color::rgb(0, 0, 0));
    EXPECT_EQ(o, 1.0f);
  }
  EXPECT_TRUE(gradient_stops_collect(none).empty());
  // Cutting a range out of nothing still yields a drawable gradient with two black stops, not an
  // empty list.
  Gradient sub = gradient_sample_along(none, 0.2f, 0.8f);
  ASSERT_EQ(sub.stops.size(), 2u);
  EXPECT_EQ(sub.stops[1].color, Color::rgb(0, 0, 0));

  // A single stop is returned as it is at every tested position: the colour keeps its Cmyk model
  // and the opacity stays 0.4.
  std::vector<GradientStop> one{stop(Color::cmyk(0.1f, 0, 0, 0), 0.3f, 0.4f)};
  for (float t : {0.0f, 0.3f, 0.9f}) {
    auto [c, o] = gradient_color_at(one, t);
    EXPECT_EQ(c, Color::cmyk(0.1f, 0, 0, 0));
    EXPECT_EQ(o, 0.4f);
  }
}

TEST(GradientColor, IntervalsAndModels) {
  std::vector<GradientStop> s{stop(Color::cmyk(0, 0, 0, 0), 0.0f, 0.0f), stop(Color::gray(1), 0.5f),
                              stop(Color::gray(1), 0.5f), stop(kBlue, 1.0f)};
  EXPECT_EQ(gradient_color_at(s, 0.0f).first.model, ColorModel::Cmyk);  // own model at the first stop
  auto at_half = gradient_color_at(s, 0.5f);
  EXPECT_EQ(at_half.first, Color::rgb(0, 0, 0));  // interval ending there, as Rgb
  // Halfway from no ink (white) to gray(1), which reads as black, both the colour and the opacity,
  // running from 0 to 1, come out as 0.5.
  auto mid = gradient_color_at(s, 0.25f);
  EXPECT_EQ(mid.first, Color::rgb(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(mid.second, 0.5f);

  // A hard step between two stops at the same offset.
  std::vector<GradientStop> step{stop(kRed, 0.0f), stop(kRed, 0.5f), stop(kBlue, 0.5f), stop(kBlue, 1.0f)};
  // At the shared offset the earlier stop wins, so 0.5 is still red and blue starts just after it.
  EXPECT_EQ(gradient_color_at(step, 0.5f).first, Color::rgb(1, 0, 0));
  EXPECT_EQ(gradient_color_at(step, 0.5001f).first, Color::rgb(0, 0, 1));
  EXPECT_EQ(gradient_color_at(step, 3.0f).first, kBlue);
}

TEST(GradientColor, Midpoints) {
  // The midpoint belongs to the stop on the left and says where in the interval the even mix
  // falls: here at 0.25 instead of 0.5.
  std::vector<GradientStop> s{stop(kRed, 0.0f, 1.0f, 0.25f), stop(kBlue, 1.0f)};
  EXPECT_EQ(gradient_color_at(s, 0.25f).first, Color::rgb(0.5f, 0, 0.5f));
  // Midpoints are limited to 0.01 to 0.99, so the extremes must give exactly the colours of those
  // limits.
  for (auto [given, used] : {std::pair{0.0f, 0.01f}, std::pair{1.0f, 0.99f}}) {
    std::vector<GradientStop> e{stop(kRed, 0.0f, 1.0f, given), stop(kBlue, 1.0f)};
    std::vector<GradientStop> f{stop(kRed, 0.0f, 1.0f, used), stop(kBlue, 1.0f)};
    EXPECT_EQ(gradient_color_at(e, 0.3f).first, gradient_color_at(f, 0.3f).first);
  }
  // A midpoint 0.0004 away from 0.5 counts as even and adds no sample, while one 0.002 away adds a
  // sample at the midpoint, with half the colour and half the opacity.
  std::vector<GradientStop> a{stop(kRed, 0.0f, 1.0f, 0.5004f), stop(kBlue, 1.0f)};
  EXPECT_EQ(gradient_stops_collect(a).size(), 2u);
  std::vector<GradientStop> b{stop(kRed, 0.0f, 0.0f, 0.502f), stop(kBlue, 1.0f)};
  auto samples = gradient_stops_collect(b);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[1].offset, 0.502f);
  EXPECT_NEAR(samples[1].color.c[0], 0.5f, 1e-6);
  EXPECT_NEAR(samples[1].opacity, 0.5f, 1e-6);
}

TEST(GradientColor, SampleAlong) {
  std::vector<GradientStop> s{stop(kRed, 0.0f, 1.0f, 0.25f), stop(Color::rgb(0, 1, 0), 0.5f), stop(kBlue, 1.0f)};
  // A range of zero length must not divide by its length: both stops carry the colour found at
  // 0.3.
  Gradient same = gradient_sample_along(s, 0.3f, 0.3f);
  ASSERT_EQ(same.stops.size(), 2u);
  EXPECT_EQ(same.stops[0].color, same.stops[1].color);
  EXPECT_EQ(same.stops[0].color, gradient_color_at(s, 0.3f).first);

  // Offsets are rescaled from 0.1..0.9 to 0..1: the midpoint sample at 0.25 * 0.5 = 0.125 moves to
  // 0.025 / 0.8 = 0.03125, and the stop at 0.5 stays at 0.5.
  Gradient fwd = gradient_sample_along(s, 0.1f, 0.9f);
  ASSERT_EQ(fwd.stops.size(), 4u);  // ends, the midpoint sample at 0.125 is outside, stop at 0.5 inside
  EXPECT_EQ(fwd.kind, GradientKind::Linear);
  EXPECT_FLOAT_EQ(fwd.stops[1].offset, (0.125f - 0.1f) / 0.8f);
  EXPECT_FLOAT_EQ(fwd.stops[2].offset, 0.5f);
  // Swapped ends give the mirrored gradient. The skew is carried by the extra sample, so the stops
  // hold plain 0.5 midpoints.
  Gradient back = gradient_sample_along(s, 0.9f, 0.1f);
  ASSERT_EQ(back.stops.size(), fwd.stops.size());
  for (std::size_t i = 0; i < fwd.stops.size(); ++i) {
    const auto& f = fwd.stops[fwd.stops.size() - 1 - i];
    EXPECT_EQ(back.stops[i].color, f.color);
    EXPECT_FLOAT_EQ(back.stops[i].offset, 1.0f - f.offset);
    EXPECT_EQ(back.stops[i].midpoint, 0.5f);
  }
}

TEST(GradientGeometry, FromAngle) {
  GradientPaint p;
  // Angle 90 points up, towards smaller y. The linear axis crosses the box through its centre,
  // from y = 50 to y = 0.
  p.angle = 90;
  Bounds b{0, 0, 100, 50};
  GradientGeom lin = gradient_geometry_or_default(p, b);
  expect_point(lin.start, {50, 50});
  expect_point(lin.end, {50, 0});
  // Asking for the geometry only computes it; the paint itself stays without one.
  EXPECT_FALSE(p.geom);
  p.gradient.kind = GradientKind::Radial;
  GradientGeom rad = gradient_geometry_or_default(p, b);
  expect_point(rad.start, {50, 25});
  // A radial axis starts at the centre and has length 50 here, so its end lies 25 above the box.
  expect_point(rad.end, {50, -25});
  EXPECT_NEAR(gradient_angle_degrees(rad), 90.0, 1e-9);

  // This call does store its result in the paint, and only when none is there: the later change to
  // angle 0 has no effect.
  gradient_geometry_from_angle(p, b);
  ASSERT_TRUE(p.geom);
  p.angle = 0;
  gradient_geometry_from_angle(p, b);  // stored geometry stays
  expect_point(p.geom->end, {50, -25});
}

TEST(GradientGeometry, FreeformGetsDefaultPoints) {
  GradientPaint p;
  p.gradient.kind = GradientKind::Freeform;
  p.gradient.stops = {stop(kRed, 0), stop(kBlue, 1)};
  // A record without points still gets the default ones, but its mode has to survive.
  auto empty = std::make_shared<Freeform>();
  empty->mode = 3;
  p.freeform = empty;
  gradient_geometry_from_angle(p, {0, 0, 300, 100});
  ASSERT_TRUE(p.freeform);
  EXPECT_EQ(p.freeform->points.size(), 8u);
  EXPECT_EQ(p.freeform->mode, 3);
  EXPECT_EQ(p.gradient.stops.size(), 8u);  // stops follow the installed points
  // Once points exist, other bounds must not replace them; comparing pointers shows that the very
  // same record is kept.
  auto kept = p.freeform;
  gradient_geometry_from_angle(p, {0, 0, 10, 10});
  EXPECT_EQ(p.freeform.get(), kept.get());
  EXPECT_EQ(gradient_freeform_or_default(p, {0, 0, 1, 1}).get(), kept.get());
}

TEST(GradientGeometry, EllipseTransform) {
  // Centre (10, 20), radius 10 along y, and aspect 0.5, so the radius across is 5.
  GradientGeom g{{10, 20}, {10, 30}, 0.5, std::nullopt};
  Affine m = gradient_ellipse_transform(g);
  expect_point(m.apply({10, 20}), {10, 20});
  expect_point(m.apply({10, 30}), {10, 30});  // along the axis unchanged
  expect_point(m.apply({20, 20}), {15, 20});  // across it squeezed by the aspect
}

TEST(GradientGeometry, FocalPoint) {
  GradientGeom g{{0, 0}, {10, 0}, 0.5, std::nullopt};
  gradient_set_focal(g, Point{2, 1});
  ASSERT_TRUE(g.focal);
  expect_point(*g.focal, {2, 1});
  // A focal point on the centre is the same as having none, so it is dropped.
  gradient_set_focal(g, Point{0, 0});
  EXPECT_FALSE(g.focal);
  gradient_set_focal(g, Point{0, 10});  // radius across is 5: twice outside
  ASSERT_TRUE(g.focal);
  // A point outside the ellipse is pulled back along its direction to 0.99 of the radius: 0.99 * 5
  // = 4.95.
  expect_point(*g.focal, {0, 4.95});
  gradient_set_focal(g, std::nullopt);
  EXPECT_FALSE(g.focal);
  // With a zero radius there is no ellipse to place a focal point in, so none is stored.
  GradientGeom flat{{1, 1}, {1, 1}, 1.0, std::nullopt};
  gradient_set_focal(flat, Point{3, 3});
  EXPECT_FALSE(flat.focal);
}

TEST(GradientGeometry, AffineMaps) {
  // Linear at 45 degrees under a non-uniform scale: the axis stays perpendicular to the mapped
  // lines of equal colour, so it is not the mapped axis.
  GradientGeom lin{{0, 0}, {1, 1}, 1.0, std::nullopt};
  Affine scale{2, 0, 0, 1, 0, 0};
  // The end (1, 1) maps to (2, 1), which lies on x / 2 + y = 2. The point of that line nearest the
  // start is (0.8, 1.6), since 0.4 + 1.6 = 2.
  gradient_apply_affine(lin, scale, false);
  expect_point(lin.start, {0, 0});
  // Lines of equal offset x + y = c map to x / 2 + y = c: normal (0.5, 1); offset 1 passes (2, 0).
  expect_point(lin.end, {0.8, 1.6});

  GradientGeom rad{{0, 0}, {1, 0}, 0.5, Point{0.2, 0.1}};
  // The axis along x keeps its length 1 while the radius across grows from 0.5 to 1.5, which
  // becomes the new aspect.
  gradient_apply_affine(rad, Affine{1, 0, 0, 3, 5, 0}, true);
  expect_point(rad.start, {5, 0});
  expect_point(rad.end, {6, 0});
  EXPECT_NEAR(rad.aspect, 1.5, 1e-12);
  expect_point(*rad.focal, {5.2, 0.3});

  // An axis this short has no usable direction, yet both ends must still map to 2 * 1 + 1 = 3.
  GradientGeom tiny{{1, 1}, {1 + 1e-10, 1}, 1.0, std::nullopt};
  gradient_apply_affine(tiny, Affine{2, 0, 0, 2, 1, 1}, true);
  expect_point(tiny.start, {3, 3});
  expect_point(tiny.end, {3, 3});

  GradientPaint p;
  p.gradient.kind = GradientKind::Radial;
  p.geom = GradientGeom{{0, 0}, {2, 0}, 1.0, std::nullopt};
  auto ff = std::make_shared<Freeform>();
  ff->points.push_back(FreeformPoint{{1, 1}, kRed, 1, 0});
  p.freeform = ff;
  p.angle = 12;
  // Geometry and freeform points move together, whatever the gradient kind; the stored angle is
  // left as it was.
  paint_apply_affine(p, Affine{1, 0, 0, 1, 10, 0});
  expect_point(p.geom->start, {10, 0});
  expect_point(p.freeform->points[0].at, {11, 1});
  EXPECT_EQ(ff->points[0].at, (Point{1, 1}));  // the shared record itself is not changed
  EXPECT_EQ(p.angle, 12);
}
