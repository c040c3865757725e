// The layout's records: each placed glyph's outline in layout space, the context a layout call
// shares, and the steps named on it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/geom/path.hpp"
#include "engine/text/layout/layout.hpp"
#include "tests/engine/text/database.hpp"

namespace {

using namespace tindrel_text;
using layout::TextLayout;
using tindrel_doc::TextObject;
using text_test::db;

TextObject point_text(const std::string& s) {
  return tindrel_doc::text::new_point_text(0, 0, s, tindrel_doc::CharStyle{});
}

TextObject with_inline(TextObject t, const std::string& art_text) {
  tindrel_doc::TextRun art;
  art.text = art_text;
  art.style = t.runs[0].style;
  art.inline_art = tindrel_doc::InlineArt{"star", 1.0, 0.0, tindrel_geom::Rect{0, 0, 20, 10}};
  t.runs.push_back(art);
  t.runs.push_back(t.runs[0]);
  return t;
}

// Every glyph's outline, read as elements, has the box of its face outline under its matrix: after
// vertical alignment, the quarter turn of vertical text and along a path too.
TEST(LayoutRecords, PlacedOutlineIsTheFaceOutlineUnderTheGlyphMatrix) {
  TextObject area = point_text("Ab\xC2\xAD" "c\x01" "d \xE6\x97\xA5\xE6\x9C\xAC 12");
  area.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {200, 100})};
  area.area.verticalAlign = 2;
  TextObject vertical = area;
  vertical.vertical = true;
  TextObject on_path = point_text("Ab\xC2\xAD" "c");
  on_path.kind = tindrel_doc::text_kind::OnPath{tindrel_geom::path::line_path({0, 0}, {100, 60}), 0.0, std::nullopt};
  const struct {
    const char* name;
    TextObject t;
  } rows[] = {{"point", point_text("Ab\xC2\xAD" "c\x01" "d")}, {"area, bottom", area}, {"vertical", vertical},
              {"on a path", on_path}};
  for (const auto& row : rows) {
    const TextLayout l = layout::layout_text(db(), row.t);
    const std::string text = tindrel_doc::text::runs_plain_text(row.t);
    ASSERT_FALSE(l.glyphs.empty()) << row.name;
    for (const auto& g : l.glyphs) {
      const char c = text[g.text_offset];
      const bool none = c == '\x01' || (c == '\xC2' && text[g.text_offset + 1] == '\xAD');
      const auto expected = layout::glyph_outline_bounds(db(), text, g);
      EXPECT_EQ(g.outline.empty(), !expected.has_value()) << row.name << " at " << g.text_offset;
      if (none) {
        EXPECT_TRUE(g.outline.empty()) << row.name << " at " << g.text_offset;
      }
      if (!expected || g.outline.empty()) continue;
      EXPECT_EQ(g.outline.matrix, g.matrix) << row.name;
      const auto b = tindrel_geom::path::curve_path_data_bounds(g.outline.elements(), tindrel_geom::Affine{});
      ASSERT_TRUE(b) << row.name;
      EXPECT_NEAR(b->x0, expected->x0, 1e-9) << row.name << " at " << g.text_offset;
      EXPECT_NEAR(b->y0, expected->y0, 1e-9) << row.name << " at " << g.text_offset;
      EXPECT_NEAR(b->x1, expected->x1, 1e-9) << row.name << " at " << g.text_offset;
      EXPECT_NEAR(b->y1, expected->y1, 1e-9) << row.name << " at " << g.text_offset;
    }
  }
  // A soft hyphen and a control character keep their pen point, advance and matrix.
  const TextLayout l = layout::layout_text(db(), point_text("a\xC2\xAD\x01" "b"));
  ASSERT_EQ(l.glyphs.size(), 4u);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_TRUE(l.glyphs[i].outline.empty());
    EXPECT_GT(l.glyphs[i].x, 0);
    EXPECT_NE(l.glyphs[i].matrix, tindrel_geom::Affine{});
  }
  EXPECT_FALSE(l.glyphs[0].outline.empty());
}

