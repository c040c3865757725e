/*
 * Checks three effects that rewrite path geometry: rounding corners, replacing a shape by a
 * rectangle, ellipse or rounded rectangle, and warping. The inputs are small squares and lines, so
 * that expected anchors can be written down directly. For the conversion and the warp the box is
 * passed separately from the path, and it is the box that sets centre and size. Warp parameters
 * are mostly checked by comparing two readings that must give the same path.
 */
#include "engine/effects/shapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/doc/point_map.hpp"

namespace te = tindrel_effects;
namespace gp = tindrel_geom::path;
using tindrel_geom::Point;
using tl::json::Value;

namespace {

// Runs (0,0), (s,0), (s,s), (0,s) and is closed, so the anchor before the first corner is (0,s).
gp::PathData square(double s) { return gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {s, 0}, {s, s}, {0, s}}, true)); }
double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TEST(RoundCorners, SquareRadiusTen) {
  const auto out = te::stylize::round_corners(square(100), 10);
  ASSERT_EQ(out.subpaths.size(), 1u);
  const auto& a = out.subpaths[0].anchors;
  ASSERT_EQ(a.size(), 8u);
  EXPECT_TRUE(out.subpaths[0].closed);
  const Point corners[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  for (std::size_t i = 0; i < 8; ++i) {
    // Every corner becomes two anchors, hence i / 2 for the corner. The even one enters the curve
    // and has its handle going out, the odd one leaves it with its handle coming in. Length radius
    // times kKappa makes the curve close to a quarter circle.
    EXPECT_NEAR(dist(a[i].point, corners[i / 2]), 10.0, 1e-12) << i;
    const Point h = i % 2 == 0 ? a[i].out : a[i].in;
    EXPECT_NEAR(dist(h, a[i].point), 10.0 * gp::kKappa, 1e-12) << i;
    EXPECT_FALSE(a[i].smooth);
  }
  // The first corner: toward the previous anchor (0,100) first, then toward (100,0).
  EXPECT_EQ(a[0].point, (Point{0, 10}));
  EXPECT_EQ(a[0].in, a[0].point);
  EXPECT_EQ(a[1].point, (Point{10, 0}));
  EXPECT_EQ(a[1].out, a[1].point);
}

TEST(RoundCorners, RadiusLimitedToHalfTheSide) {
  // 80 from both ends would overlap on a side of 100, so the radius is cut to 50. Neighbouring
  // curves then meet in the middle: the second and third anchors are both (50, 0), and the handles
  // shrink with the radius.
  const auto out = te::stylize::round_corners(square(100), 80);
  const auto& a = out.subpaths[0].anchors;
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a[0].point, (Point{0, 50}));
  EXPECT_EQ(a[1].point, (Point{50, 0}));
  EXPECT_EQ(a[2].point, (Point{50, 0}));
  EXPECT_NEAR(dist(a[0].out, a[0].point), 50 * gp::kKappa, 1e-12);
}

TEST(RoundCorners, WhatStays) {
  // The ends of an open path have one side each and are not corners. Only the middle point is
  // replaced by two, which makes 3 - 1 + 2 = 4 anchors.
  const auto open = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {10, 0}, {10, 10}}, false));
  const auto r = te::stylize::round_corners(open, 2);
  ASSERT_EQ(r.subpaths[0].anchors.size(), 4u);
  EXPECT_EQ(r.subpaths[0].anchors.front(), open.subpaths[0].anchors.front());
  EXPECT_EQ(r.subpaths[0].anchors.back(), open.subpaths[0].anchors.back());
  // The circle's anchors are smooth joins, so there is no corner to round.
  const auto circle = gp::ellipse_path({0, 0}, {10, 10});
  EXPECT_EQ(te::stylize::round_corners(circle, 3), circle);
  const auto line = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {5, 0}, {10, 0}}, true));
  // The middle of three collinear points is a straight run and stays (the folded ends are rounded).
  const auto lr = te::stylize::round_corners(line, 1).subpaths[0].anchors;
  EXPECT_EQ(std::count(lr.begin(), lr.end(), line.subpaths[0].anchors[1]), 1);
  // A radius of zero or below returns the path as it came.
  EXPECT_EQ(te::stylize::round_corners(square(10), 0), square(10));
  EXPECT_EQ(te::stylize::round_corners(square(10), -1), square(10));
  // Two points enclose no corner, even when the path is closed.
  const auto two = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {5, 5}}, true));
  EXPECT_EQ(te::stylize::round_corners(two, 1), two);
}

