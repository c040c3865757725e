/*
 * Checks how far a stroke extends past its path. stroke_reach and stroke_list_extent work from the
 * stroke settings alone and give one distance, while stroke_bounds also looks at the path's caps,
 * corners and dashes and gives a box that can be tighter. Each box test passes the path's own box
 * along with the path.
 */
#include "engine/doc/reach.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tindrel_doc;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;

namespace {

StrokeLayer layer(double w, LineCap cap, LineJoin join, StrokeAlign align = StrokeAlign::Center) {
  // Starts from the library's new layer, so fields not set here, the miter limit among them, keep
  // its defaults.
  StrokeLayer s = appearance::new_stroke_layer(tindrel_color::SolidPaint{}, w);
  s.cap = cap;
  s.join = join;
  s.align = align;
  return s;
}

CurvePath polyline(std::initializer_list<Point> pts, bool closed) {
  CurvePath p;
  bool first = true;
  for (Point q : pts) {
    p.push_back(first ? CurveElement::move_to(q) : CurveElement::line_to(q));
    first = false;
  }
  if (closed) p.push_back(CurveElement::close_path());
  return p;
}

void expect_rect(const Rect& r, double x0, double y0, double x1, double y1) {
  EXPECT_NEAR(r.x0, x0, 1e-9);
  EXPECT_NEAR(r.y0, y0, 1e-9);
  EXPECT_NEAR(r.x1, x1, 1e-9);
  EXPECT_NEAR(r.y1, y1, 1e-9);
}

}  // namespace

TEST(StrokeReach, UniformTable) {
  struct Row {
    const char* name;
    StrokeLayer s;
    double want;
  };
  StrokeLayer arrow = layer(2, LineCap::Butt, LineJoin::Round);
  arrow.end_arrow = 3;
  StrokeLayer profiled = layer(2, LineCap::Butt, LineJoin::Round);
  // The largest value in these points, 3.0, becomes the reach, not half the width of 2.
  profiled.profile = WidthProfile{{{0.0, 1.0, 1.0}, {0.5, 3.0, 2.0}}};
  StrokeLayer nan_limit = layer(2, LineCap::Butt, LineJoin::Miter);
  nan_limit.miter_limit = NAN;
  // With width 2 the half width is 1: outside alignment doubles it, a square cap's corner
  // multiplies it by the square root of 2, and a miter join by the limit of 10. A NaN limit falls
  // back to the half width.
  const std::vector<Row> rows = {
      {"centre round", layer(2, LineCap::Butt, LineJoin::Round), 1.0},
      {"miter 10", layer(2, LineCap::Butt, LineJoin::Miter), 10.0},
      {"outside bevel", layer(2, LineCap::Butt, LineJoin::Bevel, StrokeAlign::Outside), 2.0},
      {"inside bevel", layer(2, LineCap::Butt, LineJoin::Bevel, StrokeAlign::Inside), 1.0},
      {"square cap", layer(2, LineCap::Square, LineJoin::Round), std::numbers::sqrt2},
      {"end arrow", arrow, 10.2},
      {"profile 3", profiled, 3.0},
      {"NaN miter limit", nan_limit, 1.0},
  };
  for (const auto& r : rows) EXPECT_NEAR(appearance::stroke_reach(r.s), r.want, 1e-12) << r.name;
}

TEST(StrokeReach, ListExtentSkipsHiddenAndNone) {
  Appearance a;
  StrokeLayer hidden = layer(8, LineCap::Butt, LineJoin::Round);
  hidden.visible = false;
  StrokeLayer none = layer(8, LineCap::Butt, LineJoin::Round);
  none.paint = tindrel_color::NoPaint{};
  a.items = {hidden, none};
  EXPECT_EQ(appearance::stroke_list_extent(a), 0.0);
  a.items.push_back(layer(2, LineCap::Butt, LineJoin::Round));
  EXPECT_EQ(appearance::stroke_list_extent(a), 1.0);
}