// A glyph's pen point lies on its line's baseline; its baseline shift is one of its own offsets,
// carried by its matrix (and its outline) alone.
TEST(LayoutRecords, PenPointIsOnTheBaselineBeforeTheBaselineShift) {
  TextObject plain = point_text("a");
  plain.runs.push_back(plain.runs[0]);
  plain.runs[1].text = "b";
  TextObject shifted = plain;
  shifted.runs[1].style.baseline_shift = 3;
  const TextLayout a = layout::layout_text(db(), plain), b = layout::layout_text(db(), shifted);
  ASSERT_EQ(a.glyphs.size(), 2u);
  ASSERT_EQ(b.glyphs.size(), 2u);
  EXPECT_EQ(b.glyphs[1].y, b.lines[0].baseline);
  EXPECT_EQ(b.glyphs[1].y, a.glyphs[1].y);
  EXPECT_NEAR(std::fabs(b.glyphs[1].matrix.f - a.glyphs[1].matrix.f), 3, 1e-9);
  EXPECT_EQ(b.glyphs[1].outline.matrix, b.glyphs[1].matrix);
}

// The layout's fields in their order: designated in that order, the record builds.
TEST(LayoutRecords, TextLayoutFieldsInTheirOrder) {
  const TextLayout l{.glyphs = {},
                     .lines = {},
                     .frames = {{0, 0, 1, 1}},
                     .inlines = {},
                     .transform = tindrel_geom::Affine{0, 1, -1, 0, 0, 0},
                     .bounds = {1, 2, 3, 4},
                     .fit_scale = 0.5,
                     .vertical = true,
                     .overflow = true,
                     .on_path = false};
  EXPECT_EQ(l.frames.size(), 1u);
  EXPECT_EQ(l.transform.b, 1);
  EXPECT_EQ(l.bounds.x1, 3);
  EXPECT_EQ(l.fit_scale, 0.5);
  EXPECT_TRUE(l.vertical && l.overflow && !l.on_path);
  const TextLayout empty;
  EXPECT_EQ(empty.fit_scale, 1.0);
  EXPECT_EQ(empty.transform, tindrel_geom::Affine{});
}

TEST(LayoutRecords, ContextHoldsThePreparation) {
  TextObject t = with_inline(point_text("ab"), "\uFFFC");
  t.runs.push_back(t.runs[1]);
  t.runs.back().text = "xy";  // inline art on a run that is not exactly U+FFFC: no mark
  t.vertical = true;
  layout::LayoutOptions o;
  o.composer_override = 0;
  layout::LayoutContext ctx = layout::make_layout_context(db(), t, o);
  EXPECT_EQ(ctx.text, "ab\uFFFC" "abxy");
  ASSERT_EQ(ctx.run_ranges.size(), 4u);
  EXPECT_EQ(ctx.run_ranges[1].start, 2u);
  EXPECT_EQ(ctx.run_ranges[1].end, 5u);
  EXPECT_EQ(ctx.run_ranges[3].start, 7u);
  ASSERT_EQ(ctx.inline_marks.size(), 4u);
  EXPECT_FALSE(ctx.inline_marks[0]);
  EXPECT_TRUE(ctx.inline_marks[1]);
  EXPECT_FALSE(ctx.inline_marks[2]);
  EXPECT_FALSE(ctx.inline_marks[3]);
  EXPECT_TRUE(ctx.options.features.vertical);
  EXPECT_EQ(ctx.options.composer_override, 0);
  EXPECT_TRUE(ctx.vertical);
  EXPECT_FALSE(ctx.on_path);
  EXPECT_TRUE(ctx.layout.glyphs.empty());
  EXPECT_EQ(ctx.layout.transform, tindrel_geom::Affine{});
  EXPECT_EQ(ctx.layout.fit_scale, 1.0);
  EXPECT_EQ(ctx.default_style, t.runs[0].style);
  const layout::LayoutContext none = layout::make_layout_context(db(), TextObject{}, {});
  EXPECT_EQ(none.default_style, tindrel_doc::CharStyle::default_style());
  EXPECT_TRUE(none.text.empty());
}

