/*
 * Checks how a stroke becomes a fillable outline, from cutting a path into dashes, through caps,
 * joins and width profiles, to the painted area. Small builders make a layer, a dash or a
 * polyline, and readers turn the resulting path back into x spans or contour points that can be
 * set against hand-worked numbers. The dash and width steps are called directly as well as through
 * the full outliner, so a failure can be placed in one stage. The last tests use cairo as an
 * independent reference: it strokes a path itself, then fills the outline made here, and the two
 * coverages are compared.
 */
#include "engine/effects/stroke_outline.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/effects/dash.hpp"
#include "engine/effects/width.hpp"
#include "engine/geom/measure.hpp"
#include "tests/engine/effects/builders.hpp"

namespace ts = tindrel_effects::stroke;
namespace td = tindrel_doc;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;

namespace {

using effects_test::polyline;

td::StrokeLayer layer(td::LineCap cap = td::LineCap::Butt, td::LineJoin join = td::LineJoin::Miter) {
  td::StrokeLayer s;
  s.cap = cap;
  s.join = join;
  return s;
}

td::Dash dash(std::vector<double> pattern, double offset = 0, bool corners = false) { return {pattern, offset, corners}; }

// Start and end distance along the x axis of every piece of a dashed horizontal line.
std::vector<std::pair<double, double>> spans(const CurvePath& p) {
  // Reads the first point of a piece's first and last elements, so it suits open pieces made of
  // lines. The end of a range is one past its last element, hence the minus one.
  std::vector<std::pair<double, double>> out;
  for (const auto& r : tindrel_geom::path::subpath_ranges(p)) out.emplace_back(p[r.start].p[0].x, p[r.end - 1].p[0].x);
  return out;
}

// Vertices of each contour of a polygonal path.
std::vector<std::vector<Point>> contours(const CurvePath& p) {
  // Curve elements are dropped and a close adds no point, so the starting vertex is not repeated
  // at the end of a contour. The path has to begin with a move, as a line appends to the contour
  // opened last.
  std::vector<std::vector<Point>> out;
  for (const auto& e : p) {
    if (e.kind == tindrel_geom::ElemKind::MoveTo) out.emplace_back();
    if (e.kind == tindrel_geom::ElemKind::MoveTo || e.kind == tindrel_geom::ElemKind::LineTo) out.back().push_back(e.p[0]);
  }
  return out;
}

// Order counts: a contour with the right points but another starting vertex or direction fails. A
// size mismatch returns from this helper before the loop can index past the shorter list, but the
// calling test goes on.
void expect_points(const std::vector<Point>& got, const std::vector<Point>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << i;
  }
}

}  // namespace

TEST(Dash, PiecesAndRangesOnALine) {
  const CurvePath line = polyline({{0, 0}, {20, 0}});
  struct Case {
    double offset;
    std::vector<std::pair<double, double>> pieces;
  };
  // The offset is how far into the pattern the path starts. At 2, the first dash has 3 left, so it
  // covers 0 to 3 and the next begins after the gap at 8; the one at 18 is cut by the line's end.
  // At -2 the path starts inside a gap with 2 still to go.
  for (const Case& c : {Case{0, {{0, 5}, {10, 15}}}, Case{2, {{0, 3}, {8, 13}, {18, 20}}}, Case{-2, {{2, 7}, {12, 17}}}}) {
    const auto d = ts::dash::dash_path(line, dash({5, 5}, c.offset));
    ASSERT_TRUE(d);
    const auto got = spans(d->path);
    ASSERT_EQ(got.size(), c.pieces.size()) << c.offset;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.pieces[i].first, 1e-9);
      EXPECT_NEAR(got[i].second, c.pieces[i].second, 1e-9);
    }
  }
  const auto d = ts::dash::dash_path(line, dash({5, 5}));
  // Ranges are fractions of the path's length, not distances: the first dash ends at 5 / 20 and
  // the second starts at 10 / 20.
  EXPECT_NEAR(d->ranges[0].second, 0.25, 1e-12);
  EXPECT_NEAR(d->ranges[1].first, 0.5, 1e-12);
  // An odd pattern repeats once so that dashes and gaps alternate.
  const auto odd = ts::dash::dash_path(polyline({{0, 0}, {18, 0}}), dash({2, 3, 4}));
  // The doubled pattern is 2 on, 3 off, 4 on, 2 off, 3 on, 4 off, which adds up to the line's 18.
  // The 3 that was a gap the first time round is a dash the second time, from 11 to 14.
  EXPECT_EQ(spans(odd->path), (std::vector<std::pair<double, double>>{{0, 2}, {5, 9}, {11, 14}}));
}

