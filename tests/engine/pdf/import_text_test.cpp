// Live text of imported PDFs: glyph runs joined into lines, font matching, the text object built
// from a line with its spacing, the stroke pass, and whole files checked against pdftotext.
#include "engine/pdf/import_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>

#include "engine/geom/path.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/import.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/layout.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"
#include "text_runs.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;
namespace nd = tindrel_doc::node;
using tindrel_geom::Point;

using pdf_test::at;
using pdf_test::joined;
using pdf_test::style;

TEST(PdfImportText, LineRunsJoinWithSpacesForGaps) {
  auto t = PendingText::start(at(0, 0), 1.0f);
  ASSERT_TRUE(append_line_run(t, style(), at(0, 0), 1.0f, 12, "ab"));
  EXPECT_EQ(t.pen, (Point{12, 0}));
  ASSERT_TRUE(append_line_run(t, style(), at(15, 0), 1.0f, 12, "cd"));  // a = 3 > 2: a space
  EXPECT_EQ(joined(t), "ab cd");
  ASSERT_EQ(t.gaps.size(), 1u);
  EXPECT_EQ(t.gaps[0].text_offset, 2u);
  EXPECT_EQ(t.gaps[0].distance, 3);

  auto u = PendingText::start(at(0, 0), 1.0f);
  append_line_run(u, style(), at(0, 0), 1.0f, 12, "ab");
  EXPECT_TRUE(append_line_run(u, style(), at(12.5, 0), 1.0f, 1, "c"));  // a = 0.5: joined directly
  EXPECT_EQ(joined(u), "abc");
  auto v = PendingText::start(at(0, 0), 1.0f);
  append_line_run(v, style(), at(0, 0), 1.0f, 12, "ab");
  EXPECT_TRUE(append_line_run(v, style(), at(15, 0), 1.0f, 1, " c"));  // begins with a space: none added
  EXPECT_EQ(joined(v), "ab c");
  EXPECT_TRUE(v.gaps.empty());

  // Refused: too far along the line, off the line, another opacity; another colour is a new span.
  auto w = PendingText::start(at(0, 0), 1.0f);
  append_line_run(w, style(), at(0, 0), 1.0f, 12, "ab");
  EXPECT_FALSE(append_line_run(w, style(), at(42, 0), 1.0f, 1, "x"));
  EXPECT_FALSE(append_line_run(w, style(), at(12, 1.5), 1.0f, 1, "x"));
  EXPECT_FALSE(append_line_run(w, style(), at(12, 0), 0.5f, 1, "x"));
  auto red = style();
  red.fill = tindrel_doc::Paint(tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), std::nullopt, 1.0f});
  EXPECT_TRUE(append_line_run(w, red, at(12, 0), 1.0f, 1, "x"));
  EXPECT_EQ(w.spans.size(), 2u);
  EXPECT_EQ(joined(w), "abx");

  // A gently turned run follows a curving line: a space but no gap record.
  auto c = PendingText::start(at(0, 0), 1.0f);
  append_line_run(c, style(), at(0, 0), 1.0f, 12, "ab");
  const double r = 5 * 3.14159265358979 / 180;
  EXPECT_TRUE(
      append_line_run(c, style(), RunGeometry{{15, 0.5}, {std::cos(r), std::sin(r)}, 10, 100, 0}, 1.0f, 5, "c"));
  EXPECT_EQ(joined(c), "ab c");
  EXPECT_TRUE(c.gaps.empty());
}

TEST(PdfImportText, ColumnRunsAndRestroke) {
  auto t = PendingText::start(at(0, 0), 1.0f);
  ASSERT_TRUE(append_column_run(t, style(), at(0, 0), 1.0f, {0, 0}, "a"));
  EXPECT_EQ(t.pen, (Point{0, 10}));
  EXPECT_FALSE(append_column_run(t, style(), at(0, 9), 1.0f, {0, 0}, "b"));
  EXPECT_TRUE(append_column_run(t, style(), at(0, 10), 1.0f, {0, 0}, "b"));
  EXPECT_TRUE(append_column_run(t, style(), at(0, 30), 1.0f, {0, 0}, "c"));
  EXPECT_EQ(joined(t), "ab c");
  EXPECT_FALSE(append_column_run(t, style(), at(7, 40), 1.0f, {0, 0}, "d"));
  EXPECT_FALSE(append_line_run(t, style(), at(0, 40), 1.0f, 5, "d"));

  auto s = PendingText::start(at(0, 0), 1.0f);
  append_line_run(s, style(), at(0, 0), 1.0f, 12, "ab");
  const RunStroke blue{tindrel_doc::Paint(tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 1), std::nullopt, 1.0f}), 0.5};
  EXPECT_FALSE(restroke_last_span(s, {0, 1}, {0.02, 0}, blue));
  EXPECT_TRUE(restroke_last_span(s, {0, 1}, {0.005, 0}, blue));
  ASSERT_TRUE(s.spans[0].style.stroke);
  EXPECT_EQ(s.spans[0].style.stroke->width, 0.5);
  EXPECT_EQ(joined(s), "ab");
}

