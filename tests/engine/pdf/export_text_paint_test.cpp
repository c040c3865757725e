// Text in exported files that isn't a plain solid colour: gradient and pattern fills, and faces of
// variable fonts, checked by pdffonts, pdftotext and pdftoppm's render.
#include <gtest/gtest.h>

#include "../text/fixtures.hpp"
#include "engine/text/fontdb.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_color::Color;
using tindrel_doc::NodeRef;
using tindrel_pdf::exporting::export_document;

// Builds a 300 by 100 page holding one line of 44 point bold text in the given paint. The
// transform scales about the text's own origin, so that origin stays at (12, 70) whatever the
// scale, and only the letters grow or shrink.
Document painted_text(const tindrel_color::Paint& fill, double scale = 1) {
  Document doc = Document::make(300, 100);
  tindrel_doc::CharStyle cs;
  cs.font_family = "DejaVu Sans";
  cs.font_style = "Bold";
  cs.size = 44;
  cs.fill = fill;
  auto t = tindrel_doc::text::new_point_text(0, 0, "Gradient", cs);
  t.xf = tindrel_geom::Affine{scale, 0, 0, scale, 12, 70};
  add(doc, Node::make(20, tindrel_doc::node::kind::Type{t}));
  return doc;
}

// Both stops start from the same red and blue, so callers differ only in kind, geometry and the
// opacity of the end. With the default fade of 1 the gradient is fully opaque.
tindrel_color::GradientPaint gradient(tindrel_color::GradientKind kind, tindrel_color::GradientGeom geom, float fade = 1) {
  tindrel_color::GradientPaint g;
  g.gradient.kind = kind;
  g.gradient.stops = {{.offset = 0.0f, .color = Color::rgb(1, 0, 0), .swatch = {}},
                     {.offset = 1.0f, .color = Color::rgb(0, 0, 1), .swatch = {}}};
  // Only the last stop fades: 0.3 gives a run from opaque red to blue at 30 % opacity, so the
  // export has varying transparency to carry as well as colour.
  g.gradient.stops.back().opacity = fade;
  g.geom = geom;
  return g;
}

// Writes the bytes to a temporary file and returns the pdffonts table as text. A run that fails
// comes back as an empty string, in which no font name is found.
std::string font_list(const Bytes& pdf, const std::string& name) {
  const auto out = run("pdffonts '" + write_temp(pdf, name) + "'");
  return out ? *out : std::string();
}

// A file whose text is in an embedded subset CFF program and reads as `text`.
void expect_cff_text(const Bytes& pdf, const std::string& name, const std::string& text) {
  // A failed ASSERT in this helper ends the helper alone; the calling test carries on with its
  // next statement.
  qpdf_check(pdf, name);
  const auto fonts = font_list(pdf, name);
  EXPECT_NE(fonts.find("CID Type 0C "), std::string::npos) << fonts;
  // These are neighbouring pdffonts columns: embedded, subset, and has a ToUnicode map. The last
  // is what lets a reader turn glyph codes back into characters.
  EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;
  const auto read = run("pdftotext '" + write_temp(pdf, name) + "' -");
  ASSERT_TRUE(read);
  // Only the start is compared, because pdftotext ends its output with a line break and a form
  // feed after the page's words.
  EXPECT_EQ(read->substr(0, text.size()), text) << *read;
}

