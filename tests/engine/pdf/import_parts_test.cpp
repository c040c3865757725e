// Import rules checked on small files made here: soft-mask transfer functions, the outline note,
// the layers of pages that draw nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/pdf/export.hpp"
#include "engine/pdf/import.hpp"
#include "engine/pdf/import_device.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;
namespace nd = tindrel_doc::node;

std::string stream(const std::string& dict, const std::string& data) { return pdf_test::stream_object(dict, data); }
Bytes build(const std::vector<std::string>& objects) { return pdf_test::pdf_of_objects(objects); }

// A 200 pt page whose red square is drawn under a luminosity soft mask: `mask_extra` goes into the mask
// dictionary (a /TR, say), `form_extra` into the mask group's stream dictionary, `content` draws it.
Bytes masked_square(const std::string& mask_extra, const std::string& form_extra, const std::string& content) {
  return build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /ExtGState << /GS1 5 0 R >> >> "
                "/Contents 4 0 R >>",
                stream("", "q /GS1 gs 1 0 0 rg 10 10 180 180 re f Q"),
                "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 6 0 R" + mask_extra + " >> >>",
                stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200]" + form_extra +
                           " /Group << /S /Transparency /CS /DeviceGray >>",
                       content)});
}


// The opacity masks of the document's nodes, in drawing order.
std::vector<nd::OpacityMask> masks(const tindrel_doc::Document& d) {
  std::vector<nd::OpacityMask> out;
  pdf_test::walk(d.layers, [&](const tindrel_doc::Node& n) {
    if (const auto& m = n.extras_or_default().mask) out.push_back(**m);
  });
  return out;
}

// A luminosity mask's transfer function inverts it whenever its value at 0 is above its value at 1,
// both clamped to 0..1; only the two ends count.
TEST(PdfImportParts, MaskTransferInvertsByItsEnds) {
  struct Case {
    const char* tr;
    bool inverted;
  };
  const Case cases[] = {
      {"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>", true},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0.9] /C1 [0.1] /N 1 >>", true},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0.1] /C1 [0.9] /N 1 >>", false},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >>", false},
      // Clamped first: 3 and 2 are both 1.
      {"<< /FunctionType 2 /Domain [0 1] /C0 [3] /C1 [2] /N 1 >>", false},
      {"/Identity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tr);
    const auto pdf = masked_square(" /TR " + std::string(c.tr), "", "1 g 20 20 60 60 re f");
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    const auto found = masks(r->document);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].invert, c.inverted);
  }
}

}  // namespace

namespace {

bool has_note(const ImportResult& r, const std::string& text) {
  return std::find(r.notes.begin(), r.notes.end(), text) != r.notes.end();
}

// Text that becomes outlines says so, whatever made it outlines: the outline option, or a soft mask,
// a pattern cell or a Type 3 glyph drawing it. Text kept as text says nothing of it.
TEST(PdfImportParts, OutlinedTextIsNoted) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string text = "BT /F1 24 Tf 20 20 Td (Hello) Tj ET";
  const std::string note = "text was converted to outlines";
  auto page = [&](const std::string& content, const std::string& resources, const std::vector<std::string>& extra) {
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
                                         " /Contents 4 0 R >>",
                                     stream("", content), font};
    objs.insert(objs.end(), extra.begin(), extra.end());
    return build(objs);
  };
  struct Case {
    const char* name;
    Bytes pdf;
    bool outlines_option;
    bool noted;
    std::size_t texts;  // a Type 3 glyph's own character stays as invisible text
  };
  const std::vector<Case> cases = {
      {"live", page(text, "<< /Font << /F1 5 0 R >> >>", {}), false, false, 1},
      {"outline option", page(text, "<< /Font << /F1 5 0 R >> >>", {}), true, true, 0},
      {"soft mask", page("q /GS1 gs 1 0 0 rg 0 0 200 200 re f Q", "<< /ExtGState << /GS1 6 0 R >> >>",
                         {"<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 7 0 R >> >>",
                          stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >> "
                                 "/Resources << /Font << /F1 5 0 R >> >>",
                                 "1 g " + text)}),
       false, true, 0},
      {"pattern cell", page("/Pattern cs /P1 scn 0 0 200 200 re f", "<< /Pattern << /P1 6 0 R >> >>",
                            {stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 "
                                    "/YStep 100 /Resources << /Font << /F1 5 0 R >> >>",
                                    "0 0 1 rg " + text)}),
       false, true, 0},
      {"Type 3 glyph", page("BT /T3 1 Tf 10 10 Td (a) Tj ET", "<< /Font << /T3 6 0 R >> >>",
                            {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [1 0 0 1 0 0] "
                             "/CharProcs << /a 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
                             "/FirstChar 97 /LastChar 97 /Widths [100] /Resources << /Font << /F1 5 0 R >> >> >>",
                             stream("", "100 0 d0 " + text)}),
       false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportOptions o;
    o.text_as_outlines = c.outlines_option;
    const auto r = import_pages(c.pdf, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(has_note(*r, note), c.noted);
    EXPECT_EQ(pdf_test::texts(r->document).size(), c.texts);
  }
}

