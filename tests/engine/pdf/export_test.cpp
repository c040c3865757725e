// The PDF export: files checked by qpdf, pdfinfo and pdftoppm, settings checks, page boxes,
// conformance levels, encryption and the editing data.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/image_jpeg.hpp"
#include "common/numbers.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/export_conformance.hpp"
#include "engine/pdf/export_linearize.hpp"
#include "engine/pdf/import.hpp"
#include "engine/render/render.hpp"
#include "engine/render/state.hpp"
#include "export_checks.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::exporting;
using tindrel_doc::Document;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;
using namespace export_checks;



// The document most checks here start from: one 200 x 100 artboard with a single RGB rectangle
// from (20, 20) to (120, 80). The colour returns as numbers in the PDF's own operators: rounded to
// 8 bits, 0.9, 0.2 and 0.1 become 229, 51 and 26 of 255, which the colour test expects as 0.89804,
// 0.2 and 0.10196. Changing this rectangle or its colour breaks expectations far from here.
Document filled_rect_doc() {
  Document doc = Document::make(200, 100);
  add(doc, rect(10, 20, 20, 120, 80, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f}));
  return doc;
}


// Settings with a fixed date make the output repeatable. The strings looked up in pdfinfo's answer
// include its column padding, so the run of spaces after each label is part of the match.
TEST(PdfExport, FilledRectangleIsAValidPageOfTheArtboardSize) {
  const auto r = export_document(filled_rect_doc(), fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->notes.empty());
  qpdf_check(r->bytes, "rect");
  const auto info = run("pdfinfo '" + write_temp(r->bytes, "rect") + "'");
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Creator:         Tindrel"), std::string::npos) << *info;
  EXPECT_NE(info->find("Producer:        Tindrel"), std::string::npos) << *info;
  EXPECT_NE(info->find("Page size:       200 x 100 pts"), std::string::npos) << *info;
  EXPECT_NE(info->find("Title:           Untitled-1"), std::string::npos) << *info;
}

// A document can end up with nothing to export in two ways, by having no artboards or by the
// settings choosing none, and both give the same error. A choice that names a missing artboard is
// a different error, with its own kind.
TEST(PdfExport, NoArtboardsFails) {
  Document doc = filled_rect_doc();
  doc.artboards.clear();
  const auto r = export_document(doc, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the document has no artboards");
  ExportSettings s;
  // An empty list is not the same as leaving the setting alone: with the default settings the
  // artboard is exported, with an empty choice there is no page to write and the export fails.
  s.artboards = std::vector<std::uint64_t>{};
  EXPECT_EQ(export_document(filled_rect_doc(), s).error().text(), "the document has no artboards");
  // The document has one artboard, so index 0 is valid and 5 is not. One bad index fails the whole
  // export, and the error carries that index rather than its place in the list.
  s.artboards = std::vector<std::uint64_t>{0, 5};
  const auto bad = export_document(filled_rect_doc(), s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::BadArtboard);
  EXPECT_EQ(bad.error().index, 5u);
}


// Artwork that needs more of PDF than a flat fill: a gradient with a moved midpoint and a faded
// stop, a CMYK fill under an RGB stroke, and a node at half opacity over the others. The rendering
// test, the editing round trip and the PDF/X-1a refusal share it, so it has to keep its
// transparency.
Document varied_doc() {
  Document doc = Document::make(200, 100);
  add(doc, rect(10, 0, 0, 200, 100, tindrel_color::SolidPaint{tindrel_color::Color::gray(0.1f), {}, 1.0f}));
  tindrel_color::GradientPaint g;
  g.gradient.kind = tindrel_color::GradientKind::Linear;
  g.gradient.stops = {{.offset = 0.0f, .color = tindrel_color::Color::rgb(0, 0, 1), .swatch = {}},
                     {.offset = 1.0f, .color = tindrel_color::Color::rgb(1, 1, 0), .swatch = {}}};
  g.gradient.stops[0].midpoint = 0.3f;
  // A gradient whose stops differ in opacity can't be written as colour alone: the fading needs a
  // soft mask beside it. The PDF/X-1a refusal names that feature, although node 13 below brings
  // plain opacity as well.
  g.gradient.stops[1].opacity = 0.2f;
  g.geom = tindrel_color::GradientGeom{.start = {10, 0}, .end = {110, 0}, .focal = {}};
  add(doc, rect(11, 10, 10, 110, 60, g));
  Node ellipse = Node::path_with_appearance(
      12, tindrel_geom::path::ellipse_path({120, 20}, {190, 90}),
      tindrel_doc::appearance::fill_and_stroke(tindrel_color::SolidPaint{tindrel_color::Color::cmyk(0, 0.6f, 1, 0), {}, 1.0f},
                                               tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f}, 3));
  add(doc, std::move(ellipse));
  Node faded = rect(13, 40, 40, 160, 90, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0.6f, 0.2f), {}, 1.0f});
  faded.opacity = 0.5f;
  add(doc, std::move(faded));
  return doc;
}

// Each file is first checked for structure and then drawn, and the picture is compared with the
// engine's own rendering of the same document. The limit leaves room for two renderers smoothing
// edges differently, so it catches wrong shapes, places and colours rather than single edge
// pixels.
TEST(PdfExport, PageRendersLikeTheEngine) {
  for (const auto& [name, doc] : {std::pair{std::string("rect"), filled_rect_doc()}, std::pair{std::string("varied"), varied_doc()}}) {
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, "render_" + name);
    EXPECT_LT(render_difference(doc, r->bytes, name), 6.0) << name;
  }
}

// Checks the page box arithmetic on its own, without writing a file. Coordinates have y running
// down as in the document, so space added below the artboard raises y1. Bleed alone grows the page
// by just the bleed, while marks need a margin of their own around the artboard.
TEST(PdfExport, PageBoxes) {
  const Rect ab{0, 0, 200, 100};
  struct Case {
    BleedInUse bleed;
    MarkSettings marks;
    Rect media;
    bool clip;
  };
  MarkSettings crop;
  crop.trim_marks = true;
  MarkSettings info = crop;
  info.page_info = true;
  MarkSettings from_bleed = crop;
  from_bleed.offset_from_bleed = true;
  // The margin when marks are measured from the bleed and no bleed is set: 3 mm in points, 3 x 72
  // / 25.4 = 8.5039, and the 18.25 points that the marks take beyond their offset.
  const double e3mm = 8.503937007874017 + 18.25;
  // With trim marks the margin is 24.25 = 6 + 18.25 on each side. A bleed of 12 on one side
  // replaces the 6, giving 30.25 = 12 + 18.25, and it does so on all four sides, so the artboard
  // stays centred. Page information adds 11.2 points at the bottom edge alone: 124.25 + 11.2 =
  // 135.45.
  const Case cases[] = {
      {{}, {}, ab, false},
      {{9, 9, 9, 9}, {}, {-9, -9, 209, 109}, false},
      {{}, crop, {-24.25, -24.25, 224.25, 124.25}, true},
      {{}, info, {-24.25, -24.25, 224.25, 135.45}, true},
      {{}, from_bleed, {-e3mm, -e3mm, 200 + e3mm, 100 + e3mm}, true},
      {{12, 0, 0, 0}, crop, {-30.25, -30.25, 230.25, 130.25}, true},
  };
  for (const auto& c : cases) {
    const auto p = page_boxes(ab, c.bleed, c.marks);
    EXPECT_NEAR(p.media.x0, c.media.x0, 1e-9);
    EXPECT_NEAR(p.media.y0, c.media.y0, 1e-9);
    EXPECT_NEAR(p.media.x1, c.media.x1, 1e-9);
    EXPECT_NEAR(p.media.y1, c.media.y1, 1e-9);
    // Clipping to the area goes with marks, not with bleed: the case with 9 points of bleed and no
    // marks stays unclipped, as there the page ends where the artwork's area does.
    EXPECT_EQ(page_plan(p).clip_to_area, c.clip);
  }
  // Two artboards of the same name show that the text counts by position: index 0 reads "1 of 2"
  // and index 1 reads "2 of 2".
  Document doc = Document::make(200, 100);
  doc.artboards.front().name = "Front";
  doc.artboards.push_back(doc.artboards.front());
  // The time given is 09:07:59 UTC, and the text shows 09:07: seconds are cut off, not rounded up
  // to the next minute.
  EXPECT_EQ(page_info_text(doc, "Poster", 0, 1709629679),
            "Poster  \u00B7  Front (1 of 2)  \u00B7  2024-03-05 09:07 UTC");
  // A title of nothing but spaces counts as missing and becomes "Untitled". No time is given here,
  // and the check looks at the start of the text alone, leaving what follows the artboard count
  // open.
  EXPECT_TRUE(page_info_text(doc, "  ", 1, std::nullopt).starts_with("Untitled  \u00B7  Front (2 of 2)"));
}

// The box arithmetic again, now as read back from a real file. The margin is 9 + 18.25 = 27.25, so
// the width is 200 + 2 x 27.25 = 254.5, and the height is 100 + 2 x 27.25 + 11.2 = 165.7 with the
// line of page information.
TEST(PdfExport, PrinterMarksAndBleedMakeAValidFile) {
  ExportSettings s = fixed_date();
  s.marks.trim_marks = s.marks.registration_marks = s.marks.color_bars = s.marks.page_info = true;
  s.bleed = {9, 9, 9, 9, false};
  const auto r = export_document(filled_rect_doc(), s);
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "marks");
  const auto info = run("pdfinfo -box '" + write_temp(r->bytes, "marks") + "'");
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Page size:       254.5 x 165.7 pts"), std::string::npos) << *info;
  // PDF counts y upwards from the bottom of the page. The strip for page information lies below
  // the artwork, so it lifts the trim box: its lower edge is at 27.25 + 11.2 = 38.45 while its
  // left edge stays at 27.25.
  EXPECT_NE(info->find("TrimBox:            27.25    38.45   227.25   138.45"), std::string::npos) << *info;
}

