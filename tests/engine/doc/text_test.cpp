/*
 * Pins down the text model with small hand-built objects: default style, point-text boxes, spans
 * along a path, transform scales, fit limits, appearances made from a style, and the angle of a
 * rotated box. Two helpers build the inputs, and the tests compare the results of free functions
 * with literal numbers. The tests share no mutable state, so their order does not matter.
 */
#include "engine/doc/text.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tindrel_doc;
using namespace tindrel_doc::text;

namespace {
// An empty string still yields a run with the given size, whereas an empty list yields no runs at
// all; the box test relies on that difference.
TextObject with_runs(std::vector<std::string> texts, double size) {
  TextObject t;
  for (auto& s : texts) {
    CharStyle c;
    c.size = size;
    t.runs.push_back({s, c, std::nullopt});
  }
  return t;
}
PathData closed_path() { return tindrel_geom::path::rect_path({0, 0}, {1, 1}); }
}  // namespace

TEST(Text, DefaultStyleAndPointText) {
  const CharStyle d = CharStyle::default_style();
  EXPECT_EQ(d.font_family, "Source Sans 3");
  EXPECT_EQ(d.font_style, "Regular");
  EXPECT_EQ(d.size, 12.0);
  EXPECT_EQ(d.h_scale, 100.0);
  EXPECT_EQ(d.v_scale, 100.0);
  EXPECT_EQ(d.stroke_miter_limit, 10.0);
  EXPECT_TRUE(paint_eq(d.fill, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), std::nullopt, 1.0f}));
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(d.stroke));
  EXPECT_EQ(default_font_style(), "Regular");
  const TextObject t = new_point_text(10, 20, "ab", d);
  EXPECT_EQ(t.xf, (Affine{1, 0, 0, 1, 10, 20}));
  EXPECT_EQ(t.runs.size(), 1u);
  EXPECT_EQ(t.pathAlign, 3);
  EXPECT_EQ(t.area.gutter, 18.0);
  EXPECT_EQ(runs_plain_text(with_runs({"ab", "", "c"}, 12)), "abc");
  EXPECT_EQ(first_char_style(TextObject{}), d);
}

TEST(Text, PointTextBox) {
  struct Row { TextObject t; Rect want; };
  // Measures scale with the font size: 0.8 above the baseline, 0.4 below, 0.55 across per
  // character, 1.2 more per line break. At size 10, "abc" is 3 * 5.5 = 16.5 wide and "a\n" reaches
  // down to 4 + 12 = 16. Empty text keeps a width of 1, no runs means size 12, and the last
  // string's four bytes count as two characters.
  const Row rows[] = {
      {with_runs({"abc"}, 10), {0, -8, 16.5, 4}},
      {with_runs({""}, 10), {0, -8, 1, 4}},
      {with_runs({"a\n"}, 10), {0, -8, 5.5, 16}},
      {TextObject{}, {0, -9.6, 1, 4.8}},
      {with_runs({"\xC3\xA9\xC3\xA9"}, 10), {0, -8, 11, 4}},
  };
  for (const Row& r : rows) {
    const Rect b = point_text_box(r.t);
    EXPECT_NEAR(b.x0, r.want.x0, 1e-12);
    EXPECT_NEAR(b.y0, r.want.y0, 1e-12);
    EXPECT_NEAR(b.x1, r.want.x1, 1e-12);
    EXPECT_NEAR(b.y1, r.want.y1, 1e-12);
  }
}

TEST(Text, OnPathRange) {
  using OP = text_kind::OnPath;
  const PathData open = tindrel_geom::path::line_path({0, 0}, {1, 0});
  // On an open path an end before the start collapses onto the start; a missing end means 1.0.
  EXPECT_EQ(on_path_range(OP{open, 0.7, 0.2}), (std::pair{0.7, 0.7}));
  EXPECT_EQ(on_path_range(OP{open, 0.2, std::nullopt}), (std::pair{0.2, 1.0}));
  // A closed path wraps instead: 0.2 lies before 0.7, so the end becomes 0.2 + 1 = 1.2. Equal ends
  // make a full turn, not an empty span.
  const auto wrapped = on_path_range(OP{closed_path(), 0.7, 0.2});
  EXPECT_NEAR(wrapped->second, 1.2, 1e-12);
  EXPECT_EQ(on_path_range(OP{closed_path(), 0.3, 0.3}), (std::pair{0.3, 1.3}));
  EXPECT_EQ(on_path_range(OP{closed_path(), NAN, std::nullopt})->first, 0.0);
  EXPECT_FALSE(on_path_range(text_kind::Point{}));
}