TEST(StrokeBounds, CapsMitersAndAlignment) {
  // A line with square caps.
  expect_rect(reach::stroke_bounds(layer(2, LineCap::Square, LineJoin::Round), polyline({{0, 0}, {10, 0}}, false),
                                   {0, 0, 10, 0}),
              -1, -1, 11, 1);
  // A closed square: tips sqrt(2) out along the diagonals, so the box grows by 1.
  const CurvePath square = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
  // stroke_reach gives 10 for this same stroke; the real 90 degree corners need far less.
  expect_rect(reach::stroke_bounds(layer(2, LineCap::Butt, LineJoin::Miter), square, {0, 0, 10, 10}), -1, -1, 11, 11);
  // Inside alignment on a closed path adds nothing.
  expect_rect(reach::stroke_bounds(layer(2, LineCap::Butt, LineJoin::Miter, StrokeAlign::Inside), square,
                                   {0, 0, 10, 10}),
              0, 0, 10, 10);
}

TEST(StrokeBounds, NarrowVMiterLimit) {
  // Arms meeting at 10 degrees at the origin, opening to the right.
  const double h = 5.0 * std::numbers::pi / 180.0;
  const Point a{100 * std::cos(h), -100 * std::sin(h)}, b{100 * std::cos(h), 100 * std::sin(h)};
  const CurvePath v = polyline({a, {0, 0}, b}, false);
  const Rect r{0, a.y, a.x, b.y};
  // The tip's length over the width is 1 / sin(5 degrees), about 11.47. The limit of 10 from the
  // new layer cuts it off, and 12 lets it through, to x = -11.47 at half width 1.
  StrokeLayer s = layer(2, LineCap::Butt, LineJoin::Miter);
  const Rect no_tip = reach::stroke_bounds(s, v, r);
  EXPECT_NEAR(no_tip.x0, -1.0, 1e-9);  // only the uniform growth
  s.miter_limit = 12;
  const Rect tip = reach::stroke_bounds(s, v, r);
  EXPECT_NEAR(tip.x0, -1.0 / std::sin(h), 1e-6);
}

TEST(StrokeBounds, SquareCapDashes) {
  const CurvePath line = polyline({{0, 0}, {10, 0}}, false);
  StrokeLayer s = layer(2, LineCap::Square, LineJoin::Round);
  s.dash = Dash{{4, 2}, 0, false};
  const double g = std::numbers::sqrt2;
  // Dashes may end anywhere along the line, so the cap's diagonal is allowed for on each side.
  expect_rect(reach::stroke_bounds(s, line, {0, 0, 10, 0}), -g, -g, 10 + g, g);
  // With a negative length the pattern is not applied, and the stroke is measured as a solid line.
  s.dash = Dash{{4, -2}, 0, false};
  expect_rect(reach::stroke_bounds(s, line, {0, 0, 10, 0}), -1, -1, 11, 1);
}

TEST(StrokeBounds, ArrowPointsAndDegenerateSubpaths) {
  StrokeLayer s = layer(2, LineCap::Butt, LineJoin::Round);
  s.start_arrow = 1;
  s.end_arrow = 1;
  // A closed path has no ends, so it gets no arrowheads.
  EXPECT_TRUE(reach::arrow_points(s, polyline({{0, 0}, {10, 0}, {10, 10}}, true)).empty());
  CurvePath two = polyline({{0, 0}, {10, 0}}, false);
  const CurvePath second = polyline({{0, 20}, {10, 20}}, false);
  two.insert(two.end(), second.begin(), second.end());
  // The start arrow sits on the first subpath and the end arrow on the last, not one pair for
  // each. The direction points out of the line, so a start at (0, 0) of a line going right gives
  // (-1, 0).
  const auto pts = reach::arrow_points(s, two);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].end, 0);
  EXPECT_EQ(pts[0].frame.point, (Point{0, 0}));
  EXPECT_EQ(pts[0].frame.dir, (Point{-1, 0}));
  EXPECT_EQ(pts[1].end, 1);
  EXPECT_EQ(pts[1].frame.point, (Point{10, 20}));
  // All segments degenerate: only the uniform growth, no caps or arrowheads.
  StrokeLayer sq = layer(2, LineCap::Square, LineJoin::Miter);
  sq.end_arrow = 1;
  expect_rect(reach::stroke_bounds(sq, polyline({{5, 5}, {5, 5}}, false), {5, 5, 5, 5}), 4, 4, 6, 6);
}
