#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/geom/path.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "engine/text/layout/cjk.hpp"
#include "engine/text/layout/layout.hpp"
#include "tests/engine/text/database.hpp"

namespace {

using namespace tindrel_text;
using layout::TextLayout;
using tindrel_doc::TextObject;

using text_test::db;
using text_test::set_runs;

TextObject vertical_point(const std::string& s, double size = 10) {
  TextObject t = tindrel_doc::text::new_point_text(0, 0, s, tindrel_doc::CharStyle{});
  t.runs[0].style.size = size;
  t.vertical = true;
  return t;
}

fontdb::FaceRef default_face() {
  tindrel_doc::CharStyle st;
  return fontdb::face_data_for_style(db(), st.font_family, st.font_style, std::nullopt);
}

TEST(Vertical, UprightTest) {
  auto face = default_face();
  ASSERT_TRUE(face);
  auto item = [&](char32_t c, std::uint32_t glyph) {
    shape::ShapedItem it;
    it.face = face;
    it.character = c;
    it.glyph = glyph;
    return it;
  };
  EXPECT_TRUE(layout::is_upright(item(U'\u6f22', 0)));   // 漢
  EXPECT_TRUE(layout::is_upright(item(U'\u30a2', 0)));   // ア
  EXPECT_TRUE(layout::is_upright(item(U'\u00a9', 0)));   // ©
  EXPECT_FALSE(layout::is_upright(item(U'A', 0)));
  EXPECT_FALSE(layout::is_upright(item(U'1', 0)));
  // 「 stands only in a vertical form: a glyph other than the character map's.
  const std::uint32_t nominal = fontdb::glyph_for_char(*face, 0x300C);
  EXPECT_FALSE(layout::is_upright(item(U'\u300c', nominal)));
  EXPECT_TRUE(layout::is_upright(item(U'\u300c', nominal + 1)));
}

TEST(Vertical, AVerticalAlternateMarkIsNotSqueezed) {
  // The face the text finds for 、 (a fallback face when the default one lacks it).
  TextLayout l = layout::layout_text(db(), tindrel_doc::text::new_point_text(0, 0, "\u3001", tindrel_doc::CharStyle{}));
  ASSERT_EQ(l.glyphs.size(), 1u);
  ASSERT_TRUE(l.glyphs[0].face);
  shape::ShapedItem comma;
  comma.face = l.glyphs[0].face;
  comma.character = 0x3001;  // 、
  comma.glyph = l.glyphs[0].glyph_id;
  comma.x_scale = 10.0 / comma.face->upem;
  ASSERT_NE(comma.glyph, 0u);
  auto half = layout::punctuation_half_em(comma, true);
  ASSERT_TRUE(half);  // a full-width mark: half an em
  EXPECT_NEAR(*half, 5, 1e-9);
  comma.vertical_alternate = true;  // the font's vertical positioning already moved it
  EXPECT_FALSE(layout::punctuation_half_em(comma, true));
}

TEST(Vertical, NoCjkLatinSpaceBesideADigitGroup) {
  TextObject plain = vertical_point("\u65e512\u65e5");  // 日12日
  TextObject spaced = plain;
  spaced.para.mojikumi = true;
  TextLayout a = layout::layout_text(db(), plain), b = layout::layout_text(db(), spaced);
  ASSERT_EQ(a.glyphs.size(), 4u);
  ASSERT_EQ(b.glyphs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(a.glyphs[i].advance, b.glyphs[i].advance) << i;
  // Across a line the same digits are Latin letters and get the quarter em.
  TextObject across = spaced;
  across.vertical = false;
  TextObject across_plain = plain;
  across_plain.vertical = false;
  TextLayout c = layout::layout_text(db(), across), d = layout::layout_text(db(), across_plain);
  EXPECT_GT(c.glyphs[0].advance, d.glyphs[0].advance);
}

TEST(Vertical, ShortDigitRunsShareOneEm) {
  struct Case {
    const char* text;
    std::vector<bool> grouped;  // per digit glyph, in order
  } cases[] = {
      {"x12y", {true, true}},
      {"x123y", {true, true, true}},
      {"x1y", {false}},
      {"x1234y", {false, false, false, false}},
      {"1a2", {false, false}},
  };
  for (const auto& c : cases) {
    TextObject horizontal = tindrel_doc::text::new_point_text(0, 0, c.text, tindrel_doc::CharStyle{});
    horizontal.runs[0].style.size = 10;
    TextLayout h = layout::layout_text(db(), horizontal);
    TextLayout v = layout::layout_text(db(), vertical_point(c.text));
    ASSERT_EQ(h.glyphs.size(), v.glyphs.size());
    double J = 0;
    for (const auto& g : h.glyphs)
      if (c.text[g.text_offset] >= '0' && c.text[g.text_offset] <= '9') J += g.advance;
    std::size_t d = 0;
    bool first = true;
    for (std::size_t i = 0; i < v.glyphs.size(); ++i) {
      const char ch = c.text[v.glyphs[i].text_offset];
      if (ch < '0' || ch > '9') continue;
      ASSERT_LT(d, c.grouped.size());
      if (c.grouped[d]) {
        EXPECT_DOUBLE_EQ(v.glyphs[i].advance, first ? 10.0 : 0.0) << c.text;
        // Upright across the column, squeezed when the digits are wider than the em.
        const double L = J > 10 ? 10 / J : 1.0, sx = 10 / default_face()->upem;
        EXPECT_NEAR(v.glyphs[i].matrix.a, L * sx, 1e-12) << c.text;
        EXPECT_NEAR(v.glyphs[i].matrix.b, 0, 1e-12);
        EXPECT_NEAR(v.glyphs[i].matrix.d, sx, 1e-12);
      } else {
        EXPECT_DOUBLE_EQ(v.glyphs[i].advance, h.glyphs[i].advance) << c.text;
        EXPECT_NEAR(v.glyphs[i].matrix.a, 0, 1e-12);  // turns with the line
      }
      first = false;
      ++d;
    }
    EXPECT_EQ(d, c.grouped.size()) << c.text;
  }
}

TEST(Vertical, LatinTurnsAndIdeographsStand) {
  auto face = default_face();
  ASSERT_TRUE(face);
  TextLayout l = layout::layout_text(db(), vertical_point("A\u6f22"));
  ASSERT_EQ(l.glyphs.size(), 2u);
  EXPECT_TRUE(l.vertical);
  const double s = 10 / face->upem;
  // The letter lies along the column: its x axis points down the page.
  const auto& a = l.glyphs[0];
  EXPECT_NEAR(a.matrix.a, 0, 1e-12);
  EXPECT_NEAR(a.matrix.b, s, 1e-12);
  EXPECT_NEAR(a.matrix.c, -s, 1e-12);
  EXPECT_DOUBLE_EQ(a.angle, 1.5707963267948966);
  // The ideograph stands upright and takes a full em (of the face that has it: the fallback's em can
  // differ from the default face's).
  const auto& k = l.glyphs[1];
  ASSERT_TRUE(k.face);
  const double sk = 10 / k.face->upem;
  EXPECT_NEAR(k.matrix.a, sk, 1e-12);
  EXPECT_NEAR(k.matrix.b, 0, 1e-12);
  EXPECT_NEAR(k.matrix.d, sk, 1e-12);
  EXPECT_NEAR(k.advance, 10, 1e-9);
  // Point text turns about its anchor, moved by the em-box centre of its style.
  EXPECT_DOUBLE_EQ(l.transform.e, -face->ideo_centre() * 10);
  EXPECT_GT(k.y, a.y);
  EXPECT_FALSE(a.rtl);
}

// The turn of vertical point text takes the first run that holds text; with none, the default
// style (12 pt), not the first run's.
TEST(Vertical, PointTurnTakesTheStyleOfTheFirstRunWithText) {
  struct Case {
    std::vector<std::pair<std::string, double>> runs;
    double size;
  } cases[] = {
      {{{"", 30}}, 12},
      {{{"", 30}, {"", 20}}, 12},
      {{{"", 30}, {"a", 20}}, 20},
      {{{"a", 30}}, 30},
  };
  const double k = default_face()->ideo_centre();
  for (const auto& c : cases) {
    TextObject t = vertical_point("");
    set_runs(t, c.runs);
    TextLayout l = layout::layout_text(db(), t);
    EXPECT_DOUBLE_EQ(l.transform.e, -k * c.size) << c.runs.size() << " runs, size " << c.size;
  }
}

TEST(Vertical, JustifyAllSpacesLettersButNotInsideADigitGroup) {
  auto column = [](std::uint8_t justify) {
    TextObject t = tindrel_doc::text::new_point_text(0, 0, "a12b", tindrel_doc::CharStyle{});
    t.runs[0].style.size = 10;
    t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {100, 100})};
    t.vertical = true;
    t.para.justify = justify;
    return layout::layout_text(db(), t);
  };
  TextLayout left = column(1), all = column(7);
  ASSERT_EQ(left.glyphs.size(), 4u);
  ASSERT_EQ(all.glyphs.size(), 4u);
  // Down the column: the group's two digits keep their places against each other, the letters
  // around it move apart.
  EXPECT_NEAR(all.glyphs[2].y - all.glyphs[1].y, left.glyphs[2].y - left.glyphs[1].y, 1e-9);
  EXPECT_GT(all.glyphs[1].y - all.glyphs[0].y, left.glyphs[1].y - left.glyphs[0].y + 1);
  EXPECT_GT(all.glyphs[3].y - all.glyphs[2].y, left.glyphs[3].y - left.glyphs[2].y + 1);
}

