#include "engine/effects/stroke_gradient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/engine/effects/builders.hpp"

namespace tg = tindrel_effects::stroke::gradient;
namespace td = tindrel_doc;
constexpr auto kNonZero = td::node::FillRule::NonZero;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;

namespace {

using effects_test::polyline;

td::StrokeLayer gradient_stroke(td::StrokeGradientMode mode, td::LineCap cap = td::LineCap::Butt) {
  td::StrokeLayer s;
  tindrel_color::GradientPaint g;
  g.gradient.stops.resize(2);
  g.gradient.stops[0].color = tindrel_color::Color::rgb(1, 0, 0);
  g.gradient.stops[1].offset = 1.0f;
  g.gradient.stops[1].color = tindrel_color::Color::rgb(0, 0, 1);
  s.paint = g;
  s.width = 10;
  s.cap = cap;
  s.gradient_mode = mode;
  return s;
}
void expect_point(Point a, Point b) {
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
}

}  // namespace

TEST(StrokeGradient, AlongAStraightLineGivesThreeTiles) {
  const CurvePath line = polyline({{0, 0}, {100, 0}});
  const auto s = gradient_stroke(td::StrokeGradientMode::Along);
  const auto rails = tg::stroke_rails(line, kNonZero, s, 0.01, 0.5, {}, 1);
  ASSERT_EQ(rails.size(), 1u);
  ASSERT_EQ(rails[0].size(), 4u);
  const double xs[] = {-0.5, 0, 100, 100.5};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(rails[0][i].centre.x, xs[i], 1e-12);
    EXPECT_NEAR(rails[0][i].extent1, 5.5, 1e-12);
  }
  const auto tiles = tg::stroke_gradient_tiles(line, kNonZero, s, 0.01, 0.5, 0);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0].t0, 0);
  EXPECT_EQ(tiles[0].t1, 0);
  expect_point(tiles[1].axis_start, {0, 0});
  expect_point(tiles[1].axis_end, {100, 0});
  EXPECT_EQ(tiles[1].t0, 0);
  EXPECT_EQ(tiles[1].t1, 1);
  EXPECT_EQ(tiles[2].t0, 1);
  EXPECT_EQ(tiles[2].t1, 1);
  // The body tile: side 1 at y = -5.5, side 2 at +5.5.
  expect_point(tiles[1].polygon[0].p[0], {0, -5.5});
  // Round caps: the extensions reach half the width plus the pad.
  const auto round = tg::stroke_rails(line, kNonZero, gradient_stroke(td::StrokeGradientMode::Along, td::LineCap::Round), 0.01, 0.5, {}, 1);
  EXPECT_NEAR(round[0].front().centre.x, -5.5, 1e-12);
  EXPECT_NEAR(round[0].back().centre.x, 105.5, 1e-12);
  // Across: the body's axis runs from the side-1 edge to the side-2 edge.
  const auto across = tg::stroke_gradient_tiles(line, kNonZero, gradient_stroke(td::StrokeGradientMode::Across), 0.01, 0.5, 0);
  expect_point(across[1].axis_start, {50, -5});
  expect_point(across[1].axis_end, {50, 5});
}

TEST(StrokeGradient, CornerFans) {
  const Point T1{1, 0};
  EXPECT_EQ(tg::vertex_rails(10, td::LineJoin::Bevel, {0, 0}, T1, {0, 1}, 5, 0.5, 5, 5).size(), 3u);
  const double a = 135 * std::numbers::pi / 180;
  const Point T2{std::cos(a), std::sin(a)};
  EXPECT_EQ(tg::vertex_rails(2.62, td::LineJoin::Miter, {0, 0}, T1, T2, 5, 0.5, 5, 5).size(), 3u);
  EXPECT_EQ(tg::vertex_rails(2.5, td::LineJoin::Miter, {0, 0}, T1, T2, 5, 0.5, 5, 5).size(), 4u);
  EXPECT_EQ(tg::vertex_rails(10, td::LineJoin::Round, {0, 0}, T1, T2, 5, 0.5, 5, 5).size(), 4u);
  EXPECT_EQ(tg::vertex_rails(10, td::LineJoin::Round, {0, 0}, T1, T1, 5, 0.5, 5, 5).size(), 1u);
}

