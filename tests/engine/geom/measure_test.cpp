/*
 * Checks how paths are split into ranges, measured and sampled by distance. Most tests build a
 * path from points or anchors, pass it to measure_segments and ask sample_at for the point and
 * tangent at some distance. Closed paths wrap around and open ones clamp to their ends. Segments
 * with no length or with no finite length are left out, so the total stays usable.
 */
#include "engine/geom/measure.hpp"

#include "engine/geom/arc_length.hpp"
#include "engine/geom/corners.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tindrel_geom;
using namespace tindrel_geom::path;

namespace {
using E = CurveElement;
// The closed flag adds the fourth side, from (0, 1) back to the origin, which makes the total 4.
MeasuredPath unit_square() {
  return measure_segments(path_data_from_sub_path(sub_path_from_points({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true)));
}
}  // namespace

TEST(Measure, Ranges) {
  struct Row { CurvePath c; std::vector<SubPathRange> want; };
  // A range holds the first element, the one past the last, and whether it is closed. In the first
  // row elements 0 to 3 end with a close, giving 0 to 4, and the open rest gives 4 to 6. A move
  // with nothing drawn after it yields no range, and neither does a second close.
  const Row rows[] = {
      {{E::move_to({}), E::line_to({1, 0}), E::line_to({1, 1}), E::close_path(), E::move_to({}), E::line_to({2, 2})},
       {{0, 4, true}, {4, 6, false}}},
      {{E::move_to({}), E::move_to({}), E::line_to({1, 1})}, {{1, 3, false}}},
      {{E::move_to({}), E::line_to({1, 1}), E::close_path(), E::close_path()}, {{0, 3, true}}},
      {{}, {}},
      {{E::move_to({})}, {}},
  };
  for (const Row& r : rows) EXPECT_EQ(subpath_ranges(r.c), r.want);
}

TEST(Measure, TangentFallbacks) {
  // The first handle lies on the start point, so the direction is taken from the next control
  // point: (3, 4) over its length 5.
  EXPECT_EQ(segment_tangent(CurveSegment::cubic({0, 0}, {0, 0}, {3, 4}, {10, 0}), 0.0), (Point{0.6, 0.8}));
  // With no two distinct points there is no direction, and the x axis stands in for it.
  EXPECT_EQ(segment_tangent(CurveSegment::cubic({1, 1}, {1, 1}, {1, 1}, {1, 1}), 0.3), (Point{1, 0}));
  EXPECT_EQ(segment_tangent(CurveSegment::line({2, 2}, {2, 2}), 0.0), (Point{1, 0}));
  EXPECT_EQ(segment_tangent(CurveSegment::quad({0, 0}, {0, 0}, {0, 5}), 0.0), (Point{0, 1}));
}

TEST(Measure, CornerTest) {
  const auto a = CurveSegment::line({-1, 0}, {0, 0});
  struct Row { double deg; bool corner; };
  // The threshold for a corner lies between 1 and 2 degrees of turn.
  for (const Row& r : {Row{0, false}, Row{1, false}, Row{2, true}, Row{180, true}}) {
    const double th = r.deg * M_PI / 180;
    EXPECT_EQ(is_corner_between(a, CurveSegment::line({0, 0}, {std::cos(th), std::sin(th)})), r.corner) << r.deg;
  }
}

TEST(Measure, UnitSquareMeasuresAndSamples) {
  const MeasuredPath m = unit_square();
  EXPECT_DOUBLE_EQ(m.total, 4.0);
  ASSERT_EQ(m.segments.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(m.segments[i].start, i);
  EXPECT_TRUE(m.closed);
  // Distances wrap by the total of 4: 4.5 - 4 and -3.5 + 4 both come to 0.5.
  for (double d : {4.5, -3.5, 0.5}) {
    const PathSample s = sample_at(m, d);
    EXPECT_NEAR(s.point.x, 0.5, 1e-12) << d;
    EXPECT_NEAR(s.point.y, 0.0, 1e-12) << d;
    EXPECT_NEAR(s.tangent.x, 1.0, 1e-12);
  }
  // NaN distance: the end of the first segment.
  EXPECT_EQ(sample_at(m, NAN).point, (Point{1, 0}));
}

TEST(Measure, OpenPathsClampAndDropZeroSegments) {
  const PathData p = path_data_from_sub_path(sub_path_from_points({{0, 0}, {3, 0}, {3, 0}, {3, 4}}, false));
  const MeasuredPath m = measure_segments(p);
  // The repeated point makes a side of no length, which is dropped; 3 and 4 remain.
  EXPECT_EQ(m.segments.size(), 2u);
  EXPECT_DOUBLE_EQ(m.total, 7.0);
  EXPECT_FALSE(m.closed);
  EXPECT_EQ(sample_at(m, -1).point, (Point{0, 0}));
  EXPECT_EQ(sample_at(m, 100).point, (Point{3, 4}));
  // The first side uses up 3, which leaves 2 along the vertical one.
  const PathSample s = sample_at(m, 5.0);
  EXPECT_NEAR(s.point.y, 2.0, 1e-12);
  EXPECT_NEAR(s.tangent.y, 1.0, 1e-12);
  // A path with nothing to measure still gives a usable sample: the origin and a tangent along x.
  const MeasuredPath none = measure_segments(PathData{});
  EXPECT_EQ(sample_at(none, 3).point, (Point{0, 0}));
  EXPECT_EQ(sample_at(none, 3).tangent, (Point{1, 0}));
  // Non-finite coordinates drop the segment instead of poisoning the sum.
  const PathData bad = path_data_from_sub_path(sub_path_from_points({{0, 0}, {INFINITY, 0}, {1, 1}}, false));
  EXPECT_TRUE(std::isfinite(measure_segments(bad).total));
}

// A path whose handles sit near ±1.7e308 measures, tables and rounds its corners at once: the
// unmeasurable segments are left out, the rest stays.
TEST(Measure, OverflowingHandlesAreLeftOut) {
  SubPath sp;
  sp.anchors = {Anchor{{0, 0}, {0, 0}, {0, 0}, false}, Anchor{{10, 0}, {10, 0}, {1.7e308, -1.7e308}, false},
                Anchor{{20, 0}, {-1.7e308, 1.7e308}, {20, 0}, false}, Anchor{{20, 10}, {20, 10}, {20, 10}, false}};
  const PathData p = path_data_from_sub_path(sp);
  const MeasuredPath m = measure_segments(p);
  // The middle segment has both huge handles, so only the two straight ones of length 10 count.
  ASSERT_EQ(m.segments.size(), 2u);
  EXPECT_DOUBLE_EQ(m.total, 20.0);
  // Past the dropped segment, 15 is 5 into the side from (20, 0) to (20, 10).
  EXPECT_EQ(sample_at(m, 15.0).point, (Point{20, 5}));
  const auto table = arc_length_table(p);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->points.size(), 4u);
  // Unlike the total above, the table counts 10 for the overflowing segment, the straight distance
  // between its anchors, so it ends at 30.
  EXPECT_EQ(table->anchor_lengths, (std::vector<double>{0, 10, 20, 30}));
  const PathData rounded = corners::apply_corners(p, {5, 5, 5, 5}, {});
  ASSERT_EQ(rounded.subpaths.size(), 1u);
  // Still four anchors: neither inner corner is cut, as each touches the overflowing segment.
  EXPECT_EQ(rounded.subpaths[0].anchors.size(), 4u);
}

TEST(Measure, CurvedSampleWithinAccuracy) {
  SubPath sp;
  sp.anchors = {Anchor{{0, 0}, {0, 0}, {0, 10}, false}, Anchor{{10, 0}, {10, 10}, {10, 0}, false}};
  const MeasuredPath m = measure_segments(path_data_from_sub_path(sp));
  // The curve is symmetric, so half its length falls at t = 0.5, where y is three quarters of the
  // handle height of 10.
  const PathSample s = sample_at(m, m.total / 2);
  EXPECT_NEAR(s.point.x, 5.0, 1e-3);
  EXPECT_NEAR(s.point.y, 7.5, 1e-3);
}

TEST(Measure, EvenCubicSegment) {
  const SubPath sp = sub_path_from_points({{0, 0}, {3, 0}}, false);
  const CubicBez c = sub_path_cubic_segment(sp, 0);
  // With both handles on their anchors, the control points are spread to the thirds of the line.
  EXPECT_EQ(c.p1, (Point{1, 0}));
  EXPECT_EQ(c.p2, (Point{2, 0}));
  SubPath h = sp;
  h.anchors[0].out = {1, 1};
  // One handle pulled out turns the spreading off for both ends: p2 goes back to the second
  // anchor's own handle at (3, 0).
  EXPECT_EQ(sub_path_cubic_segment(h, 0).p1, (Point{1, 1}));
  EXPECT_EQ(sub_path_cubic_segment(h, 0).p2, (Point{3, 0}));
}
