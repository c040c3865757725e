#include <gtest/gtest.h>
#include <unicode/ubidi.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/doc/enums.hpp"
#include "engine/geom/path.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/cjk.hpp"
#include "engine/text/layout/composer.hpp"
#include "engine/text/layout/hyphen.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/utf8.hpp"
#include "tests/engine/text/database.hpp"

namespace {

using namespace tindrel_text;
using layout::TextLayout;
using tindrel_doc::TextObject;

using text_test::db;
using text_test::set_runs;

TextObject area_text(const std::string& s, tindrel_geom::Rect r, double size = 12) {
  TextObject t = tindrel_doc::text::new_point_text(0, 0, s, tindrel_doc::CharStyle{});
  t.runs[0].style.size = size;
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({r.x0, r.y0}, {r.x1, r.y1})};
  return t;
}

TextObject point_text(const std::string& s) {
  return tindrel_doc::text::new_point_text(0, 0, s, tindrel_doc::CharStyle{});
}

std::string line_text(const TextLayout& l, const std::string& text, std::size_t i) {
  return text.substr(l.lines[i].text_start, l.lines[i].text_end - l.lines[i].text_start);
}

TEST(Layout, ParagraphsEndAtLineFeedsOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\n\nb", {"a", "", "b"}},
      {"", {""}},
      {"a\r\nb", {"a\r", "b"}},  // the carriage return stays at the end of its paragraph
      {"a\rb", {"a\rb"}},
      {"a\u2029b", {"a\u2029b"}},
  };
  for (const auto& c : cases) {
    TextLayout l = layout::layout_text(db(), point_text(c.text));
    std::vector<std::string> got;
    for (std::size_t i = 0; i < l.lines.size(); ++i) got.push_back(line_text(l, c.text, i));
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

TEST(AreaCells, RowsColumnsAndGutter) {
  using tindrel_geom::Rect;
  const Rect fr{10, 20, 228, 120};
  struct Case {
    std::uint64_t rows, columns;
    double gutter;
    std::vector<Rect> cells;
  } cases[] = {
      {0, 0, 5, {fr}},                                            // 0 is read as 1
      {1, 2, 18, {{10, 20, 110, 120}, {128, 20, 228, 120}}},      // 100 wide, the second at x0 + 118
      {1, 2, -4, {{10, 20, 119, 120}, {119, 20, 228, 120}}},      // a negative gutter is 0
      {2, 2, 0, {{10, 20, 119, 70}, {10, 70, 119, 120}, {119, 20, 228, 70}, {119, 70, 228, 120}}},  // column by column
      {1, 2, 300, {{10, 20, 10, 120}, {310, 20, 310, 120}}},     // gutters wider than the frame: no room
  };
  for (const auto& c : cases) EXPECT_EQ(layout::frame_cells(fr, c.rows, c.columns, c.gutter), c.cells) << c.columns;
  // Text in such cells overflows instead of filling the frame as one cell.
  TextObject t = area_text("words to set", {0, 0, 218, 100});
  t.area.columns = 3;
  t.area.gutter = 200;
  const TextLayout l = layout::layout_text(db(), t);
  EXPECT_TRUE(l.overflow);
  EXPECT_TRUE(l.glyphs.empty());
}

TEST(Hyphenate, RulesOverWords) {
  struct Case {
    const char* word;
    std::vector<std::size_t> points;
  } cases[] = {
      {"computer", {3, 5}},
      {"table", {}},            // five letters
      {"another", {3}},         // o | th e; th is never split
      {"COMPUTER", {}},         // all capitals
      {"comp1ter", {}},         // a digit
      {"self-made", {}},        // a hyphen
      {"caf\u00e9terias", {4, 6}},  // the accented letter counts as a vowel
      {"compu\u0301ter", {}},   // a combining accent is not a letter
  };
  for (const auto& c : cases) EXPECT_EQ(hyphen::hyphenate_word(c.word), c.points) << c.word;
  EXPECT_TRUE(hyphen::is_onset_cluster('T', 'h'));
  EXPECT_FALSE(hyphen::is_onset_cluster('m', 'p'));
}

// The inset keeps lines from the cell's sides as from its top and bottom, in every cell and in a
// shaped frame too.
TEST(Layout, InsetNarrowsEveryLineOfEveryCell) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "inset text flows on ";
  const struct {
    const char* name;
    tindrel_geom::path::PathData frame;
    std::uint64_t columns;
    bool exact;
  } rows[] = {{"rectangle", tindrel_geom::path::rect_path({10, 0}, {228, 150}), 1, true},
              {"two columns", tindrel_geom::path::rect_path({10, 0}, {228, 150}), 2, true},
              {"ellipse", tindrel_geom::path::ellipse_path({10, 0}, {228, 150}), 1, false}};
  for (const auto& row : rows) {
    TextObject t = area_text(words, {0, 0, 1, 1});
    t.kind = tindrel_doc::text_kind::Area{row.frame};
    t.area.columns = row.columns;
    t.area.gutter = 18;
    t.area.inset = 4;
    TextLayout l = layout::layout_text(db(), t);
    ASSERT_FALSE(l.lines.empty()) << row.name;
    for (const auto& ln : l.lines) {
      ASSERT_LT(ln.region, l.frames.size()) << row.name;
      const auto& cell = l.frames[ln.region];
      if (row.exact) {
        EXPECT_DOUBLE_EQ(ln.avail_start, cell.x0 + 4) << row.name;
        EXPECT_DOUBLE_EQ(ln.avail_end, cell.x1 - 4) << row.name;
      } else {
        EXPECT_GE(ln.avail_start, cell.x0 + 4) << row.name;
        EXPECT_LE(ln.avail_end, cell.x1 - 4) << row.name;
      }
      EXPECT_GE(ln.baseline - ln.ascent, cell.y0 + 4 - 1e-9) << row.name;
    }
  }
}