// Each case starts from default settings, makes one change and expects either success or one exact
// message. The messages name the setting by its outside name, such as compression.mono.abovePpi,
// so renaming a setting there means changing the text here too.
TEST(PdfExport, SettingsChecks) {
  struct Case {
    std::function<void(ExportSettings&)> change;
    std::string text;  // empty: passes
  };
  // Both numbers are codes. For pdf_version, 1 is PDF 1.4, 2 is 1.5, 3 is 1.6, 4 is 1.7 and 5 is
  // 2.0, with 1.7 the default. For standard, 1 is PDF/A-2b, 2 is PDF/X-1a, 3 is PDF/X-3 and 4 is
  // PDF/X-4. Many cases set a matching version with the standard, since a mismatch is an error of
  // its own and would hide the one under test.
  const Case cases[] = {
      {[](ExportSettings&) {}, ""},
      {[](ExportSettings& s) { s.security.open_password = s.security.permissions_password = "same"; },
       "the open and permissions passwords must differ"},
      {[](ExportSettings& s) { s.pdf_version = 1, s.security.open_password = std::string(40, 'a'); },
       "PDF 1.4 passwords can have up to 32 ASCII characters (PDF 1.7 and later take any)"},
      {[](ExportSettings& s) { s.security.open_password = std::string(40, 'a'); }, ""},
      {[](ExportSettings& s) { s.security.open_password = std::string(128, 'a'); }, "passwords can have up to 127 bytes"},
      {[](ExportSettings& s) { s.pdf_version = 3, s.security.open_password = "\xC3\xA9"; },
       "PDF 1.6 passwords can have up to 32 ASCII characters (PDF 1.7 and later take any)"},
      {[](ExportSettings& s) { s.pdf_version = 5, s.security.open_password = "\xC3\xA9"; }, ""},
      {[](ExportSettings& s) { s.standard = 1, s.pdf_version = 5, s.security.open_password = "x"; },
       "PDF/A-2b files can't be password-protected: remove the passwords or choose no standard"},
      {[](ExportSettings& s) { s.standard = 4; }, "PDF/X-4:2010 files can't be PDF 1.7"},
      {[](ExportSettings& s) { s.standard = 2, s.pdf_version = 2; }, "PDF/X-1a:2001 files can't be PDF 1.5"},
      {[](ExportSettings& s) { s.standard = 1, s.pdf_version = 5; }, "PDF/A-2b files can't be PDF 2.0"},
      {[](ExportSettings& s) { s.standard = 4, s.pdf_version = 3, s.create_layers = true; }, ""},
      {[](ExportSettings& s) { s.standard = 3, s.pdf_version = 1, s.create_layers = true; },
       "PDF/X-3:2002 files can't have PDF layers: turn off createLayers"},
      {[](ExportSettings& s) { s.compression.color.ppi = 8; }, "compression.color.ppi must be 9\u20132400 ppi (got 8)"},
      {[](ExportSettings& s) { s.compression.mono.above_ppi = std::nan(""); },
       "compression.mono.abovePpi must be 9\u20132400 ppi (got NaN)"},
      {[](ExportSettings& s) { s.marks.weight = 0.05, s.marks.offset = 72; }, ""},
      {[](ExportSettings& s) { s.marks.weight = 0.04; }, "marks.weight must be 0.05\u20132 pt (got 0.04)"},
      {[](ExportSettings& s) { s.bleed.left = 80; }, "bleed.left must be 0\u201372 pt (got 80)"},
      {[](ExportSettings& s) { s.advanced.font_subset_percent = 100.5; },
       "advanced.fontSubsetPercent must be 0\u2013100% (got 100.5)"},
      {[](ExportSettings& s) { s.standard = 3, s.pdf_version = 1, s.output.output_intent = "Nope", s.output.registry = "http://x"; }, ""},
      {[](ExportSettings& s) { s.standard = 4, s.pdf_version = 1, s.output.output_intent = "Nope", s.output.registry = "http://x"; },
       "output.outputIntent: no profile is called \u201CNope\u201D, and a PDF/X-4:2010 output intent embeds its profile"},
      // Names are trimmed of Unicode white space (NEL, Ogham space mark, medium mathematical space).
      {[](ExportSettings& s) { s.standard = 4, s.pdf_version = 1, s.output.output_intent = "\u0085\u205FNope\u1680"; },
       "output.outputIntent: no profile is called \u201CNope\u201D, and a PDF/X-4:2010 output intent embeds its profile"},
      {[](ExportSettings& s) { s.standard = 4, s.pdf_version = 1, s.output.output_intent = "\u00A0\u3000"; }, ""},
      {[](ExportSettings& s) { s.standard = 4, s.pdf_version = 1, s.output.output_intent = "\u1680\u0085"; }, ""},
      {[](ExportSettings& s) { s.standard = 2, s.pdf_version = 1, s.output.output_intent = "sRGB IEC61966-2.1"; },
       "output.outputIntent: PDF/X-1a:2001 files print in CMYK, and \u201CsRGB IEC61966-2.1\u201D is an RGB profile"},
  };
  // The cases sit at the edges of the ranges: a weight of 0.05 passes and 0.04 fails, 40
  // characters of password pass at PDF 1.7 and fail at 1.4, and 128 bytes fail at 1.7 too. A name
  // made of white space alone counts as no name, so it passes even where an unknown profile is
  // refused.
  for (const auto& c : cases) {
    ExportSettings s;
    c.change(s);
    // The output intent is checked first, and the general checks run when it passes. A settings
    // object with faults in both places therefore reports the output intent, and the order decides
    // which message a case sees.
    std::expected<void, EngineError> r = check_output_intent(s);
    if (r) r = validate_settings(s);
    if (c.text.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind, ErrorKind::BadSetting);
      // The message is compared without its prefix. The text() form puts "invalid PDF setting: "
      // before it, as the test of an unknown destination at the colour conversions shows.
      EXPECT_EQ(r.error().message, c.text);
    }
  }
  // Settings that are valid but have no effect give notes instead of errors. The comparison is of
  // the whole list, so the order counts: the font note comes before the one on permissions,
  // although the permission is set first here.
  ExportSettings s;
  EXPECT_TRUE(settings_notes(s).empty());
  s.security.printing = 0;
  s.advanced.font_subset_percent = 50;
  EXPECT_EQ(settings_notes(s),
            (std::vector<std::string>{
                "fonts are embedded as subsets of the characters used: a subset threshold below 100% is not applied",
                "permissions need a password: without one they are not applied"}));
}

// Two separate note functions read the same settings, and each case lists what both must say.
// Notes are for settings that get dropped or weakened; a combination that simply works must give
// none, which is why several cases expect empty lists.
TEST(PdfExport, OutputIntentAndMetadataNotes) {
  struct Case {
    std::uint8_t standard, version;
    const char *intent, *condition_id, *registry;
    bool trapped, password, plain_metadata;
    std::vector<std::string> intent_notes, metadata_notes;
  };
  // A registry without a profile or condition identifier has nothing to attach to and earns a
  // note, while a profile name of white space with no registry asks for nothing and stays silent.
  // Plain metadata earns one only when there is a password and the version is below 1.5: version 1
  // with a password does, version 2 doesn't, and version 1 without a password doesn't either.
  const Case cases[] = {
      {1, 3, "", "", "", false, false, false, {}, {}},
      {1, 3, "", "", "", true, false, false,
       {"PDF/A files carry their own output intent: the output intent and Trapped entries are left out"}, {}},
      {3, 3, "No Such Profile", "", "http://x", false, false, false,
       {"no profile is called \u201CNo Such Profile\u201D: the output intent names it without embedding it"}, {}},
      {0, 3, "", "", "http://x", false, false, false,
       {"an output intent needs a profile or a condition identifier: the output condition and registry are left out"}, {}},
      {0, 3, " \u00A0", "", "", false, false, false, {}, {}},
      {0, 1, "", "", "", false, true, true, {},
       {"PDF 1.4 encryption covers the metadata too: plaintext metadata needs PDF 1.5 or later"}},
      {0, 2, "", "", "", false, true, true, {}, {}},
      {0, 1, "", "", "", false, false, true, {}, {}},
  };
  for (const auto& c : cases) {
    ExportSettings s;
    s.standard = c.standard, s.pdf_version = c.version;
    s.output.output_intent = c.intent, s.output.output_condition_id = c.condition_id, s.output.registry = c.registry;
    s.output.trapped = c.trapped;
    if (c.password) s.security.open_password = "open";
    s.security.plain_metadata = c.plain_metadata;
    EXPECT_EQ(tindrel_pdf::pdfx::output_intent_notes(s), c.intent_notes) << int(c.standard) << c.intent;
    EXPECT_EQ(tindrel_pdf::pdfx::encryption_notes(s), c.metadata_notes) << int(c.version);
  }
}

// Goes through versions 1.4, 1.6, 1.7 and 2.0, whose password rules differ in the settings checks.
// Every file must open with the password, fail to open without it and still show its document
// information to a reader that has it.
TEST(PdfExport, EncryptionWithAnOpenPassword) {
  ExportSettings s = fixed_date();
  const auto plain = export_document(filled_rect_doc(), s);
  ASSERT_TRUE(plain);
  // Both passwords empty: the file is the unencrypted one, byte for byte.
  ExportSettings empty = s;
  // Comparing bytes works because the settings fix the date: without encryption nothing else in
  // the file varies from one export to the next.
  empty.security.open_password.clear();
  EXPECT_EQ(export_document(filled_rect_doc(), empty)->bytes, plain->bytes);
  for (std::uint8_t version : {std::uint8_t(1), std::uint8_t(3), std::uint8_t(4), std::uint8_t(5)}) {
    ExportSettings e = s;
    e.pdf_version = version;
    e.security.open_password = "open sesame";
    e.security.permissions_password = "owner";
    const auto r = export_document(filled_rect_doc(), e);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(r->bytes, plain->bytes);
    const std::string name = "encrypted" + tl::num::integer(std::uint64_t(version));
    // The password contains a space and ends up on a command line, so the quotes have to be passed
    // along with it.
    qpdf_check(r->bytes, name, "'open sesame'");
    const auto path = write_temp(r->bytes, name);
    // An unreadable file is the success here: qpdf must return a non-zero status without the
    // password. Its output is discarded, since an error message is expected in a passing run.
    EXPECT_NE(std::system(("qpdf --check '" + path + "' >/dev/null 2>&1").c_str()), 0) << "opened without a password";
    const auto shown = run("pdfinfo -upw 'open sesame' '" + path + "'");
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find("Creator:         Tindrel"), std::string::npos) << *shown;
  }
}

// The identifier enters the RC4 key: two exports of one document with the same passwords must not
// share it, or their objects would share a key stream.
TEST(PdfExport, SetupEncryptionTakesADrawnIdentifier) {
  // Takes the last /ID in the file and cuts out 38 characters: 5 for "/ID[<", 32 hex digits for an
  // identifier of 16 bytes, and 1 for the closing ">". That is the first of the two identifiers in
  // the array. A file without one gives an empty string, which the test rejects before comparing.
  const auto id_of = [](const Bytes& b) {
    const std::string text(b.begin(), b.end());
    const auto at = text.rfind("/ID[<");
    return at == std::string::npos ? std::string() : text.substr(at, 38);
  };
  for (std::uint8_t version : {std::uint8_t(0), std::uint8_t(1), std::uint8_t(2), std::uint8_t(3)}) {
    SCOPED_TRACE(int(version));
    ExportSettings e = fixed_date();
    e.pdf_version = version;
    e.security.open_password = "open";
    e.security.permissions_password = "owner";
    // Both exports use the same document, date and passwords, so an identifier derived from those
    // inputs would come out equal. Different values show that it is drawn anew for each export.
    const auto a = export_document(filled_rect_doc(), e), b = export_document(filled_rect_doc(), e);
    ASSERT_TRUE(a && b);
    ASSERT_FALSE(id_of(a->bytes).empty());
    EXPECT_NE(id_of(a->bytes), id_of(b->bytes));
    // This file is opened with the permissions password, where the test above used the open
    // password, so both ways into an encrypted file are covered.
    qpdf_check(a->bytes, "drawn_id" + tl::num::integer(std::uint64_t(version)), "owner");
  }
}

