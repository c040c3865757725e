/*
 * Checks path offsetting and outline union through the areas, bounds and contour counts of the
 * results. A positive distance grows a closed shape and a negative one shrinks it, while an open
 * path becomes a band around its line. Expected areas are worked out by hand from simple squares,
 * circles and polygons, so most tolerances only absorb rounding. Looser ones appear where arcs are
 * approximated by cubics.
 */
#include "engine/pathops/offset.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/pathops/arrowheads.hpp"
#include "tests/engine/pathops/helpers.hpp"

namespace off = tindrel_pathops::offset;
using namespace pathops_test;
using off::JoinKind;

namespace {

// Dereferences the bounds unchecked, so pass only a path that has some.
tindrel_geom::Rect bounds(const gp::PathData& p) { return *gp::path_data_bounds(p); }

}  // namespace

TEST(OffsetPath, SquareInsetFiveIsTheInnerSquare) {
  const auto r = off::offset_path(square(0, 0, 20), -5, JoinKind::Miter, 4);
  ASSERT_EQ(r.subpaths.size(), 1u);
  ASSERT_EQ(r.subpaths[0].anchors.size(), 4u);
  // Every coordinate must be 5 or 15; together with four anchors and an area of 100, that leaves
  // only the four corners of the inner square.
  for (const auto& a : r.subpaths[0].anchors) {
    EXPECT_TRUE(std::fabs(a.point.x - 5) < 1e-9 || std::fabs(a.point.x - 15) < 1e-9) << a.point.x;
    EXPECT_TRUE(std::fabs(a.point.y - 5) < 1e-9 || std::fabs(a.point.y - 15) < 1e-9) << a.point.y;
  }
  EXPECT_NEAR(area(r), 100, 1e-9);
}

TEST(OffsetPath, SquareGrowsByJoin) {
  const auto miter = off::offset_path(square(0, 0, 10), 2, JoinKind::Miter, 4);
  ASSERT_EQ(miter.subpaths.size(), 1u);
  EXPECT_EQ(miter.subpaths[0].anchors.size(), 4u);
  // The side grows by 2 at both ends: 14 * 14 = 196.
  EXPECT_NEAR(area(miter), 196, 1e-9);
  const auto bevel = off::offset_path(square(0, 0, 10), 2, JoinKind::Bevel, 4);
  EXPECT_EQ(bevel.subpaths[0].anchors.size(), 8u);
  // Each bevel cuts a right triangle with legs of 2, area 2, off a mitred corner: 196 - 8 = 188.
  EXPECT_NEAR(area(bevel), 196 - 4 * 2, 1e-9);
  const auto round = off::offset_path(square(0, 0, 10), 2, JoinKind::Round, 4);
  ASSERT_EQ(round.subpaths.size(), 1u);
  EXPECT_EQ(round.subpaths[0].anchors.size(), 8u);  // four sides, four quarter circles
  EXPECT_NEAR(area(round), 100 + 4 * 20 + M_PI * 4, 0.01);
  const auto b = bounds(round);
  EXPECT_NEAR(b.x0, -2, 1e-6);
  EXPECT_NEAR(b.y1, 12, 1e-6);
  // A miter limit below 1 acts as 1: every corner is bevelled.
  EXPECT_NEAR(area(off::offset_path(square(0, 0, 10), 2, JoinKind::Miter, 0.5)), 188, 1e-9);
}

TEST(OffsetPath, InsetsAndOpenPaths) {
  EXPECT_NEAR(area(off::offset_path(square(0, 0, 10), -2, JoinKind::Miter, 4)), 36, 1e-9);
  // An inset of 6 passes the half side of 5, so nothing is left.
  EXPECT_TRUE(off::offset_path(square(0, 0, 10), -6, JoinKind::Miter, 4).subpaths.empty());
  const auto line = gp::line_path({0, 0}, {10, 0});
  const auto band = off::offset_path(line, 2, JoinKind::Miter, 4);
  EXPECT_NEAR(area(band), 40, 1e-9);
  // The band reaches 2 to either side but stops at the line's ends, x = 0 and x = 10.
  EXPECT_EQ(bounds(band), (tindrel_geom::Rect{0, -2, 10, 2}));
  EXPECT_TRUE(off::offset_path(line, -2, JoinKind::Miter, 4).subpaths.empty());
  // An open three-sided square: a U-shaped band, not a grown square.
  const auto u = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 10}, {0, 0}, {10, 0}, {10, 10}}, false));
  const auto ub = off::offset_path(u, 1, JoinKind::Miter, 4);
  // Outer 12 by 11 less the 8 by 9 opening: 132 - 72 = 60. The mitred outer corners add what the
  // inner overlaps take away.
  EXPECT_NEAR(area(ub), 3 * 2 * 10 + 4 * 1 - 2 * 2 + 0, 1e-6);
  EXPECT_LT(area(ub), 100);
  EXPECT_TRUE(off::offset_path(square(0, 0, 10), std::numeric_limits<double>::quiet_NaN(), JoinKind::Miter, 4).subpaths.empty());
  EXPECT_TRUE(off::offset_path({}, 2, JoinKind::Miter, 4).subpaths.empty());
  EXPECT_NEAR(area(off::offset_path(square(0, 0, 10), 0, JoinKind::Miter, 4)), 100, 1e-9);
}