TEST(Layout, TwoColumnsWithGutterGiveCellsOfEqualWidth) {
  std::string words;
  for (int i = 0; i < 120; ++i) words += "column text flows on ";
  TextObject t = area_text(words, {10, 0, 228, 150});
  t.area.columns = 2;
  t.area.gutter = 18;
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_EQ(l.frames.size(), 2u);
  EXPECT_DOUBLE_EQ(l.frames[0].x0, 10);
  EXPECT_DOUBLE_EQ(l.frames[0].x1 - l.frames[0].x0, 100);
  EXPECT_DOUBLE_EQ(l.frames[1].x0, 128);
  EXPECT_DOUBLE_EQ(l.frames[1].x1 - l.frames[1].x0, 100);
  bool saw[2] = {false, false};
  for (const auto& ln : l.lines) {
    ASSERT_LT(ln.region, 2u);
    saw[ln.region] = true;
    EXPECT_DOUBLE_EQ(ln.avail_start, ln.region == 0 ? 10 : 128);
    EXPECT_DOUBLE_EQ(ln.avail_end - ln.avail_start, 100);
    EXPECT_LE(ln.x_end, ln.avail_end + 1e-6);
    EXPECT_LE(ln.baseline + ln.descent, 150 + 0.01);
  }
  EXPECT_TRUE(saw[0] && saw[1]);
  EXPECT_TRUE(l.overflow);  // 120 repeats do not fit in two short columns
}

// is_rect compares the polygon with the frame's bounding box: an open subpath that gives no
// polygon still widens the box, so the frame is no rectangle and lines keep to its polygon's width.
TEST(Layout, IsRectComparesThePolygonWithTheFrameBox) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "text flows on ";
  TextObject t = area_text(words, {0, 0, 1, 1});
  auto frame = tindrel_geom::path::rect_path({0, 0}, {100, 100});
  tindrel_geom::path::SubPath stray;
  stray.anchors = {tindrel_geom::path::Anchor::corner({0, 0}), tindrel_geom::path::Anchor::corner({300, 300})};
  frame.subpaths.push_back(stray);
  t.kind = tindrel_doc::text_kind::Area{frame};
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_EQ(l.frames.size(), 1u);
  EXPECT_DOUBLE_EQ(l.frames[0].x1, 300);
  ASSERT_FALSE(l.lines.empty());
  for (const auto& ln : l.lines) EXPECT_LE(ln.avail_end, 100 + 1e-9);
}

// Visual order of each character of `s` as ICU reorders it, as byte offsets.
std::vector<std::size_t> icu_visual_bytes(const std::string& s) {
  std::vector<UChar> u;
  std::vector<std::size_t> byte;
  for (std::size_t i = 0; i < s.size();) {
    auto [c, n] = utf8::at(s, i);
    u.push_back(UChar(c));
    byte.push_back(i);
    i += n;
  }
  UErrorCode e = U_ZERO_ERROR;
  UBiDi* b = ubidi_open();
  ubidi_setPara(b, u.data(), int32_t(u.size()), UBIDI_DEFAULT_LTR, nullptr, &e);
  std::vector<int32_t> map(u.size());
  ubidi_getVisualMap(b, map.data(), &e);
  ubidi_close(b);
  EXPECT_TRUE(U_SUCCESS(e));
  std::vector<std::size_t> out;
  for (int32_t k : map) out.push_back(byte[std::size_t(k)]);
  return out;
}

TEST(Layout, RightToLeftRunMixedWithLatinMatchesIcuReordering) {
  for (std::string s : {std::string("abc \u05e9\u05dc\u05d5\u05dd 12 \u05e2\u05d5\u05dc\u05dd def"),
                        std::string("\u05d0\u05d1\u05d2 xyz \u05d3\u05d4"),
                        std::string("one \u05d0\u05d1 (two) \u05d2\u05d3.")}) {
    TextLayout l = layout::layout_text(db(), point_text(s));
    ASSERT_EQ(l.lines.size(), 1u);
    std::vector<std::size_t> ours;
    for (const auto& g : l.glyphs)
      if (ours.empty() || ours.back() != g.text_offset) ours.push_back(g.text_offset);
    EXPECT_EQ(ours, icu_visual_bytes(s)) << s;
    // Pen positions grow along the display order.
    for (std::size_t i = 1; i < l.glyphs.size(); ++i) EXPECT_GE(l.glyphs[i].x, l.glyphs[i - 1].x - 1e-9);
  }
}

TEST(Layout, ArabicLigatureKeepsItsGlyphsTogether) {
  std::string s = "abc \u0644\u0627 \u0645\u0631\u062d\u0628\u0627";
  TextLayout l = layout::layout_text(db(), point_text(s));
  ASSERT_EQ(l.lines.size(), 1u);
  EXPECT_TRUE(l.lines[0].rtl == false);
  // Logical order is never visual order here: the Arabic word comes reversed.
  std::vector<std::size_t> offs;
  for (const auto& g : l.glyphs) offs.push_back(g.text_offset);
  EXPECT_FALSE(std::is_sorted(offs.begin(), offs.end()));
  EXPECT_EQ(offs.front(), 0u);
}

TEST(Cjk, KinsokuTables) {
  auto items = [](std::u32string s) {
    std::vector<shape::ShapedItem> v;
    for (char32_t c : s) {
      shape::ShapedItem it;
      it.character = c;
      v.push_back(it);
    }
    return v;
  };
  auto v = items(U"\u3042\u30c3\u3044\u30fc\u3046\u3001\u300c\u3048");
  // Before a small kana or a long-vowel mark: strict forbids, basic allows; never before 、 nor after 「.
  EXPECT_FALSE(layout::may_break_after(v, 0, 1));
  EXPECT_TRUE(layout::may_break_after(v, 0, 2));
  EXPECT_FALSE(layout::may_break_after(v, 2, 1));
  EXPECT_TRUE(layout::may_break_after(v, 2, 2));
  EXPECT_FALSE(layout::may_break_after(v, 4, 2));
  EXPECT_FALSE(layout::may_break_after(v, 6, 2));
  EXPECT_TRUE(layout::may_break_after(v, 6, 0));
  EXPECT_TRUE(layout::may_break_after(v, 7, 1));
  EXPECT_FALSE(layout::may_break_after(v, 8, 1));
  EXPECT_TRUE(layout::is_cjk_letter(U'\u672c'));
  EXPECT_FALSE(layout::is_cjk_letter(U'\uD55C'));  // Hangul takes no CJK-Latin spacing
}

