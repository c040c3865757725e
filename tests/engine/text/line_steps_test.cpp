#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/geom/path.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/slots.hpp"

namespace {

using namespace tindrel_text::layout;
using tindrel_geom::Point;
namespace gp = tindrel_geom::path;

LayoutLine line_at(double baseline, std::size_t frame, double ascent = 8, double descent = 2) {
  LayoutLine l;
  l.baseline = baseline, l.ascent = ascent, l.descent = descent, l.region = frame;
  return l;
}

TEST(LineSteps, ObstaclesAreFlattenedAndSampled) {
  const auto square = gp::rect_path({0, 0}, {10, 10});
  const gp::PathData stroke = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {10, 10}}, false));
  const auto kept = obstacle_polygons(
      {{square, -3, false}, {stroke, 6, false}, {square, NAN, true}, {square, 6, false}, {square, INFINITY, false}});
  ASSERT_EQ(kept.size(), 4u);  // the two-point outline is dropped
  EXPECT_EQ(kept[3].offset, INFINITY);  // only an offset not above 0 is taken as 0
  EXPECT_EQ(kept[0].offset, 0);
  EXPECT_EQ(kept[1].offset, 0);
  EXPECT_TRUE(kept[1].invert);
  EXPECT_EQ(kept[2].offset, 6);
  // Offset 6: the caller samples y - 6, y - 3, y, y + 3 and y + 6, each crossing widened by 6.
  const double heights[] = {-6, -3, 0, 3, 6};
  EXPECT_EQ(obstacle_intervals(kept[2], heights), (std::vector<Interval>{{-6, 16}, {-6, 16}, {-6, 16}}));
  const double one[] = {5};
  EXPECT_EQ(obstacle_intervals(kept[0], one), (std::vector<Interval>{{0, 10}}));
  // Transformed outlines keep their settings.
  const auto moved = transformed_obstacles({{square, 4, true}}, tindrel_geom::Affine{1, 0, 0, 1, 5, 0});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].offset, 4);
  EXPECT_TRUE(moved[0].invert);
  EXPECT_EQ(gp::path_data_bounds(moved[0].path)->x0, 5);
}

// The band 10..30 sampled five times; in a frame whose points span y 12..28 the samples are kept
// just inside. The frame's right edge runs along x = y, so each sample's interval ends at its height.
TEST(LineSteps, RowSamplesAreClampedIntoAShapedFrame) {
  TextRegion r;
  r.set_rect({0, 12, 28, 28});
  r.polygons = {{{0, 12}, {12, 12}, {28, 28}, {0, 28}}};
  r.is_rect = false;
  const auto samples = row_sample_intervals(r, 10, 30, 5, 0, 5);
  const double want[] = {12.0001, 15, 20, 25, 27.9999};
  ASSERT_EQ(samples.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(samples[i].size(), 1u) << i;
    EXPECT_NEAR(samples[i][0].x1, want[i], 1e-9) << i;
  }
  EXPECT_EQ(row_sample_intervals(r, 10, 30, 5, 1, 3).size(), 2u);
}

TEST(LineSteps, FrameSlackAndVerticalAlignment) {
  const std::vector<Rect> frames{{0, 0, 100, 200}, {0, 0, 100, 200}};
  const auto two = frame_slack(frames, 0, 0, {line_at(100, 0), line_at(100.0000005, 0), line_at(120, 0)});
  EXPECT_EQ(two[0].baselines, 2u);
  EXPECT_TRUE(two[0].has_lines);
  EXPECT_DOUBLE_EQ(two[0].top_space, 92);
  EXPECT_DOUBLE_EQ(two[0].bottom_space, 78);
  EXPECT_FALSE(two[1].has_lines);
  // Bottom space 30 over three baselines.
  const std::vector<LayoutLine> lines{line_at(20, 0), line_at(20, 0), line_at(60, 0), line_at(168, 0)};
  const auto slack = frame_slack(frames, 0, 0, lines);
  ASSERT_DOUBLE_EQ(slack[0].bottom_space, 30);
  struct Row {
    std::uint8_t align;
    std::vector<double> want;
  } rows[] = {{3, {0, 0, 15, 30}}, {1, {15, 15, 15, 15}}, {2, {30, 30, 30, 30}}, {0, {0, 0, 0, 0}}, {7, {0, 0, 0, 0}}};
  for (const auto& row : rows) {
    std::vector<std::vector<double>> baselines;
    EXPECT_EQ(vertical_align_offsets(lines, slack, row.align, baselines), row.want) << int(row.align);
  }
  // One baseline is not spread; a frame without lines shifts nothing.
  std::vector<std::vector<double>> b;
  const std::vector<LayoutLine> single{line_at(20, 0), line_at(20, 0), line_at(20, 1)};
  auto one = frame_slack({frames[0]}, 0, 0, single);
  EXPECT_EQ(vertical_align_offsets(single, one, 3, b), (std::vector<double>{0, 0, 0}));
  // Frames counted from a first index: frame 1's lines fall to the first slack.
  EXPECT_TRUE(frame_slack({frames[0]}, 0, 1, single)[0].has_lines);
}

TEST(LineSteps, TabSegmentsGroupsAndBounds) {
  std::vector<tindrel_text::shape::ShapedItem> items(4);
  items[0].character = 0x09, items[1].character = 'a', items[2].character = 0x09, items[3].character = 'b';
  EXPECT_TRUE(tab_segment(std::span(items).subspan(0)).empty());  // a tab right after the tab
  EXPECT_EQ(tab_segment(std::span(items).subspan(1)).size(), 1u);
  EXPECT_EQ(tab_segment(std::span(items).subspan(3)).size(), 1u);
  // Groups in visual order give their items in increasing order; an unknown group adds nothing.
  const std::vector<ClusterGroup> groups{{0, 2}, {2, 3}, {3, 4}};
  const std::size_t visual[] = {2, 9, 0, 1};
  EXPECT_EQ(visual_glyph_order(groups, visual), (std::vector<std::size_t>{3, 0, 1, 2}));
  items[0].cluster_start = 10, items[1].cluster_start = 10, items[2].cluster_start = 12, items[3].cluster_start = 40;
  items[3].level = 1;
  const std::uint8_t levels[] = {0, 0, 1, 1};
  const std::vector<ClusterGroup> with_outside{{0, 2}, {2, 3}, {3, 4}, {7, 8}};
  EXPECT_EQ(cluster_group_levels(with_outside, items, levels, 10), (std::vector<std::uint8_t>{0, 1, 1}));
  // A quarter turn of each frame rectangle.
  const auto turned = frame_bounds({{0, 0, 10, 20}}, tindrel_geom::Affine{0, 1, -1, 0, 0, 0});
  ASSERT_EQ(turned.size(), 1u);
  EXPECT_EQ(turned[0], (Rect{-20, 0, 0, 10}));
}

}  // namespace
