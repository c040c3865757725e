/*
 * Runs arrowhead placement and the geometry steps under it on small shapes whose results can be
 * worked out by hand. The stroke helper sets width, head kinds, alignment and cap,
 * apply_arrowheads turns a path and that stroke into placed heads plus an optional shortened path,
 * and the tests check both halves together. Later tests call the cut, the reach table and the
 * point generators directly. An absent trimmed path means the line is drawn as it was; a present
 * but empty one means nothing of it remains.
 */
#include "engine/effects/arrow.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ta = tindrel_effects::stroke::arrow;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;

namespace {

CurvePath line(Point a, Point b) { return {CurveElement::move_to(a), CurveElement::line_to(b)}; }

// Passing kNoArrow for an end leaves it bare; with tip true the head's point stays on the path
// end, with false it lies beyond it.
tindrel_doc::StrokeLayer stroke(double width, ta::ArrowKind start, ta::ArrowKind end, bool tip,
                                tindrel_doc::LineCap cap = tindrel_doc::LineCap::Butt) {
  tindrel_doc::StrokeLayer s;
  s.width = width;
  s.start_arrow = start;
  s.end_arrow = end;
  s.arrow_align = tip;
  s.cap = cap;
  return s;
}

// Sums arc length over the segments with a tolerance of 1e-9 each, so callers compare the result
// with a margin.
double length(const CurvePath& p) {
  double l = 0;
  tindrel_geom::walk_segments(p, [&](const tindrel_geom::CurveSegment& s) { l += tindrel_geom::arclen(s, 1e-9); });
  return l;
}

void expect_near(Point a, Point b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
}

}  // namespace

TEST(Arrowheads, TipAlignedTriangleCutsTheLine) {
  const CurvePath p = line({0, 0}, {10, 0});
  // Kind 0 at width 1 has an inset of 2, so with the tip kept at x = 10 the line is left 10 - 2 =
  // 8 long.
  const auto r = ta::apply_arrowheads(p, stroke(1, tindrel_doc::kNoArrow, 0, true));
  ASSERT_EQ(r.heads.size(), 1u);
  EXPECT_EQ(r.heads[0].inset, 2.0);
  EXPECT_EQ(r.heads[0].tip, (Point{10, 0}));
  EXPECT_EQ(r.heads[0].direction, (Point{1, 0}));
  ASSERT_TRUE(r.trimmed);
  EXPECT_NEAR(length(*r.trimmed), 8.0, 1e-9);
  EXPECT_EQ(r.trimmed->front(), CurveElement::move_to({0, 0}));
  // The head's body lies behind its tip, on the path.
  for (const auto& e : r.heads[0].shape)
    if (e.kind != tindrel_geom::ElemKind::ClosePath) {
      EXPECT_LE(e.p[0].x, 10.0 + 1e-12);
    }
}

TEST(Arrowheads, RoundCapHeadSwallowsTheLine) {
  const CurvePath p = line({0, 0}, {10, 0});
  // The inset grows with the width: 2 x 5 = 10, exactly the line's length. The result is an
  // engaged but empty path, so testing the optional alone does not tell whether there is a line to
  // draw.
  const auto r = ta::apply_arrowheads(p, stroke(5, tindrel_doc::kNoArrow, 0, true, tindrel_doc::LineCap::Round));
  ASSERT_EQ(r.heads.size(), 1u);
  EXPECT_EQ(r.heads[0].inset, 10.0);
  ASSERT_TRUE(r.trimmed);
  EXPECT_TRUE(r.trimmed->empty());
}

TEST(Arrowheads, NoHeadsLeavesThePathAlone) {
  const CurvePath p = line({0, 0}, {10, 0});
  auto r = ta::apply_arrowheads(p, stroke(1, tindrel_doc::kNoArrow, tindrel_doc::kNoArrow, true));
  EXPECT_TRUE(r.heads.empty());
  EXPECT_FALSE(r.trimmed);
  const CurvePath closed{CurveElement::move_to({0, 0}), CurveElement::line_to({10, 0}), CurveElement::line_to({10, 10}),
                         CurveElement::close_path()};
  // Heads are asked for at both ends here, yet a closed path has no ends to carry them, and it
  // comes back untrimmed.
  r = ta::apply_arrowheads(closed, stroke(1, 0, 0, true));
  EXPECT_TRUE(r.heads.empty());
  EXPECT_FALSE(r.trimmed);
}

TEST(Arrowheads, ExtendKeepsThePathAndPlacesTheTipBeyond) {
  const CurvePath p = line({0, 0}, {10, 0});
  // Without tip alignment the path is not cut. Each tip moves outward by its inset of 2 instead:
  // from 0 to -2 at the start, where the direction points away from the line, and from 10 to 12 at
  // the end.
  const auto r = ta::apply_arrowheads(p, stroke(1, 0, 0, false));
  ASSERT_EQ(r.heads.size(), 2u);
  EXPECT_FALSE(r.trimmed);
  expect_near(r.heads[0].tip, {-2, 0});
  expect_near(r.heads[0].direction, {-1, 0});
  expect_near(r.heads[1].tip, {12, 0});
}