TEST(Cjk, JustificationGaps) {
  auto inline_kind = [](shape::ShapedItem it, std::uint8_t kind) {
    it.inline_kind = kind;
    return it;
  };
  auto item = [](char32_t c, bool in_group = false, double pen_shift = 0) {
    shape::ShapedItem it;
    it.character = c;
    it.in_group = in_group;
    it.pen_shift = pen_shift;
    return it;
  };
  struct Row {
    std::vector<shape::ShapedItem> items;
    std::size_t limit;
    bool gap;
  };
  const std::vector<Row> rows{
      {{item(U'\u65e5'), item(U'\u672c')}, 2, true},
      {{item(U'\u65e5'), item(U'\u672c')}, 1, false},  // the pair reaches the limit
      {{item(U'a'), item(U'\u672c')}, 2, true},
      {{item(U'a'), item(U'b')}, 2, false},
      {{item(U'\u65e5'), item(U'\u3000')}, 2, false},
      {{item(U'\u65e5'), item(U'1', true, 0)}, 2, true},   // the group's first digit
      {{item(U'1', true, 0), item(U'2', true, 5)}, 2, false},  // inside a digit group
      {{item(U'\u65e5'), item(U'2', true, 5)}, 2, false},
      {{item(U'\u65e5'), inline_kind(item(U' '), 1)}, 2, true},  // an inline graphic is no space
  };
  for (std::size_t r = 0; r < rows.size(); ++r)
    EXPECT_EQ(layout::cjk_gap(rows[r].limit, rows[r].items, 0), rows[r].gap) << r;
}

void expect_cjk_lines(const std::string& s, std::uint8_t kinsoku, const std::u32string& never_first,
                      const std::u32string& never_last) {
  TextObject t = area_text(s, {0, 0, 61, 2000});
  t.para.kinsoku = kinsoku;
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_GT(l.lines.size(), 3u) << s;
  for (std::size_t i = 0; i < l.lines.size(); ++i) {
    auto line = utf8::decode(line_text(l, s, i));
    while (!line.empty() && line.back() == U' ') line.pop_back();
    if (line.empty()) continue;
    if (i > 0) {
      EXPECT_EQ(never_first.find(line.front()), std::u32string::npos) << s << " line " << i;
    }
    if (i + 1 < l.lines.size()) {
      EXPECT_EQ(never_last.find(line.back()), std::u32string::npos) << s << " line " << i;
    }
  }
}

TEST(Layout, JapaneseAndKoreanLinesObeyTheBreakRules) {
  std::string ja;
  for (int i = 0; i < 12; ++i) ja += "\u65e5\u672c\u30c3\u30fc\u3001\u300c\u8a9e\u300d\u3002";
  expect_cjk_lines(ja, 1, U"\u30c3\u30fc\u3001\u300d\u3002", U"\u300c");
  expect_cjk_lines(ja, 2, U"\u3001\u300d\u3002", U"\u300c");
  std::string ko;
  for (int i = 0; i < 12; ++i) ko += "\ud55c\uad6d\uc5b4(\ubb38\uc7a5), \uc785\ub2c8\ub2e4. ";
  expect_cjk_lines(ko, 1, U").,", U"(");
}

// A line without glyphs takes the face's own cap height (660 of 1000 units in Source Sans 3),
// scaled vertically like every other metric.
TEST(Layout, EmptyLineTakesTheFacesCapHeight) {
  for (auto [v_scale, want] : {std::pair{100.0, 66.0}, std::pair{50.0, 33.0}}) {
    TextObject t = area_text("\nx", {0, 0, 500, 500}, 100);
    t.runs[0].style.v_scale = v_scale;
    t.area.firstBaseline = static_cast<std::uint8_t>(tindrel_doc::FirstBaseline::capHeight);
    TextLayout l = layout::layout_text(db(), t);
    ASSERT_GE(l.lines.size(), 2u);
    EXPECT_NEAR(l.lines[0].baseline, want, 1e-9) << v_scale;
  }
}

// An empty line takes the style of the run holding its start byte, else of the run holding the
// byte before it, else the default style: an empty run holds no byte.
TEST(Layout, EmptyLineTakesTheStyleOfTheRunHoldingItsStart) {
  struct Case {
    std::vector<std::pair<std::string, double>> runs;
    std::size_t line;
    double size;
  } cases[] = {
      {{{"ab\n", 10}, {"", 20}}, 1, 10},
      {{{"ab", 10}, {"\n", 20}, {"", 30}}, 1, 20},
      {{{"", 30}}, 0, 12},
      {{{"", 30}, {"", 20}}, 0, 12},
      {{{"ab\n", 10}, {"cd", 20}}, 1, 20},
  };
  for (const auto& c : cases) {
    TextObject t = point_text("");
    set_runs(t, c.runs);
    tindrel_doc::CharStyle st;
    st.size = c.size;
    const auto want = shape::style_line_metrics(db(), st);
    const TextLayout l = layout::layout_text(db(), t);
    ASSERT_GT(l.lines.size(), c.line);
    EXPECT_DOUBLE_EQ(l.lines[c.line].ascent, want.ascent) << c.runs.size() << " runs, line " << c.line;
    EXPECT_DOUBLE_EQ(l.lines[c.line].descent, want.descent) << c.runs.size() << " runs, line " << c.line;
  }
}