// Glyphs kept as outlines one text object after another with the same paint, opacity and mode
// end in one path, a contour per glyph; another colour, opacity, mode or line width starts a new one.
TEST(PdfImportParts, OutlineGlyphsInARowShareOnePath) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  auto page = [&](const std::string& content, const std::string& resources = "") {
    return build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> " +
                      resources + " >> /Contents 4 0 R >>",
                  stream("", content), font, "<< /Type /ExtGState /ca 0.5 >>"});
  };
  struct Case {
    const char* name;
    std::string content;
    std::size_t paths;
  };
  const std::string ab = "BT /F1 24 Tf 20 20 Td (ab) Tj ET ", cd = "BT /F1 24 Tf 20 60 Td (cd) Tj ET ";
  const std::vector<Case> cases = {
      {"two text objects of one paint", ab + cd, 1},
      {"two strings of one text object", "BT /F1 24 Tf 20 20 Td (ab) Tj (cd) Tj ET", 1},
      {"another colour", ab + "1 0 0 rg " + cd, 2},
      {"another opacity", ab + "/GS1 gs " + cd, 2},
      {"a path between", ab + "10 10 5 5 re f " + cd, 3},
      {"fill, then stroke", ab + "1 Tr " + cd, 2},
      {"strokes of one width", "1 Tr " + ab + cd, 1},
      {"strokes of two widths", "1 Tr " + ab + "2 w " + cd, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportOptions o;
    o.text_as_outlines = true;
    const auto r = import_pages(page(c.content, "/ExtGState << /GS1 6 0 R >>"), o);
    ASSERT_TRUE(r) << r.error().text();
    std::size_t paths = 0, glyph_paths = 0;
    pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
      if (!std::holds_alternative<nd::kind::Path>(n.kind)) return;
      ++paths;
      if (n.name == "<Text Outlines>") ++glyph_paths;
    });
    EXPECT_EQ(paths, c.paths);
    if (c.paths == 1) {
      ASSERT_EQ(glyph_paths, 1u);
      const tindrel_doc::Node* glyphs = nullptr;
      pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
        if (n.name == "<Text Outlines>") glyphs = &n;
      });
      // a, b and d have two contours each, c one.
      EXPECT_EQ(std::get<nd::kind::Path>(glyphs->kind).data.subpaths.size(), 7u);
    }
  }
}

}  // namespace

namespace {

// With hidden layers imported, the layers come from the page's sections: one that draws nothing
// still comes in, empty, in its place among the others.
TEST(PdfImportParts, SectionsThatDrawNothingKeepTheirLayers) {
  auto pdf = [](const std::string& content) {
    return build({"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /Order [5 0 R 6 0 R] /OFF [6 0 R] >> >> >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Properties << /a 5 0 R /b 6 0 R >> >> "
                  "/Contents 4 0 R >>",
                  stream("", content), "<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>"});
  };
  struct Case {
    const char* content;
    bool hidden;
    std::vector<std::string> layers;
  };
  const std::vector<Case> cases = {
      {"/OC /a BDC 1 0 0 rg 0 0 5 5 re f EMC /OC /b BDC EMC", true, {"A", "B"}},
      {"/OC /b BDC EMC /OC /a BDC 1 0 0 rg 0 0 5 5 re f EMC", true, {"B", "A"}},
      {"/OC /b BDC 0 0 1 rg 0 0 0 0 re n EMC /OC /a BDC 1 0 0 rg 0 0 5 5 re f EMC", true, {"B", "A"}},
      {"/OC /a BDC 1 0 0 rg 0 0 5 5 re f EMC /OC /b BDC EMC", false, {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content) + (c.hidden ? " (hidden layers)" : ""));
    ImportOptions o;
    o.include_hidden_layers = c.hidden;
    const auto r = import_pages(pdf(c.content), o);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> names;
    for (const auto& l : r->document.layers) names.push_back(l->name.value_or(""));
    EXPECT_EQ(names, c.layers);
    for (const auto& l : r->document.layers)
      if (l->name == "B") {
        EXPECT_TRUE(nd::children_of(l->kind)->empty());
      }
  }
}

}  // namespace

namespace {

// An embedded font's glyph whose character no installed font has (a private-use character past
// every font) stays the file's drawing, as outlines, and says so; the same glyph named as a plain
// letter stays text in the fallback font.
TEST(PdfImportParts, CharactersNoFontHasKeepTheFilesGlyphs) {
  const std::string ttf_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const auto ttf = pdf_test::read_file(ttf_path);
  if (ttf.empty()) GTEST_SKIP() << "no " << ttf_path;
  const std::string program(ttf.begin(), ttf.end());
  const std::string note = "characters that no installed font has were kept as outlines, as the file's font draws them";
  for (const auto& [unicode, outlined] : {std::pair<std::string, bool>{"DBFFDFFD", true}, {"0041", false}}) {
    SCOPED_TRACE(unicode);
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def "
                             "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <" + unicode +
                             "> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    const auto pdf = build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 5 0 R >> >> "
                            "/Contents 4 0 R >>",
                            stream("", "BT /F1 48 Tf 20 30 Td (AAA) Tj ET"),
                            "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Unheardof /FirstChar 65 /LastChar 65 "
                            "/Widths [684] /FontDescriptor 6 0 R /ToUnicode 7 0 R >>",
                            "<< /Type /FontDescriptor /FontName /ABCDEF+Unheardof /Flags 32 /FontBBox [0 -200 1000 900] "
                            "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>",
                            stream("", cmap), stream("/Length1 " + std::to_string(program.size()), program)});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(has_note(*r, note), outlined);
    EXPECT_EQ(pdf_test::texts(r->document).empty(), outlined);
    std::size_t outlines = 0;
    pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) { outlines += n.name == "<Text Outlines>"; });
    EXPECT_EQ(outlines > 0, outlined);
  }
}

}  // namespace