// Looks for the marks of each level in the raw bytes. Dictionaries and the XMP packet have to be
// written uncompressed for that, even though page content is compressed. The intent of a PDF/A-2b
// file is still called GTS_PDFA1: the standard kept the name from its first part.
TEST(PdfExport, ConformanceLevelsCarryOutputIntentAndMetadata) {
  struct Case {
    std::uint8_t standard, version;
    std::string intent_kind, xmp_mark;
  };
  // PDF/A files carry their own output intent, sRGB, beside their colours' tags.
  const Case cases[] = {{1, 4, "/GTS_PDFA1", "<pdfaid:part>2</pdfaid:part>"},
                        {4, 3, "/GTS_PDFX",
                         "<pdfxid:GTS_PDFXVersion xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">PDF/X-4</pdfxid:GTS_PDFXVersion>"
                         "<pdf:Trapped>False</pdf:Trapped><xmpMM:VersionID>1</xmpMM:VersionID></rdf:Description>"}};
  for (const auto& c : cases) {
    ExportSettings s = fixed_date();
    s.standard = c.standard;
    s.pdf_version = c.version;
    const auto r = export_document(filled_rect_doc(), s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, "level" + tl::num::integer(std::uint64_t(c.standard)));
    const std::string text(r->bytes.begin(), r->bytes.end());
    EXPECT_EQ(text.find("/OutputIntents[") != std::string::npos, !c.intent_kind.empty());
    if (!c.intent_kind.empty()) {
      EXPECT_NE(text.find(c.intent_kind), std::string::npos);
      EXPECT_NE(text.find("/DestOutputProfile"), std::string::npos);
    }
    EXPECT_NE(text.find(c.xmp_mark), std::string::npos);
    EXPECT_NE(text.find("/Metadata "), std::string::npos);
    // The fixed date of the settings as XMP writes it, with seconds and in UTC. It is the same
    // moment as the number given to page_info_text in the page box test, 1709629679.
    EXPECT_NE(text.find("<xmp:CreateDate>2024-03-05T09:07:59Z</xmp:CreateDate>"), std::string::npos);
    // These two belong to PDF/X-4 here: the version entry in the document information, and a
    // default RGB space that ties plain RGB numbers to a profile, so that artwork can keep its RGB
    // operators.
    if (c.standard == 4) {
      EXPECT_NE(text.find("/GTS_PDFXVersion(PDF/X-4)"), std::string::npos);
      EXPECT_NE(text.find("/DefaultRGB[/ICCBased "), std::string::npos);
    }
  }
  // Transparency at PDF/X-1a is refused with the level and the feature.
  ExportSettings s = fixed_date();
  s.standard = 2;
  s.pdf_version = 1;
  // This document has soft masks, which PDF/X-1a doesn't allow. The export stops with an error
  // rather than flattening by itself, and the message tells the user which command to run first.
  const auto r = export_document(varied_doc(), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "PDF/X-1a:2001 files have no transparency, and the file would have soft masks: flatten it first "
            "(object.flattenTransparency)");
}

// The scan works on the bytes of the file, so it must tell keys from names that merely begin or
// end alike: /SMaskInData is not /SMask, and /DeviceRGBA is not an opacity key. A key with a
// harmless value passes as well, such as /SMask /None, an opacity of 1 or the blend modes Normal
// and Compatible.
TEST(PdfExport, TransparencyScanRules) {
  struct Case {
    std::string text, feature;
  };
  const Case cases[] = {{"<</SMask /None>>", ""},
                        {"<</SMask 12 0 R>>", "soft masks"},
                        {"<</SMaskInData 1>>", ""},
                        {"<</ca 1.0/CA 1>>", ""},
                        {"<</ca .99>>", "opacity"},
                        {"<</BM /Normal>><</BM/Compatible>>", ""},
                        {"<</BM [/Multiply]>>", "blend modes"},
                        {"<</DeviceRGBA 1>>", ""},
                        // A sign before the number is still a number.
                        {"<</CA +.5>>", "opacity"},
                        {"<</ca +0.25>>", "opacity"},
                        {"<</ca +1>>", ""}};
  for (const auto& c : cases) {
    const auto r = check_no_transparency(as_bytes(c.text), "PDF 1.3");
    if (c.feature.empty()) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      // The feature is matched together with the words around it, up to the colon, so a message
      // that listed a second feature after it would fail.
      EXPECT_NE(r.error().message.find("would have " + c.feature + ":"), std::string::npos) << r.error().message;
    }
  }
  // The content of a stream can hold bytes that look like keys, here /ca 0.5. Stripping removes
  // what lies between the two keywords, line breaks included, and keeps the keywords, so a scan of
  // what remains sees dictionaries and not page content or compressed data.
  const std::string s = "1 0 obj<</Length 3>>stream\n/ca 0.5\nendstream endobj";
  const auto stripped = strip_stream_data(as_bytes(s));
  EXPECT_EQ(as_text(stripped), "1 0 obj<</Length 3>>streamendstream endobj");
}

// The editing data, found and current (the pages still those it recorded).
bool current(const Bytes& pdf) {
  const auto found = tindrel_pdf::import::find_editing_data(pdf);
  // Found data is not enough: pages_match is false when another program has changed a page since,
  // and then the stored document no longer describes what the PDF shows.
  return found && found->pages_match;
}

// Follows the native document into the PDF and out again: the attached data is found, its recorded
// hash agrees with the pages as an independent reader sees them, an edited page makes it stale,
// and the document read back exports to the same file.
TEST(PdfExport, EditingDataRoundTrips) {
  Document doc = varied_doc();
  const std::string json = tl::json::write(tindrel_doc::document_to_json(doc));
  ExportSettings s = fixed_date();
  s.preserve_editing = true;
  // Asking to preserve editing without supplying the native document is not an error. The PDF is
  // written as usual and the note says what it lacks, so callers have to pass on the notes for the
  // user to learn of it.
  const auto without = export_document(doc, s);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->notes, std::vector<std::string>{
                                "Preserve editing needs the native document, which wasn't given: the PDF reopens as plain artwork"});
  s.native_document = Bytes(json.begin(), json.end());
  const auto r = export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "editing");
  const auto found = tindrel_pdf::import::find_editing_data(r->bytes);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->pages_match);
  const std::string text(r->bytes.begin(), r->bytes.end());
  EXPECT_NE(text.find("/F<" + std::string("74696E6472656C2D65646974696E672E74696E6472656C") + ">"), std::string::npos);
  // A slash would end a PDF name and start another, so the one inside the media type is written as
  // #2F.
  EXPECT_NE(text.find("/Subtype/application#2Fjson"), std::string::npos);
  // The recorded hash is that of the pages as qpdf reads them back.
  const std::string desc = "(" + std::string(kEditingDescription);
  const auto desc_at = text.find(desc);
  ASSERT_NE(desc_at, std::string::npos);
  // The hash is stored as 16 hex digits straight after the fixed description text. Changing that
  // text or the length of the hash breaks reading it back here.
  const std::string recorded = text.substr(desc_at + desc.size(), 16);
  const auto path = write_temp(r->bytes, "editing");
  const auto pages = run("qpdf --show-pages '" + path + "'");
  ASSERT_TRUE(pages);
  const auto at = pages->find("content:");
  ASSERT_NE(at, std::string::npos) << *pages;
  // Reads the object number of the first content stream from qpdf's listing. It starts after the 8
  // characters of "content:", skips spaces and line breaks, and stops at the next space, so "6 0
  // R" gives 6.
  const auto num = tl::num::parse_u64(std::string_view(*pages).substr(pages->find_first_not_of(" \n", at + 8)).substr(0, pages->find(' ', pages->find_first_not_of(" \n", at + 8)) - pages->find_first_not_of(" \n", at + 8)));
  ASSERT_TRUE(num) << *pages;
  // The filtered data is the content after decompression. The hash covers that and the page's box,
  // so recompressing a file leaves it current while changing its drawing doesn't.
  const auto content = run("qpdf --show-object=" + tl::num::integer(*num) + " --filtered-stream-data '" + path + "'");
  ASSERT_TRUE(content);
  EXPECT_EQ(recorded, page_hash({{{0, 0, 200, 100}, Bytes(content->begin(), content->end())}}));
  EXPECT_EQ(page_hash({}), "cbf29ce484222325");
  // Current while the pages are as written; stale once a page's content changes.
  {
    ExportSettings plain = s;
    // Without compression the page's operators can be found and changed as text in the file.
    plain.compress = false;
    auto open = export_document(doc, plain);
    ASSERT_TRUE(open);
    ASSERT_TRUE(current(open->bytes));
    const std::string body(open->bytes.begin(), open->bytes.end());
    // This matrix turns the page over, since the document's y runs down and PDF's runs up: y
    // becomes 100 - y. It makes a handy target because the page's content has to contain it.
    const auto at = body.find("1 0 0 -1 0 100 cm");
    ASSERT_NE(at, std::string::npos);
    Bytes edited = open->bytes;
    // Offset 13 is the last digit of 100, so the shift becomes 109. One digit replaces another, so
    // the length and the object offsets stay right and the file still opens; what differs is the
    // page content.
    edited[at + 13] = '9';
    EXPECT_FALSE(current(edited));
    // Stale data is still found. The caller gets it together with the mismatch and can decide
    // which of the two to open.
    EXPECT_TRUE(tindrel_pdf::import::find_editing_data(edited));
  }
  const auto* data = &found->data;
  auto back = tindrel_doc::document_from_text(as_text(*data));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->artboards, doc.artboards);
  EXPECT_EQ(back->layers.size(), doc.layers.size());
  // The second export of the read-back document renders like the first.
  const auto again = export_document(*back, fixed_date());
  ASSERT_TRUE(again);
  EXPECT_LT(render_difference(*back, again->bytes, "editing_again"), 6.0);
  // Equality of bytes is a stronger check than the pictures: whatever the export reads from a
  // document must survive being written as JSON and read back.
  EXPECT_EQ(export_document(doc, fixed_date())->bytes, again->bytes);
}

}  // namespace

#include "../text/fixtures.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/fontdb/glyphs.hpp"

namespace {

// One line of 24 point text placed at (10, 50), filled in a dark blue. The family and style must
// match an installed or added font by name, so the tests using this also hold pinned fonts.
Document text_doc(const std::string& family, const std::string& style, const std::string& words) {
  Document doc = Document::make(200, 100);
  tindrel_doc::CharStyle cs;
  cs.font_family = family;
  cs.font_style = style;
  cs.size = 24;
  cs.fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.1f, 0.1f, 0.6f), {}, 1.0f};
  add(doc, Node::make(20, tindrel_doc::node::kind::Type{tindrel_doc::text::new_point_text(10, 50, words, cs)}));
  return doc;
}