TEST(PdfImportText, CharactersFacesAndNames) {
  EXPECT_EQ(single_char("a", false), U'a');
  EXPECT_FALSE(single_char("ab", false));
  EXPECT_FALSE(single_char("", false));
  EXPECT_FALSE(single_char("\u3001", true));
  EXPECT_FALSE(single_char("\u30FC", true));
  EXPECT_EQ(single_char("\u3001", false), U'\u3001');
  EXPECT_EQ(map_kangxi_radical(0x2F08), 0x4EBAu);
  EXPECT_EQ(map_kangxi_radical(0x2F00), 0x4E00u);
  EXPECT_EQ(map_kangxi_radical(0x2FD5), 0x9FA0u);
  EXPECT_EQ(map_kangxi_radical(0x2FD6), 0x2FD6u);

  auto& db = tindrel_text::fontdb::shared();
  const auto face = tindrel_text::fontdb::resolve_face(db, "Source Sans 3", "Regular");
  ASSERT_TRUE(face);
  // The installed glyph's own box, mirrored and at 1000 units an em, matches; 100.5 off does not.
  const auto gid = tindrel_text::fontdb::glyph_for_char(*face, 'H');
  const auto outline = tindrel_text::fontdb::glyph_outline(db, *face, gid);
  tindrel_geom::Rect g{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& e : *outline)
    for (const auto& p : e.points()) tindrel_geom::rect_add(g, p);
  const double k = 1000.0 / face->upem;
  const tindrel_geom::Rect ink{g.x0 * k, -g.y1 * k, g.x1 * k, -g.y0 * k};
  EXPECT_TRUE(glyph_distance(*face, "H", ink, false).matches);
  EXPECT_EQ(glyph_distance(*face, "H", ink, false).distance, 0);
  EXPECT_TRUE(glyph_distance(*face, "H", tindrel_geom::Rect{ink.x0, ink.y0, ink.x1 + 100, ink.y1}, false).matches);
  EXPECT_FALSE(glyph_distance(*face, "H", tindrel_geom::Rect{ink.x0, ink.y0, ink.x1 + 100.5, ink.y1}, false).matches);
  EXPECT_TRUE(glyph_distance(*face, " ", std::nullopt, false).matches);
  EXPECT_FALSE(glyph_distance(*face, "H", std::nullopt, false).matches);
  EXPECT_TRUE(glyph_distance(*face, "Hi", std::nullopt, false).matches);  // two letters: not compared
  EXPECT_FALSE(glyph_distance(*face, "\U0001F600", ink, false).matches);  // unmapped
  EXPECT_EQ(find_matching_face(face, "H", ink, false), face);

  // Names: a subset prefix is six capitals and a plus.
  FontMatching m;
  pdfi::TextFont f;
  f.key = {0, 7};
  f.name = "ABCDEF+SourceSans3-Regular";
  auto r = resolve_font(m, f);
  EXPECT_EQ(r.family, "Source Sans 3");
  EXPECT_EQ(r.style, "Regular");
  EXPECT_TRUE(r.face);
  f.key = {0, 8};
  f.name = "ABCDE+Frobnitz-BoldItalic";
  r = resolve_font(m, f);
  EXPECT_FALSE(r.face);
  EXPECT_EQ(r.style, "Bold Italic");
  f.key = {0, 9};
  f.name = "Frobnitz-Bold";
  resolve_font(m, f);
  f.key = {0, 10};
  f.name = "";
  r = resolve_font(m, f);
  EXPECT_EQ(r.family, "Source Sans 3");
  EXPECT_EQ(m.missing_families, (std::vector<std::string>{"ABCDE+Frobnitz", "Frobnitz"}));
  const auto split = import_text::resolve_font_name(import_text::family_key_map({"Times New Roman"}), "TimesNewRomanPSMT", false, 0, true);
  EXPECT_EQ(split.family, "Times New Roman");
  EXPECT_EQ(split.style, "Italic");
  EXPECT_TRUE(split.installed);
  EXPECT_EQ(import_text::resolve_font_name({}, "Frob,Bold", false, 0, false).style, "Bold");
  EXPECT_EQ(import_text::resolve_font_name({}, "Frob", true, 700, false).style, "Bold");
  EXPECT_FALSE(missing_font_name(face));
  EXPECT_FALSE(missing_font_name(nullptr));
  // A second face of the same family and style (another copy of the font) resolves to the first
  // one: its name is not missing.
  tindrel_text::fontdb::FaceInfo same;
  same.family = face->family, same.style = face->style;
  const auto copy = tindrel_text::fontdb::Face::make(face->data, face->index, same, std::nullopt);
  ASSERT_TRUE(copy);
  ASSERT_NE((*copy)->id, face->id);
  EXPECT_FALSE(missing_font_name(*copy));
}

// A line of pending text in Source Sans 3, one run per character, the pen moved by `gaps` beyond
// each glyph's own advance.
PendingText line_of(const std::string& text, double size, const std::vector<double>& gaps, Point dir = {1, 0},
                    double skew = 0) {
  auto& db = tindrel_text::fontdb::shared();
  const auto face = tindrel_text::fontdb::resolve_face(db, "Source Sans 3", "Regular");
  RunStyle s = style(size);
  RunGeometry g{{50, 100}, dir, size, 100, skew};
  auto t = PendingText::start(g, 1.0f);
  std::size_t k = 0;
  for (char ch : text) {
    const double adv = tindrel_text::fontdb::glyph_advance_or_half_em(*face, tindrel_text::fontdb::glyph_for_char(*face, ch)) /
                       face->upem * size;
    EXPECT_TRUE(append_line_run(t, s, g, 1.0f, adv, std::string(1, ch)));
    g.origin = g.origin + dir * (adv + (k < gaps.size() ? gaps[k] : 0.0));
    ++k;
  }
  return t;
}

std::vector<double> trackings(const tindrel_doc::TextObject& t) {
  std::vector<double> out;
  for (const auto& r : t.runs)
    for (std::size_t i = 0; i < r.text.size(); ++i) out.push_back(r.style.tracking);
  return out;
}

// A bare sfnt holding only a cmap table with one format 4 map (Windows Unicode BMP).
std::vector<std::uint8_t> sfnt_with_cmap(const std::vector<std::array<std::uint16_t, 3>>& segments) {
  std::vector<std::uint8_t> b;
  auto u16 = [&](std::uint32_t v) { b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v)); };
  auto u32 = [&](std::uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); };
  u32(0x00010000), u16(1), u16(16), u16(0), u16(0);
  u32(0x636D6170), u32(0), u32(28), u32(0);  // the cmap table at 28
  u16(0), u16(1), u16(3), u16(1), u32(12);
  const std::size_t n = segments.size() + 1;
  u16(4), u16(std::uint16_t(16 + 8 * n)), u16(0), u16(std::uint16_t(2 * n)), u16(0), u16(0), u16(0);
  for (const auto& s : segments) u16(s[1]);  // ends
  u16(0xFFFF), u16(0);
  for (const auto& s : segments) u16(s[0]);  // starts
  u16(0xFFFF);
  for (const auto& s : segments) u16(std::uint16_t(s[2] - s[0]));  // deltas to the glyph
  u16(1);
  for (std::size_t i = 0; i < n; ++i) u16(0);  // no range offsets
  return b;
}

