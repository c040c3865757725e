/*
 * Checks how boundary segments are binned into unit cells, how nearest-point queries answer near
 * and far, and how values are gathered by index.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tracer/scrivet-trace/centerline.hpp"

namespace scrivet_trace::centerline {
namespace {

TEST(BoundaryGrid, OneSegmentLayoutAndQuery) {
  const auto g = BoundaryGrid::build({{{0, 0}, {10, 0}}});
  // The bounds grow by 1 on each side: x from -1 to 11 makes 13 columns.
  EXPECT_EQ(g.origin_x, -1);
  EXPECT_EQ(g.origin_y, -1);
  EXPECT_EQ(g.columns, 13u);
  EXPECT_EQ(g.rows, 3u);
  for (std::size_t r = 0; r < g.rows; ++r)
    for (std::size_t c = 0; c < g.columns; ++c)
      EXPECT_EQ(g.cells[r * g.columns + c].size(), (r == 1 && c >= 1 && c <= 11) ? 1u : 0u) << r << "," << c;
  const auto hit = g.nearest(5, 3);
  EXPECT_DOUBLE_EQ(hit.distance, 3);
  EXPECT_EQ(hit.point, (Point{5, 0}));
  EXPECT_EQ(g.nearest(4, 0).distance, 0);
}

TEST(BoundaryGrid, DegenerateEmptyAndFarQueries) {
  const auto d = BoundaryGrid::build({{{2, 2}, {2, 2 + 1e-13}}});
  // A segment 1e-13 long counts as its first end, though its other end is nearer to (5, 6).
  EXPECT_EQ(d.nearest(5, 6).point, (Point{2, 2}));
  const auto e = BoundaryGrid::build({});
  EXPECT_TRUE(std::isinf(e.nearest(1, 1).distance));
  const auto g = BoundaryGrid::build({{{0, 0}, {1, 0}}});
  const auto far = g.nearest(1000, 1000);
  // A miss hands back the query point, so only the distance tells it apart.
  EXPECT_TRUE(std::isinf(far.distance));
  EXPECT_EQ(far.point, (Point{1000, 1000}));
}

TEST(BoundaryGrid, GatherAt) {
  const std::vector<double> v{1, 2, 3};
  EXPECT_TRUE(gather_at(v, std::vector<std::size_t>{}).empty());
  EXPECT_EQ(gather_at(v, std::vector<std::size_t>{2, 2, 0}), (std::vector<double>{3, 3, 1}));
}

}  // namespace
}  // namespace scrivet_trace::centerline