TEST(Vertical, AreaLinesRunDownAndStepLeft) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "vertical lines ";
  TextObject t = tindrel_doc::text::new_point_text(0, 0, text, tindrel_doc::CharStyle{});
  t.runs[0].style.size = 10;
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {100, 300})};
  t.vertical = true;
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_EQ(l.frames.size(), 1u);
  EXPECT_NEAR(l.frames[0].x0, 0, 1e-9);
  EXPECT_NEAR(l.frames[0].y1, 300, 1e-9);
  ASSERT_GE(l.lines.size(), 3u);
  double prev_x = 1e9;
  for (std::size_t li = 0; li < l.lines.size(); ++li) {
    const auto& ln = l.lines[li];
    ASSERT_LT(ln.glyph_start, ln.glyph_end);
    const auto& g0 = l.glyphs[ln.glyph_start];
    EXPECT_LT(g0.x, prev_x);  // each line left of the one before
    prev_x = g0.x;
    for (std::size_t g = ln.glyph_start; g < ln.glyph_end; ++g) {
      EXPECT_GE(l.glyphs[g].x, 0);
      EXPECT_LE(l.glyphs[g].x, 100);
      EXPECT_GE(l.glyphs[g].y, -1e-9);
      EXPECT_LE(l.glyphs[g].y, 300 + 1e-9);
      if (g > ln.glyph_start) {
        EXPECT_GE(l.glyphs[g].y, l.glyphs[g - 1].y);
      }
    }
  }
  EXPECT_GT(l.glyphs.front().x, 80);  // the first line at the right edge
  EXPECT_GE(l.bounds.x0, -1e-9);
  EXPECT_LE(l.bounds.x1, 100 + 1e-9);
}