TEST(Dash, ClosedSquareMergesTheDashAcrossItsStart) {
  const auto d = ts::dash::dash_path(polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), dash({6, 4}, 3));
  ASSERT_TRUE(d);
  // The perimeter is 40 and the pattern starts 3 into its dash, so dashes cover 0 to 3, 7 to 13,
  // 17 to 23, 27 to 33 and 37 to 40. The last and the first touch at the closing point and become
  // one piece, listed first. Its end is written as 43 / 40 = 1.075, past 1, so that a range's end
  // stays above its start.
  const std::vector<std::pair<double, double>> want{{0.925, 1.075}, {0.175, 0.325}, {0.425, 0.575}, {0.675, 0.825}};
  ASSERT_EQ(d->ranges.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(d->ranges[i].first, want[i].first, 1e-9);
    EXPECT_NEAR(d->ranges[i].second, want[i].second, 1e-9);
  }
  // The merged piece runs from (0, 3) up the left side, round the corner and along the top to (3, 0).
  EXPECT_EQ(d->path.front().p[0], (Point{0, 3}));
}

TEST(Dash, WholeClosedContourInOneDash) {
  // This radius gives a circumference of 30, which a dash of 40 covers with room to spare. The
  // contour must then come back closed, since an open piece would get two caps at the seam.
  const double r = 30 / (2 * std::numbers::pi);
  CurvePath circle{CurveElement::move_to({r, 0})};
  for (const auto& c : tindrel_geom::circle_to_cubics({0, 0}, r)) circle.push_back(CurveElement::cubic_to(c.p1, c.p2, c.p3));
  circle.push_back(CurveElement::close_path());
  const auto d = ts::dash::dash_path(circle, dash({40, 10}));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->ranges.size(), 1u);
  EXPECT_EQ(d->ranges[0], (std::pair<double, double>{0, 1}));
  EXPECT_EQ(d->path.back().kind, tindrel_geom::ElemKind::ClosePath);
}

TEST(Dash, RefusedDashesAndTheElementLimit) {
  const CurvePath line = polyline({{0, 0}, {20, 0}});
  // In turn: a period of zero, a period too small to step by, no pattern at all, a negative
  // length, a NaN length and an infinite offset. Each gives an empty result rather than a path.
  for (const auto& bad : {dash({0, 0}), dash({1e-7, 1e-7}), dash({}), dash({5, -1}), dash({5, NAN}), dash({5, 5}, INFINITY)})
    EXPECT_FALSE(ts::dash::dash_path(line, bad));
  // With dashes and gaps of 1, this line needs 75,000 pieces, or 150,000 elements at a move and a
  // line each. The next needs 250,000 elements and is refused, so the limit lies between the two.
  EXPECT_TRUE(ts::dash::dash_path(polyline({{0, 0}, {150000, 0}}), dash({1, 1})));
  EXPECT_FALSE(ts::dash::dash_path(polyline({{0, 0}, {250000, 0}}), dash({1, 1})));
}

