/*
 * Checks the conversions between anchor contours and flat lists of curve elements, then the
 * editing, measuring and building of paths on top of them. The early tests pin exact results on
 * small hand-made contours. Two later tests draw thousands of random outlines from a fixed seed
 * and demand that a faster way of getting a box agrees bit for bit with a slower one. Tests share
 * helpers but no state, so they can run in any order.
 */
#include "engine/geom/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace tindrel_geom;
using namespace tindrel_geom::path;

namespace {
// Unit square whose order (0,0), (1,0), (1,1), (0,1) gives a signed area of +1. Segment 3 is the
// closing one, from (0,1) back to (0,0).
SubPath square() { return sub_path_from_points({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true); }
std::vector<ElemKind> kinds(const CurvePath& c) {
  std::vector<ElemKind> k;
  for (const auto& e : c) k.push_back(e.kind);
  return k;
}
using K = ElemKind;
}  // namespace

TEST(PathModel, SmoothRule) {
  struct Row { Point u, w; bool smooth; };
  // Handle offsets from the anchor. The first two rows bracket the tolerance: the sideways part
  // relative to the handle length 2 is 1.5e-6 / 2 = 7.5e-7, which still counts as straight, and
  // 2.5e-6 / 2 = 1.25e-6, which doesn't. The others are never smooth: handles on the same side, a
  // handle of zero or nearly zero length (5e-10), or a NaN.
  const Row rows[] = {
      {{-1, 0}, {2, 1.5e-6}, true},
      {{-1, 0}, {2, 2.5e-6}, false},
      {{1, 0}, {2, 0}, false},
      {{0, 0}, {2, 0}, false},
      {{-1, 0}, {0, 0}, false},
      {{-5e-10, 0}, {2, 0}, false},
      {{-1, 0}, {NAN, 0}, false},
      {{NAN, 0}, {0, 0}, false},
  };
  for (const Row& r : rows) {
    // Handles are passed as absolute positions, so an anchor away from the origin shows that
    // directions are measured from the anchor itself.
    const Point p{5, 5};
    EXPECT_EQ(Anchor::make(p, p + r.u, p + r.w).smooth, r.smooth) << r.w.y;
  }
}

TEST(PathModel, EmptyAndClosedQueries) {
  PathData none;
  // A path without contours is not "all closed", although no contour in it is open. Two closed
  // contours without anchors are all closed and yet empty, so one query can't stand in for the
  // other.
  EXPECT_TRUE(path_data_is_empty(none));
  EXPECT_FALSE(path_data_all_closed(none));
  EXPECT_FALSE(path_data_bounds(none));
  EXPECT_FALSE(path_data_control_bounds(none));
  PathData empties{{SubPath{{}, true}, SubPath{{}, true}}};
  EXPECT_TRUE(path_data_is_empty(empties));
  EXPECT_TRUE(path_data_all_closed(empties));
  EXPECT_FALSE(path_data_bounds(empties));
  // A lone point has a box of zero size, which differs from having no box.
  const PathData one = path_data_from_sub_path(sub_path_from_points({{3, 4}}, false));
  EXPECT_EQ(*path_data_bounds(one), (Rect{3, 4, 3, 4}));
  // Two one-anchor contours draw no segment; their box is that of the points, not the origin.
  PathData two{{sub_path_from_points({{3, 4}}, false), sub_path_from_points({{5, 6}}, false)}};
  EXPECT_EQ(*path_data_bounds(two), (Rect{3, 4, 5, 6}));
}

TEST(PathModel, CurveFormOfContours) {
  struct Row { SubPath sp; std::vector<ElemKind> want; };
  // Closing two anchors writes the line back to the start explicitly before the close, hence two
  // LineTo. One closed anchor has no closing segment, and a contour without anchors writes
  // nothing, not even a move.
  const Row rows[] = {
      {sub_path_from_points({{0, 0}, {1, 0}}, false), {K::MoveTo, K::LineTo}},
      {sub_path_from_points({{0, 0}, {1, 0}}, true), {K::MoveTo, K::LineTo, K::LineTo, K::ClosePath}},
      {sub_path_from_points({{0, 0}}, true), {K::MoveTo, K::ClosePath}},
      {SubPath{{}, true}, {}},
  };
  for (const Row& r : rows) {
    CurvePath c;
    sub_path_to_curve_path(r.sp, c);
    EXPECT_EQ(kinds(c), r.want);
  }
}

TEST(PathModel, HandleThreshold) {
  // A handle exactly 1e-9 from its anchor still counts as lying on it and gives a line; 1.1e-9
  // gives a cubic. Element 1 is the segment, after the move.
  for (auto [dist, want] : {std::pair{1e-9, K::LineTo}, std::pair{1.1e-9, K::CubicTo}}) {
    SubPath sp = sub_path_from_points({{0, 0}, {1, 0}}, false);
    sp.anchors[0].out = {dist, 0};
    EXPECT_EQ(path_data_to_curve_path(path_data_from_sub_path(sp))[1].kind, want) << dist;
  }
}

TEST(PathModel, ClosedRoundTripMergesClosingAnchor) {
  SubPath sp;
  sp.closed = true;
  sp.anchors = {Anchor::make({0, 0}, {-1, 1}, {1, -1}), Anchor::make({10, 0}, {9, -1}, {11, 1}),
                Anchor::corner({5, 8})};
  // Three anchors become a move, three segments and a close. Read back, the last segment ends on
  // the start, so that fourth point has to merge into the first anchor and hand over its incoming
  // handle (-1, 1); otherwise there would be four anchors.
  const PathData back = path_data_from_curve_path(path_data_to_curve_path(path_data_from_sub_path(sp)));
  ASSERT_EQ(back.subpaths.size(), 1u);
  EXPECT_EQ(back.subpaths[0], sp);
  // An open contour loses the outer handles of its ends.
  sp.closed = false;
  const PathData open = path_data_from_curve_path(path_data_to_curve_path(path_data_from_sub_path(sp)));
  // No segment arrives at the first anchor of an open contour, so its handle (-1, 1) is not in the
  // elements and comes back on the point.
  EXPECT_EQ(open.subpaths[0].anchors[0].in, (Point{0, 0}));
  EXPECT_EQ(open.subpaths[0].anchors[2].out, (Point{5, 8}));
}

TEST(PathModel, ReadingCurvePaths) {
  // A line with no move before it starts at the origin.
  const PathData a = path_data_from_curve_path({CurveElement::line_to({5, 5})});
  EXPECT_EQ(a.subpaths[0].anchors[0].point, (Point{0, 0}));
  // A move followed by another move is kept as a contour of one anchor.
  const PathData b =
      path_data_from_curve_path({CurveElement::move_to({1, 1}), CurveElement::move_to({2, 2}), CurveElement::line_to({3, 3})});
  ASSERT_EQ(b.subpaths.size(), 2u);
  EXPECT_EQ(b.subpaths[0].anchors.size(), 1u);
  // The second close has no open contour to end and must not add an empty one.
  const PathData c = path_data_from_curve_path({CurveElement::move_to({0, 0}), CurveElement::line_to({1, 0}),
                                                CurveElement::close_path(), CurveElement::close_path()});
  EXPECT_EQ(c.subpaths.size(), 1u);
  // A quadratic is raised to a cubic by putting each handle two thirds of the way from its end to
  // the control point: (0,0) towards (3,3) gives (2,2), and (6,0) towards (3,3) gives (4,2).
  const PathData q = path_data_from_curve_path({CurveElement::move_to({0, 0}), CurveElement::quad_to({3, 3}, {6, 0})});
  EXPECT_EQ(q.subpaths[0].anchors[0].out, (Point{2, 2}));
  EXPECT_EQ(q.subpaths[0].anchors[1].in, (Point{4, 2}));
  // Drawing after a close-path without move-to starts at the closed contour's first point.
  const PathData d = path_data_from_curve_path({CurveElement::move_to({7, 7}), CurveElement::line_to({8, 7}),
                                                CurveElement::close_path(), CurveElement::line_to({9, 9})});
  ASSERT_EQ(d.subpaths.size(), 2u);
  EXPECT_EQ(d.subpaths[1].anchors[0].point, (Point{7, 7}));
}

// Imported documents are mostly anchors: each list is held at its exact size (a closing anchor
// merged into the first one included), not at a grown capacity.
TEST(PathModel, ReadContoursHoldNoSpareAnchors) {
  CurvePath c;
  for (int k = 0; k < 3; ++k) {
    const double x = 20.0 * k;
    c.push_back(CurveElement::move_to({x, 0}));
    // Contour k has 4 + 5k cubics, so with its start it keeps 5, 10 or 15 anchors. The line back
    // to the start adds a point that merges away and must leave no spare slot. As the lengths
    // differ, one fixed reserve for all contours would fail.
    for (int i = 1; i <= 4 + 5 * k; ++i) c.push_back(CurveElement::cubic_to({x + i, 1}, {x + i, 2}, {x + i, 3}));
    c.push_back(CurveElement::line_to({x, 0}));
    c.push_back(CurveElement::close_path());
  }
  const PathData p = path_data_from_curve_path(c);
  ASSERT_EQ(p.subpaths.size(), 3u);
  EXPECT_EQ(p.subpaths.capacity(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(p.subpaths[k].anchors.size(), 5 + 5 * k) << k;
    EXPECT_EQ(p.subpaths[k].anchors.capacity(), p.subpaths[k].anchors.size()) << k;
  }
}

TEST(PathModel, InsertAnchor) {
  // t is the curve parameter, not a share of the length. With both handles on their ends the
  // position is 10(3t² - 2t³), so t = 0.25 gives 10(0.1875 - 0.03125) = 1.5625, not 2.5.
  for (auto [t, x] : {std::pair{0.5, 5.0}, std::pair{0.25, 1.5625}}) {
    SubPath sp = sub_path_from_points({{0, 0}, {10, 0}}, false);
    EXPECT_EQ(sub_path_insert_anchor(sp, 0, t), 1u);
    EXPECT_EQ(sp.anchors[1], Anchor::corner({x, 0}));
    EXPECT_EQ(sp.anchors[0], Anchor::corner({0, 0}));
  }
  SubPath curved;
  // Halving this arch gives y = (3·10 + 3·10) / 8 = 7.5 at the middle. The first anchor's handle
  // shrinks from (0,10) to (0,5), which keeps the drawn shape unchanged.
  curved.anchors = {Anchor{{0, 0}, {0, 0}, {0, 10}, false}, Anchor{{10, 0}, {10, 10}, {10, 0}, false}};
  sub_path_insert_anchor(curved, 0, 0.5);
  EXPECT_EQ(curved.anchors[1].point, (Point{5, 7.5}));
  EXPECT_TRUE(curved.anchors[1].smooth);
  EXPECT_EQ(curved.anchors[0].out, (Point{0, 5}));
  // Closing segment of a closed contour: the new anchor goes after the last one.
  SubPath sq = square();
  EXPECT_EQ(sub_path_insert_anchor(sq, 3, 0.5), 4u);
  EXPECT_EQ(sq.anchors[4].point, (Point{0, 0.5}));
}

TEST(PathModel, ReverseAndArea) {
  SubPath sq = square();
  EXPECT_DOUBLE_EQ(sub_path_signed_area(sq), 1.0);
  SubPath r = sq;
  sub_path_reverse(r);
  EXPECT_DOUBLE_EQ(sub_path_signed_area(r), -1.0);
  // Two reversals must restore the same anchors in the same order, starting at the same one, not
  // just the same area.
  sub_path_reverse(r);
  EXPECT_EQ(r, sq);
  EXPECT_EQ(sub_path_signed_area(SubPath{}), 0.0);
}

TEST(PathModel, BoundsAndTransforms) {
  SubPath sp;
  sp.anchors = {Anchor{{0, 0}, {0, 0}, {0, 10}, false}, Anchor{{10, 0}, {10, 10}, {10, 0}, false}};
  const PathData p = path_data_from_sub_path(sp);
  // The tight box stops at the top of the curve, y = 7.5, while the control box reaches the
  // handles at y = 10.
  EXPECT_EQ(*path_data_bounds(p), (Rect{0, 0, 10, 7.5}));
  EXPECT_EQ(*path_data_control_bounds(p), (Rect{0, 0, 10, 10}));
  PathData n = p;
  // Each coordinate is judged alone: the NaN x is skipped, while the 20 beside it still raises the
  // box.
  n.subpaths[0].anchors[1].in = {NAN, 20};
  EXPECT_EQ(*path_data_control_bounds(n), (Rect{0, 0, 10, 20}));
  // A NaN on the first anchor point does not hold the running value: the numbers after it win.
  n.subpaths[0].anchors[0].point = {NAN, 0};
  EXPECT_EQ(*path_data_control_bounds(n), (Rect{0, 0, 10, 20}));
  const PathData t = path_data_transformed(p, Affine{2, 0, 0, 2, 1, 1});
  EXPECT_EQ(t.subpaths[0].anchors[1].in, (Point{21, 21}));
  // The transform returns a new path and leaves its argument as it was.
  EXPECT_EQ(p.subpaths[0].anchors[1].in, (Point{10, 10}));
  EXPECT_EQ(sub_path_segment(sp, 3).p0, (Point{10, 0}));
}

TEST(ShapeBuilders, RectEllipsePiePolygon) {
  // The corners come in mixed order, yet the contour starts at the smallest x and y.
  const PathData r = rect_path({10, 0}, {0, 5});
  EXPECT_EQ(r.subpaths[0].anchors[0].point, (Point{0, 0}));
  EXPECT_EQ(r.subpaths[0].anchors[2].point, (Point{10, 5}));
  const PathData e = ellipse_path({0, 0}, {2, 2});
  EXPECT_EQ(e.subpaths[0].anchors.size(), 4u);
  EXPECT_TRUE(e.subpaths[0].anchors[1].smooth);
  struct Row { double a, b; std::size_t anchors; };
  // A slice has the centre plus one anchor more than its arcs, with one arc per quarter turn: 90
  // degrees gives 1 + 2, 270 gives 1 + 4. A full turn, an empty sweep or an angle that isn't
  // finite gives the four anchors of a whole ellipse, without a centre.
  for (const Row& row : {Row{0, 90, 3}, Row{0, 270, 5}, Row{10, 370, 4}, Row{5, 5, 4}, Row{NAN, 90, 4}, Row{0, INFINITY, 4}})
    EXPECT_EQ(pie_path({0, 0}, {2, 2}, row.a, row.b).subpaths[0].anchors.size(), row.anchors) << row.a << " " << row.b;
  // Anchor 0 is the centre. The sides to and from it are straight, so the arc's ends carry no
  // handle towards it.
  const auto pie = pie_path({0, 0}, {2, 2}, 0, 90).subpaths[0];
  EXPECT_EQ(pie.anchors[1].in, pie.anchors[1].point);
  EXPECT_EQ(pie.anchors[2].out, pie.anchors[2].point);
  EXPECT_NEAR(pie.anchors[2].point.y, 0.0, 1e-15);  // 90 degrees points to smaller y
  // Fewer than three sides are raised to three, and the first corner is at the top, at smaller y.
  for (std::uint32_t sides : {0u, 1u, 2u, 3u}) {
    const auto tri = regular_polygon_path(0, 0, 1, sides, 0).subpaths[0];
    ASSERT_EQ(tri.anchors.size(), 3u);
    EXPECT_NEAR(tri.anchors[0].point.x, 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(tri.anchors[0].point.y, -1.0);
  }
  EXPECT_FALSE(line_path({0, 0}, {1, 1}).subpaths[0].closed);
}

namespace {

// A random outline of every element kind: closing points on the start, one-point contours,
// coincident handles, and coordinates on a coarse grid with many zeros.
tindrel_geom::CurvePath random_outline(std::mt19937_64& rng) {
  using tindrel_geom::CurveElement;
  // Takes the top 53 bits, which a double holds exactly, for a value in [0, 1). The standard
  // distributions may differ between libraries; the raw generator doesn't.
  auto unit = [&] { return double(rng() >> 11) / double(1ull << 53); };
  auto coord = [&] {
    // Multiples of 1/8 from -125 to 125, all exact in binary. A tiny negative value rounds to
    // -0.0, so both signs of zero occur.
    const double v = std::round((unit() * 2 - 1) * 1000.0) / 8.0;
    return unit() < 0.1 ? 0.0 : v;  // zeros, and repeated values from the coarse grid
  };
  tindrel_geom::CurvePath c;
  const int elements = 1 + int(unit() * 14);
  // No move is written for this first start, so an outline may open with a drawing element.
  tindrel_geom::Point start{coord(), coord()};
  for (int i = 0; i < elements; ++i) {
    const double k = unit();
    const tindrel_geom::Point p{coord(), coord()}, q{coord(), coord()}, r{coord(), coord()};
    if (k < 0.15) c.push_back(CurveElement::move_to(start = p));
    else if (k < 0.35) c.push_back(CurveElement::line_to(p));
    else if (k < 0.55) c.push_back(CurveElement::quad_to(p, q));
    else if (k < 0.75) c.push_back(CurveElement::cubic_to(p, unit() < 0.2 ? p : q, r));
    else if (k < 0.85) c.push_back(CurveElement::line_to(start));
    else c.push_back(CurveElement::close_path());
  }
  return c;
}

}  // namespace

// The glyph-box shortcut gives exactly what building the path data gives: same numbers, same signs
// of zero, on random outlines of every element kind (closing points on the start, one-point
// contours, points on zero, coincident handles) under turned, mirrored and degenerate transforms.
TEST(PathModel, CurvePathDataBoundsMatchThePathData) {
  using tindrel_geom::Affine;
  using tindrel_geom::CurveElement;
  std::mt19937_64 rng(7);
  const Affine transforms[] = {{1, 0, 0, 1, 0, 0},       {0.012, 0, 0, -0.012, 72.5, 700.25}, {0.7, 0.7, -0.7, 0.7, -3, 4},
                               {-1, 0, 0, 1, 0, 0},      {0.01, 0.002, -0.003, 0.01, 1e5, -1e5}, {0, 0, 0, 0, 5, 6},
                               {1, 0, 0.25, 1, 0, 0}};
  int compared = 0;
  for (int n = 0; n < 4000; ++n) {
    const tindrel_geom::CurvePath c = random_outline(rng);
    for (const Affine& t : transforms) {
      // The reference takes the long way: build the contours, transform them, then measure.
      const auto want = tindrel_geom::path::path_data_bounds(tindrel_geom::path::path_data_transformed(tindrel_geom::path::path_data_from_curve_path(c), t));
      const auto got = tindrel_geom::path::curve_path_data_bounds(c, t);
      ASSERT_EQ(want.has_value(), got.has_value()) << n;
      if (!want) continue;
      // Compares bytes because == would accept 0.0 for -0.0.
      ASSERT_EQ(std::memcmp(&*want, &*got, sizeof *want), 0)
          << n << ": " << want->x0 << " " << want->y0 << " " << want->x1 << " " << want->y1 << " against " << got->x0 << " "
          << got->y0 << " " << got->x1 << " " << got->y1;
      ++compared;
    }
  }
  // At most 4000 · 7 = 28,000 comparisons are possible. The floor keeps the test from passing with
  // most outlines skipped for having no box.
  EXPECT_GT(compared, 20000);
}

// A prepared linear outline gives what curve_path_data_bounds gives for every translation of its
// linear part, bit for bit (signs of zero too); another linear part, points that aren't finite or
// that are huge are measured the usual way.
TEST(PathModel, LinearOutlineBoundsMatchForEveryTranslation) {
  using tindrel_geom::Affine;
  using tindrel_geom::CurveElement;
  std::mt19937_64 rng(11);
  // Only the linear parts vary here; translations come from the next table. With 1e200, the
  // product of two coordinates can overflow a double.
  const Affine linears[] = {{1, 0, 0, 1, 0, 0},     {0.012, 0, 0, -0.012, 0, 0}, {0.7, 0.7, -0.7, 0.7, 0, 0},
                            {-1, 0, -0.0, 1, 0, 0}, {0.01, 0.002, -0.003, 0.01, 0, 0}, {0, 0, 0, 0, 0, 0},
                            {1, 0, 0.25, 1, 0, 0},  {1e200, 0, 0, 1e200, 0, 0}};
  const double moves[] = {0.0, -0.0, 72.5, -3.0, 700.25, 1e5, -1e5, 1e-300, 0.1, 1e300, INFINITY, NAN};
  int compared = 0;
  for (int n = 0; n < 3000; ++n) {
    const tindrel_geom::CurvePath c = random_outline(rng);
    for (const Affine& l : linears) {
      // Prepared once and reused for every translation below, so a measurement that altered it
      // would upset the ones after it.
      const auto prepared = tindrel_geom::path::linear_outline(c, l);
      // Pairs each x move with itself and with two others that change with n. That covers many
      // combinations over the run without trying all 144 for each outline.
      for (double e : moves)
        for (double f : {moves[(n + 3) % 12], moves[(n + 7) % 12], e}) {
          // The second transform negates c. Where c is 0 only the sign of that zero changes;
          // elsewhere it is a different linear part, which the prepared data doesn't fit.
          for (const Affine& t : {Affine{l.a, l.b, l.c, l.d, e, f}, Affine{l.a, l.b, -l.c, l.d, e, f}}) {
            const auto want = tindrel_geom::path::curve_path_data_bounds(c, t);
            const auto got = tindrel_geom::path::linear_outline_bounds(prepared, c, t);
            ASSERT_EQ(want.has_value(), got.has_value()) << n;
            if (!want) continue;
            ASSERT_EQ(std::memcmp(&*want, &*got, sizeof *want), 0)
                << n << " (" << e << ", " << f << "): " << want->x0 << " " << want->y0 << " " << want->x1 << " "
                << want->y1 << " against " << got->x0 << " " << got->y0 << " " << got->x1 << " " << got->y1;
            ++compared;
          }
        }
    }
  }
  EXPECT_GT(compared, 500000);
}
