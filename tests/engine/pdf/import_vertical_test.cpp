// Vertical text of imported PDFs: glyphs gathered into columns, and a column turned into vertical
// text whose layout puts every glyph where the file drew it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>

#include "engine/pdf/import.hpp"
#include "engine/pdf/import_text.hpp"
#include "engine/pdf/import_vertical.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/utf8.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"
#include "text_runs.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;
namespace nd = tindrel_doc::node;
using tindrel_geom::Point;

bool ipa_installed() {
  return tindrel_text::fontdb::face_by_name(tindrel_text::fontdb::shared(), "IPAGothic") != nullptr;
}

using pdf_test::at;
using pdf_test::joined;
using pdf_test::style;

// A column of size 10 whose first glyph is at (0, 0): the second at (x, y), a third at (x3, y3).
struct ColumnCase {
  const char* what;
  RunGeometry second;
  float opacity;
  bool taken;
  std::optional<RunGeometry> third = std::nullopt;
  bool third_taken = false;
  const char* text = "";  // the column's text after the last glyph offered
};

TEST(PdfImportVertical, ColumnRules) {
  const double d = std::cos(0.05);  // a turn of 0.05 rad: dot 0.99875 < 0.9995
  const ColumnCase cases[] = {
      {"one em below", at(0, 10), 1.0f, true, std::nullopt, false, "ab"},
      {"second just below 0.95 em", at(0, 9.4), 1.0f, false},
      {"second just past 0.95 em", at(0, 9.6), 1.0f, true},
      {"second just short of 2 em", at(0, 19.9), 1.0f, true, std::nullopt, false, "a b"},
      {"second 2 em below", at(0, 20), 1.0f, false},
      {"second above", at(0, -10), 1.0f, false},
      {"another opacity", at(0, 10), 0.5f, false},
      {"turned", at(0, 10, 10, {d, std::sin(0.05)}), 1.0f, false},
      {"out of the column", at(6, 10), 1.0f, false},
      {"just in the column", at(5.9, 10), 1.0f, true},
      {"a bigger second glyph sets h: 12 < 0.95 x 14", at(0, 12, 14), 1.0f, false},
      {"a bigger second glyph one of its ems below", at(0, 14, 14), 1.0f, true},
      // Once closed, later glyphs may come closer, down to 0.3 em over the expected position.
      {"closed: 0.29 em back", at(0, 10), 1.0f, true, at(0, 17.1), true, "abc"},
      {"closed: 0.3 em back", at(0, 10), 1.0f, true, at(0, 17), false, "ab"},
      {"closed: 0.9 em gap, no space", at(0, 10), 1.0f, true, at(0, 29), true, "abc"},
      {"closed: 1.19 em gap, a space", at(0, 10), 1.0f, true, at(0, 31.9), true, "ab c"},
      {"closed: 1.2 em gap", at(0, 10), 1.0f, true, at(0, 32), false, "ab"},
  };
  for (const auto& c : cases) {
    auto t = PendingText::start(at(0, 0), 1.0f);
    ASSERT_TRUE(append_column_run(t, style(), at(0, 0), 1.0f, {5, -8.8}, "a")) << c.what;
    EXPECT_EQ(t.column_anchor, (Point{5, -8.8})) << c.what;
    EXPECT_EQ(append_column_run(t, style(c.second.size), c.second, c.opacity, {}, "b"), c.taken) << c.what;
    if (c.third) {
      EXPECT_EQ(append_column_run(t, style(), *c.third, 1.0f, {}, "c"), c.third_taken) << c.what;
    }
    if (*c.text) {
      EXPECT_EQ(joined(t), c.text) << c.what;
    }
    EXPECT_TRUE(t.origins.empty() && t.advances.empty()) << c.what;
  }

  // A column refuses glyphs of a line and a line those of a column, also before the second glyph.
  auto v = PendingText::start(at(0, 0), 1.0f);
  ASSERT_TRUE(append_column_run(v, style(), at(0, 0), 1.0f, {}, "a"));
  EXPECT_FALSE(append_line_run(v, style(), at(10, 0), 1.0f, 10, "b"));
  auto h = PendingText::start(at(0, 0), 1.0f);
  ASSERT_TRUE(append_line_run(h, style(), at(0, 0), 1.0f, 10, "a"));
  EXPECT_FALSE(append_column_run(h, style(), at(0, 10), 1.0f, {}, "b"));

  // A gap adds a space and records it; a glyph whose text begins with a space adds neither.
  auto g = PendingText::start(at(0, 0), 1.0f);
  append_column_run(g, style(), at(0, 0), 1.0f, {}, "a");
  append_column_run(g, style(), at(0, 10), 1.0f, {}, "b");
  append_column_run(g, style(), at(0, 30), 1.0f, {}, "c");
  append_column_run(g, style(), at(0, 50), 1.0f, {}, " d");
  EXPECT_EQ(joined(g), "ab c d");
  ASSERT_EQ(g.gaps.size(), 1u);
  EXPECT_EQ(g.gaps[0].text_offset, 2u);
  EXPECT_EQ(g.gaps[0].distance, 10);
  EXPECT_EQ(g.pen, (Point{0, 60}));
  EXPECT_EQ(g.last_origin, (Point{0, 50}));
}