TEST(PdfExportText, TrueTypeTextIsAnEmbeddedSubset) {
  // A named variable on purpose: it has to live until the end of the test, as the export and the
  // comparison with the engine both look fonts up. An unnamed one would be gone after this line.
  export_checks::PinnedFonts pinned;
  const Document doc = text_doc("DejaVu Sans", "Book", "Hello PDF");
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->notes.empty()) << r->notes.front();
  qpdf_check(r->bytes, "text");
  const auto path = write_temp(r->bytes, "text");
  // pdffonts shows how the font went in. The plus sign stands between a subset's tag and the
  // font's name, and the three times "yes" mean embedded, subset and mapped to Unicode. That last
  // one is what lets pdftotext give the words back, because the codes in the page are glyph
  // numbers and not characters.
  const auto fonts = run("pdffonts '" + path + "'");
  ASSERT_TRUE(fonts);
  // name, type, encoding, emb, sub, uni
  EXPECT_NE(fonts->find("+DejaVuSans-Book"), std::string::npos) << *fonts;
  EXPECT_NE(fonts->find("CID TrueType"), std::string::npos) << *fonts;
  EXPECT_NE(fonts->find("yes yes yes"), std::string::npos) << *fonts;
  const auto words = run("pdftotext '" + path + "' -");
  ASSERT_TRUE(words);
  EXPECT_NE(words->find("Hello PDF"), std::string::npos) << *words;
  EXPECT_LT(render_difference(doc, r->bytes, "text"), 6.0);
  // As outlines on request: no font at all.
  ExportSettings s = fixed_date();
  // Outlines trade selectable text for independence from fonts. The page must look the same, but
  // the font list has to be free of the family's name.
  s.advanced.text_as_outlines = true;
  const auto o = export_document(doc, s);
  ASSERT_TRUE(o);
  const auto none = run("pdffonts '" + write_temp(o->bytes, "outlined") + "'");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->find("DejaVu"), std::string::npos) << *none;
  EXPECT_LT(render_difference(doc, o->bytes, "outlined"), 6.0);
}

// The same checks as for TrueType, for a font with PostScript outlines, at versions and levels
// where embedding it wrapped in OpenType would not be allowed as well as where it would. The
// comparison with the engine's picture is made for the files without a standard.
TEST(PdfExportText, CffFontsAreEmbeddedAtEveryVersion) {
  export_checks::PinnedFonts pinned;
  const Document doc = text_doc("Nimbus Sans", "Regular", "Hello CFF");
  // Ghostscript's fonts (fonts-urw-base35) come with it.
  if (!std::filesystem::exists("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")) GTEST_SKIP() << "no Nimbus Sans";
  // (version, level), PDF/X-1a and X-3 being PDF 1.3 files: at every one as a bare CID-keyed CFF
  // program, not wrapped in OpenType.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{3, 0}, {2, 0}, {0, 0}, {0, 2}, {0, 3}};
  for (const auto& [version, level] : cases) {
    // Joins both codes into one number for the failure message: version 3 without a standard reads
    // 30, version 0 at PDF/X-3 reads 3.
    SCOPED_TRACE(int(version) * 10 + level);
    ExportSettings s = fixed_date();
    s.pdf_version = version;
    s.standard = level;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, "cff");
    const auto path = write_temp(r->bytes, "cff");
    const auto fonts = run("pdffonts '" + path + "'");
    ASSERT_TRUE(fonts);
    EXPECT_TRUE(r->notes.empty()) << r->notes.front();
    // The spaces at the end belong to the check. For a font wrapped in OpenType, pdffonts prints
    // "CID Type 0C (OT)", which would match without them.
    EXPECT_NE(fonts->find("CID Type 0C       "), std::string::npos) << *fonts;
    EXPECT_NE(fonts->find("yes yes yes"), std::string::npos) << *fonts;
    const auto words = run("pdftotext '" + path + "' -");
    ASSERT_TRUE(words);
    EXPECT_NE(words->find("Hello CFF"), std::string::npos) << *words;
    if (level == 0) {
      EXPECT_LT(render_difference(doc, r->bytes, "cff"), 6.0);
    }
  }
}

TEST(PdfExportText, SizesOutsideTheFontRangeAreOutlines) {
  export_checks::PinnedFonts pinned;
  // A text scaled to 24 / 30,000 points, and one scaled to 24 × 5,000 points.
  for (double scale : {1.0 / 30000, 5000.0}) {
    SCOPED_TRACE(scale);
    Document doc = Document::make(200, 100);
    tindrel_doc::CharStyle cs;
    cs.font_family = "DejaVu Sans";
    cs.font_style = "Book";
    cs.size = 24;
    cs.fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.1f, 0.1f, 0.6f), {}, 1.0f};
    auto t = tindrel_doc::text::new_point_text(0, 0, "Hi", cs);
    // Replaces the transform of the text as a whole, so the position has to be given again: the
    // first four numbers scale, the last two move it to (10, 50).
    t.xf = tindrel_geom::Affine{scale, 0, 0, scale, 10, 50};
    add(doc, Node::make(20, tindrel_doc::node::kind::Type{t}));
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, "text_size");
    const auto fonts = run("pdffonts '" + write_temp(r->bytes, "text_size") + "'");
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->find("DejaVu"), std::string::npos) << *fonts;
  }
}

// Builds a font whose licence bits forbid subsetting and checks that the export respects them.
// Since fonts are embedded as subsets, such a font can't be embedded at all; its text is drawn as
// outlines and a note names the font.
TEST(PdfExportText, AFontThatForbidsSubsettingBecomesOutlines) {
  export_checks::PinnedFonts pinned;
  auto& db = tindrel_text::fontdb::shared();
  auto t = fixtures::split_sfnt(fixtures::renamed_font("Whole Only", "Regular", std::nullopt, "Whole"));
  // A reference, so that the change reaches the table in the map. With a copy, build_sfnt would
  // assemble the font with its old bits and the test would find an embedded subset.
  auto& os2 = t[fixtures::tag("OS/2")];
  // In the OS/2 table the embedding permissions are the 16 bits at offset 8, and 0x0100 among them
  // means no subsetting.
  fixtures::set16(os2, 8, 0x0100);
  tindrel_text::fontdb::add_font_data(db, fixtures::build_sfnt(t), std::nullopt);
  const Document doc = text_doc("Whole Only", "Regular", "Whole Whole");
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->notes, std::vector<std::string>{"the font \u201CWhole Only Regular\u201D may only be embedded whole, and "
                                               "fonts are embedded as subsets: its text is exported as outlines"});
  qpdf_check(r->bytes, "whole_only");
  const std::string text(r->bytes.begin(), r->bytes.end());
  // /FontFile2 is the key for an embedded TrueType program, so its absence shows that no part of
  // the font went into the file.
  EXPECT_EQ(text.find("/FontFile2"), std::string::npos);
  EXPECT_LT(render_difference(doc, r->bytes, "whole_only"), 6.0);
}

}  // namespace

namespace {

// One visible and one hidden layer. Both must be in the file, since a reader can switch the hidden
// one on, but the page must look as if it weren't there.
TEST(PdfExport, LayersBecomeOptionalContent) {
  Document doc = Document::make(200, 100);
  // The layers a new document comes with are removed, so that the two made here are the whole list
  // and get the numbers 0 and 1 in the names checked below.
  doc.layers.clear();
  doc.layers.push_back(NodeRef::make(Node::layer(1, "Art", tindrel_doc::node::LayerColor::preset(0))));
  // Added while "Art" is the sole layer, so it lands there. The black square goes into the hidden
  // layer by that layer's number instead; if it showed, the comparison with the engine's picture
  // would catch it.
  add(doc, rect(10, 20, 20, 120, 80, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f}));
  Node hidden = Node::layer(30, "Notes", tindrel_doc::node::LayerColor::preset(1));
  hidden.visible = false;
  doc.layers.push_back(NodeRef::make(std::move(hidden)));
  ASSERT_TRUE(doc.insert_node(30, 0, rect(31, 0, 0, 50, 50, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f})));
  ExportSettings s = fixed_date();
  s.create_layers = true;
  const auto r = export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "layers");
  const std::string text(r->bytes.begin(), r->bytes.end());
  // The object numbers in the checks that follow are literal: layer 0 is object 4 and layer 1 is
  // object 5. Writing another object before the layers would shift them and fail these checks
  // without anything being wrong with the layers.
  EXPECT_NE(text.find("/OCProperties<</OCGs["), std::string::npos);
  EXPECT_NE(text.find("/Type/OCG/Name<417274>"), std::string::npos);  // "Art"
  // Each layer's marked-content name is "TDQoc" and its number in the layer list.
  EXPECT_NE(text.find("/Properties<</TDQoc0 4 0 R/TDQoc1 5 0 R>>"), std::string::npos);
  // The hidden layer is written, switched off: the page renders like the engine's view.
  EXPECT_NE(text.find("/OFF[5 0 R]"), std::string::npos);
  EXPECT_LT(render_difference(doc, r->bytes, "layers"), 6.0);
  // Below PDF 1.5: plain content and the settings note.
  s.pdf_version = 1;
  const auto plain = export_document(doc, s);
  ASSERT_TRUE(plain);
  // Optional content came with PDF 1.5, so at 1.4 the catalog must not mention it. The setting is
  // dropped with a note rather than refused; among the standards, PDF/X-3 refuses it.
  EXPECT_EQ(std::string(plain->bytes.begin(), plain->bytes.end()).find("/OCProperties"), std::string::npos);
  EXPECT_EQ(plain->notes, std::vector<std::string>{"PDF layers need PDF 1.5 or later: every layer is plain page content"});
}

TEST(PdfExport, SpotColoursAreSeparations) {
  Document doc = Document::make(200, 100);
  // The swatch list is held through a shared pointer, so it is copied, extended and put back as a
  // new list instead of being changed in place.
  auto list = *doc.swatches;
  list.push_back({"Brand Orange", tindrel_color::SolidPaint{tindrel_color::Color::cmyk(0, 0.5f, 1, 0), {}, 1.0f}, true, true});
  doc.swatches = tl::Arc<std::vector<tindrel_doc::Swatch>>::make(std::move(list));
  add(doc, rect(10, 20, 20, 180, 80,
                tindrel_color::SolidPaint{tindrel_color::Color::cmyk(0, 0.5f, 1, 0), std::string("Brand Orange"), 0.5f}));
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "spot");
  const std::string text(r->bytes.begin(), r->bytes.end());
  // #20 is the space in "Brand Orange": a PDF name can't contain a space as such.
  EXPECT_NE(text.find("[/Separation/Brand#20Orange/DeviceCMYK"), std::string::npos);
  // Ghostscript's tiffsep device writes a separate file for each ink and puts the name of a spot
  // ink in parentheses into the file name. A file with that name shows that the ink was kept apart
  // and not mixed from the process colours.
  const auto seps = run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=tiffsep -r36 -sOutputFile='" + testing::TempDir() +
                        "/export_sep_%d.tif' '" + write_temp(r->bytes, "spot") + "'");
  EXPECT_TRUE(seps);
  EXPECT_TRUE(std::filesystem::exists(testing::TempDir() + "/export_sep_1(Brand Orange).tif"));
}

// The rectangle is given in RGB, which PDF/X-1a doesn't allow. Passing therefore means that the
// export converted the colour by itself, and no /DeviceRGB may be left in the file.
TEST(PdfExport, PdfX1aOfCmykArtPasses) {
  Document doc = Document::make(200, 100);
  add(doc, rect(10, 20, 20, 120, 80, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f}));
  ExportSettings s = fixed_date();
  s.standard = 2;
  s.pdf_version = 1;
  const auto r = export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "x1a");
  const std::string text(r->bytes.begin(), r->bytes.end());
  // This level needs two entries: the version, PDF/X-1:2001, and the conformance within it,
  // PDF/X-1a:2001. PDF/X-4 above has the version entry by itself.
  EXPECT_NE(text.find("/GTS_PDFXVersion(PDF/X-1:2001)/GTS_PDFXConformance(PDF/X-1a:2001)"), std::string::npos);
  EXPECT_EQ(text.find("/DeviceRGB"), std::string::npos);
}

