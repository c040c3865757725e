/*
 * Lays tiles along straight and square paths and checks how many come out and where they land. A
 * brush is set up by hand and passed to warp::pattern_brush with a path, and the returned nodes
 * are mostly judged by their x ranges. That is enough for the straight cases, since those lines
 * run along the x axis from 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/brush/warp.hpp"

namespace {

using namespace tindrel_brush;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;

CurvePath line(double len) { return {CurveElement::move_to({0, 0}), CurveElement::line_to({len, 0})}; }
Node rect(double w, double h) {
  return Node::path_with_appearance(0, tindrel_geom::path::rect_path({0, 0}, {w, h}),
                                    solid_fill_appearance(Color::rgb(0, 0, 0)));
}
std::vector<std::pair<double, double>> spans(const std::vector<Node>& nodes) {
  std::vector<std::pair<double, double>> out;
  for (const auto& n : nodes) {
    const auto b = *n.geometric_bounds();
    out.push_back({b.x0, b.x1});
  }
  return out;
}

TEST(PatternBrush, Fits) {
  PatternBrush p;
  p.side = rect(10, 1);
  p.fit = PatternFit::stretch;
  // 25 / 10 is 2.5 tiles; stretch makes three of them, squeezed to 25 / 3 wide so they fill the
  // line.
  auto s = spans(warp::pattern_brush(p, line(25), 1.0));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NEAR(s[1].first, 25.0 / 3, 1e-9);
  EXPECT_NEAR(s[2].second, 25, 1e-9);
  p.fit = PatternFit::addSpace;
  s = spans(warp::pattern_brush(p, line(25), 1.0));
  // Two whole tiles leave 5 units over, which go between them: the second runs from 15 to 25.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[1].first, 15, 1e-9);
  s = spans(warp::pattern_brush(p, line(14), 1.0));
  // A lone tile is centred instead: (14 - 10) / 2 = 2.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_NEAR(s[0].first, 2, 1e-9);
  p.fit = PatternFit::approximate;
  s = spans(warp::pattern_brush(p, line(25), 1.0));
  // Three tiles at full width measure 30 on a line of 25, so 2.5 hangs over at either end.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NEAR(s[0].first, -2.5, 1e-9);
  EXPECT_NEAR(s[2].first, 17.5, 1e-9);
}

TEST(PatternBrush, StartEndAndCorners) {
  PatternBrush p;
  p.side = rect(10, 1);
  p.start = rect(8, 1);
  p.end = rect(8, 1);
  auto nodes = warp::pattern_brush(p, line(12), 1.0);  // the start tile fits, the end tile does not
  auto s = spans(nodes);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[0].second, 8, 1e-9);
  EXPECT_NEAR(s[1].first, 8, 1e-9);

  PatternBrush sq;
  sq.side = rect(10, 1);
  sq.outer_corner = rect(2, 2);
  CurvePath square{CurveElement::move_to({0, 0}), CurveElement::line_to({40, 0}), CurveElement::line_to({40, 40}),
                   CurveElement::line_to({0, 40}), CurveElement::close_path()};
  auto out = warp::pattern_brush(sq, square, 1.0);
  // The loop below relies on the four corner tiles coming before the side tiles.
  ASSERT_GE(out.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    auto b = *out[i].geometric_bounds();
    EXPECT_NEAR(b.x1 - b.x0, 2 * std::sqrt(2.0), 1e-6);  // rigid, turned to the bisector
  }
}

TEST(PatternBrush, SideTilesBoundedPerRun) {
  PatternBrush p;
  p.side = rect(0.001, 1);
  p.scale = 1;
  auto nodes = warp::pattern_brush(p, line(1e6), 1.0);
  // Without the cap, 1e6 / 0.001 would ask for 1e9 tiles.
  EXPECT_EQ(nodes.size(), warp::kMaxSideTiles);
}

}  // namespace