TEST(ConvertToShape, SizesAndShapes) {
  const tindrel_geom::Rect b{0, 0, 10, 10};
  // The new shape is centred on the box, here at (5, 5). The sign of an absolute size is ignored:
  // -40 counts as 40, from 5 - 20 = -15 to 25.
  const auto abs = te::convert_to_shape("convertToShape.rectangle", b,
                                        Value::object({{"relative", Value(false)}, {"width", Value(-40)}, {"height", Value(20)}}));
  EXPECT_EQ(gp::path_data_bounds(abs), (tindrel_geom::Rect{-15, -5, 25, 15}));
  // Shrinking a box 10 wide by this much would turn it inside out. The width stops at 0 instead,
  // and both sides fall on the centre x = 5.
  const auto zero = te::convert_to_shape("convertToShape.rectangle", b, Value::object({{"extraW", Value(-30)}}));
  const auto zb = *gp::path_data_bounds(zero);
  EXPECT_EQ(zb.x0, 5);
  EXPECT_EQ(zb.x1, 5);
  // The number 0 counts as false, so the default absolute size of 100 applies: 5 - 50 = -45 to 55.
  const auto rel0 = te::convert_to_shape("convertToShape.rectangle", b, Value::object({{"relative", Value(0)}}));
  EXPECT_EQ(gp::path_data_bounds(rel0), (tindrel_geom::Rect{-45, -45, 55, 55}));
  // The text "false" counts as true, so the size stays relative and the default extra widens the
  // box by 9 on each side.
  const auto relText = te::convert_to_shape("convertToShape.rectangle", b, Value::object({{"relative", Value("false")}}));
  EXPECT_EQ(gp::path_data_bounds(relText), (tindrel_geom::Rect{-9, -9, 19, 19}));
  const auto ell = te::convert_to_shape("convertToShape.ellipse", {0, 0, 20, 10},
                                        Value::object({{"relative", Value(false)}, {"width", Value(20)}, {"height", Value(10)}}));
  const auto& a = ell.subpaths.at(0).anchors;
  ASSERT_EQ(a.size(), 4u);
  // The ellipse starts at its left point and goes on over y = 0 to the right. The order of anchors
  // is part of the result.
  EXPECT_EQ(a[0].point, (Point{0, 5}));
  EXPECT_EQ(a[1].point, (Point{10, 0}));
  EXPECT_EQ(a[2].point, (Point{20, 5}));
  EXPECT_EQ(a[3].point, (Point{10, 10}));
  const auto rr = te::convert_to_shape("convertToShape.roundedRectangle", b, Value::object());
  EXPECT_EQ(rr.subpaths.at(0).anchors.size(), 8u);
}

TEST(Warp, OrientationAndBend) {
  const auto p = square(10);
  const tindrel_geom::Rect b{0, 0, 10, 10};
  auto warp = [&](Value params) { return te::read_warp_params(p, b, 0, params); };
  // Orientation ignores case but must match the whole word: "verticals" and the number 1 both fall
  // back to the default.
  EXPECT_EQ(warp(Value::object({{"orientation", Value("VERTICAL")}})),
            warp(Value::object({{"orientation", Value("vertical")}})));
  EXPECT_NE(warp(Value::object({{"orientation", Value("vertical")}})), warp(Value::object()));
  EXPECT_EQ(warp(Value::object({{"orientation", Value("verticals")}})), warp(Value::object()));
  EXPECT_EQ(warp(Value::object({{"orientation", Value(1)}})), warp(Value::object()));
  // Bend is limited to 100. Text such as "50%" is not read as a number here but replaced by the
  // default, unlike the segment count of a revolve.
  EXPECT_EQ(warp(Value::object({{"bend", Value(250)}})), warp(Value::object({{"bend", Value(100)}})));
  EXPECT_EQ(warp(Value::object({{"bend", Value("50%")}})), warp(Value::object()));
  EXPECT_EQ(warp(Value::object({{"bend", Value(0)}})), warp(Value::object({{"bend", Value(0.0)}})));
  EXPECT_EQ(te::apply_warp(p, b, 0, Value::object({{"bend", Value(30)}})), warp(Value::object({{"bend", Value(30)}})));
}

TEST(Warp, WarpPathsTakesTheRecord) {
  // Bounds (0,0)-(20,10): centre (10, 5), half sizes 10 and 5, tolerance hypot(20, 10) / 24.
  const auto p = square(10);
  const tindrel_geom::Rect b{0, 0, 20, 10};
  // Percentages become fractions: bend 30 is 0.3, horizontal -20 is -0.2 and vertical 10 is 0.1.
  // The box is twice as wide as the square, so a reading based on the path's own bounds would give
  // a different centre and fail.
  tindrel_doc::live::WarpBox w;
  w.centre = {10, 5};
  w.half_width = 10;
  w.half_height = 5;
  w.style = 8;
  w.bend = 0.3;
  w.h = -0.2;
  w.v = 0.1;
  w.vertical = true;
  const auto direct = tindrel_doc::live::warp_paths(p, std::hypot(20.0, 10.0) / 24.0, w);
  const auto params = Value::object({{"bend", Value(30)},
                                     {"horizontal", Value(-20)},
                                     {"vertical", Value(10)},
                                     {"orientation", Value("Vertical")}});
  EXPECT_EQ(te::read_warp_params(p, b, 8, params), direct);
  // Without this, the equality above would also hold if both calls returned the path unwarped.
  EXPECT_NE(direct, p);
}