TEST(PdfImportText, CharactersForGlyphsTheFileDoesNotName) {
  // The embedded font's own map read backwards: the first code point per glyph, controls never.
  const auto font = sfnt_with_cmap({{{0x01, 0x01, 6}}, {{0x41, 0x42, 5}}, {{0x391, 0x391, 5}}, {{0x80, 0x80, 9}}});
  const auto map = reverse_char_map(font);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at(5), U'A');
  EXPECT_EQ(map->at(6), U'B');  // U+0001 skipped, U+0042 = 5 + 1 kept
  EXPECT_FALSE(map->contains(9));
  EXPECT_FALSE(reverse_char_map(std::vector<std::uint8_t>{'%', '!', 'P', 'S'}));
  EXPECT_TRUE(sfnt_unicode_map(std::vector<std::uint8_t>(font.begin(), font.begin() + 40)).empty());  // cut

  // Outline matching against the installed face, within 2 units at every point.
  auto& db = tindrel_text::fontdb::shared();
  const auto face = tindrel_text::fontdb::resolve_face(db, "Source Sans 3", "Regular");
  ASSERT_TRUE(face);
  const double k = 1000.0 / face->upem;
  const tindrel_geom::Affine xf{k, 0, 0, -k, 0, 0};
  auto glyph = [&](char32_t c) {
    auto p = *tindrel_text::fontdb::glyph_outline(db, *face, tindrel_text::fontdb::glyph_for_char(*face, c));
    for (auto& e : p)
      for (auto& q : e.p) q = xf.apply(q);
    return p;
  };
  auto a = glyph('A');
  EXPECT_EQ(match_glyph_char(*face, xf, a, 'A'), std::optional<char32_t>('A'));
  EXPECT_FALSE(match_glyph_char(*face, xf, a, 'B'));
  auto near = a, off = a;
  near[1].p[0].x += 1.9, off[1].p[0].x += 3;
  EXPECT_TRUE(match_glyph_char(*face, xf, near, 'A'));
  EXPECT_FALSE(match_glyph_char(*face, xf, off, 'A'));
  EXPECT_FALSE(match_glyph_char(*face, xf, a, 0xD800));
  EXPECT_EQ(drop_close_elements({tindrel_geom::CurveElement::move_to({0, 0}), tindrel_geom::CurveElement::close_path()}).size(), 1u);

  FontMatching m;
  pdfi::TextFont f;
  f.key = {0, 3};
  f.name = "SourceSans3-Regular";
  EXPECT_EQ(char_for_glyph(m, f, 40, a).value_or(GlyphChars{}).text, "A");
  ASSERT_NE(tindrel_text::fontdb::glyph_for_char(*face, 0xFB01), 0u);
  EXPECT_EQ(char_for_glyph(m, f, 41, glyph(0xFB01)).value_or(GlyphChars{}).text, "\uFB01");
  EXPECT_FALSE(char_for_glyph(m, f, 42, off));
  EXPECT_EQ(m.matched_chars.size(), 3u);
  // The font's own map comes first; a font without an installed face finds nothing by outline.
  f.program = font;
  f.key = {0, 4};
  EXPECT_EQ(char_for_glyph(m, f, 5, off).value_or(GlyphChars{}).text, "A");
  pdfi::TextFont unknown;
  unknown.key = {0, 5};
  unknown.name = "NoSuchFont-Regular";
  EXPECT_FALSE(char_for_glyph(m, unknown, 40, a));
}

// A line of Source Sans 3 at `origin`, each glyph `stretch` times its own advance; unpainted (the
// characters laid over a Type 3 font's glyphs) or filled black.
PendingText stretched_line(const std::string& text, Point origin, double stretch, bool painted) {
  auto& db = tindrel_text::fontdb::shared();
  const auto face = tindrel_text::fontdb::resolve_face(db, "Source Sans 3", "Regular");
  RunStyle s = style(10);
  if (!painted) s.fill.reset();
  RunGeometry g{origin, {1, 0}, 10, 100, 0};
  auto t = PendingText::start(g, 1.0f);
  for (char ch : text) {
    const double adv = tindrel_text::fontdb::glyph_advance_or_half_em(*face, tindrel_text::fontdb::glyph_for_char(*face, ch)) /
                       face->upem * 10 * stretch;
    EXPECT_TRUE(append_line_run(t, s, g, 1.0f, adv, std::string(1, ch)));
    g.origin.x += adv;
  }
  return t;
}

TEST(PdfImportText, RepeatedUnpaintedLineComesOutAsWithoutTheMemo) {
  // Down the page, the same line: the memo's layout gives what laying each out afresh gives.
  import_text::LayoutMemo memo;
  for (const double y : {700.0, 689.0, 678.0, 667.0}) {
    for (const double stretch : {1.0, 1.25}) {
      auto with = import_text::finish_text_block(stretched_line("the quick brown fox", {72, y}, stretch, false), &memo);
      auto alone = import_text::finish_text_block(stretched_line("the quick brown fox", {72, y}, stretch, false));
      ASSERT_TRUE(with && alone);
      EXPECT_EQ(with->text, alone->text);
      EXPECT_EQ(with->line.width, alone->line.width);
      EXPECT_EQ(with->line.words_placed, alone->line.words_placed);
      EXPECT_EQ(with->line.even_tracking, alone->line.even_tracking);
    }
  }
  EXPECT_TRUE(memo.kept_text);  // the repeats were laid out once
  // Painted lines pass it by.
  import_text::LayoutMemo unused;
  for (const double y : {700.0, 689.0, 678.0}) ASSERT_TRUE(import_text::finish_text_block(stretched_line("abc def", {72, y}, 1.0, true), &unused));
  EXPECT_FALSE(unused.any);
}