TEST(PdfExport, ImagesRenderLikeTheEngine) {
  Document doc = Document::make(200, 100);
  std::vector<std::uint8_t> rgba(32 * 16 * 4);
  for (std::size_t i = 0; i < 32 * 16; ++i) {
    // A ramp across in red and one down in green, so a picture that is mirrored, turned or has its
    // channels swapped differs clearly. The largest values are 31 x 8 = 248 and 15 x 16 = 240, so
    // nothing wraps round.
    rgba[i * 4] = std::uint8_t(i % 32 * 8), rgba[i * 4 + 1] = std::uint8_t(i / 32 * 16), rgba[i * 4 + 2] = 200;
    rgba[i * 4 + 3] = 255;
  }
  auto png = tl::image::encode_png({32, 16, tl::image::Layout::Rgba8, rgba});
  ASSERT_TRUE(png);
  // The picture is stored under a key and the node refers to it by that key, so both must use the
  // same text. Several nodes can share one picture that way.
  doc.images.insert_or_assign("pic", tindrel_doc::EmbeddedImage::png(std::move(*png)));
  tindrel_doc::node::ImageRecord rec;
  rec.key = "pic";
  rec.width = 32;
  rec.height = 16;
  // The transform goes from pixels to points: 32 x 16 pixels at 4 points each cover 128 x 64
  // points, starting at (20, 10).
  rec.xf = Affine{4, 0, 0, 4, 20, 10};
  add(doc, Node::make(40, tindrel_doc::node::kind::Image{rec}));
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "image");
  EXPECT_LT(render_difference(doc, r->bytes, "image"), 6.0);
}

}  // namespace

namespace {

// The rectangle names the pattern and the document holds its definition; the name is the link. The
// dot lies off the middle of its tile, from 2 to 12 of 20, so a tile that was flipped or shifted
// would show in the comparison.
TEST(PdfExport, PatternFillsAreTiledArtwork) {
  Document doc = Document::make(200, 100);
  tindrel_doc::PatternDef def;
  def.name = "Dots";
  def.tile_min = {0, 0};
  def.tile_max = {20, 20};
  def.art.push_back(NodeRef::make(Node::path_with_appearance(
      100, tindrel_geom::path::ellipse_path({2, 2}, {12, 12}),
      tindrel_doc::appearance::fill_and_stroke(tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.8f, 0, 0.3f), {}, 1.0f},
                                               tindrel_color::NoPaint{}, 0))));
  doc.patterns.push_back(def);
  tindrel_color::PatternPaint paint;
  paint.name = "Dots";
  add(doc, rect(10, 10, 10, 190, 90, paint));
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->notes.empty()) << r->notes.front();
  qpdf_check(r->bytes, "pattern");
  EXPECT_LT(render_difference(doc, r->bytes, "pattern"), 6.0);
}

}  // namespace

namespace {

// Underline, character stroke and extra appearance items together. The text must remain text,
// which pdftotext shows by finding the word. The limit for the picture is 8 here instead of 6.
TEST(PdfExportText, DecorationsStrokesAndAppearanceItems) {
  export_checks::PinnedFonts pinned;
  Document doc = Document::make(200, 100);
  tindrel_doc::CharStyle cs;
  cs.font_family = "DejaVu Sans";
  cs.font_style = "Book";
  cs.size = 28;
  cs.underline = true;
  cs.fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.9f, 0.8f, 0.1f), {}, 1.0f};
  cs.stroke = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0.5f), {}, 1.0f};
  cs.stroke_width = 1;
  Node text = Node::make(20, tindrel_doc::node::kind::Type{tindrel_doc::text::new_point_text(10, 60, "Sale", cs)});
  // A thick stroke beneath the characters.
  tindrel_doc::Appearance look;
  look.items.push_back(tindrel_doc::appearance::new_stroke_layer(
      tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.2f, 0.7f, 0.9f), {}, 1.0f}, 6));
  look.items.push_back(tindrel_doc::FillLayer{.paint = cs.fill, .effects = {}});
  // Items are painted in list order. Index 1 places the characters after item 0, so the 6 point
  // stroke stays beneath them and looks like an outline around the letters.
  tindrel_doc::appearance::set_contents_index(look, 1);
  text.appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(look));
  add(doc, std::move(text));
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "decorated");
  const auto words = run("pdftotext '" + write_temp(r->bytes, "decorated") + "' -");
  ASSERT_TRUE(words);
  EXPECT_NE(words->find("Sale"), std::string::npos) << *words;
  EXPECT_LT(render_difference(doc, r->bytes, "decorated"), 8.0);
}

}  // namespace

#include "engine/pdf/export_images.hpp"

namespace {

// The two directions are judged separately. 3000 pixels over 144 points, which is 2 inches, are
// 1500 ppi; that is above the limit of 450, so they come down to 300 ppi, or 600 pixels. The
// height is placed over 0 points, has no resolution to compare and keeps its 100 pixels. 800
// pixels over 2 inches are 400 ppi, under the limit, and stay.
TEST(PdfExportImages, DownsampledSize) {
  ImageClassSettings c;
  c.downsample = Downsample::Bicubic;
  EXPECT_EQ(downsampled_size(c, 3000, 100, 144, 0), (std::pair<std::uint32_t, std::uint32_t>{600, 100}));
  EXPECT_EQ(downsampled_size(c, 800, 800, 144, 144), (std::pair<std::uint32_t, std::uint32_t>{800, 800}));  // 400 ppi
  c.downsample = Downsample::Off;
  EXPECT_EQ(downsampled_size(c, 3000, 100, 144, 0), (std::pair<std::uint32_t, std::uint32_t>{3000, 100}));
}

// The settings are chosen by what a picture contains, not by how it was stored: a grey picture of
// nothing but 0 and 255 falls under the monochrome ones. Formats that can't be written are
// replaced by ZIP with a note, and the picture is still delivered.
TEST(PdfExportImages, MonochromeAndFormatNotes) {
  std::vector<std::uint8_t> grey(16 * 16);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = (i / 16 + i % 16) % 2 ? 255 : 0;
  auto png = tl::image::encode_png({16, 16, tl::image::Layout::Gray8, grey});
  ASSERT_TRUE(png);
  ImageSettings s;
  // The field has the type used for the other picture classes, so the monochrome format has to be
  // cast into it.
  s.mono.format = ImageFormat(MonoFormat::CcittG4);
  auto r = prepare_image(*png, 16, 16, s, false);
  ASSERT_TRUE(r.image);
  EXPECT_EQ(r.note, "CCITT compression is not supported: monochrome images are compressed with ZIP");
  EXPECT_EQ(r.image->color_space, "/DeviceGray");
  // Back to the defaults, so that the second picture meets one unusual setting and its note can't
  // come from the first.
  s = {};
  s.color.format = ImageFormat::None;
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 0);
  // One red pixel makes this a colour picture. Without it the pixels would be black throughout,
  // and the picture would not need the colour settings that are tested here.
  rgb[0] = 255;
  png = tl::image::encode_png({4, 4, tl::image::Layout::Rgb8, rgb});
  r = prepare_image(*png, 4, 4, s, false);
  EXPECT_EQ(r.note, "uncompressed images are not written: images are compressed with ZIP");
  ASSERT_TRUE(r.image);
  EXPECT_EQ(r.image->color_space, "/DeviceRGB");
  EXPECT_FALSE(r.image->alpha);
}

// A JPEG that needs no change is copied into the file instead of being decoded and compressed
// again, which would cost quality.
TEST(PdfExportImages, JpegSourcesAreEmbeddedAsTheyAre) {
  // A JPEG made by Ghostscript from a small drawing.
  const std::string ps = testing::TempDir() + "/export_pic.ps", jpg = testing::TempDir() + "/export_pic.jpg";
  // The stream is a temporary, closed at the end of this statement, so the drawing is complete on
  // disk before Ghostscript reads it. A page of 40 x 20 points at 72 ppi gives the 40 x 20 pixels
  // entered in the record below.
  std::ofstream(ps) << "%!PS\n<< /PageSize [40 20] >> setpagedevice 0.9 0.3 0.1 setrgbcolor 0 0 20 20 rectfill showpage\n";
  ASSERT_TRUE(run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=jpeg -r72 -sOutputFile='" + jpg + "' '" + ps + "'"));
  const auto bytes = pdf_test::read_file(jpg);
  Document doc = Document::make(200, 100);
  doc.images.insert_or_assign("jpg", tindrel_doc::EmbeddedImage::make("image/jpeg", bytes));
  tindrel_doc::node::ImageRecord rec;
  rec.key = "jpg";
  rec.width = 40;
  rec.height = 20;
  rec.xf = Affine{4, 0, 0, 4, 20, 10};
  add(doc, Node::make(40, tindrel_doc::node::kind::Image{rec}));
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "jpeg");
  const std::string text(r->bytes.begin(), r->bytes.end());
  EXPECT_NE(text.find("/Filter/DCTDecode"), std::string::npos);
  // DCTDecode alone would also be true of a newly compressed JPEG. Finding the first 64 bytes of
  // the source in the PDF shows that it is the original data.
  EXPECT_NE(text.find(std::string(bytes.begin(), bytes.begin() + 64)), std::string::npos);
  EXPECT_LT(render_difference(doc, r->bytes, "jpeg"), 6.0);
}

}  // namespace

#include "engine/brush/brush.hpp"

namespace {

// A brush stroke has no counterpart in PDF, so the file has to contain the artwork the brush makes
// along the path. The stroke refers to its brush by name, taken from the document's own list; the
// size is checked first because the sixth entry is used.
TEST(PdfExport, BrushStrokesAreTheirArtwork) {
  Document doc = Document::make(200, 100);
  const auto brushes = tindrel_brush::document_brushes(doc);
  ASSERT_GT(brushes.size(), 5u);
  auto look = tindrel_doc::appearance::fill_and_stroke(
      tindrel_color::NoPaint{}, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.1f, 0.3f, 0.8f), {}, 1.0f}, 4);
  tindrel_doc::appearance::last_stroke(look)->brush = brushes[5].name;
  add(doc, Node::path_with_appearance(50, tindrel_geom::path::line_path({20, 50}, {180, 50}), look));
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "brush");
  EXPECT_LT(render_difference(doc, r->bytes, "brush"), 6.0);
}

}  // namespace