// A column set in IPAGothic at size 24 the way a PDF's vertical font places it: full-width glyphs,
// the vertical origin at (500, 880) in glyph space, one em apart, `gaps` ems left after glyph i;
// `dir` is the glyphs' baseline direction (the column runs a quarter turn from it).
std::vector<Point> file_origins(std::size_t count, Point anchor, const std::map<std::size_t, double>& gaps = {},
                                Point dir = {1, 0}) {
  const Point down{-dir.y, dir.x};
  std::vector<Point> out;
  Point v = anchor;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(v - dir * 12 + down * (0.88 * 24));
    const auto extra = gaps.find(i);
    v = v + down * (24 * (1 + (extra == gaps.end() ? 0 : extra->second)));
  }
  return out;
}

PendingText ipa_column(const std::string& text, Point anchor, const std::map<std::size_t, double>& gaps = {},
                       Point dir = {1, 0}) {
  RunStyle s = style(24);
  s.font_family = "IPAGothic";
  s.font_style = "Regular";
  const Point down{-dir.y, dir.x};
  std::optional<PendingText> t;
  std::size_t i = 0;
  for (std::size_t k = 0; k < text.size(); ++i) {
    const auto n = tindrel_text::utf8::at(text, k).second;
    const Point origin = file_origins(i + 1, anchor, gaps, dir).back();
    const RunGeometry g = at(origin.x, origin.y, 24, dir);
    if (!t) t = PendingText::start(g, 1.0f);
    EXPECT_TRUE(append_column_run(*t, s, g, 1.0f, origin + dir * 12 - down * (0.88 * 24), text.substr(k, n)));
    k += n;
  }
  return std::move(*t);
}

void expect_near(const std::vector<Point>& got, const std::vector<Point>& want, double tolerance, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << what << " glyph " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << what << " glyph " << i;
  }
}

void expect_affine(const tindrel_geom::Affine& got, const tindrel_geom::Affine& want) {
  const double g[] = {got.a, got.b, got.c, got.d, got.e, got.f}, w[] = {want.a, want.b, want.c, want.d, want.e, want.f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g[i], w[i], 1e-9) << "entry " << i;
}

// The laid-out origins of the visible glyphs (spaces left out).
std::vector<Point> ink_origins(const tindrel_doc::TextObject& t) {
  const auto l = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), t);
  const std::string text = tindrel_doc::text::runs_plain_text(t);
  std::vector<Point> out;
  for (const auto& g : l.glyphs)
    if (text[g.text_offset] != ' ') out.push_back(t.xf.apply(g.matrix.apply({0, 0})));
  return out;
}

TEST(PdfImportVertical, CharactersOurLayoutSetsUpright) {
  if (!ipa_installed()) GTEST_SKIP() << "IPAGothic is not installed";
  RunStyle s = style(24);
  s.font_family = "IPAGothic";
  const std::pair<char32_t, bool> cases[] = {
      {U'縦', true}, {U'あ', true}, {U'ア', true}, {U'Ａ', true}, {U'、', true}, {U'。', true}, {U' ', true},
      {U'\u3000', true}, {U'A', false}, {U'g', false}, {U'1', false}, {U'-', false},
  };
  for (const auto& [c, upright] : cases) EXPECT_EQ(sets_upright(s, c), upright) << std::uint32_t(c);
  UprightChars known;
  EXPECT_TRUE(known.all_upright(s, "縦書き"));
  EXPECT_FALSE(known.all_upright(s, "縦A"));
  EXPECT_EQ(known.known.size(), 4u);
}