TEST(Layout, OverflowSetsTheFlagAndStops) {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "overflowing ";
  TextLayout l = layout::layout_text(db(), area_text(s, {0, 0, 120, 60}));
  EXPECT_TRUE(l.overflow);
  ASSERT_FALSE(l.lines.empty());
  EXPECT_LT(l.lines.back().text_end, s.size());
  for (const auto& ln : l.lines) EXPECT_LE(ln.baseline + ln.descent, 60.01);
  // A frame too short for even one line: nothing laid out, overflow set.
  TextLayout none = layout::layout_text(db(), area_text("x", {0, 0, 100, 2}));
  EXPECT_TRUE(none.overflow);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_FALSE(layout::layout_text(db(), area_text("fits", {0, 0, 100, 100})).overflow);
}

TEST(Layout, HundredThousandCharactersWithoutBreakOpportunity) {
  std::string s(100000, 'm');
  TextLayout area = layout::layout_text(db(), area_text(s, {0, 0, 300, 300}));
  EXPECT_TRUE(area.overflow);
  ASSERT_FALSE(area.lines.empty());
  for (const auto& ln : area.lines) EXPECT_LE(ln.x_end, 300 + 1e-6);
  TextLayout point = layout::layout_text(db(), point_text(s));
  ASSERT_EQ(point.lines.size(), 1u);
  EXPECT_EQ(point.glyphs.size(), s.size());
}

TEST(Layout, HyphenatedLineEndsWithAHyphen) {
  std::string s = "the computer programmers hyphenated everything remarkably";
  TextObject t = area_text(s, {0, 0, 45, 1000});
  t.para.hyphenate = true;
  t.para.composer = 0;
  TextLayout l = layout::layout_text(db(), t);
  bool hyphen = false;
  for (const auto& ln : l.lines) {
    if (ln.glyph_end == ln.glyph_start) continue;
    const auto& last = l.glyphs[ln.glyph_end - 1];
    auto [c, n] = utf8::at(s, last.text_offset < s.size() ? last.text_offset : 0);
    const bool inserted = last.text_offset == ln.text_end && c != U' ';
    if (inserted) hyphen = true;
    // Only the hyphen stands for a character the text doesn't hold.
    for (std::size_t g = ln.glyph_start; g < ln.glyph_end; ++g)
      EXPECT_EQ(l.glyphs[g].inserted_hyphen, inserted && g + 1 == ln.glyph_end) << g;
    EXPECT_LE(ln.x_end, 45 + 1e-6);
  }
  EXPECT_TRUE(hyphen);
}

// Quotes around a word are not letters of it: "'banana'" breaks where "banana" does (nowhere).
TEST(Layout, QuotesAroundAWordDoNotMakeHyphenPoints) {
  for (std::string s : {"banana banana", "'banana' 'banana'", "\u2019banana\u2019 banana"}) {
    TextObject t = area_text(s, {0, 0, 30, 1000});
    t.para.hyphenate = true;
    t.para.composer = 0;
    TextLayout l = layout::layout_text(db(), t);
    for (const auto& ln : l.lines) {
      if (ln.glyph_end == ln.glyph_start) continue;
      const auto& last = l.glyphs[ln.glyph_end - 1];
      EXPECT_NE(last.text_offset, ln.text_end) << s << ": a hyphen ends a line";
    }
  }
}

// Items built by hand, one per character; characters in [joined_from, joined_to) share a cluster.
std::vector<shape::ShapedItem> char_items(std::string_view s, std::size_t joined_from = std::string::npos,
                                          std::size_t joined_to = 0) {
  std::vector<shape::ShapedItem> out;
  for (std::size_t p = 0; p < s.size();) {
    auto [c, n] = utf8::at(s, p);
    shape::ShapedItem it;
    it.character = c;
    it.cluster_start = p >= joined_from && p < joined_to ? joined_from : p;
    it.cluster_length = n;
    out.push_back(it);
    p += n;
  }
  return out;
}

TEST(Layout, WordHyphenPointsAsItems) {
  struct Case {
    std::string text;
    std::vector<std::size_t> items;
  } cases[] = {
      {"computer", {3, 5}},
      {"'computer'", {4, 6}},  // quotes at the ends are not part of the word
      {"\u2019computer\u2019", {4, 6}},
      {"computer9", {3, 5}},   // nor a digit at its end
      {"comp2uter", {}},       // a digit inside stops it
      {"compu'ter", {3}},      // never next to the apostrophe
      {"''''''", {}},
  };
  for (const auto& c : cases) {
    auto items = char_items(c.text);
    EXPECT_EQ(layout::word_hyphen_points(items, c.text, 0, items.size()), c.items) << c.text;
  }
  // A point inside a cluster, or past the word's characters, gives no item.
  const std::string w = "computer";
  const auto offs = layout::word_char_offsets(w, 0, w.size());
  const std::vector<std::size_t> pts = {3, 5, 40};
  auto joined = char_items(w, 2, 4);  // "mp" shaped as one cluster
  EXPECT_EQ(layout::hyphen_points_to_items(pts, offs, 0, joined.size(), joined), (std::vector<std::size_t>{5}));
  auto plain = char_items(w);
  EXPECT_EQ(layout::hyphen_points_to_items(pts, offs, 0, plain.size(), plain), (std::vector<std::size_t>{3, 5}));
}

// A word for hyphenation ends at its word end even where no line may break after it (a space
// before "!"), and the word end itself (a CJK character) is not part of it.
TEST(Layout, BreakCandidatesTakeHyphenPointsWordByWord) {
  struct Case {
    std::string text;
    bool hyphenate;
    std::vector<std::size_t> positions;
  } cases[] = {
      {"banana\u6F22\u5B57", true, {7}},  // "banana" has no point, "banana" + 漢 would have one
      {"banana\u6F22\u5B57", false, {7}},
      {"computer !computer", true, {3, 5, 13, 15}},  // no break after the space, still two words
      {"computer !computer", false, {}},
      {"computer computer", true, {3, 5, 9, 12, 14}},
      {"computer", true, {3, 5}},  // no word end: the last word still gives its points
      {"a-b", false, {2}},
  };
  for (const auto& c : cases) {
    const auto items = char_items(c.text);
    std::vector<std::size_t> got;
    for (const auto& b : layout::break_candidates(items, c.text, c.hyphenate, 1)) got.push_back(b.position);
    EXPECT_EQ(got, c.positions) << c.text << " hyphenate " << c.hyphenate;
  }
}

