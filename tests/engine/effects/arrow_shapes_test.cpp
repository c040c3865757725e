/*
 * Checks where arrowheads land on a path, which way they point and what outline they get. The head
 * helper runs the shape builder on the first sub-path and hands back the resulting head, from
 * which the tests read tip, direction and shape. Later cases cover curves, short or repeated
 * segments and sub-paths without a usable direction. A head at the start points backwards out of
 * the path, one at the end points onwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/effects/arrow.hpp"

namespace ta = tindrel_effects::stroke::arrow;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;

namespace {

// With tip set, the head's point stays on the path end; otherwise it lies d beyond it. s scales
// the shape. The context refers to the local vector, so the head is returned by value, and at()
// throws if the builder added none.
ta::Arrowhead head(const CurvePath& path, ta::ArrowKind kind, bool at_start, bool tip, double d, double s) {
  std::vector<ta::Arrowhead> heads;
  ta::ArrowContext ctx{path, tip, heads};
  ta::arrow_shape(ctx, kind, tindrel_geom::path::subpath_ranges(path).front(), at_start, d, s);
  return heads.at(0);
}
const CurvePath kLine{CurveElement::move_to({0, 0}), CurveElement::line_to({10, 0})};
// Curve segments and closes are left out, so for shapes with arcs this is not the full outline.
std::vector<Point> corners(const CurvePath& p) {
  std::vector<Point> out;
  for (const auto& e : p)
    if (e.kind == tindrel_geom::ElemKind::MoveTo || e.kind == tindrel_geom::ElemKind::LineTo) out.push_back(e.p[0]);
  return out;
}
void expect_points(const std::vector<Point>& got, const std::vector<Point>& want) {
  // A fatal failure here leaves just this helper, not the calling test; it guards the indexing of
  // want below.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << i;
  }
}
// The absolute value makes the result independent of winding direction.
double area(const CurvePath& p) { return std::abs(tindrel_geom::signed_area(p)); }

}  // namespace

TEST(ArrowShapes, TrianglePlacement) {
  // The tip moves from x = 10 to 10 + 2 = 12. At scale 1 the triangle is 4 long and 2 to each
  // side, so its back corners lie at x = 8.
  const auto ext = head(kLine, 0, false, false, 2, 1);
  EXPECT_EQ(ext.tip, (Point{12, 0}));
  expect_points(corners(ext.shape), {{12, 0}, {8, 2}, {8, -2}});
  const auto tip = head(kLine, 0, false, true, 2, 1);
  EXPECT_EQ(tip.tip, (Point{10, 0}));
  EXPECT_EQ(tip.direction, (Point{1, 0}));
  expect_points(corners(tip.shape), {{10, 0}, {6, 2}, {6, -2}});
  // Pointing along -x puts the tip at 0 - 2 = -2 and the back at 2. The side corners swap sign
  // because the sideways axis turns with the direction.
  const auto start = head(kLine, 0, true, false, 2, 1);
  EXPECT_EQ(start.direction, (Point{-1, 0}));
  expect_points(corners(start.shape), {{-2, 0}, {2, -2}, {2, 2}});
}

TEST(ArrowShapes, SidesRingsAndPoints) {
  // At the end of a path running in +x, D' is +y: the left half arrow's barb lies at -y.
  const auto left = corners(head(kLine, 11, false, true, 0, 1).shape);
  EXPECT_NEAR(left[1].y, -2, 1e-12);
  const auto right = corners(head(kLine, 12, false, true, 0, 1).shape);
  EXPECT_NEAR(right[1].y, 2, 1e-12);
  // Circle rings: signed areas of the outer and the reversed inner circle cancel down to the ring.
  const double pi = std::numbers::pi;
  // The outer radius is 2 and the inner 1.5, hence 4 - 2.25. Kind 19 adds a disc of radius 0.75,
  // whose square is 0.5625, and kind 2 at scale 3 is a full disc of radius 2 * 3 = 6.
  EXPECT_NEAR(area(head(kLine, 3, false, true, 0, 1).shape), pi * (4 - 2.25), 0.02);
  EXPECT_NEAR(area(head(kLine, 19, false, true, 0, 1).shape), pi * (4 - 2.25 + 0.5625), 0.02);
  EXPECT_NEAR(area(head(kLine, 2, false, true, 0, 3).shape), pi * 36, 0.05);
  const auto star = corners(head(kLine, 20, false, true, 0, 1).shape);
  // The star's first corner is the tip; the next is an inner corner, 0.85 from the centre, which
  // lies 2 behind the tip at x = 8.
  EXPECT_NEAR(star[0].x, 10, 1e-12);
  EXPECT_NEAR(std::hypot(star[1].x - 8, star[1].y), 0.85, 1e-12);
}

TEST(ArrowShapes, EveryKindIsAClosedShapeBehindTheTip) {
  for (int k = 0; k < 40; ++k) {
    const auto h = head(kLine, static_cast<ta::ArrowKind>(k), false, true, 0, 2);
    // An empty shape must stop the test, since back() on it would be undefined.
    ASSERT_FALSE(h.shape.empty()) << k;
    EXPECT_EQ(h.shape.back().kind, tindrel_geom::ElemKind::ClosePath) << k;
    EXPECT_GT(area(h.shape), 0.5) << k;
    for (const auto& e : h.shape)
      for (Point p : e.points()) {
        EXPECT_LE(p.x, 10 + 1e-9) << k;
        // The limits grow with the scale of 2: x may reach back to 10 - 9 = 1, and y may go 6.4 to
        // either side.
        EXPECT_GE(p.x, 10 - 2 * 4.5) << k;
        EXPECT_LE(std::abs(p.y), 2 * 3.2) << k;
      }
  }
}

TEST(ArrowShapes, DirectionOnCurvesShortPathsAndZeroLengthEnds) {
  // The curve arrives at (10, 10) going straight up.
  const CurvePath curve{CurveElement::move_to({0, 0}), CurveElement::cubic_to({5, 0}, {10, 0}, {10, 10})};
  // The last control point (10, 0) lies straight below the end, so the end tangent is (0, 1) and
  // the tip rises by 2 to y = 12.
  const auto ext = head(curve, 0, false, false, 2, 1);
  EXPECT_NEAR(ext.direction.x, 0, 1e-12);
  EXPECT_NEAR(ext.direction.y, 1, 1e-12);
  EXPECT_NEAR(ext.tip.y, 12, 1e-12);
  // Tip-aligned, the head points along the chord from 2 back along the curve, which leans right.
  const auto tip = head(curve, 0, false, true, 2, 1);
  EXPECT_EQ(tip.tip, (Point{10, 10}));
  EXPECT_GT(tip.direction.x, 1e-3);
  EXPECT_NEAR(std::hypot(tip.direction.x, tip.direction.y), 1, 1e-12);
  // An inset longer than the whole sub-path keeps the end tangent.
  const auto far = head(curve, 0, false, true, 1000, 1);
  EXPECT_EQ(far.tip, (Point{10, 10}));
  EXPECT_NEAR(far.direction.x, 0, 1e-12);
  EXPECT_NEAR(far.direction.y, 1, 1e-12);
  // Zero-length segments at the end give the point but not the direction.
  const CurvePath stub{CurveElement::move_to({0, 0}), CurveElement::line_to({0, 10}), CurveElement::line_to({0, 10}),
                       CurveElement::line_to({0, 10})};
  // The walk goes back past both repeated points to the segment from (0, 0), which gives the
  // upward direction.
  const auto end = head(stub, 0, false, false, 2, 1);
  EXPECT_EQ(end.direction, (Point{0, 1}));
  EXPECT_EQ(end.tip, (Point{0, 12}));
  // The first segment has no length, so the direction comes from the next one. That runs up to (3,
  // 8), and a start head points the opposite way, down.
  const auto start = head(CurvePath{CurveElement::move_to({3, 3}), CurveElement::line_to({3, 3}),
                                    CurveElement::line_to({3, 8})},
                          0, true, true, 2, 1);
  EXPECT_EQ(start.tip, (Point{3, 3}));
  EXPECT_EQ(start.direction, (Point{0, -1}));
}

// A sub-path whose points all coincide points back at its start and on at its end.
TEST(ArrowShapes, AllDegenerateSubPathPointsAwayFromTheTipSide) {
  // With no segment to measure, the direction falls back to the x axis: -x at the start, +x at the
  // end. An offset of 2 then gives x = 3 or 7, and a tip-aligned head stays at 5.
  const CurvePath dot{CurveElement::move_to({5, 5}), CurveElement::line_to({5, 5})};
  struct Row {
    bool at_start, tip;
    Point want_dir, want_tip;
  } rows[] = {{true, false, {-1, 0}, {3, 5}}, {true, true, {-1, 0}, {5, 5}},
              {false, false, {1, 0}, {7, 5}}, {false, true, {1, 0}, {5, 5}}};
  for (const auto& row : rows) {
    const auto h = head(dot, 0, row.at_start, row.tip, 2, 1);
    EXPECT_EQ(h.direction, row.want_dir) << row.at_start << row.tip;
    EXPECT_EQ(h.tip, row.want_tip) << row.at_start << row.tip;
  }
}

// Segments of length 1e-9 or less give no direction (exact repeats or not); the point is still
// the very end.
TEST(ArrowShapes, SegmentsUpTo1e9LongGiveNoDirection) {
  // The last segment is only 1e-10 long, so the direction comes from the long one before it, while
  // the tip keeps the tiny y offset of the true end.
  const CurvePath hook{CurveElement::move_to({0, 0}), CurveElement::line_to({10, 0}), CurveElement::line_to({10, 1e-10})};
  // The same case mirrored to the start: the short lead-in is skipped for direction but still sets
  // the point.
  const CurvePath lead{CurveElement::move_to({0, 1e-10}), CurveElement::line_to({0, 0}), CurveElement::line_to({10, 0})};
  // The whole cubic is too small to give a direction even though its points differ, so it falls
  // back to the x axis as coincident points do.
  const CurvePath speck{CurveElement::move_to({5, 5}), CurveElement::cubic_to({5, 5 + 3e-10}, {5 + 3e-10, 5}, {5, 5 + 1e-10})};
  struct Row {
    const CurvePath* path;
    bool at_start, tip;
    Point want_dir, want_tip;
  } rows[] = {{&hook, false, false, {1, 0}, {12, 1e-10}},   {&hook, false, true, {1, 0}, {10, 1e-10}},
              {&lead, true, false, {-1, 0}, {-2, 1e-10}},   {&lead, true, true, {-1, 0}, {0, 1e-10}},
              {&speck, false, false, {1, 0}, {7, 5 + 1e-10}}, {&speck, true, false, {-1, 0}, {3, 5}}};
  for (const auto& row : rows) {
    const auto h = head(*row.path, 0, row.at_start, row.tip, 2, 1);
    EXPECT_NEAR(h.direction.x, row.want_dir.x, 1e-9) << (&row - rows);
    EXPECT_NEAR(h.direction.y, row.want_dir.y, 1e-9) << (&row - rows);
    EXPECT_NEAR(h.tip.x, row.want_tip.x, 1e-12) << (&row - rows);
    // The tolerance is far below 1e-10; a looser one would also accept a tip taken from the
    // neighbouring point.
    EXPECT_NEAR(h.tip.y, row.want_tip.y, 1e-15) << (&row - rows);
  }
}