TEST(PdfImportVertical, ColumnToVerticalText) {
  if (!ipa_installed()) GTEST_SKIP() << "IPAGothic is not installed";
  // Upright and evenly set: no tracking, every glyph where the file put it.
  auto a = import_text::finish_text_block(ipa_column("縦書きの文字", {150, 20}));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->text.vertical);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(a->text), "縦書きの文字");
  expect_affine(a->text.xf, {1, 0, 0, 1, 150, 20});
  EXPECT_EQ(a->text.runs[0].style.tracking, 0);
  EXPECT_EQ(a->line.width, 0);
  EXPECT_FALSE(a->line.ends_with_space);
  expect_near(ink_origins(a->text), file_origins(6, {150, 20}), 0.01, "even");

  // A gap of one em is a space with room of its own; the rest keeps no tracking.
  auto b = import_text::finish_text_block(ipa_column("右から左へ", {100, 20}, {{2, 1.0}}));
  ASSERT_TRUE(b);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(b->text), "右から 左へ");
  expect_near(ink_origins(b->text), file_origins(5, {100, 20}, {{2, 1.0}}), 0.01, "gap");
  for (const auto& r : b->text.runs) EXPECT_EQ(r.style.tracking, r.text == " " ? 500 : 0) << r.text;

  // Set 0.1 em looser: the difference is spread as tracking.
  std::map<std::size_t, double> loose;
  for (std::size_t i = 0; i < 4; ++i) loose[i] = 0.1;
  auto c = import_text::finish_text_block(ipa_column("縦書きの文", {60, 20}, loose));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->text.runs[0].style.tracking, 100);
  expect_near(ink_origins(c->text), file_origins(5, {60, 20}, loose), 0.01, "loose");

  // A column turned by 30 degrees turns about its anchor.
  const Point dir{std::cos(0.5235987755982988), std::sin(0.5235987755982988)};
  auto f = import_text::finish_text_block(ipa_column("縦書きの", {100, 100}, {}, dir));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->text.vertical);
  EXPECT_NEAR(f->text.xf.b, 0.5, 1e-9);
  EXPECT_NEAR(f->text.xf.c, -0.5, 1e-9);
  expect_near(ink_origins(f->text), file_origins(4, {100, 100}, {}, dir), 0.01, "turned");

  // A trailing space is trimmed; a sheared first glyph gives no shear; a turned column turns.
  auto d = ipa_column("縦書", {40, 20});
  d.skew = 0.2;
  d.spans.back().text += " ";
  auto e = import_text::finish_text_block(std::move(d));
  ASSERT_TRUE(e);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(e->text), "縦書");
  EXPECT_FALSE(e->line.ends_with_space);
  expect_affine(e->text.xf, {1, 0, 0, 1, 40, 20});
}

TEST(PdfImportVertical, ColumnsComeBackAsVerticalText) {
  if (!ipa_installed()) GTEST_SKIP() << "IPAGothic is not installed";
  const auto r = import_pages(pdf_test::fixture("vertical.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto found = pdf_test::texts(r->document);
  ASSERT_EQ(found.size(), 3u);
  std::vector<std::string> words;
  for (const auto* t : found) {
    const std::string s = tindrel_doc::text::runs_plain_text(*t);
    for (std::size_t a = 0, b; a < s.size(); a = b + 1) {
      b = std::min(s.find(' ', a), s.size());
      words.push_back(s.substr(a, b - a));
    }
    EXPECT_EQ(t->runs[0].style.font_family, "IPAGothic") << s;
  }
  // The two columns and the line, each glyph where the file drew it (page 220 high: y = 220 - y).
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*found[0]), "縦書きの文字");
  EXPECT_TRUE(found[0]->vertical);
  expect_near(ink_origins(*found[0]), file_origins(6, {150, 20}), 0.01, "first column");
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*found[1]), "右から 左へ");
  EXPECT_TRUE(found[1]->vertical);
  expect_near(ink_origins(*found[1]), file_origins(5, {100, 20}, {{2, 1.0}}), 0.01, "second column");
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*found[2]), "横書き");
  EXPECT_FALSE(found[2]->vertical);
  expect_affine(found[2]->xf, {1, 0, 0, 1, 40, 200});
  // The Latin column stays outlines, and says so: vertical text would turn its letters.
  EXPECT_EQ(r->notes, std::vector<std::string>{"text was converted to outlines"});
  std::size_t outlined = 0;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) { outlined += n.name == "<Text Outlines>"; });
  EXPECT_EQ(outlined, 1u);
  words.push_back("AB");

  // pdftotext reads the same words, and pdffonts the vertical font.
  const std::string path = pdf_test::fixture_path("vertical.pdf");
  if (const auto oracle = pdf_test::run_output("pdftotext '" + path + "' -")) {
    std::vector<std::string> theirs;
    for (std::size_t a = 0, b; a < oracle->size(); a = b + 1) {
      b = std::min(oracle->find_first_of(" \n\f", a), oracle->size());
      if (b > a) theirs.push_back(oracle->substr(a, b - a));
    }
    std::sort(words.begin(), words.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(words, theirs);
  }
  if (const auto fonts = pdf_test::run_output("pdffonts '" + path + "'")) {
    EXPECT_NE(fonts->find("Identity-V"), std::string::npos) << *fonts;
  }

  // Outlines when asked.
  ImportOptions outlines;
  outlines.text_as_outlines = true;
  const auto o = import_pages(pdf_test::fixture("vertical.pdf"), outlines);
  ASSERT_TRUE(o);
  EXPECT_TRUE(pdf_test::texts(o->document).empty());
}

}  // namespace