TEST(Vertical, OnAPathEachGlyphTurnsAboutItsPen) {
  TextObject t = vertical_point("ab");
  t.kind = tindrel_doc::text_kind::OnPath{tindrel_geom::path::line_path({0, 0}, {300, 0}), 0.0, std::nullopt};
  TextObject flat = t;
  flat.vertical = false;
  TextLayout v = layout::layout_text(db(), t), h = layout::layout_text(db(), flat);
  ASSERT_EQ(v.glyphs.size(), h.glyphs.size());
  for (std::size_t i = 0; i < v.glyphs.size(); ++i) {
    const auto &g = v.glyphs[i], &f = h.glyphs[i];
    EXPECT_DOUBLE_EQ(g.x, f.x);
    // The unturned glyph's x axis (a, b) becomes (-b, a); the pen point stays where it was.
    EXPECT_NEAR(g.matrix.a, -f.matrix.b, 1e-12);
    EXPECT_NEAR(g.matrix.b, f.matrix.a, 1e-12);
    EXPECT_NEAR(g.matrix.e, f.x - (f.matrix.f - f.y), 1e-9);
    EXPECT_NEAR(g.matrix.f, f.y + (f.matrix.e - f.x), 1e-9);
  }
}

// shape_span widens upright glyphs in vertical text along a path too (each to one em here: the
// face has no vertical metrics); digits there keep their own advances, as a group would stack
// every member after the first on one spot.
TEST(Vertical, ShapeSpanWidensUprightGlyphsOnAVerticalPath) {
  TextObject t = vertical_point("\u00a9a123");  // ©a123
  t.kind = tindrel_doc::text_kind::OnPath{tindrel_geom::path::line_path({0, 0}, {300, 0}), 0.0, std::nullopt};
  TextObject flat = t;
  flat.vertical = false;
  TextLayout v = layout::layout_text(db(), t), h = layout::layout_text(db(), flat);
  ASSERT_EQ(v.glyphs.size(), 5u);
  ASSERT_EQ(h.glyphs.size(), 5u);
  ASSERT_LT(h.glyphs[0].advance, 10 - 1e-6);
  EXPECT_DOUBLE_EQ(v.glyphs[0].advance, 10);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_DOUBLE_EQ(v.glyphs[i].advance, h.glyphs[i].advance) << i;
}

}  // namespace