TEST(PdfImportText, TextBlockToTextObject) {
  // Only spaces: nothing.
  EXPECT_FALSE(import_text::finish_text_block(line_of("   ", 10, {})));
  // A trailing space is trimmed and remembered; a tab is trimmed and not.
  auto a = import_text::finish_text_block(line_of("ab ", 10, {}));
  ASSERT_TRUE(a);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(a->text), "ab");
  EXPECT_TRUE(a->line.ends_with_space);
  auto b = import_text::finish_text_block(line_of("ab\t", 10, {}));
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->line.ends_with_space);
  // Straight lines keep their origin and turn; a shear slants the text.
  const double th = 30 * 3.14159265358979 / 180;
  auto c = import_text::finish_text_block(line_of("Tilt", 12, {}, {std::cos(th), std::sin(th)}));
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->text.xf.a, std::cos(th), 1e-12);
  EXPECT_NEAR(c->text.xf.b, std::sin(th), 1e-12);
  EXPECT_EQ(c->text.xf.e, 50);
  EXPECT_EQ(c->text.xf.f, 100);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::text_kind::Point>(c->text.kind));
  auto d = import_text::finish_text_block(line_of("Slant", 12, {}, {1, 0}, 0.2));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text.xf, (tindrel_geom::Affine{1, 0, -0.2, 1, 50, 100}));
  EXPECT_EQ(d->text.runs[0].style.font_family, "Source Sans 3");
  EXPECT_EQ(d->text.runs[0].style.size, 12);

  // Even letter spacing 0.5 wider at size 10: stage B gives every character tracking 50.
  auto e = import_text::finish_text_block(line_of("hello", 10, {0.5, 0.5, 0.5, 0.5}));
  ASSERT_TRUE(e);
  EXPECT_EQ(trackings(e->text), (std::vector<double>{50, 50, 50, 50, 50}));
  // Kerned: deltas (0, 0, -1, 0) give per-character tracking in three runs.
  auto f = import_text::finish_text_block(line_of("hello", 10, {0, 0, -1, 0}));
  ASSERT_TRUE(f);
  EXPECT_EQ(trackings(f->text), (std::vector<double>{0, 0, -100, 0, 0}));
  EXPECT_EQ(f->text.runs.size(), 3u);
  // Matching spacing is left alone.
  auto g = import_text::finish_text_block(line_of("hello", 10, {}));
  ASSERT_TRUE(g);
  EXPECT_EQ(trackings(g->text), (std::vector<double>{0, 0, 0, 0, 0}));
  EXPECT_EQ(g->text.runs.size(), 1u);
  // A turned last run makes text on a path.
  auto p = line_of("bend", 10, {});
  ASSERT_TRUE(
      append_line_run(p, style(), RunGeometry{p.pen, {std::cos(0.2), std::sin(0.2)}, 10, 100, 0}, 1.0f, 5, "s"));
  auto h = import_text::finish_text_block(std::move(p));
  ASSERT_TRUE(h);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::text_kind::OnPath>(h->text.kind));
  EXPECT_EQ(h->line.width, 0);
}

TEST(PdfImportText, SpacingStepsByName) {
  // Glyphs of "a b" with a second glyph in the space's cluster: the first one counts.
  tindrel_text::layout::TextLayout laid;
  for (auto [offset, advance] : std::vector<std::pair<std::size_t, double>>{{0, 5}, {1, 2}, {1, 9}, {2, 5}}) {
    tindrel_text::layout::PlacedGlyph g;
    g.text_offset = offset, g.advance = advance;
    laid.glyphs.push_back(g);
  }
  struct Case {
    const char* what;
    std::vector<GapRecord> gaps;
    std::vector<import_text::GapExtra> want;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"the space's first glyph", {{1, 6}}, {{1, 4}}},
      {"in the gaps' order", {{2, 4}, {1, 1}}, {{2, -1}, {1, -1}}},
      {"a gap that starts no cluster is dropped", {{3, 6}, {1, 6}}, {{1, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(import_text::gap_extras(c.gaps, laid), c.want) << c.what;

  // A straight cubic's length; no more segments than asked for.
  using E = tindrel_geom::CurveElement;
  tindrel_geom::CurvePath line;
  line.push_back(E::move_to({0, 0}));
  line.push_back(E::cubic_to({1, 0}, {2, 0}, {3, 0}));
  line.push_back(E::cubic_to({3, 1}, {3, 2}, {3, 4}));
  const auto lengths = import_text::curve_segment_lengths(line, 1);
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_NEAR(lengths[0], 3, 0.001);
  EXPECT_EQ(import_text::curve_segment_lengths(line, 5).size(), 2u);
}

TEST(PdfImportText, RightToLeftComesInLogicalOrder) {
  RunStyle s = style();
  auto t = PendingText::start(at(0, 0), 1.0f);
  // Hebrew "shalom" drawn left to right glyph by glyph, so in visual order.
  const std::vector<std::string> visual = {"\u05DD", "\u05D5", "\u05DC", "\u05E9"};
  double x = 0;
  for (const auto& ch : visual) {
    ASSERT_TRUE(append_line_run(t, s, at(x, 0), 1.0f, 5, ch));
    x += 5;
  }
  auto r = import_text::finish_text_block(std::move(t));
  ASSERT_TRUE(r);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(r->text), "\u05E9\u05DC\u05D5\u05DD");
  EXPECT_EQ(r->text.para.direction, std::optional<std::uint8_t>(1));
}

TEST(PdfImportText, StrokedOutlinesRejoinTheirText) {
  using tindrel_doc::NodeRef;
  auto text = import_text::finish_text_block(line_of("ab", 10, {}));
  ASSERT_TRUE(text);
  NodeRef t = NodeRef::make(tindrel_doc::Node::make(5, nd::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(text->text)}));
  const std::vector<tindrel_geom::Rect> boxes = {{0, 0, 4, 6}, {5, 0, 9, 6}};
  import_text::TextLineTable table;
  table[5] = {.glyph_boxes = {boxes.begin(), boxes.end()}, .width = 9, .even_tracking = {}};
  auto outline = [&](std::uint64_t id, const tindrel_geom::Rect& r, double width) {
    tindrel_doc::Appearance ap;
    tindrel_doc::StrokeLayer st;
    st.paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), std::nullopt, 1.0f};
    st.width = width;
    ap.items.emplace_back(st);
    return NodeRef::make(tindrel_doc::Node::path_with_appearance(
        id, tindrel_geom::path::rect_path({r.x0, r.y0}, {r.x1, r.y1}), std::move(ap)));
  };
  // Before the text: the stroke goes beneath the characters.
  tindrel_doc::Children before{outline(1, boxes[0], 1), outline(2, boxes[1], 1), t};
  refine_text_nodes(before, table);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]->appearance->items.size(), 1u);
  EXPECT_EQ(before[0]->appearance->contents_index, std::optional<std::size_t>(1));
  // After it, inside a group: above the characters.
  tindrel_doc::Children group{t, outline(1, boxes[0], 1), outline(2, boxes[1], 1)};
  tindrel_doc::Children layer{NodeRef::make(tindrel_doc::Node::group(9, group))};
  refine_text_nodes(layer, table);
  const auto& kids = std::get<nd::kind::Group>(layer[0]->kind).children;
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_FALSE(kids[0]->appearance->contents_index);
  // Strokes of different widths, or a box off by more than the tolerance, stay paths.
  tindrel_doc::Children mixed{t, outline(1, boxes[0], 1), outline(2, boxes[1], 2)};
  refine_text_nodes(mixed, table);
  EXPECT_EQ(mixed.size(), 3u);
  tindrel_doc::Children off{t, outline(1, boxes[0], 1), outline(2, {5, 0, 9.2, 6}, 1)};
  refine_text_nodes(off, table);
  EXPECT_EQ(off.size(), 3u);
  // An empty table changes nothing.
  tindrel_doc::Children same{t, outline(1, boxes[0], 1), outline(2, boxes[1], 1)};
  refine_text_nodes(same, {});
  EXPECT_EQ(same.size(), 3u);
}