// The options carry the area options: built from the text object's `area`, and followed by the
// core from the options, not from the object.
TEST(LayoutRecords, OptionsCarryTheAreaOptions) {
  TextObject t = point_text("ab cd");
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {218, 100})};
  t.area.columns = 2;
  t.area.inset = 3;
  t.area.verticalAlign = 2;
  t.area.firstBaseline = 4;
  t.area.firstBaselineMin = 7;
  t.area.fit = tindrel_doc::area_fit::ShrinkText{40};
  const layout::LayoutOptions o = layout::layout_options(t);
  EXPECT_EQ(o.fit, t.area.fit);
  EXPECT_EQ(o.rows, 1u);
  EXPECT_EQ(o.columns, 2u);
  EXPECT_EQ(o.gutter, 18.0);
  EXPECT_EQ(o.inset, 3.0);
  EXPECT_EQ(o.first_baseline_min, 7.0);
  EXPECT_EQ(o.vertical_align, 2);
  EXPECT_EQ(o.first_baseline, 4);
  EXPECT_FALSE(o.features.vertical);
  EXPECT_TRUE(o.features.ligatures);
  EXPECT_TRUE(o.features.contextual_alternates);
  EXPECT_EQ(o.composer_override, 2);
  EXPECT_EQ(layout::layout_text(db(), t).frames.size(), 2u);
  layout::LayoutOptions one = o;
  one.columns = 1;
  EXPECT_EQ(layout::layout_core(db(), t, one).frames.size(), 1u);
}

// Vertical "12" and "123" become digit groups, "1", "1234" and "1a2" do not; on a path the digits
// keep their own advances.
TEST(LayoutRecords, ShapeSpanSetsShortDigitRunsAcrossAVerticalColumn) {
  const struct {
    std::string text;
    bool grouped;
  } rows[] = {{"12", true}, {"123", true}, {"1", false}, {"1234", false}, {"1a2", false}};
  for (const auto& row : rows) {
    TextObject t = point_text(row.text);
    t.vertical = true;
    layout::LayoutContext ctx = layout::make_layout_context(db(), t, {});
    const auto items = layout::shape_span(ctx, 0, row.text.size(), {});
    ASSERT_EQ(items.size(), row.text.size()) << row.text;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].in_group, row.grouped) << row.text << " " << i;
      if (row.grouped) {
        EXPECT_EQ(items[i].advance, i == 0 ? 12.0 : 0.0) << row.text;
      }
    }
    const auto plain = layout::shape_line(ctx, 0, row.text.size(), {});
    for (const auto& it : plain) EXPECT_FALSE(it.in_group) << row.text;
    t.kind = tindrel_doc::text_kind::OnPath{tindrel_geom::path::line_path({0, 0}, {100, 0}), 0.0, std::nullopt};
    layout::LayoutContext path_ctx = layout::make_layout_context(db(), t, {});
    for (const auto& it : layout::shape_span(path_ctx, 0, row.text.size(), {})) EXPECT_FALSE(it.in_group) << row.text;
  }
}

TEST(LayoutRecords, PlaceGlyphAppendsGlyphAndInlinePlacement) {
  TextObject t = with_inline(point_text("a"), "\uFFFC");
  t.runs[2].style.rotation = 90;
  layout::LayoutContext ctx = layout::make_layout_context(db(), t, {});
  const auto items = layout::shape_span(ctx, 0, ctx.text.size(), {});
  ASSERT_EQ(items.size(), 3u);
  layout::place_glyph(ctx, items[0], tindrel_geom::Point{10, 20}, 10, 20, 0, items[0].advance, 0);
  layout::place_glyph(ctx, items[1], tindrel_geom::Affine::translate(30, 20), 30, 20, 0, items[1].advance, 0);
  layout::place_glyph(ctx, items[2], tindrel_geom::Point{60, 20}, 60, 20, 0, items[2].advance, 0);
  const TextLayout& l = ctx.layout;
  ASSERT_EQ(l.glyphs.size(), 3u);
  ASSERT_EQ(l.inlines.size(), 1u);
  EXPECT_EQ(l.inlines[0].glyph, 1u);
  EXPECT_TRUE(l.glyphs[1].is_inline);
  EXPECT_TRUE(l.glyphs[1].outline.empty());
  EXPECT_EQ(l.glyphs[1].matrix, l.inlines[0].matrix);
  EXPECT_NEAR(l.inlines[0].bbox.x0, 30, 1e-9);
  EXPECT_EQ(l.glyphs[0].x, 10);
  EXPECT_EQ(l.glyphs[0].y, 20);
  EXPECT_FALSE(l.glyphs[0].outline.empty());
  // Rotation 90: the glyph's x axis points up (y grows downward).
  EXPECT_NEAR(l.glyphs[2].matrix.a, 0, 1e-12);
  EXPECT_LT(l.glyphs[2].matrix.b, 0);
}

}  // namespace

