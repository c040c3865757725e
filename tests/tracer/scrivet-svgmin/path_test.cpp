/*
 * Checks how path text becomes subpaths of lines and cubics, and the geometry computed on those
 * segments. The parser tests feed short path strings and look at the resulting segment counts,
 * kinds and points, or at the error text. The geometry tests build segments directly and compare
 * sampling, tangents, corners, distances and cutting with values that can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tracer/scrivet-svgmin/geom.hpp"
#include "tracer/scrivet-svgmin/path.hpp"

namespace {

using namespace scrivet_svgmin;

TEST(ParsePathData, SubpathsAndClosing) {
  // The line to the current point has no length and is dropped, which leaves one segment.
  auto p = path::parse_path_data("M0 0L0 0L10 0");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0].segs.size(), 1u);
  // Z adds the line back to the start as a real segment, hence three.
  p = path::parse_path_data("M0 0L10 0L10 10Z");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0].segs.size(), 3u);
  EXPECT_TRUE((*p)[0].closed);
  // The path is already back at its start, so Z adds no zero-length segment.
  p = path::parse_path_data("M0 0L10 0L0 0Z");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0].segs.size(), 2u);
  // A subpath without segments is left out; the result is an empty list, not an error.
  p = path::parse_path_data("M5 5Z");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->empty());
  // The pair after the move is an implied line, so the pen goes (1,1), (3,1), (6,1), (6,5). z
  // takes it back to (1,1), and the next relative move counts from there, giving (2,2).
  p = path::parse_path_data("m1 1 2 0h3v4zm1 1l1 1");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[1].segs[0].p0, (Point{2, 2}));
  EXPECT_EQ((*p)[1].segs[0].p1, (Point{3, 3}));
}

TEST(ParsePathData, QuadraticsAndArcsBecomeCubics) {
  auto p = path::parse_path_data("M0 0Q3 3 6 0");
  ASSERT_TRUE(p);
  const PathSeg& s = (*p)[0].segs[0];
  EXPECT_EQ(s.kind, SegKind::Cubic);
  // A cubic's control points lie two thirds of the way from each end to the quadratic's: 0 + 2/3 *
  // 3 = 2 and 6 - 2/3 * 3 = 4.
  EXPECT_DOUBLE_EQ(s.p1.x, 2.0);
  EXPECT_DOUBLE_EQ(s.p1.y, 2.0);
  EXPECT_DOUBLE_EQ(s.p2.x, 4.0);
  // A half circle of radius 100: every point of the cubics within 0.1 of the circle.
  p = path::parse_path_data("M0 0A100 100 0 0 1 200 0");
  ASSERT_TRUE(p);
  for (const PathSeg& c : (*p)[0].segs)
    for (int k = 0; k <= 10; ++k) {
      const Point q = geom::seg_point(c, k / 10.0);
      EXPECT_NEAR(std::hypot(q.x - 100, q.y), 100.0, 0.1);
    }
  EXPECT_EQ((*p)[0].segs.back().p3, (Point{200, 0}));
  // SVG draws an arc with a zero radius as a straight line.
  p = path::parse_path_data("M0 0A0 5 0 0 1 7 0");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0].segs[0].kind, SegKind::Line);
}

TEST(ParsePathData, Errors) {
  // In turn: no move first, half a pair, numbers after Z, an arc flag other than 0 or 1, and an
  // unknown letter.
  for (const char* bad : {"L1 1", "M1", "M1 1Z 2 2", "M0 0A1 1 0 2 0 3 3", "M0 0 x"}) {
    auto p = path::parse_path_data(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_TRUE(p.error().starts_with("bad path data: ")) << p.error();
  }
  // A sign or a second dot starts a new number, so this reads 100, -3.5, .5 and 1.
  EXPECT_TRUE(path::parse_path_data("M0,0 1e2-3.5.5 1"));
}

TEST(Geometry, SamplingCounts) {
  const PathSeg shortline{SegKind::Line, {0, 0}, {4, 0}, {}, {}};
  const PathSeg longline{SegKind::Line, {0, 0}, {1000, 0}, {}, {}};
  EXPECT_EQ(geom::sample_path({shortline}, 1.0, false).points.size(), 5u);  // start + 4
  // A length of 1000 at step 1 gives the start and 24 more points, not 1000. Closed, there is one
  // point fewer, since on a ring the start and the last end coincide.
  EXPECT_EQ(geom::sample_path({longline}, 1.0, false).points.size(), 25u);
  EXPECT_EQ(geom::sample_path({longline}, 1.0, true).points.size(), 24u);
  const auto s = geom::sample_path({shortline, longline}, 1.0, false);
  EXPECT_DOUBLE_EQ(s.params.back(), 2.0);
}

TEST(Geometry, TangentsCornersAndDistances) {
  // The first control point sits on the start, so the direction must come from the next one, (10,
  // 10).
  const PathSeg c{SegKind::Cubic, {0, 0}, {0, 0}, {10, 10}, {20, 0}};
  const auto t = geom::start_tangent(c);
  ASSERT_TRUE(t);
  EXPECT_NEAR(t->x, std::sqrt(0.5), 1e-12);
  SvgSubpath sq;
  sq.closed = true;
  sq.segs = {{SegKind::Line, {0, 0}, {1, 0}, {}, {}}, {SegKind::Line, {1, 0}, {1, 1}, {}, {}}};
  EXPECT_EQ(geom::corner_flags(sq, std::cos(0.5)), (std::vector<bool>{true, true}));
  sq.closed = false;
  sq.segs[1].p1 = {2, 0};
  // The second line now runs straight on, so its start is no corner; the first point of an open
  // path is flagged all the same.
  EXPECT_EQ(geom::corner_flags(sq, std::cos(0.5)), (std::vector<bool>{true, false}));
  const Segment line = scrivet_cli::pathdata::Line{{10, 0}};
  EXPECT_DOUBLE_EQ(geom::distance_to_segment({5, 3}, line, {0, 0}), 3.0);
  // The point lies past the line's end, so the distance is to (10, 0): 3 across and 4 up make 5.
  EXPECT_DOUBLE_EQ(geom::distance_to_segment({13, 4}, line, {0, 0}), 5.0);
  // A quarter circle about (10, 0) with radius 10, so its centre is about 10 from every point of
  // it.
  const Segment arc = scrivet_cli::pathdata::Cubic{{0, 5.5228}, {4.4772, 10}, {10, 10}};
  EXPECT_NEAR(geom::distance_to_segment({10, 0}, arc, {0, 0}), 10.0, 0.01);
  EXPECT_EQ(geom::max_deviation({{5, 1}, {5, -2}}, {line}, {0, 0}), 2.0);
  EXPECT_TRUE(std::isinf(geom::max_deviation({{5, 1}}, {}, {0, 0})));
  // Points 0 and 2 are equally near; the first one wins.
  EXPECT_EQ(geom::nearest_sample_index({{0, 0}, {1, 0}, {0, 0}}, 0, 4, {0, 0}), 0u);
  EXPECT_FALSE(geom::nearest_sample_index({{0, 0}}, 2, 1, {0, 0}));
}

TEST(Geometry, SubSegment) {
  const PathSeg c{SegKind::Cubic, {0, 0}, {0, 10}, {10, 10}, {10, 0}};
  const PathSeg mid = geom::sub_segment(c, 0.25, 0.75);
  for (double u : {0.0, 0.5, 1.0}) {
    const Point a = geom::seg_point(mid, u), b = geom::seg_point(c, 0.25 + 0.5 * u);
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
  }
  EXPECT_EQ(geom::sub_segment(c, 0, 1), c);
}

}  // namespace