TEST(StrokeGradient, InsideAlignmentDrawsOneSide) {
  auto s = gradient_stroke(td::StrokeGradientMode::Across);
  s.align = td::StrokeAlign::Inside;
  const auto rails = tg::stroke_rails(polyline({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true), kNonZero, s, 0.01, 0.5, {}, 1);
  ASSERT_EQ(rails.size(), 1u);
  for (const auto& r : rails[0]) {
    // Side 1 of a clockwise-on-screen square lies outside it.
    EXPECT_EQ(r.width1, 0);
    EXPECT_EQ(r.width2, 10);
  }
}

TEST(StrokeGradient, ExportRecords) {
  const CurvePath line = polyline({{0, 0}, {100, 0}});
  const CurvePath outline = polyline({{0, -5}, {100, -5}, {100, 5}, {0, 5}}, true);
  auto s = gradient_stroke(td::StrokeGradientMode::Along);
  const auto e = tg::export_stroke_gradient(line, kNonZero, s, {&outline, 1});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->clip, outline);
  ASSERT_EQ(e->tiles.size(), 3u);
  EXPECT_EQ(e->tiles[1].paint.gradient.kind, tindrel_color::GradientKind::Linear);
  // Opaque stops: tiles grown by 0.25; the body's side-1 corner moves out by 0.25 each way.
  expect_point(e->tiles[1].polygon[0].p[0], {-0.25, -5.75});
  s.gradient_mode = td::StrokeGradientMode::Within;
  EXPECT_FALSE(tg::export_stroke_gradient(line, kNonZero, s, {&outline, 1}));
  s.gradient_mode = td::StrokeGradientMode::Along;
  std::get<tindrel_color::GradientPaint>(s.paint).gradient.kind = tindrel_color::GradientKind::Freeform;
  EXPECT_FALSE(tg::export_stroke_gradient(line, kNonZero, s, {&outline, 1}));
}

TEST(StrokeGradient, NamedSteps) {
  // Break distances: profile positions, then the extra breaks, then j / n, each times the length.
  const std::vector<td::WidthPoint> profile{{0.0}, {0.5}, {1.0}};
  const std::vector<double> breaks{0.25};
  EXPECT_EQ(tg::break_distances(profile, breaks, 4, 200), (std::vector<double>{0, 100, 200, 50, 50, 100, 150}));
  EXPECT_TRUE(tg::break_distances({}, {}, 1, 200).empty());
  // A right-angle fan (turn side s = +1): the outer points are the side-1 points, the inner points
  // lie u e along the bisector on the other side.
  const Point A{0, 0}, T1{1, 0}, T2{0, 1};
  const auto fan = tg::vertex_rails(10, td::LineJoin::Round, A, T1, T2, 5, 0.5, 5, 5);
  ASSERT_EQ(fan.size(), 3u);
  const std::vector<Point> outer{fan[0].side1, fan[1].side1, fan[2].side1};
  const double u = std::sqrt(2.0);
  const auto again = tg::fan_rails(A, outer, 1, u, fan[1].side1 / (u * 5), {0, -1}, {1, 0}, 5, 0.5, 5, 5);
  ASSERT_EQ(again.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    expect_point(again[i].side2, fan[i].side2);
    expect_point(again[i].side2, {-5, 5});
    EXPECT_NEAR(again[i].extent1, fan[i].extent1, 1e-12);
  }
  // Export records: one per tile, the paint along the tile's axis with the colours between t0 and t1.
  const auto s = gradient_stroke(td::StrokeGradientMode::Along);
  const auto tiles = tg::stroke_gradient_tiles(polyline({{0, 0}, {100, 0}}), kNonZero, s, 0.05, 0.5, 0);
  const auto recs = tg::export_tile_records(std::get<tindrel_color::GradientPaint>(s.paint).gradient, tiles);
  ASSERT_EQ(recs.size(), tiles.size());
  EXPECT_EQ(recs[1].polygon, tiles[1].polygon);
  expect_point(recs[1].paint.geom->start, {0, 0});
  expect_point(recs[1].paint.geom->end, {100, 0});
  // The start extension runs from the pad's rail to the line's start.
  expect_point(recs[0].paint.geom->start, {-0.5, 0});
  expect_point(recs[0].paint.geom->end, {0, 0});
}

TEST(StrokeGradient, OnePointClosedSubPathProbesItsZeroEdge) {
  // A closed sub-path of one point drawn Inside: the probe point just below it is outside the
  // (empty) shape, so only side 2 is drawn.
  auto s = gradient_stroke(td::StrokeGradientMode::Along);
  s.align = td::StrokeAlign::Inside;
  const CurvePath dot{CurveElement::move_to({5, 5}), CurveElement::line_to({5, 5}), CurveElement::close_path()};
  const auto rails = tg::stroke_rails(dot, kNonZero, s, 0.01, 0.5, {}, 1);
  ASSERT_EQ(rails.size(), 1u);
  ASSERT_EQ(rails[0].size(), 2u);
  for (const auto& r : rails[0]) {
    EXPECT_EQ(r.width1, 0);
    EXPECT_EQ(r.width2, 10);
  }
}