TEST(Dash, CornerAlignedPatternFitsEachLeg) {
  // Each leg is scaled to hold a whole number of periods of 6: 30 holds five at scale 1, and 13
  // holds two at 13 / 12. The offset of 7 has no effect here, as the first piece still covers 0 to
  // 2.
  const auto d = ts::dash::dash_path(polyline({{0, 0}, {30, 0}, {30, 13}}), dash({4, 2}, 7, true));
  ASSERT_TRUE(d);
  // Leg one: half dash, four whole dashes, the corner dash bent round; leg two at scale 13/12: one
  // whole dash and the closing half.
  ASSERT_EQ(d->ranges.size(), 8u);
  const auto& first = d->path;
  EXPECT_EQ(first[0].p[0], (Point{0, 0}));
  EXPECT_NEAR(first[1].p[0].x, 2, 1e-9);
  const auto rs = tindrel_geom::path::subpath_ranges(d->path);
  // The sixth piece starts 2 before the corner and ends 13/12 * 2 past it.
  const auto& corner = rs[5];
  EXPECT_NEAR(d->path[corner.start].p[0].x, 28, 1e-9);
  // Three elements mean a move, a line to the corner and a line beyond it, so the dash is one bent
  // piece that can receive a join, not two pieces with caps meeting at the corner.
  EXPECT_EQ(corner.end - corner.start, 3u);
  EXPECT_NEAR(d->path[corner.end - 1].p[0].y, 13.0 / 12 * 2, 1e-9);
  // The last piece ends in half a dash at the path's end.
  EXPECT_NEAR(d->path.back().p[0].y, 13, 1e-9);
}

TEST(Dash, ZeroLengthDashesAreDotsCountedOnce) {
  // One period holds two zero-length dashes with a zero gap between them, so both fall on the same
  // spot. They must give one dot there, and nothing goes into the path.
  const auto d = ts::dash::dash_path(polyline({{0, 0}, {20, 0}}), dash({0, 0, 0, 5}));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->path.empty());
  ASSERT_EQ(d->dots.size(), 5u);  // 0, 5, 10, 15, 20
  // Each leg of 10 takes two periods of 5, so both legs place a dot at the corner they share; only
  // one may remain. Positions are fractions of the whole length of 20, which puts the last dot at
  // 1.
  const auto c = ts::dash::dash_path(polyline({{0, 0}, {10, 0}, {10, 10}}), dash({0, 5}, 0, true));
  ASSERT_EQ(c->dots.size(), 5u);  // start, middle, corner (once), middle, end
  EXPECT_NEAR(c->dots[2].x, 10, 1e-9);
  EXPECT_NEAR(c->dots[4].position, 1, 1e-12);
}

TEST(StrokeOutline, DottedLineCaps) {
  td::StrokeLayer s = layer(td::LineCap::Round);
  s.dash = dash({0, 10});
  const CurvePath line = polyline({{0, 0}, {30, 0}});
  const CurvePath round = ts::outline_stroke(line, s, 4, 0.01);
  const auto subs = tindrel_geom::path::subpath_ranges(round);
  ASSERT_EQ(subs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
    for (std::size_t k = subs[i].start; k < subs[i].end; ++k)
      for (Point p : round[k].points()) {
        // Only an element's end point has to lie on the circle of radius 2; the control points of
        // a curve may lie off it.
        if (p == round[k].points().back()) {
          EXPECT_NEAR(std::hypot(p.x - 10.0 * i, p.y), 2, 1e-9);
        }
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x), miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
      }
    EXPECT_NEAR((minx + maxx) / 2, 10.0 * i, 1e-9);
    EXPECT_NEAR(maxy - miny, 4, 0.2);
  }
  // Four discs of radius 2 have an area of 4 * pi * 4, about 50.27. The area is signed, so discs
  // wound in opposite directions would cancel out and miss this sum.
  EXPECT_NEAR(std::abs(tindrel_geom::signed_area(round)), 4 * std::numbers::pi * 4, 0.05);
  s.cap = td::LineCap::Butt;
  EXPECT_TRUE(ts::outline_stroke(line, s, 4, 0.01).empty());
  s.cap = td::LineCap::Square;
  const auto squares = contours(ts::outline_stroke(line, s, 4, 0.01));
  ASSERT_EQ(squares.size(), 4u);
  // The dot at x = 30 becomes a square reaching half the width, 2, to each side of its centre.
  expect_points(squares[3], {{28, -2}, {32, -2}, {32, 2}, {28, 2}});
}

