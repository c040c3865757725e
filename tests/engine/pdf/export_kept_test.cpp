// What the export keeps of a document built here: tracked text as words, hairlines, overprinting
// text, the order of a text's runs, the document's bleed, group bounds, and output-intent texts.
#include <gtest/gtest.h>

#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_color::Color;
using tindrel_color::SolidPaint;
using tindrel_pdf::exporting::export_document;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

Node text_node(std::uint64_t id, double x, double y, const std::vector<std::pair<std::string, tindrel_doc::CharStyle>>& runs) {
  auto t = tindrel_doc::text::new_point_text(0, 0, runs.front().first, runs.front().second);
  t.runs.clear();
  for (const auto& [text, style] : runs) t.runs.push_back({text, style, std::nullopt});
  t.xf = tindrel_geom::Affine{1, 0, 0, 1, x, y};
  return Node::make(id, tindrel_doc::node::kind::Type{t});
}

tindrel_doc::CharStyle style(double size, tindrel_color::Paint fill) {
  tindrel_doc::CharStyle cs;
  cs.font_family = "DejaVu Sans";
  cs.size = size;
  cs.fill = std::move(fill);
  return cs;
}

ExportSettings plain() {
  auto s = fixed_date();
  s.compress = false;
  return s;
}

TEST(PdfExportKept, TrackedTextReadsAsWords) {
  PinnedFonts fonts;
  // Tracking as a narrower substitute gets it: wide enough that every gap would read as a space.
  const struct {
    const char* name;
    double tracking;
  } cases[] = {{"tracked_wide", 140}, {"tracked_tight", -60}, {"tracked_none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::make(500, 120);
    auto cs = style(20, SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1.0f});
    cs.tracking = c.tracking;
    auto other = cs;
    other.tracking = c.tracking / 2;
    add(doc, text_node(20, 10, 50, {{"Escaping Flatland ", cs}, {"naive cafe", other}}));
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    const auto out = run("pdftotext '" + write_temp(r->bytes, c.name) + "' -");
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("Escaping Flatland naive cafe"), std::string::npos) << *out;
    // Placed where the engine places them.
    EXPECT_LT(render_difference(doc, r->bytes, c.name), 2.0);
  }
}

// One glyph standing for different characters: the capital H of "Hi" and of "h" in All Caps. The
// font's map keeps the first; the other reads as its own characters, not as the first's.
TEST(PdfExportKept, AGlyphSharedByTwoCharactersCopiesAsEach) {
  PinnedFonts fonts;
  const struct {
    const char* name;
    bool caps_first;
    const char* words;
  } cases[] = {{"caps_later", false, "Hi there"}, {"caps_first", true, "there Hi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::make(400, 120);
    auto cs = style(20, SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1.0f});
    auto caps = cs;
    caps.all_caps = true;
    if (c.caps_first) add(doc, text_node(30, 10, 50, {{"t", cs}, {"h", caps}, {"ere Hi", cs}}));
    else add(doc, text_node(30, 10, 50, {{"Hi t", cs}, {"h", caps}, {"ere", cs}}));
    const auto r = export_document(doc, plain());
    ASSERT_TRUE(r) << r.error().text();
    const auto out = run("pdftotext '" + write_temp(r->bytes, c.name) + "' -");
    ASSERT_TRUE(out);
    EXPECT_NE(out->find(c.words), std::string::npos) << *out;
    EXPECT_NE(text_of(r->bytes).find("/ActualText"), std::string::npos);
  }
}

// Words a producer placed apart with no space between them (groff's PostScript through the EPS
// import): two-character texts whose lone gap is tracking. Folded into the font, "over the" read
// as "overthe".
TEST(PdfExportKept, LoneTrackedGapStaysAWordGap) {
  PinnedFonts fonts;
  Document doc = Document::make(400, 120);
  auto cs = style(20, SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1.0f});
  auto gap = cs;
  gap.tracking = 250;
  // DejaVu Sans advances: "ove" 1.819 em, "r" 0.411, "t" 0.392.
  add(doc, text_node(20, 10, 50, {{"ove", cs}}));
  add(doc, text_node(21, 10 + 20 * 1.819, 50, {{"r", gap}, {"t", cs}}));
  add(doc, text_node(22, 10 + 20 * (1.819 + 0.411 + 0.25 + 0.392), 50, {{"he", cs}}));
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  const auto out = run("pdftotext '" + write_temp(r->bytes, "lone_gap") + "' -");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("over the"), std::string::npos) << *out;
  EXPECT_LT(render_difference(doc, r->bytes, "lone_gap"), 2.0);
}