namespace {

// Text as outlines takes the font's own outlines, not grid-fitted ones: DejaVu Sans's U+0195 (glyph
// 343) has its hook's inner corner at (1419, 1120) of 2048, where the hinted outline lifts it to 1148.
TEST(PdfImportParts, GlyphOutlinesAreTheFontsOwn) {
  const std::string ttf_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const auto ttf = pdf_test::read_file(ttf_path);
  if (ttf.empty()) GTEST_SKIP() << "no " << ttf_path;
  const std::string program(ttf.begin(), ttf.end());
  const auto pdf = build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> "
                          "/Contents 4 0 R >>",
                          stream("", "BT /F1 100 Tf 20 50 Td <0157> Tj ET"),
                          "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+DejaVuSans /Encoding /Identity-H "
                          "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+DejaVuSans "
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                          "/FontDescriptor 6 0 R /CIDToGIDMap /Identity /DW 1000 >>] >>",
                          "<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
                          "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 7 0 R >>",
                          stream("/Length1 " + std::to_string(program.size()), program)});
  ImportOptions o;
  o.text_as_outlines = true;
  const auto r = import_pages(pdf, o);
  ASSERT_TRUE(r) << r.error().text();
  // 100 pt an em, the baseline at y 150 of the page drawn downwards from its top.
  const tindrel_geom::Point corner{20 + 1419 * 100 / 2048.0, 150 - 1120 * 100 / 2048.0};
  bool outlined = false, found = false;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
    const auto* p = std::get_if<nd::kind::Path>(&n.kind);
    if (!p || n.name != "<Text Outlines>") return;
    outlined = true;
    for (const auto& sp : p->data.subpaths)
      for (const auto& a : sp.anchors)
        found = found || (std::abs(a.point.x - corner.x) < 1e-3 && std::abs(a.point.y - corner.y) < 1e-3);
  });
  EXPECT_TRUE(outlined);
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

// What the file overprints comes in overprinting: /OP sets fills and strokes, /op fills alone, as
// live text and as outlines, and an export read back keeps it.
TEST(PdfImportParts, OverprintComesInAndGoesOut) {
  const auto pdf = build(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 5 0 R >> "
       "/ExtGState << /GS0 6 0 R /GS1 7 0 R >> >> /Contents 4 0 R >>",
       stream("", "0 1 1 0 k 0 0 200 100 re f /GS0 gs BT 0 0 0 1 k /F1 24 Tf 20 35 Td (Over) Tj ET "
                  "0 0 0 1 K 3 w 10 10 m 190 10 l S /GS1 gs 0 0 0 1 k 150 50 20 20 re f 150 50 20 20 re S"),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "<< /Type /ExtGState /OP true /OPM 1 >>",
       "<< /Type /ExtGState /op false >>"});
  // Per painted node in order: the fill's and the stroke's overprint (-1 for none).
  auto flags = [](const tindrel_doc::Document& d) {
    std::vector<std::pair<int, int>> out;
    pdf_test::walk(d.layers, [&](const tindrel_doc::Node& n) {
      if (const auto* t = std::get_if<nd::kind::Type>(&n.kind)) {
        for (const auto& run : t->text->runs) out.emplace_back(run.style.overprint_fill, -1);
        return;
      }
      if (!n.appearance || n.appearance->items.empty()) return;
      std::pair<int, int> f{-1, -1};
      for (const auto& item : n.appearance->items) {
        if (const auto* fl = std::get_if<tindrel_doc::FillLayer>(&item)) f.first = fl->overprint;
        if (const auto* st = std::get_if<tindrel_doc::StrokeLayer>(&item)) f.second = st->overprint;
      }
      out.push_back(f);
    });
    return out;
  };
  using P = std::vector<std::pair<int, int>>;
  for (const bool outlines : {false, true}) {
    SCOPED_TRACE(outlines ? "outlines" : "live");
    ImportOptions o;
    o.text_as_outlines = outlines;
    const auto r = import_pages(pdf, o);
    ASSERT_TRUE(r) << r.error().text();
    // The ground, the text (its outlines are one path), the line, and the square filled and stroked
    // after /op false: its stroke still overprints.
    const P expected = {{0, -1}, {1, -1}, {-1, 1}, {0, 1}};
    EXPECT_EQ(flags(r->document), expected);
    if (outlines) continue;
    const auto out = exporting::export_pdf(r->document, {});
    ASSERT_TRUE(out) << out.error().text();
    const auto back = import_pages(*out, {});
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(flags(back->document), expected);
  }
}

}  // namespace

namespace {

// A luminosity mask's sheets say how it masks instead of being art: a white sheet on top in
// Difference mode flips the inversion, an opaque sheet at the bottom says whether it clips.
TEST(PdfImportParts, MaskSheetsSayClipAndInvert) {
  struct Case {
    const char* content;
    bool clip, invert;
    const char* art;
  };
  const Case cases[] = {
      {"0 g 0 0 200 200 re f 1 g 20 20 60 60 re f", true, false, "Path"},
      {"1 g 0 0 200 200 re f 0 g 20 20 60 60 re f", false, false, "Path"},
      {"0 g 0 0 200 200 re f 1 g 20 20 60 60 re f /D gs 1 g 0 0 200 200 re f", true, true, "Path"},
      // One node under the sheet: only the sheet goes; the backdrop (black) says clip.
      {"1 g 20 20 60 60 re f /D gs 1 g 0 0 200 200 re f", true, true, "Path"},
      // A mid-grey sheet (luminance 0.5, not below it) says no clip; two nodes stay, grouped.
      {"0.5 g 0 0 200 200 re f 1 g 20 20 60 60 re f 0 g 30 30 10 10 re f", false, false, "Group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto pdf = masked_square("", " /Resources << /ExtGState << /D << /BM /Difference >> >> >>", c.content);
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    const auto found = masks(r->document);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].clip, c.clip);
    EXPECT_EQ(found[0].invert, c.invert);
    ASSERT_TRUE(found[0].art);
    EXPECT_STREQ(nd::kind_name(*found[0].art), c.art);
  }
}

}  // namespace