TEST(OffsetPath, RingKeepsOrLosesItsHole) {
  gp::PathData ring = circle(0, 0, 10);
  auto inner = circle(0, 0, 5).subpaths[0];
  // The inner circle must run against the outer one, so that the windings cancel to zero inside
  // the hole.
  gp::sub_path_reverse(inner);
  ring.subpaths.push_back(inner);
  const auto grown = off::offset_path(ring, 2, JoinKind::Round, 4);
  ASSERT_EQ(grown.subpaths.size(), 2u);
  EXPECT_NEAR(std::fabs(signed_area(grown)), M_PI * (144 - 9), 0.5);
  // Growing by 6 closes a hole of radius 5.
  const auto closed = off::offset_path(ring, 6, JoinKind::Round, 4);
  EXPECT_EQ(closed.subpaths.size(), 1u);
  // Both circles the same way: a filled disc.
  gp::PathData disc = circle(0, 0, 10);
  disc.subpaths.push_back(circle(0, 0, 5).subpaths[0]);
  EXPECT_EQ(off::offset_path(disc, 2, JoinKind::Round, 4).subpaths.size(), 1u);
}

TEST(OffsetPath, DumbbellInsetSplits) {
  const auto bell = polygon({{0, 0}, {10, 0}, {10, 4}, {20, 4}, {20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 6}, {10, 6},
                             {10, 10}, {0, 10}});
  // The neck is 2 high and an inset of 1.5 from both sides needs 3, so it vanishes; the 10 by 10
  // ends survive as separate pieces.
  EXPECT_EQ(off::offset_path(bell, -1.5, JoinKind::Miter, 4).subpaths.size(), 2u);
}

TEST(OffsetPath, JoinNames) {
  EXPECT_EQ(off::join_of_name("ROUND"), JoinKind::Round);
  EXPECT_EQ(off::join_of_name("Bevel"), JoinKind::Bevel);
  EXPECT_EQ(off::join_of_name("anything"), JoinKind::Miter);
}

TEST(OffsetPath, InteriorPointAndDistance) {
  const auto sq = gp::path_data_to_curve_path(square(0, 0, 10));
  const auto p = off::interior_point(sq);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x, 5, 1e-9);
  EXPECT_NEAR(p->y, 5, 1e-9);
  // A straight line encloses nothing, so there is no interior point to return.
  EXPECT_FALSE(off::interior_point(gp::path_data_to_curve_path(gp::line_path({0, 0}, {10, 0}))));
  EXPECT_NEAR(off::distance_to_path(sq, {5, 3}), 3, 1e-9);
  EXPECT_EQ(off::distance_to_path({}, {0, 0}), std::numeric_limits<double>::infinity());
}

TEST(UniteOutlines, Cases) {
  EXPECT_TRUE(tindrel_pathops::unite_outlines({}).subpaths.empty());
  const auto stroke = gp::path_data_to_curve_path(polygon({{0, -1}, {20, -1}, {20, 1}, {0, 1}}));
  const auto head = gp::path_data_to_curve_path(polygon({{18, -4}, {26, 0}, {18, 4}}));
  auto r = tindrel_pathops::unite_outlines({stroke, head});
  ASSERT_EQ(r.subpaths.size(), 1u);
  // Stroke 40, triangular head 32, less the 2 by 2 overlap between x = 18 and x = 20, where the
  // head is taller than the stroke.
  EXPECT_NEAR(area(r), 40 + 32 - 4, 1e-9);
  // An open V is closed by a straight line and filled.
  gp::CurvePath v{tindrel_geom::CurveElement::move_to({0, 0}), tindrel_geom::CurveElement::line_to({5, 5}),
                  tindrel_geom::CurveElement::line_to({10, 0})};
  r = tindrel_pathops::unite_outlines({v});
  EXPECT_NEAR(area(r), 25, 1e-9);
  // Separate outlines stay separate; a NaN outline among three is left out.
  auto bad = head;
  bad[1].p[0].x = std::numeric_limits<double>::quiet_NaN();
  const auto far = gp::path_data_to_curve_path(square(100, 100, 5));
  r = tindrel_pathops::unite_outlines({stroke, bad, far});
  EXPECT_EQ(r.subpaths.size(), 2u);
  EXPECT_NEAR(area(r), 40 + 25, 1e-9);
  // A self-overlapping outline alone loses its inner edges.
  gp::CurvePath twice = gp::path_data_to_curve_path(square(0, 0, 10));
  const auto more = gp::path_data_to_curve_path(square(5, 5, 10));
  // Appending makes one outline of two subpaths that overlap in a 5 by 5 square: 100 + 100 - 25 =
  // 175.
  twice.insert(twice.end(), more.begin(), more.end());
  r = tindrel_pathops::unite_outlines({twice});
  ASSERT_EQ(r.subpaths.size(), 1u);
  EXPECT_NEAR(area(r), 175, 1e-9);
}

TEST(OffsetPath, CirclesStayCurves) {
  for (double d : {2.0, -2.0}) {
    const auto r = off::offset_path(circle(0, 0, 10), d, JoinKind::Round, 4);
    ASSERT_EQ(r.subpaths.size(), 1u) << d;
    const auto& sp = r.subpaths[0];
    EXPECT_LE(sp.anchors.size(), 12u) << d;  // a few cubics, not a polygon
    for (std::size_t i = 0; i < sp.anchors.size(); ++i) {
      const auto seg = gp::sub_path_segment(sp, i);
      // With the circle centred on the origin, a point's length is its radius. Sampling inside
      // each segment also catches curves that bulge or flatten between correct anchors; t = 1 is
      // the next segment's start.
      for (double t : {0.0, 0.25, 0.5, 0.75})
        EXPECT_NEAR(tindrel_geom::eval(seg, t).hypot(), 10 + d, 0.02) << d << " " << i << " " << t;
    }
  }
}
