/*
 * Checks the geometry of printer's marks and the document nodes made from it. Lines, circles and
 * colour patches are worked out around a trim rectangle from the offset, bleed and line weight,
 * and the group functions turn them into child nodes whose ids come from the source passed in.
 */
#include "engine/doc/marks.hpp"

#include <gtest/gtest.h>

using namespace tindrel_doc;

namespace {
// The source holds a reference to next, so next must outlive it; a second source on the same
// variable carries the numbering on.
IdSource counter(std::uint64_t& next) {
  return [&next] { return next++; };
}
}  // namespace

TEST(PrinterMarks, RomanAndJapaneseCropLines) {
  CropMarkParams roman;
  const auto r = crop_mark_lines(roman, {0, 0, 100, 50});
  ASSERT_EQ(r.size(), 8u);
  // Each mark starts 9 away from the trim edge and is 18 long, so it runs from -9 to -27; below
  // the bottom edge that is 50 + 9 = 59 to 77.
  EXPECT_EQ(r[0], (MarkLine{{-9, 0}, {-27, 0}}));
  EXPECT_EQ(r[1], (MarkLine{{0, -9}, {0, -27}}));
  EXPECT_EQ(r[7], (MarkLine{{0, 59}, {0, 77}}));

  CropMarkParams jp = crop_mark_params_for_style("JAPANESE");
  EXPECT_TRUE(jp.japanese);
  EXPECT_FALSE(crop_mark_params_for_style("roman").japanese);
  EXPECT_FALSE(crop_mark_params_for_style(std::nullopt).japanese);
  const auto j = crop_mark_lines(jp, {0, 20, 120, 70});
  ASSERT_EQ(j.size(), 24u);
  EXPECT_EQ(j[0].a, (Point{-8.503937007874017, 20}));
  EXPECT_DOUBLE_EQ(j[0].b.x, -26.503937007874017);
  // The first centre mark: up from the top middle, then a bar across it.
  EXPECT_EQ(j[16].a, (Point{60, 20 - 8.503937007874017}));
  EXPECT_DOUBLE_EQ(j[17].a.x, 69.0);
  EXPECT_DOUBLE_EQ(j[17].b.x, 51.0);
  // The bar crosses the mark at half its length of 18, which is 9 above its start, and reaches 9
  // to either side of x = 60.
  EXPECT_DOUBLE_EQ(j[17].a.y, 20 - 8.503937007874017 - 9);

  std::uint64_t next = 5;
  const Node g = trim_marks_group(roman, {0, 0, 100, 50}, counter(next));
  EXPECT_EQ(g.name, "Trim Marks");
  // The eight lines take ids 5 to 12 first, so the group that holds them gets 13.
  EXPECT_EQ(g.id, 13u);
  const auto& ch = std::get<node::kind::Group>(g.kind).children;
  ASSERT_EQ(ch.size(), 8u);
  EXPECT_EQ(ch[0]->id, 5u);
  const auto& stroke = std::get<StrokeLayer>(ch[0]->appearance->items[1]);
  EXPECT_EQ(stroke.width, 0.3);
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(stroke.paint).swatch, "[Registration]");
}