TEST(Layout, JustifiedLinesFillTheMeasure) {
  std::string s;
  for (int i = 0; i < 30; ++i) s += "justified words spread ";
  TextObject t = area_text(s, {0, 0, 150, 1000});
  t.para.justify = 4;
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_GT(l.lines.size(), 3u);
  for (std::size_t i = 0; i + 1 < l.lines.size(); ++i) EXPECT_NEAR(l.lines[i].x_end, 150, 1e-6) << i;
  EXPECT_LT(l.lines.back().x_end, 150);
}

TEST(Layout, PointTextBreaksOnlyAtNewlines) {
  TextLayout l = layout::layout_text(db(), point_text("first line is long enough\nsecond\n"));
  ASSERT_EQ(l.lines.size(), 3u);
  EXPECT_DOUBLE_EQ(l.lines[0].baseline, 0);
  EXPECT_GT(l.lines[1].baseline, 0);
  EXPECT_EQ(l.lines[2].glyph_start, l.lines[2].glyph_end);  // the empty last paragraph
}

// A line ends only after a word end (a space, hyphen, dash, slash or CJK character) that the
// line-start and line-end rules let go: not before a dash, but after a hyphen between digits.
TEST(Layout, LinesBreakAfterWordEnds) {
  struct Case {
    const char* text;
    const char* fits;  // the measure: just wider than this text set alone
    const char* first_line;
  } cases[] = {
      {"x aaaa\u2014bbbb", "x aaaa", "x "},
      {"x 10-20", "x 10-2", "x 10-"},
      {"x a/bcd", "x a/b", "x a/"},
      {"x ab cd", "x ab c", "x ab "},
  };
  for (const auto& c : cases) {
    const TextLayout probe = layout::layout_text(db(), point_text(c.fits));
    ASSERT_EQ(probe.lines.size(), 1u);
    const double w = probe.lines[0].x_end - probe.lines[0].x_start + 0.01;
    TextObject t = area_text(c.text, {0, 0, w, 200});
    t.para.composer = 0;
    const TextLayout l = layout::layout_text(db(), t);
    ASSERT_GE(l.lines.size(), 2u) << c.text;
    EXPECT_EQ(line_text(l, c.text, 0), c.first_line) << c.text;
  }
}

shape::ShapedItem item(char32_t c, double adv) {
  shape::ShapedItem it;
  it.character = c;
  it.advance = adv;
  return it;
}

TEST(Composer, EdgeCases) {
  composer::ComposerOptions just{1.0, 0, false, false};
  auto width = [](double w) { return [w](std::size_t) { return w; }; };
  auto none = [](std::size_t) { return 0.0; };
  EXPECT_EQ(composer::compose_paragraph({}, width(10), none, {}, just)->size(), 0u);
  std::vector<shape::ShapedItem> v{item('a', 3), item(' ', 1), item('b', 3)};
  auto one = composer::compose_paragraph(v, width(100), none, {}, just);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<composer::LineBreak>{{3, false}}));
  // Too long with no space to shrink: every path is cut off.
  std::vector<shape::ShapedItem> w{item('a', 30), item('b', 30)};
  EXPECT_FALSE(composer::compose_paragraph(w, width(40), none, {}, just));
  // Breaks at the space, trailing space not counted; out-of-range candidates ignored.
  std::vector<composer::BreakCandidate> c{{0, 0}, {2, 0}, {3, 0}, {9, 0}};
  composer::ComposerOptions rag{1.0, 0, false, true};
  auto two = composer::compose_paragraph(v, width(3.5), none, c, rag);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<composer::LineBreak>{{2, false}, {3, false}}));
}

TEST(Composer, RaggedLinesStayWithinTheWidth) {
  std::vector<shape::ShapedItem> v;
  std::vector<composer::BreakCandidate> c;
  for (double a : {3.0, 2.0, 2.0, 4.0}) {
    if (!v.empty()) {
      v.push_back(item(' ', 1));
      c.push_back({v.size(), 0});
    }
    v.push_back(item('x', a));
  }
  composer::ComposerOptions rag{1.0, 0, false, true};
  auto r = composer::compose_paragraph(v, [](std::size_t) { return 7.0; }, [](std::size_t) { return 0.0; }, c, rag);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->back().position, v.size());
  for (std::size_t i = 0, s = 0; i < r->size(); s = (*r)[i++].position) {
    double w = 0;
    for (std::size_t k = s; k < (*r)[i].position; ++k) w += v[k].character == ' ' && k + 1 == (*r)[i].position ? 0 : v[k].advance;
    EXPECT_LE(w, 7.0);
  }
  std::vector<bool> allowed(v.size() + 1, false);
  for (auto& b : c) allowed[b.position] = true;
  auto g = layout::greedy_breaks(v, allowed, 7.0);
  EXPECT_EQ(g.back(), v.size());
}

}  // namespace

