#include "tracer/scrivet-trace/centerline/skeleton.hpp"

#include <gtest/gtest.h>

namespace scrivet_trace::centerline::skeleton {
namespace {

using Mask = std::vector<std::uint8_t>;

Mask rect_mask(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0, std::size_t rw, std::size_t rh) {
  Mask m(w * h, 0);
  for (std::size_t y = y0; y < y0 + rh; ++y)
    for (std::size_t x = x0; x < x0 + rw; ++x) m[y * w + x] = 1;
  return m;
}

std::vector<std::size_t> set_pixels(const Mask& m) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < m.size(); ++i)
    if (m[i]) out.push_back(i);
  return out;
}

TEST(CenterlineSkeleton, SevenByFiveRectangleThinsToATwoPixelRun) {
  // 2 pixels of background around the 7 x 5 rectangle: rectangle columns 2..8, rows 2..6.
  const std::size_t w = 11, h = 9;
  const Mask t = thin(rect_mask(w, h, 2, 2, 7, 5), w, h);
  EXPECT_EQ(set_pixels(t), (std::vector<std::size_t>{4 * w + 4, 4 * w + 5}));
}

TEST(CenterlineSkeleton, ThinningEdgeCases) {
  // A 2 x 2 block vanishes; a one-pixel line stays; a narrow crop is untouched.
  EXPECT_TRUE(set_pixels(thin(rect_mask(6, 6, 2, 2, 2, 2), 6, 6)).empty());
  const Mask line = rect_mask(9, 5, 1, 2, 7, 1);
  EXPECT_EQ(thin(line, 9, 5), line);
  const Mask narrow(2 * 5, 1);
  EXPECT_EQ(thin(narrow, 2, 5), narrow);
  // Border pixels are never removed.
  const Mask full(4 * 4, 1);
  const Mask tf = thin(full, 4, 4);
  for (std::size_t i = 0; i < 16; ++i)
    if (i % 4 == 0 || i % 4 == 3 || i / 4 == 0 || i / 4 == 3) {
      EXPECT_EQ(tf[i], 1);
    }
}

TEST(CenterlineSkeleton, LShapeIsOneBranchAndIsolatedPixelNone) {
  Mask m(9, 0);
  m[0] = m[1] = m[4] = 1;  // (0,0), (1,0), (1,1)
  const auto g = build_graph(m, 3, 3);
  const auto br = trace_branches(g);
  ASSERT_EQ(br.size(), 1u);
  EXPECT_EQ(br[0].nodes.size(), 3u);
  Mask one(9, 0);
  one[4] = 1;
  const auto g1 = build_graph(one, 3, 3);
  EXPECT_EQ(g1.adjacency[0].size(), 0u);
  EXPECT_TRUE(trace_branches(g1).empty());
  EXPECT_TRUE(stroke_polylines(one, {}, BoundaryGrid::build({}), 3, 3).empty());
}

TEST(CenterlineSkeleton, RingGivesOneClosedPolylineFromItsLowestPixel) {
  // The one-pixel outline of a 4 x 4 square at (1,1) in a 6 x 6 crop.
  Mask m = rect_mask(6, 6, 1, 1, 4, 4);
  for (std::size_t y = 2; y < 4; ++y)
    for (std::size_t x = 2; x < 4; ++x) m[y * 6 + x] = 0;
  const RegionCrop crop{10, 20};
  const auto lines = stroke_polylines(m, crop, BoundaryGrid::build({}), 6, 6);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].closed);
  EXPECT_EQ(lines[0].points.size(), 12u);
  EXPECT_EQ(lines[0].points[0], (Point{11, 21}));
  EXPECT_EQ(lines[0].points[1], (Point{12, 21}));  // first neighbour: right (above is unset)
}

TEST(CenterlineSkeleton, ShortSpurIsPrunedButNotItsJunction) {
  // A horizontal line with a one-pixel spur above its middle; clearance 1 everywhere.
  const std::size_t w = 13, h = 5;
  Mask m = rect_mask(w, h, 1, 2, 11, 1);
  m[1 * w + 6] = 1;
  std::vector<BoundarySegment> segs;
  for (int x = 0; x < 13; ++x) {
    segs.push_back({{double(x), 1.0}, {double(x + 1), 1.0}});
    segs.push_back({{double(x), 3.0}, {double(x + 1), 3.0}});
  }
  const auto grid = BoundaryGrid::build(segs);
  const auto pruned = prune_spurs(m, {}, grid, w, h, 1.0);
  EXPECT_EQ(pruned[1 * w + 6], 0);
  EXPECT_EQ(pruned[2 * w + 6], 1);
  // Two tips: never removed.
  const Mask line = rect_mask(w, h, 1, 2, 11, 1);
  EXPECT_EQ(prune_spurs(line, {}, grid, w, h, 1.0), line);
}

TEST(CenterlineSkeleton, LongBranchWithAThinTipStays) {
  // A horizontal line (row 15) with a 13-pixel branch up from its middle whose tip comes within 0.3
  // of the outline, as the end of an anti-aliased stroke does: a stroke, not a spur.
  const std::size_t w = 30, h = 20;
  Mask m = rect_mask(w, h, 1, 15, 28, 1);
  for (std::size_t y = 2; y < 15; ++y) m[y * w + 14] = 1;
  std::vector<BoundarySegment> segs;
  for (int x = 0; x < 30; ++x) {
    segs.push_back({{double(x), 14.0}, {double(x + 1), 14.0}});
    segs.push_back({{double(x), 16.0}, {double(x + 1), 16.0}});
  }
  for (int y = 1; y < 14; ++y) {
    segs.push_back({{13.0, double(y)}, {13.0, double(y + 1)}});
    segs.push_back({{15.0, double(y)}, {15.0, double(y + 1)}});
  }
  segs.push_back({{13.0, 1.7}, {15.0, 1.7}});
  const auto grid = BoundaryGrid::build(segs);
  EXPECT_EQ(prune_spurs(m, {}, grid, w, h, 1.0), m);
}

TEST(CenterlineSkeleton, TouchingJunctionsMergeToTheirMidpoint) {
  // Two junction pixels side by side, (3,2) and (4,2), each with branches up and down and outwards.
  const std::size_t w = 9, h = 5;
  Mask m(w * h, 0);
  for (std::size_t x = 1; x < 8; ++x) m[2 * w + x] = 1;
  m[1 * w + 3] = m[0 * w + 3] = 1;
  m[3 * w + 4] = m[4 * w + 4] = 1;
  std::vector<BoundarySegment> far{{{-10, -10}, {-10, 20}}};  // clearance well above the link length
  const auto lines = stroke_polylines(m, {}, BoundaryGrid::build(far), w, h);
  std::size_t snapped = 0;
  for (const auto& l : lines) {
    EXPECT_GE(l.points.size(), 2u);
    for (const auto& p : {l.points.front(), l.points.back()})
      if (p == Point{3.5, 2}) ++snapped;
  }
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(snapped, 4u);
}

TEST(CenterlineSkeleton, MedianAndBranchLength) {
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 2, 3}), 2.5);
  const std::vector<std::size_t> pixels{0, 1, 5};  // (0,0), (1,0), (1,1) at width 4
  EXPECT_DOUBLE_EQ(branch_length(pixels, 4, std::vector<std::size_t>{0, 1, 2}), 2.0);
}

}  // namespace
}  // namespace scrivet_trace::centerline::skeleton
