/*
 * Checks the small steps that decide where a stroke is sampled: which segments count, where
 * corners lie, at which distances to cut, which way edges point and how far a tile grows. Inputs
 * are tiny and include zero-length edges, since later steps divide by length or compare
 * directions. The last test runs the same inputs through a second set of names, which must give
 * the same results.
 */
#include "engine/effects/stroke_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ts = tindrel_effects::stroke;
using tindrel_geom::CurveSegment;
using tindrel_geom::Point;

TEST(StrokeSampling, CornersAcrossDegenerateSegments) {
  const double lens[4] = {5, 0, 1e-10, 3};
  const auto longs = ts::dash::long_segment_indices(lens, 0, 4);
  EXPECT_EQ(longs, (std::vector<std::size_t>{0, 3}));
  const CurveSegment segs[4] = {CurveSegment::line({0, 0}, {5, 0}), CurveSegment::line({5, 0}, {5, 0}),
                                CurveSegment::line({5, 0}, {5, 1e-10}), CurveSegment::line({5, 0}, {5, 3})};
  // Segment 3 is compared with segment 0, the last one long enough to have a direction, so the
  // right angle is found across the two degenerate segments.
  EXPECT_EQ(ts::dash::corner_starts(segs, longs), (std::vector<std::size_t>{3}));
  // A turn of 1.2 degrees already counts as a corner, while a straight continuation does not.
  const double a = 1.2 * std::numbers::pi / 180;
  const CurveSegment straight[2] = {CurveSegment::line({0, 0}, {1, 0}), CurveSegment::line({1, 0}, {2, 0})};
  const CurveSegment bent[2] = {CurveSegment::line({0, 0}, {1, 0}),
                                CurveSegment::line({1, 0}, {1 + std::cos(a), std::sin(a)})};
  const std::size_t both[2] = {0, 1};
  EXPECT_TRUE(ts::dash::corner_starts(straight, both).empty());
  EXPECT_EQ(ts::dash::corner_starts(bent, both), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(ts::dash::corner_starts(bent, std::span<const std::size_t>(both, 1)).empty());
}

TEST(StrokeSampling, Distances) {
  const std::vector<tindrel_doc::WidthPoint> prof{{0, 1, 1}, {0.5, 1, 1}, {1, 1, 1}};
  // Profile positions times the length come first, then the interior quarters. The list is neither
  // sorted nor rid of duplicates: 50 appears twice.
  EXPECT_EQ(ts::gradient::sample_distances(std::span<const tindrel_doc::WidthPoint>(prof), 4, 100),
            (std::vector<double>{0, 50, 100, 25, 50, 75}));
  EXPECT_TRUE(ts::gradient::sample_distances(std::nullopt, 1, 100).empty());
  const std::vector<tindrel_doc::WidthPoint> quarter{{0.25, 1, 1}};
  // Each position is also taken one turn later, for ranges that run past 1: (0.25 + 1) * 200 =
  // 250. Distances are measured from the range's start and may fall outside it, such as (0.25 -
  // 0.5) * 200 = -50.
  EXPECT_EQ(ts::width::profile_sample_distances(quarter, 0, 1, 200), (std::vector<double>{50, 250}));
  EXPECT_EQ(ts::width::profile_sample_distances(quarter, 0.5, 1.5, 200), (std::vector<double>{-50, 150}));
  const double ds[5] = {10.5, 14.999, 10, 15, 10.0000000001};
  // The edge runs from 10 to 15. Both ends are left out, along with a value that differs from 10
  // only by rounding.
  EXPECT_EQ(ts::width::distances_inside_edge(ds, 10, 5), (std::vector<double>{10.5, 14.999}));
}

TEST(StrokeSampling, EdgeDirections) {
  const Point pts[3] = {{0, 0}, {3, 4}, {3, 4}};
  // An edge of no length gets the direction (1, 0) instead of a division by zero. Asking for a
  // third edge wraps round to the first point.
  EXPECT_EQ(ts::width::edge_directions(pts, 3, 0, 2), (std::vector<Point>{{0.6, 0.8}, {1, 0}}));
  EXPECT_EQ(ts::gradient::edge_directions(pts, 3, 0, 3), (std::vector<Point>{{0.6, 0.8}, {1, 0}, {-0.6, -0.8}}));
}

TEST(StrokeSampling, GrowPolygon) {
  const Point sq[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const auto g = ts::gradient::grow_polygon(sq, 1, 0.1, 0, 4);
  const Point want[4] = {{-0.1, -0.1}, {1.1, -0.1}, {1.1, 1.1}, {-0.1, 1.1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(g[i].x, want[i].x, 1e-12);
    EXPECT_NEAR(g[i].y, want[i].y, 1e-12);
  }
  const Point sharp[3] = {{0, 0}, {100, 1}, {100, -1}};
  // Moving both edges at this tip out by 0.1 would push their crossing about 10 away, so the shift
  // is capped at four times the growth.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto grown = ts::gradient::grow_polygon(sharp, -1, 0.1, 0, 3);
    EXPECT_LE(std::hypot(grown[i].x - sharp[i].x, grown[i].y - sharp[i].y), 0.4 + 1e-12);
  }
}

// The dash layout and the variable-width outline reach the same steps under their own names.
TEST(StrokeSampling, StepsByTheNamesTheirCallersUse) {
  const double lens[4] = {5, 0, 1e-10, 3};
  const auto nonzero = ts::dash::nonzero_segment_indices(lens);
  EXPECT_EQ(nonzero, (std::vector<std::size_t>{0, 3}));
  const CurveSegment segs[4] = {CurveSegment::line({0, 0}, {5, 0}), CurveSegment::line({5, 0}, {5, 0}),
                                CurveSegment::line({5, 0}, {5, 1e-10}), CurveSegment::line({5, 0}, {5, 3})};
  // The indices come before the segments here, the reverse of corner_starts.
  EXPECT_EQ(ts::dash::corner_indices(nonzero, segs), (std::vector<std::size_t>{3}));
  const std::vector<tindrel_doc::WidthPoint> quarter{{0.25, 1, 1}};
  EXPECT_EQ(ts::width::profile_distances(quarter, 0.5, 1.5, 200), (std::vector<double>{-50, 150}));
  const double ds[5] = {10.5, 14.999, 10, 15, 10.0000000001};
  EXPECT_EQ(ts::width::distances_within(ds, 10, 5), (std::vector<double>{10.5, 14.999}));
  const Point pts[3] = {{0, 0}, {3, 4}, {3, 4}};
  EXPECT_EQ(ts::width::segment_directions(pts, 2), (std::vector<Point>{{0.6, 0.8}, {1, 0}}));
  EXPECT_EQ(ts::width::segment_directions(pts, 3), (std::vector<Point>{{0.6, 0.8}, {1, 0}, {-0.6, -0.8}}));
}
