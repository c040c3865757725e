/*
 * Checks the curve refitting helpers on geometry small enough to work out by hand. The context
 * built here holds sample points, a parameter for each of them and the source segments. A
 * parameter is the segment's index plus the position along it, so 1.5 is halfway along the second
 * segment. Ranges are given as sample indices, and on a closed path an index past the last sample
 * means the next lap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "tracer/scrivet-svgmin/fit.hpp"

using namespace scrivet_svgmin;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

namespace {
fit::RefitContext line_ctx() {
  fit::RefitContext c;
  for (int i = 0; i <= 10; ++i) {
    c.samples.push_back({double(i), 0});
    c.params.push_back(i / 10.0);
  }
  PathSeg s;
  s.kind = SegKind::Line;
  s.p0 = {0, 0};
  s.p1 = {10, 0};
  c.segs = {s};
  c.eps = 0.1;
  return c;
}
}  // namespace
// With no level left, or fewer than 4 samples, the range is the source geometry cut at its samples.
TEST(RangeFit, LevelsZeroAndFewPointsGiveSource) {
  auto c = line_ctx();
  // The first case has four samples (2 to 5) but no level left; the second has levels but just
  // samples 2, 3 and 4.
  for (auto [lv, a, b] : std::vector<std::tuple<int, int, int>>{{0, 2, 5}, {2, 2, 4}}) {
    auto r = fit::fit_range(c, a, b, false, {128, 768}, lv);
    EXPECT_EQ(r.start.x, a);
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(std::get<Line>(r.segments[0]).end.x, b);
  }
}
TEST(RangeFit, SourceAcrossSegmentsAndWrap) {
  fit::RefitContext c;
  c.samples = {{5, 0}, {10, 0}, {10, 5}};
  c.params = {0.5, 1.0, 1.5};
  PathSeg a;
  a.kind = SegKind::Line;
  a.p0 = {0, 0};
  a.p1 = {10, 0};
  PathSeg b;
  b.kind = SegKind::Line;
  b.p0 = {10, 0};
  b.p1 = {10, 10};
  c.segs = {a, b};
  // Parameters 0.5 to 1.5 cross the joint at 1.0, so the range is cut there: one piece ends at
  // (10, 0), the next at (10, 5). The sample lying on the joint adds no empty piece.
  auto s = fit::source_segments_between(c, 0, 2);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(std::get<Line>(s[0]).end.x, 10);
  EXPECT_EQ(std::get<Line>(s[1]).end.y, 5);
  EXPECT_EQ(c.param(3), 2.5);  // index 3 is sample 0 one lap on
  // Equal indices mean an empty range, not a whole lap.
  auto s2 = fit::source_segments_between(c, 1, 1);
  EXPECT_TRUE(s2.empty());
}
TEST(RangeFit, CubicFixedEndsAndWander) {
  EXPECT_FALSE(fit::fit_cubic_fixed_ends({{0, 0}, {1, 1}}, {0.5}, {0, 0}, {1, 0}));
  // Every t = 0: the normal equations are singular.
  EXPECT_FALSE(fit::fit_cubic_fixed_ends({{0, 0}, {0, 0}, {0, 0}}, {0, 0, 0}, {0, 0}, {3, 0}));
  // Exact samples of (0,0) (1,2) (2,2) (3,0) give its control points back.
  std::vector<Point> pts;
  std::vector<double> ts;
  // The cubic holds its two control points and its end; the start is passed to point_at
  // separately.
  const Segment cub = Cubic{{1, 2}, {2, 2}, {3, 0}};
  for (int i = 1; i < 10; ++i) {
    double t = i / 10.0;
    pts.push_back(cub.point_at({0, 0}, t));
    ts.push_back(t);
  }
  auto r = fit::fit_cubic_fixed_ends(pts, ts, {0, 0}, {3, 0});
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->first.x, 1, 1e-6);
  EXPECT_NEAR(r->first.y, 2, 1e-6);
  EXPECT_NEAR(r->second.x, 2, 1e-6);
  auto c = line_ctx();
  EXPECT_EQ(fit::curve_wander(c, Line{{5, 0}}, {0, 0}, 3, 3), std::numeric_limits<double>::infinity());
  // The line stays 1 above the source, hence 1.0. Sample (10, 0) is about 5.1 from the line's end,
  // so the measure runs from the curve to the source and not back.
  EXPECT_EQ(fit::curve_wander(c, Line{{5, 1}}, {0, 1}, 0, 10), 1.0);
  auto np = fit::normalized_params(c, 0, 10, 0.2, 0.5);
  EXPECT_EQ(np.front(), 0.0);
  EXPECT_EQ(np.back(), 1.0);
  EXPECT_DOUBLE_EQ(np[4], 0.4);
}
TEST(RangeFit, LocateEnds) {
  std::vector<Point> ring = {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}};
  TracedPath p{{10, 5}, {Line{{0, 10}}, Line{{10, 5}}}, true};
  auto idx = fit::locate_segment_ends(ring, p, 0, 8, true);
  ASSERT_TRUE(idx);
  // The path starts at sample 3, reaches (0, 10) at 6 and comes back to 3, given as 3 + 8 = 11 so
  // that the indices keep rising.
  EXPECT_EQ(*idx, (std::vector<std::size_t>{3, 6, 11}));
  TracedPath empty{{0, 0}, {}, false};
  EXPECT_FALSE(fit::locate_segment_ends(ring, empty, 0, 3, false));
  EXPECT_TRUE(fit::locate_segment_ends(ring, empty, 2, 2, false));
  // Segment ends that cannot be placed on strictly increasing samples.
  TracedPath bad{{0, 0}, {Line{{10, 0}}, Line{{10, 0}}}, false};
  EXPECT_FALSE(fit::locate_segment_ends(ring, bad, 0, 2, false));
}