// A paragraph laid out by the engine, then cut into point-text lines at its baselines as the
// import makes them: each line trimmed, with its drawn width and whether it ended with a space.
// Left-aligned lines are set by the single-line composer, which a narrower frame cannot rebreak.
struct LineBlock {
  tindrel_doc::Children kids;
  import_text::TextLineTable table;
};
LineBlock lines_of(const std::string& text, double width, tindrel_doc::Justify j, double size = 12,
                   std::optional<double> leading = std::nullopt, double space_before = 0, std::uint8_t composer = 0) {
  auto cs = tindrel_doc::CharStyle::default_style();
  cs.size = size;
  cs.leading = leading;
  auto t = tindrel_doc::text::new_point_text(0, 0, text, cs);
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {width, 1000})};
  t.para.justify = std::uint8_t(j);
  t.para.space_before = space_before;
  t.para.composer = composer;
  const auto layout = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), t);
  LineBlock b;
  cs.leading.reset();
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const auto& ln = layout.lines[i];
    std::string s = text.substr(ln.text_start, ln.text_end - ln.text_start);
    const bool space = !s.empty() && s.back() == ' ';
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    auto lt = tindrel_doc::text::new_point_text(0, 0, s, cs);
    lt.para.composer = composer;
    lt.xf = tindrel_geom::Affine{1, 0, 0, 1, 50 + ln.x_start, 100 + ln.baseline - layout.lines[0].baseline};
    const std::uint64_t id = 100 + i;
    b.kids.push_back(tindrel_doc::NodeRef::make(
        tindrel_doc::Node::make(id, nd::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(lt)})));
    b.table[id] = {.glyph_boxes = {}, .width = ln.x_end - ln.x_start, .ends_with_space = space, .even_tracking = {}};
  }
  return b;
}
const tindrel_doc::TextObject& text_of(const tindrel_doc::NodeRef& n) { return *std::get<nd::kind::Type>(n->kind).text; }
void move_line(LineBlock& b, std::size_t i, double dx, double dy) {
  auto& k = b.kids[i].make_mut();
  auto& t = std::get<nd::kind::Type>(k.kind).text.operator*();
  t.xf.e += dx, t.xf.f += dy;
}

const std::string kProse =
    "The quick brown fox jumps over the lazy dog while the cat sleeps in the warm sun by the old stone wall.";

TEST(PdfImportText, LinesOfOneBlockBecomeParagraphText) {
  using tindrel_doc::Justify;
  // Left-aligned, automatic leading: one area text, same origin and id, the lines joined by spaces.
  auto b = lines_of(kProse, 150, Justify::Left);
  ASSERT_GE(b.kids.size(), 3u);
  merge_text_lines(b.kids, b.table);
  ASSERT_EQ(b.kids.size(), 1u);
  const auto& t = text_of(b.kids[0]);
  EXPECT_EQ(b.kids[0]->id, 100u);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::text_kind::Area>(t.kind));
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(t), kProse);
  EXPECT_EQ(t.para.justify, std::uint8_t(Justify::Left));
  EXPECT_FALSE(t.runs[0].style.leading);
  EXPECT_EQ(t.xf.e, 50);
  EXPECT_EQ(t.xf.f, 100);
  const auto again = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), t);
  EXPECT_NEAR(again.lines[0].baseline, 0, 1e-9);

  // Justified: the even wrapped widths make the justified guess first; explicit leading 16 kept.
  auto j = lines_of(kProse, 150, Justify::JustifyLeft, 12, 16, 0, 1);
  const std::size_t nj = j.kids.size();
  merge_text_lines(j.kids, j.table);
  ASSERT_EQ(j.kids.size(), 1u) << nj;
  EXPECT_EQ(text_of(j.kids[0]).para.justify, std::uint8_t(Justify::JustifyLeft));
  EXPECT_EQ(text_of(j.kids[0]).runs[0].style.leading, std::optional<double>(16));

  // Two paragraphs with space before: a line feed between them and the spacing taken from the gaps.
  auto p = lines_of(kProse + "\n" + kProse, 150, Justify::Left, 12, std::nullopt, 6);
  merge_text_lines(p.kids, p.table);
  ASSERT_EQ(p.kids.size(), 1u);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(text_of(p.kids[0])), kProse + "\n" + kProse);
  EXPECT_NEAR(text_of(p.kids[0]).para.space_before, 6, 0.01);
}

// The lines of `lines_of` offered to the paragraph builder directly, with the metrics they were set with.
struct OfferedLines {
  std::vector<tindrel_doc::TextObject> texts;
  std::vector<import_text::ImportedTextLine> infos;
  import_text::ParagraphMetrics metrics;
  std::vector<import_text::LineRef> refs() const {
    std::vector<import_text::LineRef> r;
    for (std::size_t i = 0; i < texts.size(); ++i) r.push_back({&texts[i], &infos[i]});
    return r;
  }
};
OfferedLines offered(const LineBlock& b, double leading) {
  OfferedLines o;
  for (const auto& k : b.kids) {
    o.texts.push_back(text_of(k));
    o.infos.push_back(b.table.at(k->id));
    o.metrics.line_offsets.push_back(o.texts.back().xf.f - o.texts.front().xf.f);
  }
  o.metrics.leading = leading;
  return o;
}