// A hyphen the layout sets where it breaks a word copies as a hyphen, as in Illustrator's own
// pages: pdftotext joins the broken word again and, keeping the layout, ends the line with "-".
// It copied as the character after the break: "com-" / "puter" read "comp" / "puter".
TEST(PdfExportKept, InsertedHyphenCopiesAsAHyphen) {
  PinnedFonts fonts;
  Document doc = Document::make(200, 300);
  auto cs = style(12, SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1.0f});
  Node n = text_node(20, 0, 0, {{"the computer programmers hyphenated everything remarkably", cs}});
  auto& t = *std::get<tindrel_doc::node::kind::Type>(n.kind).text;
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({10, 10}, {75, 290})};
  t.para.hyphenate = true;
  t.para.composer = 0;
  add(doc, n);
  const auto r = export_document(doc, plain());
  ASSERT_TRUE(r) << r.error().text();
  const auto path = write_temp(r->bytes, "hyphenated");
  const auto joined = run("pdftotext '" + path + "' -");
  const auto laid = run("pdftotext -layout '" + path + "' -");
  ASSERT_TRUE(joined && laid);
  std::string words;  // the lines joined by spaces
  for (char c : *joined) words += c == '\n' ? ' ' : c;
  EXPECT_NE(words.find("the computer programmers hyphenated everything remarkably"), std::string::npos) << *joined;
  EXPECT_NE(laid->find("-\n"), std::string::npos) << *laid;
  EXPECT_EQ(text_of(r->bytes).find("/ActualText"), std::string::npos);
}

TEST(PdfExportKept, ZeroWidthStrokeStaysTheThinnestLine) {
  Document doc = Document::make(100, 100);
  auto look = tindrel_doc::appearance::fill_and_stroke(tindrel_color::NoPaint{}, SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1.0f}, 0);
  add(doc, Node::path_with_appearance(20, tindrel_geom::path::rect_path({20, 20}, {80, 80}), look));
  const auto r = export_document(doc, plain());
  ASSERT_TRUE(r) << r.error().text();
  const std::string text = text_of(r->bytes);
  EXPECT_NE(text.find("\n0 w\n"), std::string::npos);
  const auto page = page_pixels(r->bytes, "hairline");
  ASSERT_TRUE(page);
  // A line one device pixel wide along the left edge; nothing inside.
  EXPECT_LT(std::min(page->at(20, 50)[0], page->at(19, 50)[0]), 128);
  EXPECT_EQ(page->at(50, 50)[0], 255);
}

TEST(PdfExportKept, OverprintingTextAndRunOrder) {
  PinnedFonts fonts;
  const SolidPaint black{Color::cmyk(0, 0, 0, 1), std::nullopt, 1.0f};
  const struct {
    const char* name;
    bool fill, stroke;
    bool discard;
    bool op;
  } cases[] = {{"text_op_fill", true, false, false, true},
               {"text_op_stroke", false, true, false, true},
               {"text_op_none", false, false, false, false},
               {"text_op_discarded", true, true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::make(300, 100);
    auto first = style(30, black);
    first.overprint_fill = c.fill;
    first.overprint_stroke = c.stroke;
    first.stroke = SolidPaint{Color::cmyk(0, 1, 0, 0), std::nullopt, 1.0f};
    first.stroke_width = 1;
    add(doc, text_node(20, 10, 60, {{"Over", first}, {"lap", style(30, SolidPaint{Color::cmyk(1, 0, 0, 0), std::nullopt, 1.0f})}}));
    auto s = plain();
    s.advanced.discard_overprint = c.discard;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, c.name);
    const std::string text = text_of(r->bytes);
    EXPECT_EQ(text.find("/OP true") != std::string::npos, c.op);
    // The first run's stroke is drawn before the second run's characters.
    const auto stroke = text.find("\nS\n"), last_text = text.rfind("] TJ");
    ASSERT_NE(stroke, std::string::npos);
    ASSERT_NE(last_text, std::string::npos);
    EXPECT_LT(stroke, last_text);
  }
}

TEST(PdfExportKept, DocumentBleedWhenAsked) {
  Document doc = Document::make(200, 100);
  doc.bleed = {9, 4, std::nan(""), 100};  // top, bottom, left, right
  add(doc, rect(20, 0, 0, 200, 100, SolidPaint{Color::rgb(1, 0, 0), std::nullopt, 1.0f}));
  auto s = plain();
  s.bleed.use_document = true;
  s.bleed.top = s.bleed.bottom = s.bleed.left = s.bleed.right = 3;
  const auto r = export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  // y up in the file: bottom first. Not a number is none; more than 72 points is 72.
  EXPECT_NE(text_of(r->bytes).find("/MediaBox[0 0 272 113]/TrimBox[0 4 200 104]"), std::string::npos) << text_of(r->bytes);
  s.bleed.use_document = false;
  const auto given = export_document(doc, s);
  ASSERT_TRUE(given);
  EXPECT_NE(text_of(given->bytes).find("/MediaBox[0 0 206 106]/TrimBox[3 3 203 103]"), std::string::npos);
}