namespace {

TEST(Fit, ShrinkTextFindsTheLargestFittingSize) {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "shrink ";
  TextObject t = area_text(s, {0, 0, 200, 60});
  EXPECT_TRUE(layout::layout_text(db(), t).overflow);  // fit none: one layout, overflow kept
  t.area.fit = tindrel_doc::area_fit::ShrinkText{20.0};
  TextLayout l = layout::layout_text(db(), t);
  EXPECT_FALSE(l.overflow);
  EXPECT_LT(l.fit_scale, 1.0);
  EXPECT_GE(l.fit_scale, 0.2);
  // One tenth of a point larger overflows (or the full size was reached).
  t.area.fit = tindrel_doc::area_fit::None{};
  for (auto& r : t.runs) r.style.size = 12 * l.fit_scale + 0.1;
  EXPECT_TRUE(layout::layout_text(db(), t).overflow);
  // 100 percent: no search.
  t.runs[0].style.size = 12;
  t.area.fit = tindrel_doc::area_fit::ShrinkText{100.0};
  EXPECT_DOUBLE_EQ(layout::layout_text(db(), t).fit_scale, 1.0);
}

TextObject path_text(const std::string& s, double length, std::uint8_t justify) {
  TextObject t = point_text(s);
  t.kind = tindrel_doc::text_kind::OnPath{tindrel_geom::path::line_path({0, 0}, {length, 0}), 0.0, std::nullopt};
  t.para.justify = justify;
  return t;
}

TEST(PathText, AlignmentAndOverflowAlongTheLine) {
  TextLayout left = layout::layout_text(db(), path_text("path", 300, 1));
  ASSERT_EQ(left.lines.size(), 1u);
  EXPECT_TRUE(left.on_path);
  EXPECT_FALSE(left.overflow);
  double width = left.lines[0].x_end - left.lines[0].x_start;
  EXPECT_DOUBLE_EQ(left.lines[0].x_start, 0);
  EXPECT_DOUBLE_EQ(left.glyphs[0].x, 0);  // baseline alignment: the pen point lies on the path
  EXPECT_DOUBLE_EQ(left.glyphs[0].y, 0);
  TextLayout centre = layout::layout_text(db(), path_text("path", 300, 2));
  EXPECT_NEAR(centre.lines[0].x_start, (300 - width) / 2, 1e-9);
  TextLayout right = layout::layout_text(db(), path_text("path", 300, 3));
  EXPECT_NEAR(right.lines[0].x_start, 300 - width, 1e-9);
  TextLayout shortp = layout::layout_text(db(), path_text("a much longer text than the path", 40, 1));
  EXPECT_TRUE(shortp.overflow);
  EXPECT_LE(shortp.lines[0].x_end, 40 + 1e-6);
  EXPECT_FALSE(shortp.glyphs.empty());
}

// Without clusters the line takes the metrics of the first run that has text, else of the default
// style (12 pt), never those of an empty first run.
TEST(PathText, WithoutClustersTheFirstRunWithTextGivesTheMetrics) {
  TextObject empty = path_text("", 100, 1);
  empty.runs[0].style.size = 30;
  TextObject newline = empty;
  newline.runs.push_back(newline.runs[0]);
  newline.runs[1].text = "\n";
  newline.runs[1].style.size = 20;
  const struct {
    const char* name;
    TextObject t;
    double ascent;
  } rows[] = {{"empty run", empty, layout::layout_text(db(), path_text("x", 100, 1)).lines[0].ascent},
              {"newline after an empty run", newline, 20}};
  for (const auto& row : rows) {
    const TextLayout l = layout::layout_text(db(), row.t);
    ASSERT_EQ(l.lines.size(), 1u) << row.name;
    EXPECT_TRUE(l.glyphs.empty()) << row.name;
    EXPECT_NEAR(l.lines[0].ascent, row.ascent, 1e-9) << row.name;
  }
}

TEST(PathText, BoundsFollowTheTurnedGlyphOutlines) {
  TextObject down = path_text("path text", 300, 1);
  down.kind = tindrel_doc::text_kind::OnPath{tindrel_geom::path::line_path({0, 0}, {0, 300}), 0.0, std::nullopt};
  TextLayout l = layout::layout_text(db(), down);
  const std::string plain = tindrel_doc::text::runs_plain_text(down);
  ASSERT_FALSE(l.glyphs.empty());
  double advance = 0;
  for (const auto& g : l.glyphs) {
    advance += g.advance;
    if (auto b = layout::glyph_outline_bounds(db(), plain, g)) {
      EXPECT_LE(l.bounds.x0, b->x0);
      EXPECT_GE(l.bounds.x1, b->x1);
      EXPECT_LE(l.bounds.y0, b->y0);
      EXPECT_GE(l.bounds.y1, b->y1);
    }
  }
  // Down the path the glyphs stand sideways: the box is tall and narrow.
  EXPECT_GT(l.bounds.y1 - l.bounds.y0, 0.8 * advance);
  EXPECT_LT(l.bounds.x1 - l.bounds.x0, 14);
  // No glyph with an outline, no inline graphic: the line on the path does not count.
  TextLayout blank = layout::layout_text(db(), path_text("", 300, 1));
  ASSERT_EQ(blank.lines.size(), 1u);
  EXPECT_EQ(blank.bounds, (tindrel_geom::Rect{0, 0, 0, 0}));
}

TEST(LayoutBounds, EveryGlyphOutlineBoxIsInside) {
  TextObject t = point_text("Tall glyphs");
  t.runs[0].style.baseline_shift = -30;  // raised well above the line box
  TextLayout l = layout::layout_text(db(), t);
  const std::string plain = tindrel_doc::text::runs_plain_text(t);
  bool some = false;
  for (const auto& g : l.glyphs)
    if (auto b = layout::glyph_outline_bounds(db(), plain, g)) {
      some = true;
      EXPECT_LE(l.bounds.y0, b->y0);
      EXPECT_GE(l.bounds.y1, b->y1);
    }
  EXPECT_TRUE(some);
}

TEST(Decorations, UnderlineAndStrikethroughPerRunAndLine) {
  TextObject plain = point_text("no lines\nhere");
  EXPECT_TRUE(layout::decoration_rects(layout::layout_text(db(), plain), db(), plain).empty());
  TextObject t = point_text("under\nlined");
  t.runs[0].style.underline = true;
  t.runs[0].style.strikethrough = true;
  TextLayout l = layout::layout_text(db(), t);
  auto rects = layout::decoration_rects(l, db(), t);
  ASSERT_EQ(rects.size(), 4u);  // two lines, underline then strikethrough on each
  auto b0 = tindrel_geom::path::path_data_bounds(rects[0].second);
  auto b1 = tindrel_geom::path::path_data_bounds(rects[1].second);
  ASSERT_TRUE(b0 && b1);
  EXPECT_GT(b0->y0, 0);   // the underline lies below the first baseline
  EXPECT_LT(b1->y1, 0);   // the strikethrough above it
  auto b2 = tindrel_geom::path::path_data_bounds(rects[2].second);
  EXPECT_GT(b2->y0, l.lines[1].baseline);
  EXPECT_TRUE(layout::decoration_rects(layout::layout_text(db(), path_text("x", 100, 1)), db(), t).empty());
  // The layout's own flags decide, not the text object's.
  TextLayout turned = l;
  turned.vertical = true;
  EXPECT_TRUE(layout::decoration_rects(turned, db(), t).empty());
  TextLayout along = l;
  along.on_path = true;
  EXPECT_TRUE(layout::decoration_rects(along, db(), t).empty());
}

}  // namespace