namespace {

// A page's layer is named after the page; its "(unsorted)" layer doesn't print; the colour number
// counts round the 27 presets.
TEST(PdfImportParts, PageLayers) {
  struct Case {
    std::uint64_t index, color;
    bool main;
    const char* name;
    std::uint8_t preset;
  };
  const Case cases[] = {{0, 0, true, "Page 1", 0}, {4, 2, false, "Page 5 (unsorted)", 2}, {1, 29, true, "Page 2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportDevice dev;
    dev.next_id = 7;
    tindrel_doc::Children kids;
    kids.push_back(tindrel_doc::NodeRef::make(tindrel_doc::Node::group(1, {})));
    const auto layer = make_page_layer(c.index, c.color, dev, std::move(kids), c.main);
    EXPECT_EQ(layer.name, c.name);
    EXPECT_EQ(layer.id, 7u);
    const auto& body = std::get<nd::kind::Layer>(layer.kind);
    EXPECT_EQ(body.printable, c.main);
    EXPECT_EQ(body.children.size(), 1u);
    EXPECT_TRUE(body.color == nd::LayerColor::preset(c.preset));
  }
}

}  // namespace

namespace {

// A tiling cell is art of its own: a clip in it that happens to cover the page stays in the
// pattern's art, and a shading in it fills its own area.
TEST(PdfImportParts, PatternCellKeepsItsClips) {
  struct Case {
    const char* cell;
    const char* art;
  };
  const Case cases[] = {
      {"0 0 300 300 re W n 1 0 0 rg 0 0 350 350 re f", "Clip Group"},
      {"1 0 0 rg 0 0 350 350 re f", "Path"},
      {"/Sh sh", "Path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    const auto pdf = build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Pattern << /P 5 0 R >> >> "
                            "/Contents 4 0 R >>",
                            stream("", "/Pattern cs /P scn 0 0 200 200 re f"),
                            stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 400 400] /XStep 150 /YStep 150 "
                                   "/Resources << /Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 400 0] /Extend [true true] "
                                   "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>",
                                   c.cell)});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->document.patterns.size(), 1u);
    const auto& art = r->document.patterns[0].art;
    ASSERT_EQ(art.size(), 1u);
    EXPECT_STREQ(nd::kind_name(*art[0]), c.art);
  }
}

}  // namespace