TEST(Arrowheads, OnlyTheOpenLastSubPathGetsAHead) {
  CurvePath p{CurveElement::move_to({0, 0}), CurveElement::line_to({5, 0}), CurveElement::line_to({5, 5}),
              CurveElement::close_path()};
  const auto l = line({20, 0}, {30, 0});
  p.insert(p.end(), l.begin(), l.end());
  // The start head belongs to the first sub-path and the end head to the last. The first is
  // closed, so its head is dropped rather than handed on to the next open one.
  const auto r = ta::apply_arrowheads(p, stroke(1, 0, 0, true));
  ASSERT_EQ(r.heads.size(), 1u);
  EXPECT_EQ(r.heads[0].tip, (Point{30, 0}));
  ASSERT_TRUE(r.trimmed);
  // The closed first sub-path is copied with its close-path; the second cut to 8.
  EXPECT_EQ(std::vector<CurveElement>(r.trimmed->begin(), r.trimmed->begin() + 4),
            std::vector<CurveElement>(p.begin(), p.begin() + 4));
  EXPECT_EQ(r.trimmed->back(), CurveElement::line_to({28, 0}));
}

TEST(Arrowheads, StartHeadOnlyCutsTheFirstOfThree) {
  CurvePath p = line({0, 0}, {10, 0});
  for (double y : {5.0, 10.0}) {
    const auto l = line({0, y}, {10, y});
    p.insert(p.end(), l.begin(), l.end());
  }
  // Of three open lines only the first loses its start, moving from x = 0 to 2. The other four
  // elements must come through unchanged, hence the comparison from index 2 on.
  const auto r = ta::apply_arrowheads(p, stroke(1, 0, tindrel_doc::kNoArrow, true));
  ASSERT_TRUE(r.trimmed);
  ASSERT_EQ(r.trimmed->size(), 6u);
  EXPECT_EQ((*r.trimmed)[0], CurveElement::move_to({2, 0}));
  EXPECT_EQ(std::vector<CurveElement>(r.trimmed->begin() + 2, r.trimmed->end()),
            std::vector<CurveElement>(p.begin() + 2, p.end()));
}

TEST(Arrowheads, ShortLineDroppedAndTinySizes) {
  // Two insets of 2 need 4 units but the line has 3, so the line goes while both heads stay.
  const auto r = ta::apply_arrowheads(line({0, 0}, {3, 0}), stroke(1, 0, 0, true));
  EXPECT_EQ(r.heads.size(), 2u);
  EXPECT_TRUE(r.trimmed->empty());
  auto s = stroke(0, 0, 0, false);
  const auto z = ta::apply_arrowheads(line({0, 0}, {3, 0}), s);
  EXPECT_EQ(z.heads[0].inset, 0.5);  // size 0.25
  s.width = 1;
  // A scale of zero or NaN falls back to the same least size as a zero width: 0.25, which gives an
  // inset of 2 x 0.25 = 0.5.
  s.arrow_scale = {0, std::nan("")};
  const auto n = ta::apply_arrowheads(line({0, 0}, {3, 0}), s);
  EXPECT_EQ(n.heads[0].inset, 0.5);
  EXPECT_EQ(n.heads[1].inset, 0.5);
}

TEST(Arrowheads, CutAtAZeroLengthSegment) {
  // The first segment has no length, so it offers no direction or distance to cut along. With 0
  // taken from the start and 2 from the end, the path must still begin at the origin and stop at x
  // = 8.
  const CurvePath p{CurveElement::move_to({0, 0}), CurveElement::line_to({0, 0}), CurveElement::line_to({10, 0})};
  const tindrel_geom::path::SubPathRange range{0, 3, false};
  const auto c = ta::cut_back(p, range, 0.0, 2.0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->front(), CurveElement::move_to({0, 0}));
  EXPECT_EQ(c->back(), CurveElement::line_to({8, 0}));
}

TEST(ArrowReach, Table) {
  EXPECT_EQ(ta::arrow_reach(0, 2, 0), 4);
  EXPECT_EQ(ta::arrow_reach(1, 2, 1), 8);  // max(7.5, 1 + 7)
  EXPECT_EQ(ta::arrow_reach(6, 2, 0), 0.75);
  EXPECT_EQ(ta::arrow_reach(9, 1, 0), 2.23606797749979);
  EXPECT_NEAR(ta::arrow_reach(24, 1, 0), 3.4641016151377544 - 0.25, 1e-15);
  EXPECT_EQ(ta::arrow_reach(35, 1, 0), 2.7);
  EXPECT_EQ(ta::arrow_reach(120, 1, 0), 2);
  // A NaN third argument is ignored and the plain reach of 2 is kept.
  EXPECT_EQ(ta::arrow_reach(0, 1, std::nan("")), 2);
  EXPECT_EQ(ta::arrow_reach(34, 1, 5), 5);
}