namespace {

TEST(Layout, InlineGraphicTakesItsScaledWidth) {
  TextObject t = point_text("a");
  tindrel_doc::TextRun art;
  art.text = "\uFFFC";
  art.style = t.runs[0].style;
  art.inline_art = tindrel_doc::InlineArt{"star", 1.0, 0.0, tindrel_geom::Rect{0, 0, 20, 10}};
  t.runs.push_back(art);
  t.runs.push_back(t.runs[0]);
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_EQ(l.inlines.size(), 1u);
  ASSERT_EQ(l.glyphs.size(), 3u);
  const auto& g = l.glyphs[l.inlines[0].glyph];
  EXPECT_TRUE(g.is_inline);
  EXPECT_EQ(g.run, 1u);
  EXPECT_DOUBLE_EQ(g.advance, 24);  // 12 pt tall: the 20 x 10 artwork scales by 1.2
  EXPECT_NEAR(l.inlines[0].bbox.y1 - l.inlines[0].bbox.y0, 12, 1e-9);
  EXPECT_NEAR(l.inlines[0].bbox.x0, g.x, 1e-9);
  EXPECT_NEAR(l.glyphs[2].x, g.x + 24, 1e-9);
  EXPECT_EQ(g.matrix, l.inlines[0].matrix);
}

TEST(PathText, InlineGraphicsAndRotatedCharactersAlongThePath) {
  TextObject t = path_text("a", 300, 1);
  tindrel_doc::TextRun art;
  art.text = "\uFFFC";
  art.style = t.runs[0].style;
  art.inline_art = tindrel_doc::InlineArt{"star", 1.0, 0.0, tindrel_geom::Rect{0, 0, 20, 10}};
  t.runs.push_back(art);
  t.runs.push_back(t.runs[0]);
  t.runs[2].style.rotation = 90;
  TextLayout l = layout::layout_text(db(), t);
  ASSERT_EQ(l.glyphs.size(), 3u);
  ASSERT_EQ(l.inlines.size(), 1u);  // placed along the path like in a line
  EXPECT_EQ(l.inlines[0].glyph, 1u);
  const auto& g = l.glyphs[1];
  EXPECT_TRUE(g.is_inline);
  EXPECT_NEAR(l.inlines[0].bbox.x0, g.x, 1e-9);
  EXPECT_NEAR(l.inlines[0].bbox.x1 - l.inlines[0].bbox.x0, 24, 1e-9);
  EXPECT_NEAR(l.inlines[0].bbox.y1 - l.inlines[0].bbox.y0, 12, 1e-9);
  // Rotation 90 turns the glyph's x axis upward (y grows downward).
  const auto& r = l.glyphs[2];
  EXPECT_NEAR(r.matrix.a, 0, 1e-12);
  EXPECT_LT(r.matrix.b, 0);
}

TEST(Breaks, ThaiWordsBreakWithoutSpaces) {
  // Two Thai words with no space between them: the iterator's dictionary finds the boundary.
  std::string s = "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22";  // ภาษา ไทย
  auto b = layout::line_break_positions(s);
  EXPECT_NE(std::find(b.begin(), b.end(), std::string("\u0e20\u0e32\u0e29\u0e32").size()), b.end());
  EXPECT_TRUE(layout::line_break_positions("nospace").empty());
}

TEST(Breaks, PlainAsciiBreaksAsTheIterator) {
  // Plain ASCII lines skip the iterator: every string over their characters (and a few just
  // outside them) breaks where the iterator breaks it.
  const std::string alphabet = "aZ09 ,.:;";
  std::vector<std::string> cases = {"", " ", "  ", " a", "a ", "a  b", "a, b", "a ,b", "1.5 2", "x: y", "a .b", " ;a",
                                    "end. Next", "a-b", "(a) b", "a! b", "a\tb", "\u00e9t\u00e9 a"};
  std::uint32_t seed = 12345;
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    seed = seed * 1664525u + 1013904223u;
    const std::size_t len = (seed >> 24) % 12;
    for (std::size_t i = 0; i < len; ++i) {
      seed = seed * 1664525u + 1013904223u;
      s.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    cases.push_back(std::move(s));
  }
  for (const auto& s : cases) EXPECT_EQ(layout::line_break_positions(s), layout::icu_line_break_positions(s)) << '"' << s << '"';
}

}  // namespace