TEST(PdfImportText, ParagraphBuilderCases) {
  using tindrel_doc::Justify;
  struct Case {
    const char* what;
    std::function<void(OfferedLines&)> change;
    bool built;
    std::optional<double> leading;  // of every run
    const char* separators;          // between the lines, in order
  };
  const std::vector<Case> cases = {
      {"as set: automatic leading", [](OfferedLines&) {}, true, std::nullopt, "  "},
      {"leading within 0.001 x size of 1.2 x size", [](OfferedLines& o) { o.metrics.leading = 12.01; }, true, std::nullopt, "  "},
      {"leading outside it is set on every run", [](OfferedLines& o) { o.metrics.leading = 12.02; }, true, 12.02, "  "},
      {"a run's size off by more than 1e-9", [](OfferedLines& o) { o.texts[1].runs[0].style.size += 2e-9; }, true, 12.0, "  "},
      {"a line not ending with a space joins with a line feed",
       [](OfferedLines& o) { o.infos[0].ends_with_space = false; }, true, std::nullopt, "\n "},
      {"a baseline 0.05 x size away", [](OfferedLines& o) { o.metrics.line_offsets[1] += 0.5; }, true, std::nullopt, "  "},
      {"a baseline further away", [](OfferedLines& o) { o.metrics.line_offsets[1] += 0.51; }, false, std::nullopt, ""},
      {"no offsets", [](OfferedLines& o) { o.metrics.line_offsets.clear(); }, false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto o = offered(lines_of(kProse, 150, Justify::Left, 10), 12);
    ASSERT_EQ(o.texts.size(), 3u);
    c.change(o);
    const auto refs = o.refs();
    const auto t = import_text::build_paragraph_text(refs, refs.size(), o.metrics, Justify::Left, 150, 0);
    ASSERT_EQ(t.has_value(), c.built) << c.what;
    if (!t) continue;
    for (const auto& r : t->runs) EXPECT_EQ(r.style.leading, c.leading) << c.what;
    // The separator after each line is the first white space past that line's own text.
    std::size_t at = 0;
    const std::string joined_text = tindrel_doc::text::runs_plain_text(*t);
    for (std::size_t i = 0; i + 1 < o.texts.size(); ++i) {
      at += tindrel_doc::text::runs_plain_text(o.texts[i]).size();
      ASSERT_LT(at, joined_text.size()) << c.what;
      EXPECT_EQ(joined_text[at], c.separators[i]) << c.what << " line " << i;
      ++at;
    }
    const auto again = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), *t);
    EXPECT_NEAR(again.lines[0].baseline, 0, 1e-9) << c.what;
  }
  // Equal styles make one run; the none for no lines.
  auto o = offered(lines_of(kProse, 150, Justify::Left, 10), 12);
  const auto refs = o.refs();
  EXPECT_EQ(import_text::build_paragraph_text(refs, refs.size(), o.metrics, Justify::Left, 150, 0)->runs.size(), 1u);
  EXPECT_FALSE(import_text::build_paragraph_text(refs, 0, o.metrics, Justify::Left, 150, 0));
}

TEST(PdfImportText, LinesThatDoNotFormABlockStaySeparate) {
  using tindrel_doc::Justify;
  struct Case {
    const char* what;
    std::function<void(LineBlock&)> change;
    std::size_t expect;  // nodes left (0: all of them)
  };
  const std::vector<Case> cases = {
      // The second line fails: the first stays alone, the second too, the last two still merge.
      {"a start moved by more than 2% of the size", [](LineBlock& b) { move_line(b, 1, 0.3, 0); }, 3},
      {"a gap of exactly 4 sizes ends the run before the moved line",
       [](LineBlock& b) {
         const double gap = text_of(b.kids[1]).xf.f - text_of(b.kids[0]).xf.f;
         for (std::size_t i = 1; i < b.kids.size(); ++i) move_line(b, i, 0, 48 - gap);
       },
       2},
      {"wrapped-line gaps 0.2 apart at size 12", [](LineBlock& b) {
         for (std::size_t i = 2; i < b.kids.size(); ++i) move_line(b, i, 0, 0.2);
       }, 2},
      {"no line ends with a space", [](LineBlock& b) {
         for (auto& [id, l] : b.table) l.ends_with_space = false;
       }, 0},
      {"a line with two trackings", [](LineBlock& b) {
         auto& t = std::get<nd::kind::Type>(b.kids[1].make_mut().kind).text.operator*();
         auto r = t.runs[0];
         r.text = "x";
         r.style.tracking = 20;
         t.runs.push_back(r);
       }, 0},
      {"a line of another font style", [](LineBlock& b) {
         auto& t = std::get<nd::kind::Type>(b.kids[1].make_mut().kind).text.operator*();
         t.runs[0].style.font_style = "Bold";
       }, 3},
      {"vertical text", [](LineBlock& b) {
         for (auto& k : b.kids) std::get<nd::kind::Type>(k.make_mut().kind).text.operator*().vertical = true;
       }, 0},
      {"a word the composer puts on another line", [](LineBlock& b) {
         auto& t = std::get<nd::kind::Type>(b.kids[0].make_mut().kind).text.operator*();
         t.runs[0].text += " extraordinarily";
       }, 0},
  };
  for (const auto& c : cases) {
    auto b = lines_of(kProse, 150, Justify::Left);
    const std::size_t n = b.kids.size();
    c.change(b);
    merge_text_lines(b.kids, b.table);
    EXPECT_EQ(b.kids.size(), c.expect ? c.expect : n) << c.what;
  }
}

// ---- whole files ----

std::string words(std::string s) {
  std::string out;
  for (char c : s)
    if (c == ' ' || c == '\n' || c == '\f' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(PdfImportText, ExportedTextComesBackAsText) {
  tindrel_doc::Document doc = tindrel_doc::Document::make(300, 100);
  auto cs = tindrel_doc::CharStyle::default_style();
  cs.size = 24;
  auto text = tindrel_doc::text::new_point_text(20, 50, "Hello, world", cs);
  ASSERT_TRUE(doc.insert_node(doc.layers.front()->id, 1000,
                              tindrel_doc::Node::make(10, nd::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(text)})));
  exporting::ExportSettings s;
  s.creation_date = 1709629679;
  const auto pdf = exporting::export_document(doc, s);
  ASSERT_TRUE(pdf) << pdf.error().text();
  const std::string path = testing::TempDir() + "/live_text.pdf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf->bytes.data()), std::streamsize(pdf->bytes.size()));

  const auto r = import_pages(pdf->bytes, {});
  ASSERT_TRUE(r) << r.error().text();
  const auto found = pdf_test::texts(r->document);
  ASSERT_EQ(found.size(), 1u);
  const auto& t = *found[0];
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(t), "Hello, world");
  EXPECT_EQ(t.runs[0].style.font_family, "Source Sans 3");
  EXPECT_EQ(t.runs[0].style.font_style, "Regular");
  EXPECT_EQ(t.runs[0].style.size, 24);
  EXPECT_NEAR(t.xf.e, 20, 0.01);
  EXPECT_NEAR(t.xf.f, 50, 0.01);
  for (const auto& run : t.runs) EXPECT_EQ(run.style.tracking, 0) << run.text;
  for (const auto& n : r->notes) EXPECT_EQ(n.find("font"), std::string::npos) << n;

  // The oracles: the text and the font the file holds.
  if (const auto oracle = pdf_test::run_output("pdftotext -layout '" + path + "' -")) {
    EXPECT_EQ(words(*oracle), "Hello, world");
  }
  if (const auto fonts = pdf_test::run_output("pdffonts '" + path + "'")) {
    EXPECT_NE(fonts->find("SourceSans3"), std::string::npos) << *fonts;
  }

  ImportOptions outlines;
  outlines.text_as_outlines = true;
  const auto o = import_pages(pdf->bytes, outlines);
  ASSERT_TRUE(o);
  EXPECT_TRUE(pdf_test::texts(o->document).empty());
}