namespace {

tindrel_geom::CurvePath square(double x0, double x1, bool closed) {
  using tindrel_geom::CurveElement;
  tindrel_geom::CurvePath p{CurveElement::move_to({x0, x0}), CurveElement::line_to({x1, x0}),
                            CurveElement::line_to({x1, x1}), CurveElement::line_to({x0, x1})};
  if (closed) p.push_back(CurveElement::close_path());
  return p;
}

// A fill and then a stroke of the same outline come in as one node with the fill, then the stroke;
// another outline, or a second stroke, makes a node of its own.
TEST(PdfImportParts, DrawPathJoinsTheStrokeOfTheFill) {
  struct Step {
    bool stroke;
    double x1;
    bool closed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::size_t> entries;  // appearance entries of each node
  };
  const Case cases[] = {
      {"fill, stroke", {{false, 100, true}, {true, 100, true}}, {2}},
      {"fill, stroke left open", {{false, 100, true}, {true, 100, false}}, {2}},
      {"fill, stroke of another", {{false, 100, true}, {true, 90, true}}, {1, 1}},
      {"fill, stroke, stroke", {{false, 100, true}, {true, 100, true}, {true, 100, true}}, {2, 1}},
      {"stroke, fill", {{true, 100, true}, {false, 100, true}}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportDevice dev;
    dev.reset_page({0, 0, 200, 200});
    for (const auto& s : c.steps) {
      const DrawMode mode{s.stroke ? std::optional<pdfi::Stroke>(pdfi::Stroke{}) : std::nullopt, false};
      dev.draw_path(square(10, s.x1, s.closed), mode, tindrel_color::Color::rgb(1, 0, 0), nullptr, 1.0f, false, false);
    }
    const auto nodes = dev.finish_frames();
    ASSERT_EQ(nodes.size(), c.entries.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->appearance->items.size(), c.entries[i]);
  }
}

// A colour paint keeps the interpreter's colour; an alpha within 0.001 of 1 is opaque.
TEST(PdfImportParts, ConvertPaintOfAColour) {
  struct Case {
    float alpha, opacity;
  };
  const Case cases[] = {{1.0f, 1.0f}, {0.999f, 1.0f}, {0.998f, 0.998f}, {0.5f, 0.5f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    ImportDevice dev;
    const auto color = tindrel_color::Color::cmyk(0.123f, 0, 0, 1);
    const auto [paint, opacity] = dev.convert_paint(color, nullptr, c.alpha);
    EXPECT_EQ(opacity, c.opacity);
    const auto* solid = std::get_if<tindrel_color::SolidPaint>(&paint);
    ASSERT_NE(solid, nullptr);
    EXPECT_TRUE(solid->color == color);
    EXPECT_FALSE(solid->swatch);
    EXPECT_EQ(dev.cmyk_count, 1u);
  }
}

}  // namespace

namespace {

// An ink space's colour: process inks give CMYK, one spot ink its swatch at its tint; inks that mix
// are declined and noted.
TEST(PdfImportParts, BuildColorOfInks) {
  using tindrel_color::Color;
  const auto gold = Color::cmyk(0, 0.2f, 0.9f, 0.1f);
  struct Case {
    const char* name;
    std::vector<pdfi::Ink> inks;
    std::vector<float> tints;
    std::optional<Color> color;  // none: declined
    std::optional<std::string> swatch;
    float tint;
    bool mixed;
  };
  const Case cases[] = {
      {"cyan magenta", {{"Cyan", {}}, {"Magenta", {}}}, {0.2f, 0.7f}, Color::cmyk(0.2f, 0.7f, 0, 0), {}, 1.0f, false},
      {"gold at half", {{"Gold", gold}}, {0.5f}, tindrel_color::apply_tint(gold, 0.5f), "Gold", 0.5f, false},
      {"gold at 0", {{"Gold", gold}}, {0.0f}, tindrel_color::apply_tint(gold, 0.0f), "Gold", 0.0f, false},
      {"all", {{"All", {}}}, {0.7f}, tindrel_color::apply_tint(Color::cmyk(1, 1, 1, 1), 0.7f), "[Registration]", 0.7f, false},
      {"none only", {{"None", {}}}, {0.4f}, Color::cmyk(0, 0, 0, 0), {}, 1.0f, false},
      {"spot and process", {{"Cyan", {}}, {"Gold", gold}}, {0.3f, 0.5f}, {}, {}, 0, true},
      {"two spots", {{"Gold", gold}, {"Teal", Color::cmyk(1, 0, 0.4f, 0)}}, {0.3f, 0.5f}, {}, {}, 0, true},
      {"ink without a colour", {{"Gold", {}}}, {0.5f}, {}, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportDevice dev;
    const auto built = dev.build_color(pdfi::InkColor{c.inks, c.tints});
    EXPECT_EQ(dev.mixed_inks, c.mixed);
    ASSERT_EQ(built.has_value(), c.color.has_value());
    if (!built) continue;
    EXPECT_TRUE(built->color == *c.color);
    EXPECT_EQ(built->swatch, c.swatch);
    EXPECT_EQ(built->tint, c.tint);
  }
}

}  // namespace

namespace {

// A colour's space, as the interpreter loaded it, says what the colour stays: grey, CMYK and ink
// spaces keep their model or ink (an ink's colour in its alternate space, Lab too); any other space
// comes as RGB.
TEST(PdfImportParts, ClassifyColorSpaceByItsType) {
  using tindrel_color::ColorModel;
  struct Case {
    const char* space;
    const char* values;
    ColorModel model;
    const char* swatch;
  };
  const Case cases[] = {
      {"/DeviceGray", "0.25", ColorModel::Gray, ""},
      {"/DeviceRGB", "0.2 0.4 0.6", ColorModel::Rgb, ""},
      {"/DeviceCMYK", "0.1 0.2 0.3 0.4", ColorModel::Cmyk, ""},
      {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", "50 10 10", ColorModel::Rgb, ""},
      {"[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 0.9 0.1] /N 1 >>]",
       "0.5", ColorModel::Cmyk, "Gold"},
      {"[/Separation /Gold [/Lab << /WhitePoint [0.9505 1 1.089] >>] << /FunctionType 2 /Domain [0 1] /C0 [100 0 0] "
       "/C1 [50 20 -30] /N 1 >>]",
       "1", ColorModel::Lab, "Gold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space);
    const auto pdf = build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /ColorSpace << /C0 ") +
                                c.space + " >> >> /Contents 4 0 R >>",
                            stream("", std::string("/C0 cs ") + c.values + " sc 10 10 80 80 re f")});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    std::vector<tindrel_color::SolidPaint> fills;
    pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
      if (!std::holds_alternative<nd::kind::Path>(n.kind)) return;
      for (const auto& item : n.appearance->items)
        if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item))
          if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&f->paint)) fills.push_back(*s);
    });
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color.model, c.model);
    EXPECT_EQ(fills[0].swatch.value_or(""), c.swatch);
  }
}

}  // namespace

namespace {

// Copies take the device's next ids, a node before its children's subtrees, and leave the
// original as it was.
TEST(PdfImportParts, CopyWithFreshIds) {
  using tindrel_doc::Node;
  using tindrel_doc::NodeRef;
  tindrel_doc::Children inner;
  inner.push_back(NodeRef::make(Node::group(3, {})));
  tindrel_doc::Children outer;
  outer.push_back(NodeRef::make(Node::group(2, std::move(inner))));
  outer.push_back(NodeRef::make(Node::group(4, {})));
  const NodeRef original = NodeRef::make(Node::group(1, std::move(outer)));
  ImportDevice dev;
  dev.next_id = 10;
  const NodeRef copy = copy_shared_with_fresh_ids(dev, original);
  std::vector<std::uint64_t> ids, before;
  ids.push_back(copy->id);
  pdf_test::walk(*nd::children_of(copy->kind), [&](const tindrel_doc::Node& n) { ids.push_back(n.id); });
  before.push_back(original->id);
  pdf_test::walk(*nd::children_of(original->kind), [&](const tindrel_doc::Node& n) { before.push_back(n.id); });
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{10, 11, 12, 13}));
  EXPECT_EQ(before, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(dev.next_id, 14u);
  EXPECT_EQ(copy_with_fresh_ids(dev, *original).id, 14u);
}

}  // namespace