namespace {


// Runs a set of pictures through format and downsampling settings and lets an outside tool say
// what ended up in the file. Each expected entry gives the kind, the width in pixels, the colour
// and the encoding, where "image" as the encoding means a lossless one.
TEST(PdfExportImages, EncodingsByTheSettings) {
  std::vector<std::uint8_t> rgba(32 * 16 * 4);
  for (std::size_t i = 0; i < 32 * 16; ++i) {
    rgba[i * 4] = std::uint8_t(i % 32 * 8), rgba[i * 4 + 1] = std::uint8_t(i / 32 * 16), rgba[i * 4 + 2] = 200;
    rgba[i * 4 + 3] = 255;
  }
  const auto opaque = *tl::image::encode_png({32, 16, tl::image::Layout::Rgba8, rgba});
  auto holed = rgba;
  // Byte 3 is the alpha of the first pixel. One transparent pixel is enough to make the whole
  // picture one with transparency, which then needs a soft mask.
  holed[3] = 0;
  const auto alpha = *tl::image::encode_png({32, 16, tl::image::Layout::Rgba8, holed});
  std::vector<std::uint8_t> grey(32 * 16);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(i % 32 * 8);
  const auto grey_png = *tl::image::encode_png({32, 16, tl::image::Layout::Gray8, grey});
  std::vector<std::uint8_t> big(400 * 200 * 3);
  // 400 x 200 pixels, with i % 400 / 2 and i / 400 both ending at 199, so the ramps stay within a
  // byte. The size matters as well: it is what puts the picture above the downsampling limit.
  for (std::size_t i = 0; i < 400 * 200; ++i)
    big[i * 3] = std::uint8_t(i % 400 / 2), big[i * 3 + 1] = std::uint8_t(i / 400), big[i * 3 + 2] = 90;
  const auto big_jpeg = *tl::image::encode_jpeg({400, 200, tl::image::Layout::Rgb8, big}, 90);
  std::vector<std::uint8_t> inks(400 * 200 * 4);
  for (std::size_t i = 0; i < 400 * 200; ++i) inks[i * 4] = std::uint8_t(i % 400 / 2), inks[i * 4 + 2] = 160;
  const auto cmyk_jpeg = *tl::image::encode_jpeg({400, 200, tl::image::Layout::Cmyk8, inks}, 90);
  // Ghostscript's CMYK JPEGs carry Adobe's marker and inverted samples.
  const std::string ps = testing::TempDir() + "/export_adobe.ps", jpg = testing::TempDir() + "/export_adobe.jpg";
  std::ofstream(ps) << "%!PS\n<< /PageSize [40 20] >> setpagedevice 0.9 0.1 0 0.2 setcmykcolor 0 0 20 20 rectfill showpage\n";
  ASSERT_TRUE(run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=jpegcmyk -r72 -sOutputFile='" + jpg + "' '" + ps + "'"));
  const auto adobe_jpeg = pdf_test::read_file(jpg);

  struct Case {
    std::string name;
    Bytes picture;
    ImageFormat format;
    Downsample downsample;
    std::vector<std::string> expected;
  };
  // Automatic follows the source: a PNG stays lossless and a JPEG stays JPEG. Asking for JPEG
  // doesn't apply to a picture with transparency, which is stored lossless with its mask.
  // Downsampling takes 400 pixels to 400 x 300 / 720 = 166.7, rounded to 167, and a CMYK picture
  // stays CMYK through it.
  const std::vector<Case> cases = {
      {"png_jpeg", opaque, ImageFormat::Jpeg, Downsample::Off, {"image 32 rgb jpeg"}},
      {"png_auto", opaque, ImageFormat::Automatic, Downsample::Off, {"image 32 rgb image"}},
      {"alpha_jpeg", alpha, ImageFormat::Jpeg, Downsample::Off, {"image 32 rgb image", "smask 32 gray image"}},
      {"grey_jpeg", grey_png, ImageFormat::Jpeg, Downsample::Off, {"image 32 gray jpeg"}},
      // 400 pixels over 40 points: 720 ppi, above 450, down to 300.
      {"jpeg_bicubic", big_jpeg, ImageFormat::Automatic, Downsample::Bicubic, {"image 167 rgb jpeg"}},
      {"jpeg_zip", big_jpeg, ImageFormat::Zip, Downsample::Average, {"image 167 rgb image"}},
      {"cmyk_jpeg", cmyk_jpeg, ImageFormat::Jpeg, Downsample::Bicubic, {"image 167 cmyk jpeg"}},
      {"adobe_cmyk", adobe_jpeg, ImageFormat::Automatic, Downsample::Off, {"image 40 cmyk jpeg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::make(200, 100);
    add(doc, rect(9, 0, 0, 200, 100, tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 1, 1), {}, 1.0f}));
    const auto header = tl::image::read_header(c.picture);
    ASSERT_TRUE(header);
    doc.images.insert_or_assign("pic",
                                tindrel_doc::EmbeddedImage::make(tl::image::media_type(header->format), c.picture));
    tindrel_doc::node::ImageRecord rec;
    rec.key = "pic";
    rec.width = header->width;
    rec.height = header->height;
    // Without downsampling the picture covers 160 x 80 points whatever its size in pixels, large
    // enough to compare well. The next line places it on 40 x 20 points instead, a quarter of
    // that, because the big pictures must exceed 450 ppi for downsampling to happen.
    rec.xf = Affine{40.0 * 4 / header->width, 0, 0, 20.0 * 4 / header->height, 20, 10};
    if (c.downsample != Downsample::Off) rec.xf = Affine{40.0 / header->width, 0, 0, 20.0 / header->height, 20, 10};
    add(doc, Node::make(40, tindrel_doc::node::kind::Image{rec}));
    auto s = fixed_date();
    // Set for colour and for grey, as the grey picture is governed by the grey settings and would
    // otherwise use their default.
    s.compression.color.format = s.compression.gray.format = c.format;
    s.compression.color.quality = ImageQuality::High;
    s.compression.color.downsample = s.compression.gray.downsample = c.downsample;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, c.name);
    EXPECT_EQ(image_list(r->bytes, c.name), c.expected);
    EXPECT_LT(render_difference(doc, r->bytes, c.name), 6.0);
  }
}

}  // namespace

namespace {

// Gives the colours and the kind alone. Where the gradient lies is left to the caller, and the
// stroke test sets it before use.
tindrel_color::GradientPaint red_to_blue(tindrel_color::GradientKind kind) {
  tindrel_color::GradientPaint g;
  g.gradient.kind = kind;
  g.gradient.stops = {{.offset = 0.0f, .color = tindrel_color::Color::rgb(1, 0, 0), .swatch = {}},
                     {.offset = 1.0f, .color = tindrel_color::Color::rgb(0, 0, 1), .swatch = {}}};
  return g;
}

// PDF has no shading for this kind, so the gradient is drawn into a picture. The single entry in
// the list means there is no soft mask: the picture doesn't carry the ellipse's edge, which must
// then come from the path.
TEST(PdfExportPaints, FreeformGradientsArePictures) {
  Document doc = Document::make(200, 100);
  auto g = red_to_blue(tindrel_color::GradientKind::Freeform);
  g.gradient.stops.push_back({.offset = 0.5f, .color = tindrel_color::Color::rgb(1, 1, 0), .swatch = {}});
  Node n = Node::path_with_appearance(10, tindrel_geom::path::ellipse_path({20, 10}, {180, 90}),
                                      tindrel_doc::appearance::fill_and_stroke(g, tindrel_color::NoPaint{}, 0));
  add(doc, std::move(n));
  doc.raster_resolution = 300;
  const auto r = export_document(doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->notes.empty()) << r->notes.front();
  qpdf_check(r->bytes, "freeform");
  // 160 x 80 points at 300 ppi would be 667 pixels wide: the longer side stops at 512.
  EXPECT_EQ(image_list(r->bytes, "freeform"), std::vector<std::string>{"image 512 rgb image"});
  EXPECT_LT(render_difference(doc, r->bytes, "freeform"), 6.0);
}

// PDF can't bend a gradient along a path, so the stroke is cut into slices with a straight
// gradient each, and a note says so. Beside the comparison with the engine, single pixels are
// checked, because both could agree on a wrong direction.
TEST(PdfExportPaints, GradientsAlongAndAcrossStrokes) {
  // Right along the top, down, and back left along the bottom.
  const auto u = tindrel_geom::path::path_data_from_sub_path(tindrel_geom::path::sub_path_from_points({{20, 30}, {180, 30}, {180, 70}, {20, 70}}, false));
  for (const auto mode : {tindrel_doc::StrokeGradientMode::Along, tindrel_doc::StrokeGradientMode::Across}) {
    const std::string name = mode == tindrel_doc::StrokeGradientMode::Along ? "along" : "across";
    SCOPED_TRACE(name);
    Document doc = Document::make(200, 100);
    auto g = red_to_blue(tindrel_color::GradientKind::Linear);
    g.geom = tindrel_color::GradientGeom{.start = {20, 0}, .end = {180, 0}, .focal = {}};
    auto look = tindrel_doc::appearance::fill_and_stroke(tindrel_color::NoPaint{}, g, 12);
    // The mode belongs to a stroke item and not to the gradient, so it is set on the items after
    // the appearance is made. Fill items are passed over.
    for (auto& item : look.items)
      if (auto* st = std::get_if<tindrel_doc::StrokeLayer>(&item)) st->gradient_mode = mode;
    add(doc, Node::path_with_appearance(10, u, look));
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->notes, std::vector<std::string>{"gradients along or across strokes are exported as slices of linear gradients"});
    qpdf_check(r->bytes, name);
    // The engine draws the same tiles.
    EXPECT_LT(render_difference(doc, r->bytes, name), 6.0);
    const auto page = page_pixels(r->bytes, name);
    ASSERT_TRUE(page);
    // Pixels match points here. The stroke is 12 wide around y = 30, so it covers 24 to 36, and
    // rows 25 and 35 lie just inside its two edges. The path is 160 + 40 + 160 = 360 long: x = 24
    // at the top is 4 points from its start, and at the bottom 4 points from its end.
    const auto start = page->at(24, 30), end = page->at(24, 70), top = page->at(100, 25), bottom = page->at(100, 35);
    if (mode == tindrel_doc::StrokeGradientMode::Along) {
      // Both ends sit at the left: red where the path starts, blue where it ends.
      EXPECT_GT(start[0], 200);
      EXPECT_LT(start[2], 60);
      EXPECT_LT(end[0], 60);
      EXPECT_GT(end[2], 200);
      // Along the path both edges are equally far from the start, at x = 100 about 80 / 360 of the
      // way, so their colours must nearly agree. In the other mode this same pair has to differ
      // strongly.
      EXPECT_LT(std::abs(top[0] - bottom[0]), 20);
    } else {
      // One side of the stroke red, the other blue, all along it.
      EXPECT_GT(std::abs(top[0] - bottom[0]), 100);
      EXPECT_GT(std::abs(top[2] - bottom[2]), 100);
      EXPECT_LT(std::abs(page->at(40, 25)[0] - top[0]), 40);
    }
  }
}

// The same tile and dot laid out by two values of tile_kind. An empty list of notes shows that
// neither is replaced by something simpler, and the comparison with the engine shows that the
// tiles fall in the same places.
TEST(PdfExportPaints, HexagonalPatternTilings) {
  for (const std::uint32_t kind : {3u, 4u}) {
    SCOPED_TRACE(kind);
    Document doc = Document::make(200, 100);
    tindrel_doc::PatternDef def;
    def.name = "Cells";
    def.tile_kind = kind;
    def.tile_min = {0, 0};
    def.tile_max = {20, 20};
    def.art.push_back(NodeRef::make(Node::path_with_appearance(
        100, tindrel_geom::path::ellipse_path({4, 4}, {16, 16}),
        tindrel_doc::appearance::fill_and_stroke(tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.1f, 0.3f, 0.8f), {}, 1.0f},
                                                 tindrel_color::NoPaint{}, 0))));
    doc.patterns.push_back(def);
    tindrel_color::PatternPaint paint;
    paint.name = "Cells";
    add(doc, rect(10, 10, 10, 190, 90, paint));
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->notes.empty()) << r->notes.front();
    qpdf_check(r->bytes, "hex");
    EXPECT_LT(render_difference(doc, r->bytes, "hex"), 6.0);
  }
}

}  // namespace