TEST(ArrowGenerators, RadialHexagon) {
  const double r[1] = {2};
  const double s3 = std::sqrt(3.0);
  // Points start at the given angle and advance by a full turn over the count. The first is (s3 +
  // 2 cos 30°, 2 sin 30°) = (2 s3, 1), the next lies 60° further on.
  const auto pts = ta::radial_points(M_PI / 6, 6, r, 0, 6, {s3, 0});
  const Point want[6] = {{2 * s3, 1}, {s3, 2}, {0, 1}, {0, -1}, {s3, -2}, {2 * s3, -1}};
  ASSERT_EQ(pts.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(pts[i].x, want[i].x, 1e-12);
    EXPECT_NEAR(pts[i].y, want[i].y, 1e-12);
  }
  const double star[2] = {2, 0.85};
  // The radii are used in turn, so even points lie 2 from the centre and odd ones 0.85.
  const auto st = ta::radial_points(M_PI, 10, star, 0, 10, {2, 0});
  expect_near(st[0], {0, 0});
  EXPECT_NEAR(std::hypot(st[1].x - 2, st[1].y), 0.85, 1e-12);
  EXPECT_TRUE(ta::radial_points(0, 6, r, 3, 3, {0, 0}).empty());
}

TEST(ArrowGenerators, UprightCross) {
  // One quarter's three corners are turned for each of four arms, giving 12 points, here shifted
  // by 2 in x. The fourth point is the first corner turned clockwise: (0.4, 1.9) becomes (1.9,
  // -0.4), then (3.9, -0.4).
  const auto pts = ta::cross_points({{{0.4, 1.9}, {0.4, 0.4}, {1.9, 0.4}}}, 0, 4, 1, 0);
  ASSERT_EQ(pts.size(), 12u);
  expect_near(pts[0], {2.4, 1.9});
  expect_near(pts[1], {2.4, 0.4});
  expect_near(pts[2], {3.9, 0.4});
  expect_near(pts[3], {3.9, -0.4});
  for (const auto& p : pts) {
    bool mirrored = false;
    for (const auto& q : pts) mirrored |= std::abs(q.x - p.x) < 1e-12 && std::abs(q.y + p.y) < 1e-12;
    EXPECT_TRUE(mirrored);
  }
}

TEST(ArrowGenerators, InsetSquareBothWindings) {
  const Point ccw[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  // The third argument is twice the signed area, 2 x 16 = 32, and its sign tells which side is
  // inside; the clockwise square passes -32. Output runs from the last vertex back to the first,
  // so (0, 4) comes out first as (0.5, 3.5).
  const auto a = ta::inset_polygon(ccw, 0.5, 32, 0, 4);
  const std::vector<Point> want{{0.5, 3.5}, {3.5, 3.5}, {3.5, 0.5}, {0.5, 0.5}};
  ASSERT_EQ(a.size(), 4u);
  for (int i = 0; i < 4; ++i) expect_near(a[i], want[i]);
  const Point cw[4] = {{0, 4}, {4, 4}, {4, 0}, {0, 0}};
  const auto b = ta::inset_polygon(cw, 0.5, -32, 0, 4);
  const std::vector<Point> want_b{{0.5, 0.5}, {3.5, 0.5}, {3.5, 3.5}, {0.5, 3.5}};
  for (int i = 0; i < 4; ++i) expect_near(b[i], want_b[i]);
  // The repeated vertex makes an edge of zero length, which must not turn into NaN or infinity
  // when its direction is worked out.
  const Point rep[4] = {{0, 0}, {0, 0}, {4, 0}, {4, 4}};
  for (const auto& p : ta::inset_polygon(rep, 0.5, 16, 0, 4)) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  EXPECT_TRUE(ta::inset_polygon(ccw, 0.5, 32, 2, 2).empty());
}

TEST(ArrowGenerators, OpenPolygonRingRunsAgainstItself) {
  const Point sq[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  CurvePath out;
  ta::open_polygon_ring(out, sq, 0.5);
  ASSERT_EQ(out.size(), 10u);
  // Each ring is a move, three lines and a close, so two make 10 elements. The inner 3 x 3 square
  // runs the other way and its area subtracts: 16 - 9 = 7.
  EXPECT_NEAR(tindrel_geom::signed_area(out), 16.0 - 9.0, 1e-12);
  CurvePath none;
  ta::open_polygon_ring(none, {}, 0.5);
  EXPECT_TRUE(none.empty());
}

// The head's placement and its builders reach the same steps under their own names.
TEST(ArrowGenerators, StepsByTheNamesTheirCallersUse) {
  EXPECT_EQ(ta::arrow_inset(1, 2, 1), 8);  // max(3.75 s, m + 3.5 s)
  EXPECT_EQ(ta::arrow_inset(34, 1, 5), 5);
  const double r[1] = {2};
  const double s3 = std::sqrt(3.0);
  const auto hex = ta::circle_points(M_PI / 6, 6, r, 0, 6, {s3, 0});
  ASSERT_EQ(hex.size(), 6u);
  expect_near(hex[0], {2 * s3, 1});
  expect_near(hex[3], {0, -1});
  const Point sq[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  CurvePath out;
  ta::push_hollow_polygon(out, sq, 0.5);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_NEAR(tindrel_geom::signed_area(out), 16.0 - 9.0, 1e-12);
}