TEST(PdfExportTextPaint, GradientFilledTextIsLiveTextClippingItsShading) {
  export_checks::PinnedFonts pinned;
  struct Case {
    const char* name;
    tindrel_color::GradientPaint paint;
  };
  const Case cases[] = {
      {"text_linear", gradient(tindrel_color::GradientKind::Linear, {.start = {12, 0}, .end = {280, 0}, .focal = {}})},
      {"text_radial", gradient(tindrel_color::GradientKind::Radial, {.start = {60, 50}, .end = {260, 50}, .focal = {}})},
      {"text_faded", gradient(tindrel_color::GradientKind::Linear, {.start = {12, 0}, .end = {280, 0}, .focal = {}}, 0.3f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = painted_text(c.paint);
    ExportSettings s = fixed_date();
    // Page content must stay uncompressed here, since the render mode operator is searched for in
    // the raw bytes below.
    s.compress = false;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    // The message is evaluated only when the expectation fails, so front() is reached only when
    // there is a note to show.
    EXPECT_TRUE(r->notes.empty()) << r->notes.front();
    qpdf_check(r->bytes, c.name);
    // The glyphs are a clip (render mode 7) and the shading is painted through it.
    const std::string text(r->bytes.begin(), r->bytes.end());
    EXPECT_NE(text.find("BT\n7 Tr\n"), std::string::npos);
    const auto fonts = font_list(r->bytes, c.name);
    EXPECT_NE(fonts.find("+DejaVuSans-Bold"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;
    const auto words = run("pdftotext '" + write_temp(r->bytes, c.name) + "' -");
    ASSERT_TRUE(words);
    EXPECT_NE(words->find("Gradient"), std::string::npos) << *words;
    // pdftoppm draws what the engine draws: the shading inside the glyphs, white around them.
    EXPECT_LT(render_difference(doc, r->bytes, c.name), 4.0);
  }
}

TEST(PdfExportTextPaint, GradientTextOutsideTheSizeRangeIsOutlines) {
  export_checks::PinnedFonts pinned;
  // At this scale the 44 point text is 44 / 50000 = 0.00088 points high, and the export is
  // expected to hold no DejaVu font at all.
  const Document doc = painted_text(gradient(tindrel_color::GradientKind::Linear, {.start = {12, 0}, .end = {280, 0}, .focal = {}}), 1.0 / 50000);
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "text_gradient_tiny");
  EXPECT_EQ(font_list(r->bytes, "text_gradient_tiny").find("DejaVu"), std::string::npos);
}

TEST(PdfExportTextPaint, DefinedPatternsAreOutlinesMissingOnesGreyText) {
  export_checks::PinnedFonts pinned;
  // Both rounds fill the text with the same named paint. Only the presence of a definition of that
  // name in the document differs, and it decides between outlines and live text.
  for (const bool defined : {true, false}) {
    SCOPED_TRACE(defined);
    const std::string name = defined ? "text_pattern" : "text_missing_pattern";
    tindrel_color::PatternPaint paint;
    paint.name = "Stripes";
    Document doc = painted_text(paint);
    if (defined) {
      tindrel_doc::PatternDef def;
      def.name = "Stripes";
      def.tile_min = {0, 0};
      def.tile_max = {8, 8};
      // The green bar covers the left 4 of the tile's 8 units over its full height, so repeating
      // the tile gives upright stripes with equal gaps.
      def.art.push_back(NodeRef::make(rect(100, 0, 0, 4, 8, tindrel_color::SolidPaint{Color::rgb(0.1f, 0.5f, 0.2f), {}, 1.0f})));
      doc.patterns.push_back(def);
    }
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, name);
    const auto fonts = font_list(r->bytes, name);
    if (defined) {
      EXPECT_TRUE(r->notes.empty()) << r->notes.front();
      EXPECT_EQ(fonts.find("DejaVu"), std::string::npos) << fonts;
    } else {
      // The whole list is compared, so a second note, or the same one given twice, fails as well.
      EXPECT_EQ(r->notes, std::vector<std::string>{"missing patterns are exported as mid-grey"});
      EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;
      const auto page = page_pixels(r->bytes, name);
      ASSERT_TRUE(page);
      // The stem of the "G" in mid grey.
      bool grey = false;
      // Row 55 lies 15 above the baseline at 70, and the scan starts at the text's origin and
      // stops at the first hit. The match is exact, so it needs a pixel wholly inside the stem:
      // antialiased edge pixels mix with the white page and are lighter.
      for (std::uint64_t x = 12; x < 30 && !grey; ++x) grey = page->at(x, 55) == std::array<int, 3>{128, 128, 128};
      EXPECT_TRUE(grey);
      EXPECT_LT(render_difference(doc, r->bytes, name), 6.0);
    }
  }
}

// The ink of pdftoppm's render: pixels darker than mid grey.
std::size_t dark_pixels(const Bytes& pdf, const std::string& name) {
  const auto page = page_pixels(pdf, name);
  // A page that couldn't be rendered counts as no ink, which then fails the callers' area checks,
  // as those expect thousands of pixels.
  if (!page) return 0;
  std::size_t n = 0;
  // The red channel alone is enough because the callers draw black or neutral text on white. An
  // antialiased edge pixel counts only when more than about half dark, so the total stays close to
  // the true area of the shape.
  for (std::size_t i = 0; i + 2 < page->rgb.size(); i += 3) n += page->rgb[i] < 128 ? 1 : 0;
  return n;
}

TEST(PdfExportTextPaint, VariableFontFacesAreEmbeddedAsTheirStaticInstance) {
  export_checks::PinnedFonts pinned;
  // One glyph "A": a box 700 units tall whose right side moves from 600 (wght 400) to 700
  // (wght 900); the named instances are "Semi" (650) and "Black" (900).
  static const bool added = [] {
    return tindrel_text::fontdb::add_font_data(tindrel_text::fontdb::shared(), fixtures::variable_font(), std::nullopt) == 3;
  }();
  ASSERT_TRUE(added);
  struct Case {
    const char* style;
    double width;  // of one box, in points at 100 points
  };
  // The right side moves by 100 units over 500 units of weight: at 650 it stands at 600 + 100 *
  // 250 / 500 = 650. With the left side at 100 units that makes 550 units, or 55 points at size
  // 100; the ends of the range give 50 and 60.
  for (const Case c : {Case{"Regular", 50}, Case{"Semi", 55}, Case{"Black", 60}}) {
    SCOPED_TRACE(c.style);
    const std::string name = std::string("vary_") + c.style;
    Document doc = Document::make(300, 100);
    tindrel_doc::CharStyle cs;
    cs.font_family = "Vary Test";
    cs.font_style = c.style;
    cs.size = 100;
    cs.fill = tindrel_color::SolidPaint{Color::rgb(0, 0, 0), {}, 1.0f};
    add(doc, Node::make(20, tindrel_doc::node::kind::Type{tindrel_doc::text::new_point_text(10, 85, "AAA", cs)}));
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->notes.empty()) << r->notes.front();
    qpdf_check(r->bytes, name);
    const auto fonts = font_list(r->bytes, name);
    // The plus sign separates the subset tag from the font's name, so the match requires both a
    // subset and the PostScript name of the chosen instance.
    EXPECT_NE(fonts.find(std::string("+VaryTest-") + c.style), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;
    // The embedded font draws the instance's boxes: three of 70 points by the width.
    const double area = 3 * 70 * c.width;
    EXPECT_NEAR(double(dark_pixels(r->bytes, name)), area, area * 0.02);
    EXPECT_LT(render_difference(doc, r->bytes, name), 3.0);
  }
}

}  // namespace

namespace {

using namespace export_checks;
using tindrel_color::Color;
using tindrel_pdf::exporting::export_document;

TEST(PdfExportPageGroup, ChosenFromTheDocumentAndCmykBlending) {
  export_checks::PinnedFonts pinned;
  struct Case {
    const char* name;
    bool cmyk, screen, isolated;
    const char* page_group;  // none: no page group
    const char* form_group;  // the screened square's group
  };
  const Case cases[] = {
      {"group_cmyk", true, true, false, "/Group<</S/Transparency/CS/DeviceCMYK>>", "/Group<</S/Transparency/CS/DeviceCMYK>>"},
      {"group_cmyk_opaque", true, false, false, nullptr, nullptr},
      {"group_rgb", false, true, false, nullptr, "/Group<</S/Transparency>>"},
      {"group_isolated", false, false, true, "/Group<</S/Transparency/CS/DeviceRGB/I true>>", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::make_with(200, 100, c.cmyk);
    doc.page_isolated = c.isolated;
    add(doc, rect(10, 10, 10, 120, 90, tindrel_color::SolidPaint{Color::cmyk(0.5f, 0, 0, 0), {}, 1.0f}));
    // The two squares overlap from x 80 to 120, and the pixel read further down at (100, 50) is
    // the middle of that strip.
    Node top = rect(11, 80, 10, 190, 90, tindrel_color::SolidPaint{Color::cmyk(0, 0, 0, 0.5f), {}, 1.0f});
    if (c.screen) top.blend = tindrel_doc::BlendMode::Screen;
    add(doc, std::move(top));
    ExportSettings s = fixed_date();
    // The dictionaries are matched as literal text, so the file is written uncompressed.
    s.compress = false;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, c.name);
    const std::string text(r->bytes.begin(), r->bytes.end());
    // The closing slash keeps this from matching the page tree's /Type/Pages. It also relies on
    // another key following the type directly.
    const auto page = text.find("/Type/Page/");
    ASSERT_NE(page, std::string::npos);
    // Cutting at the object's end keeps the groups of forms elsewhere in the file out of the
    // page's check.
    const std::string page_dict = text.substr(page, text.find("\nendobj", page) - page);
    if (c.page_group) EXPECT_NE(page_dict.find(c.page_group), std::string::npos) << page_dict;
    else EXPECT_EQ(page_dict.find("/Group"), std::string::npos) << page_dict;
    if (c.form_group) {
      EXPECT_NE(text.find(c.form_group), std::string::npos);
    }
    // With neither blending nor isolation there must be no group anywhere in the file, not just
    // none on the page.
    if (!c.screen && !c.isolated) {
      EXPECT_EQ(text.find("/Group"), std::string::npos);
    }
    if (c.screen) {
      // Screen of 50 % black over 50 % cyan: white where blended in CMYK, light cyan in RGB.
      const auto px = gs_pixels(r->bytes, c.name);
      ASSERT_TRUE(px);
      const auto overlap = px->at(100, 50);
      // In CMYK, screening works per ink: black meets a backdrop without black and cyan a source
      // without cyan, so both vanish and the smallest channel is near 255. In RGB both colours
      // have red near one half, and screening gives about 1 - 0.5 * 0.5 = 0.75, roughly 191, well
      // under the limit.
      if (c.cmyk) EXPECT_GT(std::min({overlap[0], overlap[1], overlap[2]}), 245) << overlap[0];
      else EXPECT_LT(overlap[0], 225) << overlap[0];
    }
  }
}

}  // namespace

namespace {

using namespace export_checks;
using tindrel_pdf::exporting::export_document;

TEST(PdfExportTextPaint, VariableFontsWithCffOutlinesAreEmbeddedFromTheirOutlines) {
  export_checks::PinnedFonts pinned;
  // Nimbus Sans' CFF glyphs with an axis table: a variable face the subsetter can't instance,
  // written as a CFF program of the instance's outlines.
  const char* nimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
  if (!std::filesystem::exists(nimbus)) GTEST_SKIP() << "no Nimbus Sans";
  auto t = fixtures::split_sfnt(fixtures::subset(nimbus, "Hi"));
  // Name 256 is the one the axis table's instance refers to below, which makes "Heavy" selectable
  // as a style. Only the naming and axis tables are set here; the outline tables stay those of the
  // subset.
  t[fixtures::tag("name")] = fixtures::name_table({{1, "Vary Cff"}, {2, "Regular"}, {256, "Heavy"}, {6, "VaryCff-Regular"}});
  t[fixtures::tag("fvar")] = fixtures::fvar_table({{"wght", 100, 400, 900}}, {{256, {800}, std::nullopt}}, false);
  // Two faces are expected: the default one and the single named instance.
  ASSERT_EQ(tindrel_text::fontdb::add_font_data(tindrel_text::fontdb::shared(), fixtures::build_sfnt(t, 0x4F54544F), std::nullopt), 2u);
  for (const char* style : {"Regular", "Heavy"}) {
    SCOPED_TRACE(style);
    const std::string name = std::string("vary_cff_") + style;
    Document doc = Document::make(200, 100);
    tindrel_doc::CharStyle cs;
    cs.font_family = "Vary Cff";
    cs.font_style = style;
    cs.size = 40;
    cs.fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f};
    add(doc, Node::make(20, tindrel_doc::node::kind::Type{tindrel_doc::text::new_point_text(10, 60, "Hi", cs)}));
    ExportSettings s = fixed_date();
    s.pdf_version = 3;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->notes.empty()) << r->notes.front();
    expect_cff_text(r->bytes, name, "Hi");
    // Only the family part of the PostScript name is required here, the same for both styles.
    EXPECT_NE(font_list(r->bytes, name).find("+VaryCff-"), std::string::npos);
    EXPECT_LT(render_difference(doc, r->bytes, name), 6.0);
  }
}