namespace {

// Linearizing reorders the file so that the first page can be shown before the rest has arrived.
// The settings here switch on much that adds objects, such as thumbnails, editing data, layers
// and, in the second round, encryption, because each of these needs a place in the new order.
TEST(PdfExport, FastWebViewIsLinearized) {
  // Three pages; a picture on the second and third is shared between them.
  Document doc = Document::make(200, 100);
  doc.artboards.push_back(doc.artboards.front());
  doc.artboards.back().x = 300;
  doc.artboards.push_back(doc.artboards.front());
  doc.artboards.back().x = 600;
  add(doc, rect(10, 20, 20, 120, 80, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f}));
  std::vector<std::uint8_t> rgb(16 * 16 * 3, 90);
  doc.images.insert_or_assign(
      "pic", tindrel_doc::EmbeddedImage::png(*tl::image::encode_png({16, 16, tl::image::Layout::Rgb8, rgb})));
  // The artboards begin at 0, 300 and 600, so these pictures lie 20 points into the second and
  // third. The x value also serves as the node's number, which keeps the two apart.
  for (const double x : {320.0, 620.0}) {
    tindrel_doc::node::ImageRecord rec;
    rec.key = "pic";
    rec.width = rec.height = 16;
    rec.xf = Affine{2, 0, 0, 2, x, 20};
    add(doc, Node::make(std::uint64_t(x), tindrel_doc::node::kind::Image{rec}));
  }
  for (const std::string password : {"", "open"}) {
    SCOPED_TRACE(password);
    auto s = fixed_date();
    s.fast_web_view = true;
    s.security.open_password = password;
    s.page_thumbnails = true;
    // One small picture of 4 x 2 pixels with 3 bytes each, supplied for three pages. The pages
    // without one must not cause a note or an error.
    s.page_pictures = {{std::vector<std::uint8_t>(4 * 2 * 3, 200), 4, 2}};
    s.preserve_editing = true;
    s.create_layers = true;
    const std::string json = tl::json::write(tindrel_doc::document_to_json(doc));
    s.native_document = Bytes(json.begin(), json.end());
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->notes.empty()) << r->notes.front();
    const std::string name = password.empty() ? "linear" : "linear_locked";
    qpdf_check(r->bytes, name, password);
    const auto path = write_temp(r->bytes, name);
    const auto out = run("qpdf " + (password.empty() ? std::string() : "--password=" + password + " ") +
                         "--check-linearization '" + path + "'");
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("no linearization errors"), std::string::npos) << *out;
    EXPECT_EQ(out->find("WARNING"), std::string::npos) << *out;
    const std::string text(r->bytes.begin(), r->bytes.begin() + 200);
    // /L has to be the exact length of the finished file, since a reader compares the two to see
    // whether the linearization still holds. The entry stands at the very start of the file, so
    // the first 200 bytes are enough to look in.
    EXPECT_NE(text.find("<</Linearized 1/L " + tl::num::integer(std::uint64_t(r->bytes.size()))), std::string::npos) << text;
    // The hint stream has no filter: its /Length, then /S.
    const std::string all(r->bytes.begin(), r->bytes.end());
    EXPECT_TRUE(std::regex_search(all, std::regex(" 0 obj\n<</Length [0-9]+/S [0-9]+>>\nstream\n")));
    // The encryption dictionary is the last object of the first-page section, placed after the catalog's.
    if (!password.empty()) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(all, m, std::regex("trailer\n<</Size ([0-9]+)/Root [0-9]+ 0 R/Info [0-9]+ 0 R/Encrypt ([0-9]+) 0 R")));
      // /Size is one more than the highest object number in the section, so the last object of all
      // has the number /Size - 1: with /Size 40, /Encrypt would be 39.
      EXPECT_EQ(std::stoul(m[2]) + 1, std::stoul(m[1]));
    }
    // Both helpers take no password, so the locked file is left to the qpdf checks.
    if (password.empty()) {
      EXPECT_LT(render_difference(doc, r->bytes, name), 6.0);
      EXPECT_TRUE(current(r->bytes));
    }
  }
}

// The standards add metadata, an output intent and profiles, which must find their place in the
// linearized order too. The versions differ because the settings checks refuse PDF/X-4 at PDF 1.7.
TEST(PdfExport, FastWebViewAtConformanceLevels) {
  for (const std::uint8_t level : {1, 4}) {
    SCOPED_TRACE(int(level));
    auto s = fixed_date();
    s.fast_web_view = true;
    s.standard = level;
    s.pdf_version = level == 4 ? 3 : 4;
    const auto r = export_document(filled_rect_doc(), s);
    ASSERT_TRUE(r) << r.error().text();
    const std::string name = "linear_level" + tl::num::integer(std::uint64_t(level));
    qpdf_check(r->bytes, name);
    const auto out = run("qpdf --check-linearization '" + write_temp(r->bytes, name) + "'");
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("no linearization errors"), std::string::npos) << *out;
  }
}

// Each changing number is padded with spaces to ten characters: 1234 gets six, 5 gets nine. The
// offsets become known after the dictionary's place is fixed, and the padding lets them be filled
// in without moving what follows. A number of eleven digits, as for the hint length here, is
// written in full and not cut.
TEST(PdfExport, LinearizationDictionaryKeepsItsLength) {
  EXPECT_EQ(linearization_dict(7, 12, 3, {1234, 0, 12345678901, 5, 6}),
            "7 0 obj\n<</Linearized 1/L 1234      /H[0          12345678901]/O 12/E 5         /N 3/T 6         >>\nendobj\n");
}

}  // namespace

namespace {

// Follows one RGB fill and one RGB picture through the output settings. The fill shows in the
// page's operators and the picture in the image list, and both must go the same way: a converted
// fill beside an unconverted picture of the same colour would no longer match.
TEST(PdfExportColors, ConvertedToTheDestination) {
  Document doc = filled_rect_doc();
  std::vector<std::uint8_t> rgb(16 * 16 * 3);
  // The product wraps round at 256, which spreads the bytes over many colours. Conversion has
  // something to act on, and the picture can't be mistaken for a grey one.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7);
  doc.images.insert_or_assign(
      "pic", tindrel_doc::EmbeddedImage::png(*tl::image::encode_png({16, 16, tl::image::Layout::Rgb8, rgb})));
  tindrel_doc::node::ImageRecord rec;
  rec.key = "pic";
  rec.width = rec.height = 16;
  rec.xf = Affine{2, 0, 0, 2, 150, 20};
  add(doc, Node::make(50, tindrel_doc::node::kind::Image{rec}));
  const std::string srgb = tindrel_color::cms::kSrgbName, wide = tindrel_color::cms::kWideGamutName,
                    cmyk = tindrel_color::cms::kGenericCmykName;
  struct Case {
    std::string name, destination;
    bool convert;
    std::uint8_t tag_rgb;
    std::string op, image;  // the rectangle's fill operator and the picture's colour
    std::vector<std::string> notes;
  };
  // Converting sRGB to sRGB must leave the numbers alone. A wide gamut destination gives other
  // numbers for the same colour, but tagging marks RGB as sRGB, so the two can't both apply: the
  // tag wins, the colours are written as sRGB equivalents, and a note says so.
  const std::vector<Case> cases = {
      {"plain", "", false, 0, "0.89804 0.2 0.10196 rg", "rgb", {}},
      {"cmyk", cmyk, true, 0, " k", "cmyk", {}},
      // Tagged RGB pictures are ICC-based through /DefaultRGB.
      {"same", srgb, true, 1, "0.89804 0.2 0.10196 rg", "icc", {}},
      {"wide", wide, true, 0, " rg", "rgb", {}},
      {"wide_tagged", wide, true, 1, " rg", "icc",
       {"RGB colours are tagged with the sRGB profile: those of " + wide + " are written as their sRGB equivalents"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fixed_date();
    s.compress = false;
    s.output.destination = c.destination;
    s.output.convert_colors = c.convert;
    s.output.tag_rgb = c.tag_rgb;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->notes, c.notes);
    qpdf_check(r->bytes, "colors_" + c.name);
    const std::string text(r->bytes.begin(), r->bytes.end());
    // Looks for the first fill, preferably one that ends a rectangle operator and otherwise any
    // fill on a line of its own, since the rectangle may be written either way. The search works
    // on uncompressed content alone.
    const auto fill = text.find(" re\nf\n") == std::string::npos ? text.find("\nf\n") : text.find(" re\nf\n");
    ASSERT_NE(fill, std::string::npos);
    // The colour operator stands before the rectangle's path.
    const auto q = text.rfind("q\n", fill);
    ASSERT_NE(q, std::string::npos);
    // The part from the last q before the fill up to the fill holds the colour operator and the
    // path. Limiting the search to it keeps operators elsewhere in the file from satisfying the
    // check.
    const std::string ops = text.substr(q, fill - q);
    EXPECT_NE(ops.find(c.op), std::string::npos) << ops;
    if (c.name == "wide") {
      EXPECT_EQ(ops.find("0.89804 0.2 0.10196 rg"), std::string::npos) << ops;
    }
    const auto images = image_list(r->bytes, "colors_" + c.name);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], "image 16 " + c.image + " image");
    EXPECT_EQ(text.find("/DefaultRGB") != std::string::npos, c.tag_rgb != 0);
  }
  // CMYK pictures: kept as they are in a CMYK destination that keeps the numbers, converted into an
  // RGB one.
  std::vector<std::uint8_t> inks(16 * 16 * 4, 0);
  for (std::size_t i = 0; i < 16 * 16; ++i) inks[i * 4] = std::uint8_t(i), inks[i * 4 + 3] = 40;
  const auto cmyk_jpeg = *tl::image::encode_jpeg({16, 16, tl::image::Layout::Cmyk8, inks}, 90);
  for (const auto& [destination, expected] : {std::pair{cmyk, std::string("image 16 cmyk jpeg")},
                                              std::pair{wide, std::string("image 16 rgb jpeg")}}) {
    SCOPED_TRACE(destination);
    Document pic = Document::make(200, 100);
    pic.images.insert_or_assign("cmyk", tindrel_doc::EmbeddedImage::make("image/jpeg", cmyk_jpeg));
    // The record from the first document is used again with another key. Its size and transform
    // still fit, because this picture has 16 x 16 pixels as well.
    rec.key = "cmyk";
    add(pic, Node::make(50, tindrel_doc::node::kind::Image{rec}));
    auto s = fixed_date();
    s.output.destination = destination;
    s.output.convert_colors = true;
    const auto r = export_document(pic, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, "colors_cmyk_pic");
    EXPECT_EQ(image_list(r->bytes, "colors_cmyk_pic"), std::vector<std::string>{expected});
    const std::string text(r->bytes.begin(), r->bytes.end());
    // Finding the whole JPEG in the file means that it was neither decoded nor converted, which
    // must hold for the CMYK destination and not for the RGB one.
    EXPECT_EQ(text.find(std::string(cmyk_jpeg.begin(), cmyk_jpeg.end())) != std::string::npos, destination == cmyk);
  }
  auto s = fixed_date();
  s.output.destination = "Nope";
  s.output.convert_colors = true;
  const auto bad = export_document(doc, s);
  ASSERT_FALSE(bad);
  // Compared through text(), so with the prefix for a bad setting. An unknown destination stops
  // the export even though the document itself is fine, since no conversion could be made.
  EXPECT_EQ(bad.error().text(), "invalid PDF setting: output.destination: no RGB or CMYK profile is called \u201CNope\u201D");
}

}  // namespace