namespace {

// A JPEG placed again by the same picture, or by another with the same bytes, is stored once.
TEST(PdfImportParts, PlaceJpegStoresEachBytesOnce) {
  const auto bytes = std::make_shared<const Bytes>(Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  const auto other = std::make_shared<const Bytes>(Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD9});
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const Bytes>>> draws;  // image key, bytes
    std::size_t cached, assets;
  };
  const Case cases[] = {
      {"one picture twice", {{5, bytes}, {5, bytes}}, 1, 1},
      {"two pictures, same bytes", {{5, bytes}, {6, bytes}}, 2, 1},
      {"two pictures, other bytes", {{5, bytes}, {6, other}}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportDevice dev;
    dev.reset_page({0, 0, 200, 200});
    for (const auto& [key, data] : c.draws) {
      pdfi::Image jpeg;
      jpeg.media_type = "image/jpeg";
      jpeg.bytes = data;
      jpeg.width = 2, jpeg.height = 3;
      jpeg.key = key;
      dev.place_jpeg(jpeg, tindrel_geom::Affine::scale(2, 3), 0.9995f);
    }
    EXPECT_EQ(dev.image_cache.size(), c.cached);
    ASSERT_EQ(dev.image_assets.size(), c.assets);
    for (const auto& [key, asset] : dev.image_assets) {
      EXPECT_EQ(key.size(), 19u);
      EXPECT_EQ(key.rfind("img", 0), 0u);
      EXPECT_EQ(asset.media_type, "image/jpeg");
    }
    const auto nodes = dev.finish_frames();
    ASSERT_EQ(nodes.size(), c.draws.size());
    for (const auto& n : nodes) {
      const auto* image = std::get_if<nd::kind::Image>(&n->kind);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(n->opacity, 1.0f);
      EXPECT_EQ(image->image->width, 2u);
    }
  }
}

}  // namespace

namespace {

// A root node records the layer in force; a closing frame's children, and the group made of them,
// record the layer in force when the frame opened.
TEST(PdfImportParts, AppendWithTags) {
  using Layer = std::optional<std::size_t>;
  ImportDevice direct;
  direct.reset_page({0, 0, 200, 200});
  direct.current_layer = 7;
  direct.append_with_tag(direct.frames.front(), tindrel_doc::NodeRef::make(tindrel_doc::Node::group(1, {})));
  EXPECT_EQ(direct.root_tags, (std::vector<Layer>{7}));

  struct Case {
    const char* name;
    double clip0, clip1, fill0, fill1;  // squares; no clip when clip1 is 0
    std::vector<Layer> tags;
    const char* kind;
  };
  const Case cases[] = {
      {"no clip", 0, 0, 10, 50, {5}, "Path"},
      // A child moved up out of a clip that makes no node keeps the layer it was drawn in.
      {"inside the clip", 0, 100, 10, 50, {5}, "Path"},
      // A clip opens with no layer and takes the first its content names.
      {"past the clip", 20, 60, 10, 90, {5}, "Clip Group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportDevice dev;
    dev.reset_page({0, 0, 200, 200});
    dev.current_layer = 2;
    if (c.clip1 > 0) dev.clip_path(square(c.clip0, c.clip1, true), false);
    dev.current_layer = 5;
    dev.draw_path(square(c.fill0, c.fill1, true), DrawMode{}, tindrel_color::Color::rgb(1, 0, 0), nullptr, 1.0f, false,
                  false);
    if (c.clip1 > 0) dev.pop_clip();
    const auto nodes = dev.finish_frames();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_STREQ(nd::kind_name(*nodes[0]), c.kind);
    EXPECT_EQ(dev.root_tags, c.tags);
  }
}

}  // namespace

namespace {

// Art of two layers inside one clip that makes no node (it covers the page, or holds its content
// inside) goes back to each layer; a clip group goes to the first layer named inside it.
TEST(PdfImportParts, LayersOfArtInsideClips) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::pair<std::string, std::size_t>> layers;  // name, nodes directly in it
  };
  const std::string one = "/OC /L1 BDC 0 0 1 rg 30 30 50 50 re f EMC ", two = "/OC /L2 BDC 1 0 0 rg 20 20 50 50 re f EMC ";
  const std::vector<Case> cases = {
      {"no clip", one + two, {{"One", 1}, {"Two", 1}}},
      {"a clip covering the page", "q 0 0 400 400 re W n " + one + two + "Q", {{"One", 1}, {"Two", 1}}},
      {"a clip the art lies inside", "q 10 10 200 200 re W n " + one + two + "Q", {{"One", 1}, {"Two", 1}}},
      {"opened in one layer, drawn in the other", "/OC /L1 BDC 0 1 0 rg 0 0 10 10 re f q 10 10 200 200 re W n " + two + "Q EMC",
       {{"One", 1}, {"Two", 1}}},
      {"a clip group", "q 5 5 300 300 re W n " + one + "/OC /L2 BDC 1 0 0 rg 250 250 100 100 re f EMC Q", {{"One", 1}}},
      // A clip opens with no layer: opened in One, its only art in Two, its group goes to Two.
      {"a clip group opened in one layer, drawn in the other",
       "/OC /L1 BDC 0 1 0 rg 0 0 10 10 re f q 5 5 300 300 re W n /OC /L2 BDC 1 0 0 rg 250 250 100 100 re f EMC Q EMC",
       {{"One", 1}, {"Two", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pdf = pdf_test::pdf_of_objects(
        {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R 7 0 R] /D << /Order [6 0 R 7 0 R] >> >> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Properties << /L1 6 0 R /L2 7 0 R >> >> "
         "/Contents 4 0 R >>",
         pdf_test::stream_object("", c.content), "<< >>", "<< /Type /OCG /Name (One) >>", "<< /Type /OCG /Name (Two) >>"});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::pair<std::string, std::size_t>> got;
    for (const auto& l : r->document.layers) got.emplace_back(l->name.value_or(""), nd::children_of(l->kind)->size());
    EXPECT_EQ(got, c.layers);
  }
}

}  // namespace

namespace {

// A mask set on a node held elsewhere too goes on a copy; the other holder keeps its node unmasked.
TEST(PdfImportParts, WithMaskSharedAndOwned) {
  using tindrel_doc::Node;
  using tindrel_doc::NodeRef;
  nd::OpacityMask mask;
  mask.art = NodeRef::make(Node::group(9, {}));
  mask.clip = true, mask.invert = true;
  for (const bool held_elsewhere : {false, true}) {
    SCOPED_TRACE(held_elsewhere);
    NodeRef node = NodeRef::make(Node::group(1, {}));
    const NodeRef other = held_elsewhere ? node : NodeRef::make(Node::group(2, {}));
    const Node* before = &*node;
    const NodeRef masked = with_mask_shared(std::move(node), mask);
    ASSERT_TRUE(masked->extras_or_default().mask);
    EXPECT_TRUE(*masked->extras_or_default().mask == mask);
    EXPECT_EQ(&*masked == before, !held_elsewhere);
    EXPECT_FALSE(other->extras_or_default().mask);
  }
  const Node owned = with_mask_owned(Node::group(3, {}), mask);
  ASSERT_TRUE(owned.extras_or_default().mask);
  EXPECT_TRUE(*owned.extras_or_default().mask == mask);
}

// Only the spot inks a colour used become swatches, after those there already: solid at tint 1,
// global and spot.
TEST(PdfImportParts, AddSpotSwatchesOfUsedInks) {
  using tindrel_color::Color;
  std::vector<tindrel_doc::Swatch> swatches(1);
  swatches[0].name = "Kept";
  const std::vector<ImportDevice::InkRecord> spots = {{"Gold", "Gold", Color::cmyk(0, 0.2f, 0.8f, 0.1f), false},
                                                      {"Teal", "Teal 2", Color::cmyk(0.9f, 0, 0.4f, 0), true}};
  add_spot_swatches(swatches, spots);
  ASSERT_EQ(swatches.size(), 2u);
  EXPECT_EQ(swatches[0].name, "Kept");
  EXPECT_EQ(swatches[1].name, "Teal 2");
  EXPECT_TRUE(swatches[1].global && swatches[1].spot);
  const auto* solid = std::get_if<tindrel_color::SolidPaint>(&swatches[1].paint);
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->color, Color::cmyk(0.9f, 0, 0.4f, 0));
  EXPECT_FALSE(solid->swatch);
  EXPECT_EQ(solid->tint, 1.0f);
}

}  // namespace