namespace {

TEST(Layout, VerticalAlignmentMovesLinesDown) {
  TextObject t = area_text("one\ntwo\nthree", {0, 0, 100, 200});
  TextLayout top = layout::layout_text(db(), t);
  ASSERT_EQ(top.lines.size(), 3u);
  const double free = 200 - (top.lines[2].baseline + top.lines[2].descent);
  t.area.verticalAlign = 2;
  TextLayout bottom = layout::layout_text(db(), t);
  EXPECT_NEAR(bottom.lines[2].baseline + bottom.lines[2].descent, 200, 1e-9);
  EXPECT_NEAR(bottom.glyphs[0].y - top.glyphs[0].y, free, 1e-9);
  t.area.verticalAlign = 1;
  EXPECT_NEAR(layout::layout_text(db(), t).lines[0].baseline - top.lines[0].baseline, free / 2, 1e-9);
  t.area.verticalAlign = 3;  // justify: the first line stays, the last reaches the bottom
  TextLayout just = layout::layout_text(db(), t);
  EXPECT_NEAR(just.lines[0].baseline, top.lines[0].baseline, 1e-9);
  EXPECT_NEAR(just.lines[1].baseline - top.lines[1].baseline, free / 2, 1e-9);
  EXPECT_NEAR(just.lines[2].baseline + just.lines[2].descent, 200, 1e-9);
}

}  // namespace

namespace {

// Spacing on a path: the turn over a glyph's advance, measured as the angle from the tangent at
// its end to the one at its start, scales the advance, never by more than four times.
TEST(PathText, AdvancesFollowTheTurnOfThePath) {
  // Along the top edge to the right, then down the right edge (y grows downward).
  const auto mp = tindrel_geom::path::measure_segments(tindrel_geom::path::rect_path({0, 0}, {100, 100}));
  const auto t1 = tindrel_geom::path::sample_at(mp, 95).tangent, t2 = tindrel_geom::path::sample_at(mp, 105).tangent;
  ASSERT_NEAR(t1.x, 1, 1e-9);
  ASSERT_NEAR(t2.y, 1, 1e-9);
  const double pi = std::acos(-1.0);
  struct Case {
    double spacing, advance, expected;
  } cases[] = {
      {0, 10, 10},                      // no spacing: unchanged
      {1, 0, 0},                        // an empty advance is never adjusted
      // A quarter turn toward larger angles over 10 points (y grows downward): a positive spacing
      // shortens the slot, a negative one lengthens it.
      {1, 10, 10 / (1 + pi / 20)},
      {-1, 10, 10 / (1 - pi / 20)},
      {100, 10, 2.5},                   // divided by at most 4
      {-100, 10, 40},                   // and by at least 0.25
  };
  for (const auto& c : cases) {
    shape::ShapedItem it;
    it.advance = c.advance;
    std::vector<shape::ShapedItem> items{it};
    double d = 95;
    auto a = layout::path_advances(items, mp, c.spacing, d);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_NEAR(a[0], c.expected, 1e-9) << c.spacing << " " << c.advance;
    EXPECT_NEAR(d, 95 + c.expected, 1e-9);
  }
}

}  // namespace

namespace {

// A shaped frame without wrap obstacles sets each row in its widest free interval (the later of two
// equal ones); only obstacles send the further intervals of a row their own lines.
TEST(Layout, AShapedFrameRowTakesItsWidestInterval) {
  namespace gp = tindrel_geom::path;
  std::string s;
  for (int i = 0; i < 80; ++i) s += "word ";
  struct Row {
    const char* frame;
    std::vector<std::vector<tindrel_geom::Point>> rings;
    double below;  // rows whose top lies below this are checked
    double x0, x1;
  } rows[] = {
      {"two rectangles", {{{0, 0}, {120, 0}, {120, 100}, {0, 100}}, {{200, 0}, {300, 0}, {300, 100}, {200, 100}}}, 0, 0, 120},
      {"a notch over two equal columns",
       {{{0, 0}, {200, 0}, {200, 200}, {120, 200}, {120, 40}, {80, 40}, {80, 200}, {0, 200}}},
       40,
       120,
       200},
  };
  for (const auto& row : rows) {
    TextObject t = area_text(s, {0, 0, 300, 200}, 10);
    gp::PathData d;
    for (const auto& ring : row.rings) d.subpaths.push_back(gp::sub_path_from_points(ring, true));
    t.kind = tindrel_doc::text_kind::Area{d};
    TextLayout l = layout::layout_text(db(), t);
    ASSERT_GE(l.lines.size(), 4u) << row.frame;
    std::size_t checked = 0;
    for (std::size_t i = 0; i < l.lines.size(); ++i) {
      const auto& a = l.lines[i];
      if (i > 0) {
        EXPECT_GT(a.baseline, l.lines[i - 1].baseline + 1e-9) << row.frame << " line " << i;
      }
      if (a.baseline - a.ascent < row.below + 1e-6) continue;
      EXPECT_NEAR(a.avail_start, row.x0, 1e-9) << row.frame << " line " << i;
      EXPECT_NEAR(a.avail_end, row.x1, 1e-9) << row.frame << " line " << i;
      ++checked;
    }
    EXPECT_GE(checked, 3u) << row.frame;
  }
}

// With first baseline "fixed" the first line sits at the minimum, never above the cell's top.
TEST(Layout, FixedFirstBaselineIsTheMinimumAtLeastZero) {
  using tindrel_doc::FirstBaseline;
  struct Row {
    FirstBaseline mode;
    double min, want;  // want < 0: the face's ascent
  } rows[] = {{FirstBaseline::fixed, -10, 0}, {FirstBaseline::fixed, 0, 0}, {FirstBaseline::fixed, 7, 7},
              {FirstBaseline::fixed, 30, 30}, {FirstBaseline::ascent, -10, -1}};
  const double ascent = layout::layout_text(db(), area_text("x", {0, 0, 300, 300}, 20)).lines.at(0).ascent;
  for (const auto& row : rows) {
    TextObject t = area_text("x", {0, 0, 300, 300}, 20);
    t.area.firstBaseline = static_cast<std::uint8_t>(row.mode);
    t.area.firstBaselineMin = row.min;
    TextLayout l = layout::layout_text(db(), t);
    ASSERT_FALSE(l.lines.empty()) << row.min;
    EXPECT_NEAR(l.lines[0].baseline, row.want < 0 ? ascent : row.want, 1e-9) << int(row.mode) << " " << row.min;
  }
}

}  // namespace
