/*
 * Checks how text finds the free horizontal slots of its frame, first on bare polygons and then
 * through whole layouts. The early tests hand polygons and regions straight to the interval
 * functions and compare exact results. The later ones turn a string into area text with framed,
 * add wrap shapes or an alignment, run layout_text on the shared font database and read the slot
 * limits back from each line. Frames, obstacles and line positions share one coordinate system, so
 * expected numbers come straight from the shapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/geom/path.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/slots.hpp"
#include "tests/engine/text/database.hpp"

namespace {

using namespace tindrel_text;
using layout::Interval;
using layout::TextLayout;
using tindrel_doc::TextObject;
using tindrel_geom::path::ellipse_path;
using tindrel_geom::path::rect_path;

using text_test::db;

std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "flowing words ";
  return s;
}

// Starts from point text at the origin and replaces its kind, so run and style setup stay those of
// new_point_text. Size 10 keeps lines low enough for the frames below to hold several of them.
TextObject framed(const std::string& s, tindrel_geom::path::PathData frame) {
  TextObject t = tindrel_doc::text::new_point_text(0, 0, s, tindrel_doc::CharStyle{});
  t.runs[0].style.size = 10;
  t.kind = tindrel_doc::text_kind::Area{std::move(frame)};
  return t;
}

TEST(Slots, ScanlinesByEvenOdd) {
  layout::Polygon outer{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, hole{{40, 40}, {60, 40}, {60, 60}, {40, 60}};
  EXPECT_EQ(layout::scanline_intervals({outer}, 50), (std::vector<Interval>{{0, 100}}));
  // At y = 50 the edges cross at 0, 40, 60 and 100; paired in order they give 0 to 40 and 60 to
  // 100, which leaves the hole out.
  EXPECT_EQ(layout::scanline_intervals({outer, hole}, 50), (std::vector<Interval>{{0, 40}, {60, 100}}));
  EXPECT_EQ(layout::scanline_intervals({outer, hole}, 20), (std::vector<Interval>{{0, 100}}));
  // A vertex exactly on the line counts on the side at or below it: the top edge is inside.
  EXPECT_EQ(layout::scanline_intervals({outer}, 0), (std::vector<Interval>{{0, 100}}));
  // The bottom edge is outside, so two shapes that meet at y = 100 would not both claim that
  // scanline.
  EXPECT_TRUE(layout::scanline_intervals({outer}, 100).empty());
  const tindrel_geom::Rect box{0, 0, 100, 100};
  EXPECT_TRUE(layout::polygons_are_rect({outer}, box));
  EXPECT_FALSE(layout::polygons_are_rect({outer, hole}, box));
  EXPECT_FALSE(layout::polygons_are_rect({{{0, 0}, {100, 0}, {50, 100}}}, box));
  // The frame's box, not the polygon's: a frame wider than its one polygon is no rectangle.
  EXPECT_FALSE(layout::polygons_are_rect({outer}, {0, 0, 300, 300}));
  EXPECT_TRUE(layout::path_to_polygons(tindrel_geom::path::line_path({0, 0}, {5, 5})).empty());
}

TEST(Slots, ObstaclesCutAndInvertedOnesKeep) {
  layout::TextRegion r;
  r.set_rect({0, 0, 300, 100});
  r.obstacles.push_back({{{{100, 0}, {200, 0}, {200, 100}, {100, 100}}}, 0, false});
  EXPECT_EQ(layout::band_intervals(r, 10, 20), (std::vector<Interval>{{0, 100}, {200, 300}}));
  r.obstacles[0].offset = 5;
  r.inset = 2;
  // The inset narrows the frame and also widens the gap round the obstacle. Frame: 0 + 2 = 2 and
  // 300 - 2 = 298. Obstacle: 100 - 5 - 2 = 93 and 200 + 5 + 2 = 207.
  EXPECT_EQ(layout::band_intervals(r, 10, 20), (std::vector<Interval>{{2, 93}, {207, 298}}));
  r.obstacles[0].invert = true;
  // Inverted, the offset still grows the shape but the inset now shrinks what is kept: 100 - 5 + 2
  // = 97 and 200 + 5 - 2 = 203.
  EXPECT_EQ(layout::band_intervals(r, 10, 20), (std::vector<Interval>{{97, 203}}));
  // A triangle obstacle: the band keeps what is free at all five sample heights.
  layout::TextRegion t;
  t.set_rect({0, 0, 300, 100});
  // The apex is at (150, 0) and each side moves out by one unit per unit of y. At y = 60 the
  // obstacle spans 150 - 60 = 90 to 150 + 60 = 210; at y = 40 it would block just 110 to 190.
  t.obstacles.push_back({{{{150, 0}, {250, 100}, {50, 100}}}, 0, false});
  auto iv = layout::band_intervals(t, 40, 60);
  ASSERT_EQ(iv.size(), 2u);
  EXPECT_DOUBLE_EQ(iv[0].x1, 90);   // the widest point of the obstacle in the band, at y = 60
  EXPECT_DOUBLE_EQ(iv[1].x0, 210);
}

TEST(Slots, TextRunsRoundAWrapObstacle) {
  TextObject t = framed(words(60), rect_path({0, 0}, {300, 200}));
  // The obstacle overshoots the frame by 10 above and below, so every line band meets it and no
  // line can run the full width.
  t.wrap.push_back({rect_path({100, -10}, {200, 210}), 0, false});
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_GE(l.lines.size(), 4u);
  // Left of the obstacle first, then its right at the same baseline.
  EXPECT_DOUBLE_EQ(l.lines[0].avail_start, 0);
  EXPECT_DOUBLE_EQ(l.lines[0].avail_end, 100);
  EXPECT_DOUBLE_EQ(l.lines[1].avail_start, 200);
  EXPECT_DOUBLE_EQ(l.lines[1].avail_end, 300);
  EXPECT_DOUBLE_EQ(l.lines[1].baseline, l.lines[0].baseline);
  EXPECT_GT(l.lines[2].baseline, l.lines[1].baseline);
  for (const auto& ln : l.lines) EXPECT_TRUE(ln.x_end <= 100 + 1e-6 || ln.x_start >= 200 - 1e-6);
}

TEST(Slots, InvertedObstacleKeepsTextInside) {
  TextObject t = framed(words(40), rect_path({0, 0}, {300, 200}));
  // The offset of 10 widens the kept area on both sides: 50 - 10 = 40 and 150 + 10 = 160.
  t.wrap.push_back({rect_path({50, 0}, {150, 200}), 10, true});
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_FALSE(l.lines.empty());
  for (const auto& ln : l.lines) {
    EXPECT_DOUBLE_EQ(ln.avail_start, 40);
    EXPECT_DOUBLE_EQ(ln.avail_end, 160);
  }
}

TEST(Slots, CircularFrameGivesShortLinesAtTopAndBottom) {
  TextObject t = framed(words(200), ellipse_path({0, 0}, {200, 200}));
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_GE(l.lines.size(), 8u);
  std::vector<double> widths;
  for (const auto& ln : l.lines) {
    widths.push_back(ln.avail_end - ln.avail_start);
    // Every slot lies inside the circle over its whole band.
    for (double y : {ln.baseline - ln.ascent, ln.baseline + ln.descent}) {
      // Half the chord of a circle of radius 100 centred on (100, 100): at y = 20 it is sqrt(10000
      // - 6400) = 60, so the slot must lie within 40 to 160. The max keeps the root real if a band
      // edge falls outside the circle.
      const double half = std::sqrt(std::max(0.0, 100 * 100 - (y - 100) * (y - 100)));
      EXPECT_GE(ln.avail_start, 100 - half - 0.05);
      EXPECT_LE(ln.avail_end, 100 + half + 0.05);
    }
  }
  const double widest = *std::max_element(widths.begin(), widths.end());
  // Both end checks need enough text to fill the circle; with a short text the last line would sit
  // near the middle and be wide.
  EXPECT_LT(widths.front(), widest * 0.6);
  EXPECT_LT(widths.back(), widest * 0.6);
  EXPECT_GT(widest, 180);
  EXPECT_GT(l.lines.front().baseline - l.lines.front().ascent, 0.5);  // too narrow at the very top
}

TEST(Slots, CellsFillColumnByColumn) {
  // Two columns and two rows with a gap of 10 leave (210 - 10) / 2 = 100 per cell, so the second
  // column or row starts at 110. Cell 1 lies below cell 0, and cell 2 opens the next column.
  auto cells = layout::frame_cells({0, 0, 210, 210}, 2, 2, 10);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].x0, 0);
  EXPECT_EQ(cells[0].y0, 0);
  EXPECT_EQ(cells[1].x0, 0);
  EXPECT_EQ(cells[1].y0, 110);
  EXPECT_EQ(cells[2].x0, 110);
  EXPECT_EQ(cells[2].y0, 0);
}

TEST(Slots, ShapedCellAlignsByLayingOutAgain) {
  TextObject t = framed(words(6), ellipse_path({0, 0}, {200, 200}));
  TextLayout top = layout::layout_text(db(), t);
  t.area.verticalAlign = 1;
  // Shifting the finished lines down would not do in a circle, because the width on offer changes
  // with the height.
  TextLayout mid = layout::layout_text(db(), t);
  ASSERT_FALSE(mid.lines.empty());
  EXPECT_EQ(mid.lines.back().text_end, top.lines.back().text_end);  // never sets less text
  const double gap_top = mid.lines.front().baseline - mid.lines.front().ascent;
  const double gap_bottom = 200 - (mid.lines.back().baseline + mid.lines.back().descent);
  EXPECT_GT(gap_top, top.lines.front().baseline - top.lines.front().ascent + 40);
  EXPECT_NEAR(gap_top, gap_bottom, 1.0);
  // Wider lines in the middle of the circle hold the words on fewer lines.
  EXPECT_LE(mid.lines.size(), top.lines.size());
}

}  // namespace