namespace {

// Only an inline graphic (kind 1) gets a placement; an inline object without usable bounds (kind 0)
// or any other kind draws nothing, in a line as along a path, yet keeps its glyph record.
TEST(LayoutRecords, OnlyAnInlineGraphicGetsAPlacement) {
  TextObject t = with_inline(point_text("a"), "\uFFFC");
  layout::LayoutContext ctx = layout::make_layout_context(db(), t, {});
  const auto items = layout::shape_span(ctx, 0, ctx.text.size(), {});
  ASSERT_EQ(items.size(), 3u);
  ASSERT_EQ(items[1].inline_kind, 1);
  const struct {
    std::uint8_t kind;
    std::size_t inlines;
  } rows[] = {{1, 1}, {0, 0}, {3, 0}};
  for (const auto& row : rows)
    for (const bool in_line : {true, false}) {
      layout::LayoutContext c = layout::make_layout_context(db(), t, {});
      shape::ShapedItem g = items[1];
      g.inline_kind = row.kind;
      if (in_line) layout::place_glyph(c, g, tindrel_geom::Point{30, 20}, 30, 20, 0, g.advance, 0);
      else layout::place_glyph(c, g, tindrel_geom::Affine::translate(30, 20), 30, 20, 0, g.advance, 0);
      const TextLayout& l = c.layout;
      EXPECT_EQ(l.inlines.size(), row.inlines) << int(row.kind) << " in a line " << in_line;
      ASSERT_EQ(l.glyphs.size(), 1u);
      EXPECT_TRUE(l.glyphs[0].outline.empty()) << int(row.kind);
      EXPECT_EQ(l.glyphs[0].text_offset, 1u);
    }
  // Artwork without bounds: its advance stays, nothing is placed.
  t.runs[1].inline_art->rect.reset();
  const TextLayout l = layout::layout_text(db(), t);
  ASSERT_EQ(l.glyphs.size(), 3u);
  EXPECT_TRUE(l.inlines.empty());
  EXPECT_DOUBLE_EQ(l.glyphs[1].advance, 12);
}

}  // namespace

namespace {

// Shaping takes a run's inline graphic from its mark: a run of exactly U+FFFC is the graphic; a run
// with artwork but no U+FFFC is text; in a run that holds its U+FFFC among other characters the
// first U+FFFC is the graphic and the rest is text.
TEST(LayoutRecords, InlineGraphicStandsAtItsObjectReplacementCharacter) {
  const struct {
    std::string art_text;
    std::size_t glyphs;
    long inline_at;  // byte offset of the placed graphic, -1 for none
  } rows[] = {{"\uFFFC", 3, 1}, {"xy", 4, -1}, {"b\uFFFC" "c", 5, 2}, {"\uFFFC\uFFFC", 4, 1}, {"b\uFFFC", 4, 2}};
  for (const auto& row : rows) {
    const TextObject t = with_inline(point_text("a"), row.art_text);
    const std::string text = tindrel_doc::text::runs_plain_text(t);
    const TextLayout l = layout::layout_text(db(), t);
    ASSERT_EQ(l.glyphs.size(), row.glyphs) << row.art_text;
    ASSERT_EQ(l.inlines.size(), row.inline_at < 0 ? 0u : 1u) << row.art_text;
    for (std::size_t i = 0; i < l.glyphs.size(); ++i) {
      const auto& g = l.glyphs[i];
      const bool graphic = long(g.text_offset) == row.inline_at;
      EXPECT_EQ(g.is_inline, graphic) << row.art_text << " at " << g.text_offset;
      EXPECT_EQ(g.run, g.text_offset == 0 ? 0u : g.text_offset < 1 + row.art_text.size() ? 1u : 2u) << row.art_text;
      if (graphic) {
        EXPECT_EQ(g.cluster_len, 3u);
        EXPECT_EQ(l.inlines[0].glyph, i);
        EXPECT_EQ(l.inlines[0].run, 1u);
        EXPECT_EQ(l.inlines[0].text_offset, g.text_offset);
        EXPECT_DOUBLE_EQ(g.advance, 24);
      } else if (text[g.text_offset] != '\xEF') {
        EXPECT_FALSE(g.outline.empty()) << row.art_text << " at " << g.text_offset;  // the letters are drawn
      }
    }
  }
}

}  // namespace