TEST(PdfExportKept, GroupsHaveTheirOwnBounds) {
  Document doc = Document::make(200, 200);
  Node inner = rect(21, 40, 50, 60, 70, SolidPaint{Color::rgb(0, 0, 1), std::nullopt, 1.0f});
  Node g = Node::group(20, {tindrel_doc::NodeRef::make(std::move(inner))});
  g.opacity = 0.5f;
  add(doc, std::move(g));
  const auto r = export_document(doc, plain());
  ASSERT_TRUE(r) << r.error().text();
  const std::string text = text_of(r->bytes);
  EXPECT_EQ(text.find("1000000"), std::string::npos);
  // The rectangle's bounds, grown by a tenth of their larger side and 4.
  EXPECT_NE(text.find("/BBox[34 44 66 76]"), std::string::npos) << text;
}

TEST(PdfExportKept, OutputIntentTextsAreTextStrings) {
  auto s = plain();
  s.output.output_intent = tindrel_color::cms::kGenericCmykName;
  s.output.output_condition_id = "Caf\u00E9 (test)";
  s.output.output_condition = "Coated \u2014 \U0001F5A8";
  const auto r = export_document(Document::make(50, 50), s);
  ASSERT_TRUE(r) << r.error().text();
  const auto json = run("qpdf --json '" + write_temp(r->bytes, "intent_texts") + "'");
  ASSERT_TRUE(json);
  EXPECT_NE(json->find("Caf\u00E9 (test)"), std::string::npos) << *json;
  EXPECT_NE(json->find("Coated \u2014 \U0001F5A8"), std::string::npos);
  const std::string text = text_of(r->bytes);
  EXPECT_NE(text.find("<FEFF004300610066"), std::string::npos);
  // PDF/A files carry their own, sRGB, and no PDF/X one.
  s.standard = 1;
  s.pdf_version = 4;
  s.output = {};
  const auto pdfa = export_document(Document::make(50, 50), s);
  ASSERT_TRUE(pdfa) << pdfa.error().text();
  EXPECT_NE(text_of(pdfa->bytes).find("/Type/OutputIntent/S/GTS_PDFA1"), std::string::npos);
  EXPECT_EQ(text_of(pdfa->bytes).find("/GTS_PDFX"), std::string::npos);
}

}  // namespace

namespace {

// Knockout stacks of plain paths without a group: where a later paint covers an earlier one, only
// the later one shows, over what is beneath the group.
TEST(PdfExportKept, KnockoutStacksWithoutAGroup) {
  Document doc = Document::make(100, 100);
  Node below = rect(21, 10, 10, 60, 60, SolidPaint{Color::rgb(1, 0, 0), std::nullopt, 1.0f});
  auto look = tindrel_doc::appearance::fill_and_stroke(SolidPaint{Color::rgb(0, 0, 1), std::nullopt, 1.0f}, tindrel_color::NoPaint{}, 0);
  std::get<tindrel_doc::FillLayer>(look.items.front()).opacity = 0.5f;
  Node above = Node::path_with_appearance(22, tindrel_geom::path::rect_path({40, 40}, {90, 90}), look);
  Node g = Node::group(20, {tindrel_doc::NodeRef::make(std::move(below)), tindrel_doc::NodeRef::make(std::move(above))});
  g.knockout = tindrel_doc::node::KnockoutMode::on;
  add(doc, std::move(g));
  const auto r = export_document(doc, plain());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "knockout_stack");
  const std::string text = text_of(r->bytes);
  EXPECT_EQ(text.find("/Group"), std::string::npos);
  const auto page = page_pixels(r->bytes, "knockout_stack");
  ASSERT_TRUE(page);
  const auto red = page->at(20, 20), overlap = page->at(50, 50), blue = page->at(80, 80);
  EXPECT_EQ(red, (std::array<int, 3>{255, 0, 0}));
  // Half blue over white, no red beneath it.
  for (const auto& px : {overlap, blue}) {
    EXPECT_NEAR(px[0], 127, 3);
    EXPECT_NEAR(px[1], 127, 3);
    EXPECT_EQ(px[2], 255);
  }
}

}  // namespace