TEST(StrokeOutline, DegenerateWidthsAndBadDashes) {
  const CurvePath line = polyline({{0, 0}, {30, 0}});
  // A width that is zero, negative or not finite draws nothing, and so does an empty path below.
  for (double w : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_TRUE(ts::outline_stroke(line, layer(), w, 0.1).empty());
  EXPECT_TRUE(ts::outline_stroke({}, layer(), 2, 0.1).empty());
  td::StrokeLayer s = layer();
  s.dash = dash({5, -1});
  // A dash pattern that the dasher refuses does not make the stroke vanish: the line is drawn
  // solid.
  EXPECT_EQ(ts::outline_stroke(line, s, 2, 0.1), ts::outline_stroke(line, layer(), 2, 0.1));
  EXPECT_EQ(ts::outline_stroke(line, layer(td::LineCap::Round), 2, 0), ts::outline_stroke(line, layer(td::LineCap::Round), 2, NAN));
}

TEST(StrokeOutline, ProfileMovesDots) {
  td::StrokeLayer s = layer(td::LineCap::Round);
  s.dash = dash({0, 10});
  // The two factors after the position scale half the width on side 1 and side 2. With a half
  // width of 2, side 1 reaches 4 and side 2 stays on the line, so a dot of diameter 4 has its
  // centre at y = -2.
  s.profile = td::WidthProfile{{{0, 2, 0}, {1, 2, 0}}};
  const CurvePath out = ts::outline_stroke(polyline({{0, 0}, {10, 0}}), s, 4, 0.01);
  // Both dots sit a half width to the (dy, -dx) side, with the full width as diameter.
  double miny = 1e9, maxy = -1e9;
  for (const auto& e : out)
    for (Point p : e.points()) miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
  EXPECT_NEAR(miny, -4, 1e-2);
  EXPECT_NEAR(maxy, 0, 1e-2);
}

TEST(WidthStroke, ProfilesOnAStraightLine) {
  const CurvePath line = polyline({{0, 0}, {100, 0}});
  struct Case {
    std::vector<td::WidthPoint> points;
    std::vector<Point> contour;
  };
  // A contour runs forward along side 1 and back along side 2, each offset being 5 times its
  // factor. No points means a factor of 1 throughout. A taper to 0 keeps both end points, though
  // they coincide. Two points at position 0.5 make a step, so the side has both (50, -5) and (50,
  // -10). A negative factor counts as 0.
  const Case cases[] = {
      {{}, {{0, -5}, {100, -5}, {100, 5}, {0, 5}}},
      {{{0, 1, 1}, {1, 0, 0}}, {{0, -5}, {100, 0}, {100, 0}, {0, 5}}},
      {{{0, 1, 1}, {0.5, 1, 1}, {0.5, 2, 2}, {1, 2, 2}}, {{0, -5}, {50, -5}, {50, -10}, {100, -10}, {100, 10}, {50, 10}, {50, 5}, {0, 5}}},
      {{{0, 2, 0}, {1, 2, 0}}, {{0, -10}, {100, -10}, {100, 0}, {0, 0}}},
      {{{0, -1, 1}, {1, -1, 1}}, {{0, 0}, {100, 0}, {100, 5}, {0, 5}}},
  };
  for (const Case& c : cases) {
    const auto got = contours(ts::width::outline_with_profile(line, {}, 10, {c.points}, layer(), 0.01));
    ASSERT_EQ(got.size(), 1u);
    expect_points(got[0], c.contour);
  }
  // Range (0.5, 1): the stroke starts at half its width and tapers to nothing.
  const std::pair<double, double> half{0.5, 1};
  // The line stands for a dash cut from the second half of a longer path, so its own 0 to 100 maps
  // to 0.5 to 1 of the profile. The factor at its start is 0.5, which gives 2.5.
  const auto got = contours(ts::width::outline_with_profile(line, {&half, 1}, 10, {{{0, 1, 1}, {1, 0, 0}}}, layer(), 0.01));
  expect_points(got[0], {{0, -2.5}, {100, 0}, {100, 0}, {0, 2.5}});
}

// A vertex inserted on a straight edge: the two edge directions differ in their last bits, so the
// inner test may see 1 - l^2 just below 0. Read as 0, not NaN, it keeps the crossing point instead
// of folding the side back onto the centre line.
TEST(WidthStroke, InsertedVertexOnAStraightEdgeStaysOffTheCentreLine) {
  const Point a{-49.631175437972388, -91.142876175174365}, b{-36.10710252792876, 63.315682991844199};
  // The profile point at 0.37 is what inserts the vertex. Its factor is 1, like its neighbours',
  // so the sides should stay straight.
  const auto got = contours(ts::width::outline_with_profile(polyline({a, b}), {}, 10, {{{0, 1, 1}, {0.37, 1, 1}, {1, 1, 1}}},
                                                            layer(), 0.01));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 6u);
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  for (const Point p : got[0]) {
    // The cross product over the length is the distance from the line through a and b. A point
    // folded back onto the centre line would give 0 instead of 5.
    const double off = std::abs((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / len;
    EXPECT_NEAR(off, 5, 1e-9);
  }
}

TEST(WidthStroke, Caps) {
  const CurvePath line = polyline({{0, 0}, {100, 0}});
  const auto sq = contours(ts::width::expand_stroke(line, 10, td::LineCap::Square, td::LineJoin::Miter, 10, 0.01));
  // A square cap adds two points half a width beyond the end and keeps the side's own corners. The
  // end cap follows side 1, and the start cap closes the contour.
  expect_points(sq[0], {{0, -5}, {100, -5}, {105, -5}, {105, 5}, {100, 5}, {0, 5}, {-5, 5}, {-5, -5}});
  // The profile outliner's round cap is always 15 points, here with a profile of no points.
  const auto rd =
      contours(ts::width::outline_with_profile(line, {}, 10, td::WidthProfile{}, layer(td::LineCap::Round), 0.01));
  ASSERT_EQ(rd[0].size(), 4u + 30u);
  for (int i = 1; i <= 15; ++i) {
    // Fifteen points cut the half circle into 16 steps. Indices 0 and 1 hold side 1, so the end
    // cap begins at index 2; i = 8 gives (105, 0), its tip.
    const double th = i * std::numbers::pi / 16;
    EXPECT_NEAR(rd[0][1 + i].x, 100 + 5 * std::sin(th), 1e-9);
    EXPECT_NEAR(rd[0][1 + i].y, -5 * std::cos(th), 1e-9);
  }
}

// A solid stroke's outline keeps within the tolerance of the exact one, round caps of wide strokes
// included: 15 cap points would stray r (1 - cos(pi / 32)), 0.024 at width 10.
TEST(StrokeOutline, RoundCapsStayWithinTheTolerance) {
  const CurvePath line = polyline({{0, 0}, {100, 0}});
  struct Case {
    double width, tolerance;
    std::size_t cap_points;
  };
  // Fifteen is the least number of cap points. At radius 5 and tolerance 0.01 a step may span at
  // most 2 acos(1 - 0.01 / 5), about 0.1265, so the half circle needs 25 steps and 24 points
  // between its ends. At radius 30 and tolerance 0.25, 12 would do, and the minimum applies.
  for (const Case c : {Case{2, 0.01, 15}, Case{10, 0.01, 24}, Case{60, 0.01, 60}, Case{60, 0.25, 15}}) {
    const auto outline = contours(ts::outline_stroke(line, layer(td::LineCap::Round), c.width, c.tolerance));
    ASSERT_EQ(outline.size(), 1u);
    const auto& pts = outline[0];
    EXPECT_EQ(pts.size(), 4 + 2 * c.cap_points) << c.width;
    const double r = c.width / 2;
    double worst = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Point a = pts[i], b = pts[(i + 1) % pts.size()];
      if (a.x < 100 - 1e-9 && a.x > 1e-9) continue;  // a side, not a cap
      const Point centre{a.x >= 100 - 1e-9 ? 100.0 : 0.0, 0.0};
      const Point mid = (a + b) * 0.5;
      EXPECT_NEAR((a - centre).hypot(), r, 1e-9);
      // A chord lies furthest from its arc at the midpoint, so the radius less the midpoint's
      // distance is the error. An edge from one cap to the other is a side and is not measured.
      if ((b.x >= 100 - 1e-9) == (a.x >= 100 - 1e-9)) worst = std::max(worst, r - (mid - centre).hypot());
    }
    EXPECT_LE(worst, c.tolerance) << c.width;
  }
}

TEST(WidthStroke, JoinsOfAClosedSquare) {
  const CurvePath sq = polyline({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true);
  const auto miter = contours(ts::width::expand_stroke(sq, 10, td::LineCap::Butt, td::LineJoin::Miter, 10, 0.01));
  ASSERT_EQ(miter.size(), 2u);
  expect_points(miter[0], {{-5, -5}, {105, -5}, {105, 105}, {-5, 105}});
  // The inner contour runs the opposite way round, which leaves the middle empty under the nonzero
  // rule.
  expect_points(miter[1], {{5, 95}, {95, 95}, {95, 5}, {5, 5}});
  // A right-angle miter is 1.414 times the stroke width, above this limit of 1.2, so each outer
  // corner falls back to a bevel of two points. Inner corners keep their single crossing point.
  const auto bevel = contours(ts::width::expand_stroke(sq, 10, td::LineCap::Butt, td::LineJoin::Miter, 1.2, 0.01));
  EXPECT_EQ(bevel[0].size(), 8u);
  EXPECT_EQ(bevel[1].size(), 4u);
}

TEST(WidthStroke, PushJoinCases) {
  const ts::width::WidthStroker round{5, 10, 0.01, td::LineCap::Butt, td::LineJoin::Round};
  std::vector<Point> side;
  // From +x to +y (y downwards): side 1, along (dy, -dx), is the outer side.
  ts::width::push_join(round, side, {{0, 0}, {1, 0}, {0, 1}, 100, 100, true}, 5, 1);
  // A quarter turn at radius 5 needs 13 steps of at most about 0.1265 to keep within 0.01, hence
  // 14 points with both ends.
  EXPECT_EQ(side.size(), 14u);
  side.clear();
  // 10 degrees at offset 5 with tolerance 0.05: one miter point whatever the join.
  const double a = 10 * std::numbers::pi / 180;
  // The tip of this miter lies 5 / cos(5 degrees), about 5.019, from the vertex. That is 0.019
  // beyond the arc and under the tolerance, so one point can replace the bevel's two.
  const ts::width::WidthStroker bevel{5, 10, 0.05, td::LineCap::Butt, td::LineJoin::Bevel};
  ts::width::push_join(bevel, side, {{0, 0}, {1, 0}, {std::cos(a), std::sin(a)}, 100, 100, true}, 5, 1);
  EXPECT_EQ(side.size(), 1u);
  // Inner side: a short incoming edge gives three points with the vertex in the middle.
  for (double in_len : {1.0, 100.0}) {
    side.clear();
    ts::width::push_join(round, side, {{0, 0}, {1, 0}, {0, 1}, in_len, 100, true}, 5, -1);
    // The two inner offset lines cross at (-5, 5), which is 5 back along the incoming edge. An
    // edge of 100 has room for that point, while an edge of 1 does not and goes through the vertex
    // instead.
    if (in_len == 1.0) {
      ASSERT_EQ(side.size(), 3u);
      EXPECT_EQ(side[1], (Point{0, 0}));
    } else {
      expect_points(side, {{-5, 5}});
    }
  }
  // The miter point N + g x x / (2 l^2), taken in that order.
  const ts::width::WidthStroker sharp{5, 10, 0.01, td::LineCap::Butt, td::LineJoin::Miter};
  for (const double deg : {20.0, 25.0, 60.0}) {
    const double t = deg * std::numbers::pi / 180;
    const Point out{std::cos(t), std::sin(t)};
    side.clear();
    ts::width::push_join(sharp, side, {{3, 7}, {1, 0}, out, 100, 100, true}, 5, 1);
    // g is the sum of the two unit side-1 normals, so l is the cosine of half the turn. At 60
    // degrees l is 0.866 and the point lies 5 / 0.866 = 5.77 from the vertex. The comparison below
    // is exact, so regrouping the arithmetic may break it.
    const Point g{0 + out.y, -1 - out.x};
    const double l = std::hypot(g.x, g.y) / 2;
    ASSERT_EQ(side.size(), 1u);
    EXPECT_EQ(side[0], (Point{3 + g.x * 5 / (2 * l * l), 7 + g.y * 5 / (2 * l * l)})) << deg;
  }
  // A smooth vertex with a miter join turning past the tolerance is drawn round.
  side.clear();
  const ts::width::WidthStroker miter{5, 10, 0.01, td::LineCap::Butt, td::LineJoin::Miter};
  ts::width::push_join(miter, side, {{0, 0}, {1, 0}, {0, 1}, 100, 100, false}, 5, 1);
  EXPECT_EQ(side.size(), 14u);
}

namespace {

// Total coverage of a cairo A8 surface, in pixels.
double coverage(cairo_surface_t* s) {
  // Cairo requires a flush before the pixels are read directly. Rows can be padded, so they are
  // found by stride and not by width.
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += d[y * stride + x] / 255.0;
  return sum;
}

void trace(cairo_t* cr, const CurvePath& p) {
  Point cur{};
  for (const auto& e : p) {
    switch (e.kind) {
      case tindrel_geom::ElemKind::MoveTo: cairo_move_to(cr, e.p[0].x, e.p[0].y); cur = e.p[0]; break;
      case tindrel_geom::ElemKind::LineTo: cairo_line_to(cr, e.p[0].x, e.p[0].y); cur = e.p[0]; break;
      case tindrel_geom::ElemKind::QuadTo: {
        // Cairo has no quadratic curve, so it is raised to a cubic whose controls lie two thirds
        // of the way from each end to the quadratic's control. With ends 0 and 6 and control 3,
        // they are 2 and 4. This is why cur has to follow the path.
        const Point c1 = cur + (e.p[0] - cur) * (2.0 / 3), c2 = e.p[1] + (e.p[0] - e.p[1]) * (2.0 / 3);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, e.p[1].x, e.p[1].y);
        cur = e.p[1];
        break;
      }
      case tindrel_geom::ElemKind::CubicTo:
        cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
        cur = e.p[2];
        break;
      case tindrel_geom::ElemKind::ClosePath: cairo_close_path(cr); break;
    }
  }
}

double painted(const CurvePath& p, const td::StrokeLayer* stroke, double width) {
  // Shapes must fit within 400 by 400 pixels with their stroke, since paint outside the surface is
  // not counted.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 400, 400);
  cairo_t* cr = cairo_create(s);
  trace(cr, p);
  if (stroke) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, stroke->cap == td::LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : stroke->cap == td::LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, stroke->join == td::LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : stroke->join == td::LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                  : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, stroke->miter_limit);
    cairo_stroke(cr);
  } else {
    // Under the winding rule, parts of an outline that overlap in the same direction count once,
    // as they do in a cairo stroke. Even-odd would cut holes there.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // Coverage reads the surface's own memory, so it has to run before the surface is destroyed.
  const double c = coverage(s);
  cairo_surface_destroy(s);
  return c;
}

// A sub-path that never leaves its point is a dot under round caps, as PostScript and PDF paint
// it, and nothing under the other caps; a lone move draws nothing.
TEST(StrokeOutline, StillSubPathsAreDotsUnderRoundCaps) {
  struct Case {
    const char* what;
    CurvePath path;
    td::LineCap cap;
    std::size_t contours;
  };
  const Case cases[] = {
      {"line to its own point",
       {CurveElement::move_to({50, 50}), CurveElement::line_to({50, 50})},
       td::LineCap::Round,
       1},
      {"closed point", {CurveElement::move_to({50, 50}), CurveElement::close_path()}, td::LineCap::Round, 1},
      {"curve to its own point",
       {CurveElement::move_to({50, 50}), CurveElement::cubic_to({50, 50}, {50, 50}, {50, 50})},
       td::LineCap::Round,
       1},
      {"square caps", {CurveElement::move_to({50, 50}), CurveElement::line_to({50, 50})}, td::LineCap::Square, 0},
      {"butt caps", {CurveElement::move_to({50, 50}), CurveElement::line_to({50, 50})}, td::LineCap::Butt, 0},
      {"a lone move", {CurveElement::move_to({50, 50})}, td::LineCap::Round, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outline = contours(ts::outline_stroke(c.path, layer(c.cap), 20, 0.01));
    ASSERT_EQ(outline.size(), c.contours);
    for (const auto& pts : outline)
      for (const Point& q : pts) EXPECT_NEAR((q - Point{50, 50}).hypot(), 10, 1e-9);
  }
}

}  // namespace

TEST(StrokeOutline, AreaAgreesWithCairo) {
  // The paths are flattened first so that both sides stroke the same polyline.
  auto flat = [](const CurvePath& p) {
    CurvePath out;
    for (const auto& pl : tindrel_geom::flatten(p, 0.01)) {
      // A move is written only at the start and after a close, so the input should be one open
      // sub-path or closed ones. Two open ones in a row would be joined by a line.
      for (Point q : pl.points) out.push_back(out.empty() || out.back().kind == tindrel_geom::ElemKind::ClosePath
                                                  ? CurveElement::move_to(q)
                                                  : CurveElement::line_to(q));
      if (pl.closed) out.push_back(CurveElement::close_path());
    }
    return out;
  };
  CurvePath wave{CurveElement::move_to({40, 200}), CurveElement::cubic_to({120, 40}, {280, 360}, {360, 200})};
  struct Case {
    CurvePath path;
    td::LineCap cap;
    td::LineJoin join;
    double width;
  };
  const Case cases[] = {
      {flat(wave), td::LineCap::Round, td::LineJoin::Round, 24},
      {polyline({{60, 60}, {340, 80}, {200, 340}}, true), td::LineCap::Butt, td::LineJoin::Miter, 30},
      {polyline({{50, 350}, {120, 60}, {200, 330}, {280, 70}, {350, 340}}), td::LineCap::Square, td::LineJoin::Bevel, 16},
      {polyline({{60, 100}, {340, 300}, {340, 100}, {60, 300}}), td::LineCap::Butt, td::LineJoin::Round, 20},
  };
  for (const Case& c : cases) {
    td::StrokeLayer s = layer(c.cap, c.join);
    const double want = painted(c.path, &s, c.width);
    const double got = painted(ts::outline_stroke(c.path, s, c.width, 0.01), nullptr, 0);
    // The ratio makes the allowance half a percent of the stroked area, whatever the shape's size.
    EXPECT_NEAR(got / want, 1.0, 0.005) << want << " " << got;
  }
}