namespace {

// Counts matches by starting again one character after each, so overlapping ones count too: "aa"
// occurs twice in "aaa". The strings searched for below can't overlap themselves, so there it is a
// plain count.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t k = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
  return k;
}

}  // namespace

// Text kept as outlines repeats one shape many times in one path (dot leaders): the copies are
// drawn through one form, and the page looks as when every dot is a path of its own. Copies
// whose boxes meet another part (a ring's hole, touching dots) stay in the path.
TEST(PdfExport, RepeatedShapesInOnePathShareAForm) {
  using tindrel_geom::path::ellipse_path;
  auto solid = [] { return tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.1f, 0.2f, 0.6f), {}, 1.0f}; };
  auto node = [&](std::uint64_t id, tindrel_geom::path::PathData d) {
    return Node::path_with_appearance(id, std::move(d), tindrel_doc::appearance::fill_and_stroke(solid(), tindrel_color::NoPaint{}, 0));
  };
  tindrel_geom::path::PathData dots, rings;
  std::vector<tindrel_geom::path::PathData> single;
  // Dots 2 points wide at steps of 5: the first covers 10 to 12 and the next starts at 15, so
  // their boxes never meet. Each is kept on its own as well as joined into one path, which gives
  // the two documents the same picture from different structures.
  for (int i = 0; i < 40; ++i) {
    const double x = 10 + 5.0 * i;
    auto d = ellipse_path({x, 20}, {x + 2, 22});
    single.push_back(d);
    dots.subpaths.insert(dots.subpaths.end(), d.subpaths.begin(), d.subpaths.end());
  }
  // Each ring is an outer ellipse 12 wide with a hole from 4 to 8 inside it. The rings repeat just
  // like the dots, but drawing the hole separately from its outline would fill it, so these shapes
  // must stay together in the path.
  for (int i = 0; i < 12; ++i) {
    const double x = 10 + 16.0 * i;
    for (auto d : {ellipse_path({x, 50}, {x + 12, 62}), ellipse_path({x + 4, 54}, {x + 8, 58})})
      rings.subpaths.insert(rings.subpaths.end(), d.subpaths.begin(), d.subpaths.end());
  }
  Document joined = Document::make(220, 80), apart = Document::make(220, 80);
  add(joined, node(10, dots));
  add(joined, node(11, rings));
  for (std::size_t i = 0; i < single.size(); ++i) add(apart, node(100 + i, single[i]));
  add(apart, node(11, rings));
  const auto a = export_document(joined, fixed_date()), b = export_document(apart, fixed_date());
  ASSERT_TRUE(a && b);
  qpdf_check(a->bytes, "shapes_joined");
  ExportSettings plain = fixed_date();
  plain.compress = false;
  const auto text_of = export_document(joined, plain);
  ASSERT_TRUE(text_of);
  const std::string text(text_of->bytes.begin(), text_of->bytes.end());
  EXPECT_EQ(occurrences(text, "/Subtype/Form"), 1u);
  // One use of the form for each of the 40 dots and none for the rings. A higher count would mean
  // that parts of the rings were taken out of their path.
  EXPECT_EQ(occurrences(text, " Do\n"), 40u);
  EXPECT_LT(a->bytes.size(), b->bytes.size());
  const auto pa = page_pixels(a->bytes, "shapes_joined"), pb = page_pixels(b->bytes, "shapes_apart");
  ASSERT_TRUE(pa && pb);
  // The same renderer draws both files, so the limit is far tighter than where the engine's
  // picture is compared with another program's.
  EXPECT_LT(mean_difference(*pa, *pb), 0.05);
  EXPECT_LT(render_difference(joined, a->bytes, "shapes_engine"), 1.5);
}

namespace {

// The linearising size guard: objects and groups below 2^32 bytes pass; the error reads once as
// the writer's, with the linearising prefix.
TEST(PdfExport, LinearizingSizeLimits) {
  using tindrel_pdf::linearize::group_size_or_error;
  using tindrel_pdf::linearize::object_size_or_error;
  // 3 GiB is 3,221,225,472 bytes, below 2^32 = 4,294,967,296, so one such object passes while two
  // together reach 6 GiB and fail. The shift needs the 64-bit literal, as the value doesn't fit a
  // signed 32-bit int.
  const std::uint64_t gib3 = 3ull << 30;
  // Each object number maps to its offset and its size. Objects 1 and 2 lie on either side of the
  // limit, by one byte.
  const tindrel_pdf::exporting::ObjectPlacement placed = {
      {1, {0, 4294967295ull}}, {2, {0, 4294967296ull}}, {3, {0, gib3}}, {4, {0, gib3}}, {5, {0, 10}}};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> group;
    // Without a value the group must fail; with one, the sizes must add up to it. Numbers that
    // were not placed count as 0 bytes and are not an error.
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"2^32 - 1 bytes", {1}, 4294967295ull},
      {"2^32 bytes", {2}, std::nullopt},
      {"two objects of 3 GiB", {3, 4}, std::nullopt},
      {"numbers not placed", {7, 8}, 0},
      {"empty group", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = group_size_or_error(placed, c.group);
    ASSERT_EQ(got.has_value(), c.total.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.total);
    } else {
      EXPECT_EQ(got.error().text(), "PDF writer error: can't linearise the PDF: the file is too large");
    }
    // For a single object the group check and the object check have to agree, as they guard the
    // same limit.
    if (c.group.size() == 1) {
      EXPECT_EQ(object_size_or_error(placed, c.group[0]).has_value(), c.total.has_value());
    }
  }
  // The fallback of 1 tells an error from a size of 0: had the call failed, the comparison with 0
  // would fail too.
  EXPECT_EQ(object_size_or_error(placed, 9).value_or(1), 0u);
  // Through the hint tables, the same error text, not the writer's prefix twice.
  const auto hints = tindrel_pdf::linearize::build_hint_stream({1, 2}, {}, {}, {}, placed);
  ASSERT_FALSE(hints);
  EXPECT_EQ(hints.error().text(), "PDF writer error: can't linearise the PDF: the file is too large");
}

}  // namespace

namespace {

// A page's objects, breadth first: each once through cycles, never up through /Parent or into
// /Thumb (at any depth), past missing objects and the exclusions, the page itself excepted.
TEST(PdfExport, ReachableObjectsOfAPage) {
  using namespace tindrel_pdf::exporting;
  // A small PDF in text, where the place in the list plus one is the object's number, so the first
  // body is object 1. It has loops (2 and 3 refer to each other, 1 to itself) and a reference to
  // object 9, which doesn't exist.
  const char* bodies[] = {
      "<< /Type /Page /Parent 5 0 R /Resources 2 0 R /Thumb 7 0 R /Annots [1 0 R] >>",  // 1
      "<< /Font << /F1 3 0 R >> /XObject << /X 9 0 R >> /Doc 6 0 R >>",                 // 2
      "<< /FontFile 4 0 R /Back 2 0 R /Tree 5 0 R >>",                                  // 3
      "<< /Length 0 >>",                                                                // 4
      "<< /Type /Pages /Kids [1 0 R] /Count 1 >>",                                      // 5
      "<< /Type /Catalog /Pages 5 0 R >>",                                              // 6
      "<< /Length 0 >>",                                                                // 7
      "<< /Info << /Parent 7 0 R /Next 4 0 R >> /Views [<< /Thumb [7 0 R] >>] >>",      // 8
  };
  std::vector<std::optional<PdfObject>> objects;
  // Starts with one empty entry so that the sites of object n are at index n. The list of objects
  // has no such entry, and object n is at n - 1; the two must be kept in step.
  std::vector<std::vector<RefSite>> sites(1);
  for (const char* b : bodies) {
    PdfObject o;
    o.body.raw(b);
    // The sites are read before the object is moved into the list, since afterwards its body may
    // be empty.
    sites.push_back(reference_sites(o));
    objects.push_back(std::move(o));
  }
  const std::unordered_set<std::uint32_t> pages{1}, tree{5};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> start;
    std::uint32_t root;
    ReachExclusions exclusions;
    std::vector<std::uint32_t> reached;
  };
  // In "page", object 1 leads to 2, and 2 to 3, to the missing 9 and to the excluded catalog 6; 3
  // adds 4, and its way into the page tree at 5 is closed. Without exclusions the order is 1, 2,
  // 3, 6, 4, 5, as the neighbours of 2 come before those of 3. A start given twice is listed once.
  const Case cases[] = {
      {"page", {1}, 1, {6, &pages, &tree}, {1, 2, 3, 4}},
      {"no exclusions", {1}, 1, {}, {1, 2, 3, 6, 4, 5}},
      {"missing start", {9}, 9, {6, &pages, &tree}, {}},
      {"excluded root is walked", {6}, 6, {6, &pages, &tree}, {6}},
      {"two starts", {3, 2, 3}, 3, {6, &pages, &tree}, {3, 2, 4}},
      // /Parent and /Thumb values are left out at every depth, arrays and dictionaries with them.
      {"nested parent and thumb", {8}, 8, {}, {8, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reachable_objects(objects, sites, c.start, c.root, c.exclusions), c.reached);
  }
}

// Gradient axes of no length draw as the engine draws them: a linear axis runs one unit to the
// right, a radial gradient keeps a radius of 1e-6 and pads out in its last stop.
TEST(PdfExport, GradientAxesOfNoLength) {
  struct Case {
    const char* name;
    tindrel_color::GradientKind kind;
    const char* coords;
    int left_blue, right_blue;  // blue of the pixels at x 40 and x 160 (at 72 ppi)
  };
  // The axis starts and ends at x = 100. As a linear gradient it is written as 100 to 101, so x =
  // 40 lies before it and stays red with no blue, and x = 160 lies past it and is fully blue. The
  // radial one is so small that both points are outside and take the last stop.
  const Case cases[] = {
      {"linear", tindrel_color::GradientKind::Linear, "/Coords[100 50 101 50]", 0, 255},
      {"radial", tindrel_color::GradientKind::Radial, "/Coords[0 0 0 0 0 0.00001]", 255, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tindrel_color::GradientPaint g;
    g.gradient.kind = c.kind;
    g.gradient.stops = {{.offset = 0.0f, .color = tindrel_color::Color::rgb(1, 0, 0), .swatch = {}},
                        {.offset = 1.0f, .color = tindrel_color::Color::rgb(0, 0, 1), .swatch = {}}};
    // Start and end are the same point, the case a division by the length of the axis would not
    // survive. It can arise from a drag that never moved.
    g.geom = tindrel_color::GradientGeom{{100, 50}, {100, 50}, 1.0, std::nullopt};
    Document doc = Document::make(200, 100);
    add(doc, rect(11, 0, 0, 200, 100, g));
    auto s = fixed_date();
    s.compress = false;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    const std::string text(r->bytes.begin(), r->bytes.end());
    EXPECT_NE(text.find(c.coords), std::string::npos);
    const auto page = page_pixels(r->bytes, std::string("no_axis_") + c.name);
    ASSERT_TRUE(page);
    EXPECT_NEAR(page->at(40, 50)[2], c.left_blue, 2);
    EXPECT_NEAR(page->at(160, 50)[2], c.right_blue, 2);
  }
}

}  // namespace