// CFF2 outlines, which the subsetter can't instance (fixtures/make_cff2.py, fontTools): the
// instance's outlines go in as a CID-keyed CFF program, subset, at every version and level.
TEST(PdfExportTextPaint, Cff2VariableFacesAreEmbeddedFromTheirOutlines) {
  export_checks::PinnedFonts pinned;
  static const bool added = [] {
    return tindrel_text::fontdb::add_font_data(tindrel_text::fontdb::shared(), pdf_test::fixture("vary_cff2.otf"), std::nullopt) == 3;
  }();
  ASSERT_TRUE(added);
  struct Case {
    const char* style;
    double width;  // of one box, in points at 100 points
    std::uint8_t standard, version;
  };
  for (const Case c : {Case{"Regular", 55, 0, 4}, Case{"Semi", 60, 0, 1}, Case{"Black", 65, 2, 0}, Case{"Semi", 60, 4, 3}}) {
    // "Semi" is tested under two standards, so the standard is part of the name to keep the
    // temporary files and failure traces apart.
    const std::string name = std::string("cff2_") + c.style + "_" + std::to_string(c.standard);
    SCOPED_TRACE(name);
    Document doc = Document::make(300, 100);
    tindrel_doc::CharStyle cs;
    cs.font_family = "Vary CFF Test";
    cs.font_style = c.style;
    cs.size = 100;
    // Standard 2 is PDF/X-1a, which doesn't allow RGB, so its text is given as pure black ink.
    cs.fill = tindrel_color::SolidPaint{c.standard == 2 ? Color::cmyk(0, 0, 0, 1) : Color::rgb(0, 0, 0), {}, 1.0f};
    // The space makes the reading check cover a word gap too, while the ink is still that of three
    // boxes.
    add(doc, Node::make(20, tindrel_doc::node::kind::Type{tindrel_doc::text::new_point_text(10, 85, "A AA", cs)}));
    auto s = fixed_date();
    s.standard = c.standard, s.pdf_version = c.version;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    // Other notes are allowed, since the levels differ in what they report; only a font that was
    // refused is a failure.
    for (const auto& note : r->notes) EXPECT_EQ(note.find("can't be embedded"), std::string::npos) << note;
    expect_cff_text(r->bytes, name, "A AA");
    // Three boxes of 70 points by the instance's width, less their holes (the hole's bowl is 3/4
    // of its square).
    const double area = 3 * (70 * c.width - 10 * 10 * 1.75);
    EXPECT_NEAR(double(dark_pixels(r->bytes, name)), area, area * 0.03);
    // Against the engine's render where the colours are drawn alike (not through a CMYK intent).
    if (c.standard == 0) {
      EXPECT_LT(render_difference(doc, r->bytes, name), 3.0);
    }
    // Ghostscript reads the program too.
    const auto gs = gs_pixels(r->bytes, name);
    ASSERT_TRUE(gs);
    std::size_t gs_dark = 0;
    // Same measure as dark_pixels, repeated here because that helper renders with pdftoppm and
    // these pixels are Ghostscript's.
    for (std::size_t i = 0; i + 2 < gs->rgb.size(); i += 3) gs_dark += gs->rgb[i] < 128 ? 1 : 0;
    EXPECT_NEAR(double(gs_dark), area, area * 0.03);
  }
}

}  // namespace