TEST(Text, TransformScalesAndFit) {
  struct Row { Affine xf; std::optional<std::pair<double, double>> want; };
  // The pair is the y scale, then x scale over y scale: 3 and 1.5 give 1.5 and 2. A singular
  // matrix (1 * 2 - 1 * 2 = 0) or an infinite offset gives no result.
  const Row rows[] = {{{2, 0, 0, 2, 0, 0}, std::pair{2.0, 1.0}},
                      {{3, 0, 0, 1.5, 0, 0}, std::pair{1.5, 2.0}},
                      {{1, 1, 2, 2, 0, 0}, std::nullopt},
                      {{1, 0, 0, 1, INFINITY, 0}, std::nullopt}};
  for (const Row& r : rows) {
    TextObject t;
    t.xf = r.xf;
    EXPECT_EQ(transform_scales(t), r.want);
  }
  // The percentage becomes a fraction held between 0.1 and 1, so 5 gives 0.1 rather than 0.05; NaN
  // falls back to 0.5.
  EXPECT_DOUBLE_EQ(*area_fit_min_scale(area_fit::ShrinkText{5}), 0.1);
  EXPECT_DOUBLE_EQ(*area_fit_min_scale(area_fit::ShrinkText{150}), 1.0);
  EXPECT_DOUBLE_EQ(*area_fit_min_scale(area_fit::ShrinkText{NAN}), 0.5);
  EXPECT_FALSE(area_fit_min_scale(area_fit::AutoHeight{}));
  EXPECT_EQ(inline_baseline_shift(InlineArt{"s", 1, NAN, {}}), 0.0);
}

TEST(Text, AppearanceFromCharStyle) {
  CharStyle s;
  EXPECT_EQ(appearance::from_char_style(s).items.size(), 1u);
  s.stroke = s.fill;
  EXPECT_EQ(appearance::from_char_style(s).items.size(), 1u);  // width 0
  s.stroke_width = 2;
  s.stroke_join = LineJoin::Bevel;
  const Appearance a = appearance::from_char_style(s);
  // The fill comes first, so the stroke is items[1]; stopping here on a wrong count keeps that
  // index in range.
  ASSERT_EQ(a.items.size(), 2u);
  EXPECT_EQ(std::get<StrokeLayer>(a.items[1]).join, LineJoin::Bevel);
}

TEST(Text, RotatedBboxAngle) {
  using node::rotated_bbox_angle;
  // The matrix's turn is subtracted from the old angle: its x axis maps to (0, 1), which is 90
  // degrees, and 0 - 90 = -90. An all-zero matrix has no direction and leaves the angle alone.
  EXPECT_DOUBLE_EQ(rotated_bbox_angle(0, 0, 1, -1, 0), -90.0);
  EXPECT_EQ(rotated_bbox_angle(33.3, 1, 0, 0, 1), 33.3);
  EXPECT_EQ(rotated_bbox_angle(12, 0, 0, 0, 0), 12.0);
  // A tiny rotation back to zero snaps to exactly 0; within 1e-6 of the old angle keeps it.
  const double th = 10 * M_PI / 180;
  EXPECT_EQ(rotated_bbox_angle(10, std::cos(th), std::sin(th), -std::sin(th), std::cos(th)), 0.0);
  EXPECT_EQ(rotated_bbox_angle(5e-7, 2, 0, 0, 2), 5e-7);
  // Radians become degrees by multiplying with 180/pi: dividing by pi/180 differs in the last bit here.
  EXPECT_EQ(rotated_bbox_angle(0, 1, 2 / 37.0, 0, 1), -3.0940580589171116);
}