TEST(PdfImportText, ExportedParagraphComesBackAsOneText) {
  tindrel_doc::Document doc = tindrel_doc::Document::make(300, 300);
  auto cs = tindrel_doc::CharStyle::default_style();
  cs.size = 12;
  auto text = tindrel_doc::text::new_point_text(0, 0, kProse + "\n" + kProse, cs);
  text.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {150, 250})};
  text.para.justify = std::uint8_t(tindrel_doc::Justify::JustifyLeft);
  text.xf = tindrel_geom::Affine{1, 0, 0, 1, 40, 30};
  ASSERT_TRUE(doc.insert_node(doc.layers.front()->id, 1000,
                              tindrel_doc::Node::make(10, nd::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(text)})));
  exporting::ExportSettings s;
  s.creation_date = 1709629679;
  const auto pdf = exporting::export_document(doc, s);
  ASSERT_TRUE(pdf) << pdf.error().text();
  const std::string path = testing::TempDir() + "/paragraph.pdf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf->bytes.data()), std::streamsize(pdf->bytes.size()));
  const auto r = import_pages(pdf->bytes, {});
  ASSERT_TRUE(r) << r.error().text();
  const auto found = pdf_test::texts(r->document);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::text_kind::Area>(found[0]->kind));
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*found[0]), kProse + "\n" + kProse);
  EXPECT_EQ(found[0]->para.justify, std::uint8_t(tindrel_doc::Justify::JustifyLeft));
  EXPECT_NEAR(found[0]->xf.e, 40, 0.01);
  if (const auto oracle = pdf_test::run_output("pdftotext '" + path + "' -")) {
    EXPECT_EQ(words(*oracle), words(kProse + " " + kProse));
  }
}

TEST(PdfImportText, GhostscriptTextInItsInstalledFont) {
  // Ghostscript set "Figure" in Helvetica, embedded as its URW stand-in.
  const auto data = pdf_test::fixture("gs_figure.pdf");
  const auto r = import_pages(data, {});
  ASSERT_TRUE(r) << r.error().text();
  const auto found = pdf_test::texts(r->document);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*found[0]), "Figure");
  if (const auto oracle = pdf_test::run_output("pdftotext '" + pdf_test::fixture_path("gs_figure.pdf") + "' -")) {
    EXPECT_EQ(words(*oracle), "Figure");
  }
  // Helvetica is not installed: the text is set in its installed metric clone, with no fallback.
  EXPECT_EQ(found[0]->runs[0].style.font_family, "Nimbus Sans");
  EXPECT_TRUE(std::none_of(r->notes.begin(), r->notes.end(),
                           [](const std::string& n) { return n.find("fallback font") != std::string::npos; }));
}

TEST(PdfImportText, CidKeyedGlyphsThroughTheirCollection) {
  // An Adobe-Japan1 CFF font drawn through Identity-H without a ToUnicode map: its CIDs give the text.
  const auto data = pdf_test::fixture("cid_japan1.pdf");
  const auto r = import_pages(data, {});
  ASSERT_TRUE(r) << r.error().text();
  const auto found = pdf_test::texts(r->document);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*found[0]), "\u65E5\u672C\u4EBA");
  EXPECT_EQ(found[0]->runs[0].style.font_family, "TLCIDTest");
  // The oracle reads the collection from the file's own CIDSystemInfo only: name it there.
  std::string declared(data.begin(), data.end());
  const auto at = declared.find("/Ordering (Identity)");
  ASSERT_NE(at, std::string::npos);
  declared.replace(at, 20, "/Ordering (Japan1)  ");
  const std::string path = testing::TempDir() + "/cid_japan1_declared.pdf";
  std::ofstream(path, std::ios::binary) << declared;
  if (const auto oracle = pdf_test::run_output("pdftotext '" + path + "' -")) {
    EXPECT_EQ(words(*oracle), "\u65E5\u672C\u4EBA");
  }

  // The same glyphs in a font of the Identity ordering have no characters: they stay outlines.
  const auto identity = import_pages(pdf_test::fixture("cid_identity.pdf"), {});
  ASSERT_TRUE(identity) << identity.error().text();
  EXPECT_TRUE(pdf_test::texts(identity->document).empty());
  EXPECT_NE(std::find(identity->notes.begin(), identity->notes.end(),
                      "text in TLCIDTest whose characters the file doesn't name (U+FFFD) was kept as outlines"),
            identity->notes.end());
}

}  // namespace