namespace {

// An Illustrator page's first art outside its layers is dropped as the page's background only when
// it is an opaque white rectangle over the page in Normal blend whose outline stays within half a
// unit of the page.
TEST(PdfImportParts, IllustratorBackgroundIsOnlyThePageSheet) {
  struct Case {
    const char* background;
    bool removed;
  };
  const Case cases[] = {{"1 g 0 0 100 100 re f", true},
                        {"1 g -0.4 -0.4 100.8 100.8 re f", true},
                        {"1 g -2 -2 104 104 re f", false},
                        {"/GM gs 1 g 0 0 100 100 re f", false},
                        {"0.9 g 0 0 100 100 re f", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background);
    const Bytes pdf = build(
        {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D << /Order [5 0 R] >> >> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /PieceInfo << /Illustrator << /Private << "
         "/AIPrivateData1 1 >> >> >> /Resources << /Properties << /MC0 5 0 R >> /ExtGState << /GM << /BM /Multiply "
         ">> >> >> /Contents 4 0 R >>",
         stream("", std::string("q ") + c.background + " Q /OC /MC0 BDC 0 0 1 rg 10 10 20 20 re f EMC"),
         "<< /Type /OCG /Name (Art) >>"});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> layers;
    for (const auto& l : r->document.layers) layers.push_back(l->name.value_or(""));
    const std::vector<std::string> want = c.removed ? std::vector<std::string>{"Art"} : std::vector<std::string>{"Page 1", "Art"};
    EXPECT_EQ(layers, want);
  }
}

}  // namespace

namespace {

// Text held back is made into its node before a path drawn after it: the text takes the earlier id,
// as it stands earlier in drawing order.
TEST(PdfImportParts, DrawPathFlushesTextBeforeItsOwnId) {
  for (const char* path : {"10 10 20 20 re f", "10 10 20 20 re S"}) {
    SCOPED_TRACE(path);
    const Bytes pdf = build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 << /Type "
                             "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents 4 0 R >>",
                             stream("", std::string("BT /F1 12 Tf 10 100 Td (Hi) Tj ET ") + path)});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->document.layers.size(), 1u);
    const auto& kids = *nd::children_of(r->document.layers[0]->kind);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<nd::kind::Type>(kids[0]->kind));
    EXPECT_TRUE(std::holds_alternative<nd::kind::Path>(kids[1]->kind));
    EXPECT_LT(kids[0]->id, kids[1]->id);
  }
}

}  // namespace