TEST(PrinterMarks, DistanceAndMargins) {
  MarkSettings s;
  s.japanese = true;
  EXPECT_EQ(mark_distance(s, {0, 0, 0, 0}), 8.503937007874017);
  s.japanese = false;
  s.offset = 3;
  // In the roman style the larger of offset 3 and bleed 5 wins.
  EXPECT_EQ(mark_distance(s, {0, 5, 0, 0}), 5.0);

  struct Row {
    bool trim, reg, bars, info, jp;
    double offset, weight;
    Bleed bleed;
    std::array<double, 4> want;
  };
  // With a mark switched on, a margin is distance + 18 + weight. In the third row bleed 9 beats
  // offset 6 and gives 9 + 18 + 0.25 = 27.25 on all sides, though only one side has bleed. The
  // info text widens one side only, from 19 to 30.2.
  const Row rows[] = {
      {false, false, false, false, false, 6, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {false, false, false, true, false, 0, 1, {0, 0, 0, 0}, {19, 30.200000000000003, 19, 19}},
      {true, false, false, false, false, 6, 0.25, {9, 0, 0, 0}, {27.25, 27.25, 27.25, 27.25}},
      {true, true, false, false, true, 6, 0, {0, 0, 0, 0},
       {26.503937007874017, 26.503937007874017, 26.503937007874017, 26.503937007874017}},
  };
  for (const auto& r : rows) {
    MarkSettings m{r.weight, r.offset, r.trim, r.reg, r.bars, r.info, r.jp};
    const auto got = marks_margin(m, r.bleed);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(got[i], r.want[i]);
  }
}

TEST(PrinterMarks, TargetsBarsAndText) {
  MarkSettings s{0.25, 6, true, true, true, true, true};
  auto g = printer_marks_geometry(s, {0, 0, 300, 200}, {0, 0, 0, 0}, {});
  EXPECT_EQ(g.circles.size(), 8u);
  EXPECT_EQ(g.lines.size(), 24u);  // Japanese trim marks: targets without crosses
  s.japanese = false;
  g = printer_marks_geometry(s, {0, 0, 300, 200}, {0, 0, 0, 0}, {});
  // Eight crop lines, then a cross of two lines for each of the four targets, which also have two
  // circles each.
  EXPECT_EQ(g.lines.size(), 8u + 8u);
  EXPECT_EQ(g.circles[0], (MarkCircle{{150, -15}, 6}));
  // Left row 5..139 holds 13 squares' room but only 8 paints; right row 161..295 holds 13: ten tints.
  EXPECT_EQ(g.patches.size(), 18u);
  EXPECT_EQ(g.patches[0].box, (Rect{5, -20, 15, -10}));
  EXPECT_EQ(g.patches[8].box.x0, 161.0);
  ASSERT_TRUE(g.text_at);
  EXPECT_DOUBLE_EQ(g.text_at->y, 200 + 6 + 18 + 0.25 + 7.700000000000001);

  // The left row would run from 5 to 25 - 11 = 14, too short for a square 10 wide.
  auto narrow = printer_marks_geometry(s, {0, 0, 50, 50}, {0, 0, 0, 0}, {});
  EXPECT_TRUE(narrow.patches.empty());
  const Paint spot = tindrel_color::SolidPaint{tindrel_color::Color::cmyk(0, 0.5f, 1, 0), "Spot", 1.0f};
  auto wide = printer_marks_geometry(s, {0, 0, 400, 50}, {0, 0, 0, 0}, {spot});
  // Extra paints come after the eight of the left row, so the first one is patch 8.
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(wide.patches[8].paint).swatch, "Spot");

  std::uint64_t next = 1;
  const Node none = printer_marks_group(s, {0, 0, 300, 200}, {0, 0, 0, 0}, {}, "", counter(next));
  const auto& ch = std::get<node::kind::Group>(none.kind).children;
  EXPECT_EQ(none.name, "Printer's Marks");
  // Patches, lines and circles; an empty text adds no child, so the last child is not a Type node.
  EXPECT_EQ(ch.size(), 18u + 16u + 8u);
  EXPECT_FALSE(std::holds_alternative<node::kind::Type>(ch.back()->kind));
  const Node with_text = printer_marks_group(s, {0, 0, 300, 200}, {0, 0, 0, 0}, {}, "Page 1", counter(next));
  const auto& t = std::get<node::kind::Type>(std::get<node::kind::Group>(with_text.kind).children.back()->kind);
  EXPECT_EQ(t.text->runs[0].style.size, 7.0);
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(t.text->runs[0].style.fill).swatch, "[Registration]");
}