namespace {

// Accents that TeX sets as glyphs of their own over a letter join the letter as one character.
TEST(PdfImportText, AccentsOverLettersJoinThem) {
  const auto r = import_pages(pdf_test::fixture("accents.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto texts = pdf_test::texts(r->document);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*texts[0]), "Br\u00f6ker Juh\u00e1sz");
}

}  // namespace

namespace {

// Font names as producers write them, split into an installed family (or a readable one) and a style.
TEST(PdfImportText, FontNamesSplitIntoFamilyAndStyle) {
  const auto installed = tindrel_pdf::import_text::family_key_map({"Arial", "Times New Roman", "Frob", "\u6771\u4EAC"});
  struct Case {
    const char* name;
    bool bold_hint;
    std::uint32_t weight;
    bool italic;
    const char* family;
    const char* style;
    bool installed;
  };
  const Case cases[] = {
      {"Arial,Bold", false, 0, false, "Arial", "Bold", true},
      {"ArialMT", false, 0, false, "Arial", "Regular", true},
      {"TimesNewRomanPSMT", false, 0, true, "Times New Roman", "Italic", true},
      {"TimesNewRomanPS-ItalicMT", false, 0, false, "Times New Roman", "Italic", true},
      {"QWERTY+Frob-Roman", true, 700, true, "Frob", "Bold Italic", true},
      {"Frob-Roman", true, 700, false, "Frob", "Bold", true},
      {"Frob-Roman", true, 600, false, "Frob", "Bold", true},
      {"Frob-Roman", true, 599, false, "Frob", "Regular", true},
      {"Frob-Roman", true, 500, false, "Frob", "Regular", true},
      // Bold needs the description's bold hint as well as its weight.
      {"Frob-Roman", false, 700, false, "Frob", "Regular", true},
      {"MyFont-Book", false, 0, false, "My Font", "Regular", false},
      {"MyFont-BookItalic", false, 0, false, "My Font", "Book Italic", false},
      {"PSMT", false, 0, false, "PSMT", "Regular", false},
      {"MT", false, 0, false, "MT", "Regular", false},
      {"NovaSans-Bold", false, 0, true, "Nova Sans", "Bold", false},
      {"NovaSans-Black2", false, 0, false, "Nova Sans", "Black 2", false},
      {"Foo-2Bold", false, 0, false, "Foo", "2Bold", false},
      {"ABCDE+Zork", false, 0, false, "ABCDE+Zork", "Regular", false},
      {"AbCDEF+Zork", false, 0, false, "Ab CDEF+Zork", "Regular", false},
      // White space at the family's ends goes, whatever space it is.
      {"NovaSans\u3000-Bold", false, 0, false, "Nova Sans", "Bold", false},
      {"\u00A0NovaSans ,Bold", false, 0, false, "Nova Sans", "Bold", false},
      // No ASCII letter or digit: the empty key finds the installed family entered under it.
      {"\u660E\u671D", false, 0, false, "\u6771\u4EAC", "Regular", true},
  };
  for (const auto& c : cases) {
    const auto s = tindrel_pdf::import_text::resolve_font_name(installed, c.name, c.bold_hint, c.weight, c.italic);
    EXPECT_EQ(s.family, c.family) << c.name << " " << c.weight;
    EXPECT_EQ(s.style, c.style) << c.name << " " << c.weight;
    EXPECT_EQ(s.installed, c.installed) << c.name;
  }
  // Two installed families with one key: the later one.
  const auto twice = tindrel_pdf::import_text::family_key_map({"Times New Roman", "TimesNewRoman"});
  EXPECT_EQ(tindrel_pdf::import_text::resolve_font_name(twice, "TimesNewRoman-Bold", false, 0, false).family, "TimesNewRoman");
  EXPECT_EQ(tindrel_pdf::import_text::split_camel_case("SemiBoldALLCAPS2x"), "Semi Bold ALLCAPS 2x");
}

}  // namespace

namespace {

// A font that isn't installed takes its style from its description where its name gives none:
// bold only with the ForceBold flag (bit 19) and a FontWeight of 600 or more, italic with the Italic
// flag (bit 7); the font program's own look is not asked.
// Lines of a monospaced font that isn't installed (a printer driver's code listing): shown in the
// fallback font, each word still starts and ends where the file put it, the indenting spaces
// included.
TEST(PdfImportText, IndentedWordsOfAMissingFontStandWhereTheFilePutThem) {
  struct Case {
    const char* line;
    std::vector<std::pair<std::size_t, std::size_t>> words;  // byte ranges
  };
  const std::vector<Case> cases = {
      {"        <System.Windows.Input;>", {{8, 31}}},
      {"    <using>", {{4, 11}}},
      {"  two words", {{2, 5}, {6, 11}}},
      {"<namespace>", {{0, 11}}},
  };
  constexpr double kSize = 12, kAdvance = 0.6 * kSize, kX = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /Quxmono /FirstChar 32 /LastChar 126 /Widths [";
    for (int i = 32; i <= 126; ++i) font += " 600";
    font += "] >>";
    const auto pdf = pdf_test::pdf_of_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
         ">>",
         pdf_test::stream_object("", "BT /F1 12 Tf 50 50 Td (" + std::string(c.line) + ") Tj ET"), font});
    const auto r = import::import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    const auto texts = pdf_test::texts(r->document);
    ASSERT_EQ(texts.size(), 1u);
    const auto& t = *texts[0];
    ASSERT_EQ(tindrel_doc::text::runs_plain_text(t), c.line);
    const auto layout = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), t);
    for (const auto& [from, to] : c.words) {
      double x0 = INFINITY, x1 = -INFINITY;
      for (const auto& g : layout.glyphs)
        if (g.text_offset >= from && g.text_offset < to) x0 = std::min(x0, g.x), x1 = std::max(x1, g.x + g.advance);
      EXPECT_NEAR(t.xf.e + x0, kX + double(from) * kAdvance, 1.0) << from;
      EXPECT_NEAR(t.xf.e + x1, kX + double(to) * kAdvance, 1.0) << to;
    }
  }
}

TEST(PdfImportText, StyleOfAFontNotInstalledFromItsDescription) {
  struct Case {
    const char* what;
    std::string descriptor;  // none: the font has no description
    const char* style;
  };
  const std::vector<Case> cases = {
      {"no description", "", "Regular"},
      {"ForceBold and weight 700", "/Flags 262176 /FontWeight 700", "Bold"},
      {"weight 700 without ForceBold", "/Flags 32 /FontWeight 700", "Regular"},
      {"ForceBold and weight 500", "/Flags 262176 /FontWeight 500", "Regular"},
      {"ForceBold, weight 600 and Italic", "/Flags 262240 /FontWeight 600", "Bold Italic"},
      {"Italic alone", "/Flags 96", "Italic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /Quxwidget /FirstChar 32 /LastChar 126 /Widths [";
    for (int i = 32; i <= 126; ++i) font += " 500";
    font += "]";
    if (!c.descriptor.empty()) font += " /FontDescriptor 6 0 R";
    font += " >>";
    const auto pdf = pdf_test::pdf_of_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
         pdf_test::stream_object("", "BT /F1 12 Tf 50 50 Td (Word) Tj ET"), font,
         "<< /Type /FontDescriptor /FontName /Quxwidget /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
         "/CapHeight 700 /StemV 80 " + c.descriptor + " >>"});
    const auto r = import::import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    const auto texts = pdf_test::texts(r->document);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->runs[0].style.font_family, "Quxwidget");
    EXPECT_EQ(texts[0]->runs[0].style.font_style, c.style);
  }
}

}  // namespace