namespace {

// The text-only test of a placeholder page: text and text outlines set `saw_text`, clipping paths
// pass without it, groups pass when every child does (stopping at the first that doesn't).
TEST(PdfImportParts, IsTextOnly) {
  using tindrel_doc::Node;
  using tindrel_doc::NodeRef;
  const auto type = [] { return NodeRef::make(Node::make(1, nd::kind::Type{})); };
  const auto path = [](bool clipping, std::optional<std::string> name) {
    nd::kind::Path p;
    p.clipping = clipping;
    Node n = Node::make(2, std::move(p));
    n.name = std::move(name);
    return NodeRef::make(std::move(n));
  };
  const auto image = [] { return NodeRef::make(Node::make(3, nd::kind::Image{})); };
  const auto group = [](tindrel_doc::Children kids) { return NodeRef::make(Node::group(4, std::move(kids))); };
  struct Case {
    const char* name;
    NodeRef node;
    bool text_only, saw_text;
  };
  const Case cases[] = {
      {"text", type(), true, true},
      {"clipping path", path(true, std::nullopt), true, false},
      {"text outlines", path(false, "<Text Outlines>"), true, true},
      {"text outlines and a space", path(false, "<Text Outlines> "), false, false},
      {"plain path", path(false, std::nullopt), false, false},
      {"image", image(), false, false},
      {"group of text and clip", group({type(), path(true, std::nullopt)}), true, true},
      {"group of a clip", group({path(true, std::nullopt)}), true, false},
      {"group of text and image", group({type(), image()}), false, true},
      {"group of image and text", group({image(), type()}), false, false},
      {"empty group", group({}), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool saw = false;
    EXPECT_EQ(is_text_only(saw, *c.node), c.text_only);
    EXPECT_EQ(saw, c.saw_text);
  }
}

}  // namespace

namespace {

// Under a soft mask a stroke of the outline just filled joins the fill's node too, which then takes
// the mask itself.
TEST(PdfImportParts, FillAndStrokeUnderASoftMaskAreOneNode) {
  for (const char* draw : {"10 10 50 50 re f 10 10 50 50 re S", "10 10 50 50 re B"}) {
    SCOPED_TRACE(draw);
    const Bytes pdf = build(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /ExtGState << /GS1 << /SMask << /S "
         "/Luminosity /G 5 0 R >> >> >> >> /Contents 4 0 R >>",
         stream("", std::string("/GS1 gs 0 0 1 rg 1 0 0 RG ") + draw),
         stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >>",
                "0.5 g 0 0 100 200 re f")});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->document.layers.size(), 1u);
    const auto& kids = *nd::children_of(r->document.layers[0]->kind);
    ASSERT_EQ(kids.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<nd::kind::Path>(kids[0]->kind));
    EXPECT_EQ(kids[0]->appearance->items.size(), 2u);
    EXPECT_TRUE(kids[0]->extras_or_default().mask);
  }
}

}  // namespace

namespace {

// A tiling pattern that paints with itself nests only so deep: the innermost level is a flat grey
// with its note, and the page goes on after it. Drawn over many tiles, eight patterns nest.
TEST(PdfImportParts, PatternPaintingWithItselfStops) {
  struct Case {
    const char* inner;  // the cell's own fill with the pattern
    std::size_t patterns;  // 0: not checked
  };
  const Case cases[] = {{"0 0 25 25 re f", 8}, {"0 0 5 5 re f", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner);
    const Bytes pdf = build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Pattern << /P1 5 0 R >> "
                             ">> /Contents 4 0 R >>",
                             stream("", "/Pattern cs /P1 scn 0 0 100 100 re f 0 0 1 rg 150 150 10 10 re f"),
                             stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                                    "/YStep 10 /Resources << /Pattern << /P1 5 0 R >> >>",
                                    std::string("/Pattern cs /P1 scn ") + c.inner)});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(std::find(r->notes.begin(), r->notes.end(), "tiling patterns nested too deeply are imported as a flat grey"),
              r->notes.end());
    for (const auto& n : r->notes) EXPECT_EQ(n.find("couldn't be read"), std::string::npos) << n;
    ASSERT_EQ(r->document.layers.size(), 1u);
    const auto& kids = *nd::children_of(r->document.layers[0]->kind);
    ASSERT_EQ(kids.size(), 2u);  // the pattern's fill and the square drawn after it
    if (c.patterns) {
      EXPECT_EQ(r->document.patterns.size(), c.patterns);
    }
  }
}

}  // namespace

namespace {

// A soft mask's capture is kept by its whole key, the setting and the placement: the same setting
// placed elsewhere is captured anew, the same placement again is not.
TEST(PdfImportParts, MaskCacheByTheWholeKey) {
  ImportDevice dev;
  dev.reset_page({0, 0, 200, 200});
  const auto capture = [&](pdfi::MaskKey key) {
    const bool cached = dev.begin_mask(true, tindrel_color::Color::gray(1), key, false);
    dev.end_mask();
    dev.pop_clip();
    return cached;
  };
  EXPECT_FALSE(capture({5, 1}));
  EXPECT_FALSE(capture({5, 2}));
  EXPECT_FALSE(capture({6, 1}));
  EXPECT_TRUE(capture({5, 1}));
  EXPECT_EQ(dev.mask_cache.size(), 3u);
}

}  // namespace
