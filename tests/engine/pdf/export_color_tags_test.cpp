// RGB and CMYK tagging of exported files: when the settings and the document ask for it, and the
// profiles it embeds, checked by qpdf and pdftoppm's render.
#include <gtest/gtest.h>

#include <iostream>

#include "engine/color/cms.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_color::Color;
using tindrel_pdf::exporting::export_document;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Document two_colours() {
  Document doc = Document::make(200, 100);
  add(doc, rect(10, 10, 10, 100, 90, tindrel_color::SolidPaint{Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f}));
  add(doc, rect(11, 100, 10, 190, 90, tindrel_color::SolidPaint{Color::cmyk(0.1f, 0.7f, 0.2f, 0.1f), {}, 1.0f}));
  return doc;
}

TEST(PdfExportColorTags, TaggingFromTheSettingAndTheDocumentsColourEntries) {
  struct Case {
    const char* name;
    std::uint8_t tag_rgb, standard;
    bool entry_b, entry_c, tagged;
  };
  const Case cases[] = {
      {"tags_never", 0, 0, true, true, false},
      {"tags_always", 2, 0, false, false, true},
      {"tags_entries_unset", 3, 0, false, false, false},
      {"tags_entry_b", 3, 0, true, false, true},
      {"tags_entry_c", 7, 0, false, true, true},
      {"tags_pdfx4", 0, 4, false, false, true},
      // PDF/A-2b: RGB and CMYK carry their tags beside its own output intent.
      {"tags_pdfa", 0, 1, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = two_colours();
    if (c.entry_b) doc.optional_text_b = "b";
    if (c.entry_c) doc.optional_text_c = "c";
    ExportSettings s = fixed_date();
    s.compress = false;
    s.output.tag_rgb = c.tag_rgb;
    s.standard = c.standard;
    if (c.standard == 4) s.pdf_version = 3;
    if (c.standard == 1) s.pdf_version = 4;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->notes.empty()) << r->notes.front();
    qpdf_check(r->bytes, c.name);
    const std::string text(r->bytes.begin(), r->bytes.end());
    EXPECT_EQ(text.find("/DefaultRGB[/ICCBased ") != std::string::npos, c.tagged);
    EXPECT_EQ(text.find("/DefaultCMYK[/ICCBased ") != std::string::npos, c.tagged);
    // One profile of each kind in the file: the output intent shares the tag's.
    EXPECT_EQ(count(text, "/N 4"), c.tagged ? 1u : 0u);
    EXPECT_EQ(count(text, "/N 3"), c.tagged ? 1u : 0u);
    // PDF/A files tag their colours and carry their own output intent, which shares the RGB tag's
    // profile.
    if (c.standard == 1) {
      EXPECT_EQ(count(text, "/DestOutputProfile "), 1u);
      EXPECT_EQ(text.find("/GTS_PDFX"), std::string::npos);
    }
    if (c.standard == 4) {
      EXPECT_EQ(count(text, "/DestOutputProfile "), 1u);
    }
    // Readers draw tagged colours as the engine does, untagged CMYK by their own conversion
    // (pdftoppm draws PDF/X files through their output intent).
    if (c.standard == 0) {
      EXPECT_LT(render_difference(doc, r->bytes, c.name), c.tagged ? 1.5 : 6.0);
    }
  }
}

// The CMYK profile (about 90 KB) goes in only where something is drawn in CMYK; a PDF/X intent
// embeds it whatever is drawn.
TEST(PdfExportColorTags, CmykTagOnlyWhereCmykIsDrawn) {
  const struct {
    const char* name;
    std::uint8_t standard;
    bool cmyk_fill, cmyk_tag;
  } cases[] = {{"cmyk_tag_pdfa_rgb", 1, false, false},
               {"cmyk_tag_pdfa_cmyk", 1, true, true},
               {"cmyk_tag_always_rgb", 0, false, false},
               {"cmyk_tag_pdfx4_rgb", 4, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::make(200, 100);
    add(doc, rect(10, 10, 10, 100, 90, tindrel_color::SolidPaint{Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f}));
    if (c.cmyk_fill) add(doc, rect(11, 100, 10, 190, 90, tindrel_color::SolidPaint{Color::cmyk(0, 0.7f, 0.2f, 0), {}, 1.0f}));
    ExportSettings s = fixed_date();
    s.standard = c.standard;
    s.output.tag_rgb = c.standard == 0 ? 2 : 0;
    if (c.standard == 4) s.pdf_version = 3;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, c.name);
    const std::string text(r->bytes.begin(), r->bytes.end());
    EXPECT_NE(text.find("/DefaultRGB[/ICCBased "), std::string::npos);
    EXPECT_EQ(text.find("/DefaultCMYK[/ICCBased ") != std::string::npos, c.cmyk_tag);
    EXPECT_EQ(count(text, "/N 4"), c.cmyk_tag ? 1u : 0u);
    if (!c.cmyk_tag) {
      EXPECT_LT(r->bytes.size(), 20000u);
    }
  }
}

// PDF/X-4 tags RGB and names the CMYK intent; pdftoppm proofs tagged RGB through the intent's
// profile. Colours the press can print keep their look.
TEST(PdfExportColorTags, PdfX4LooksLikeTheUntaggedExport) {
  Document doc = Document::make(240, 80);
  const std::uint32_t tango[] = {0x2e3436, 0x555753, 0x888a85, 0xbabdb6, 0x204a87, 0x729fcf, 0x5c3566, 0xc4a000};
  for (std::size_t i = 0; i < std::size(tango); ++i) {
    const auto v = tango[i];
    add(doc, rect(10 + i, 30.0 * double(i), 0, 30.0 * double(i + 1), 80,
                  tindrel_color::SolidPaint{Color::rgb(float(v >> 16) / 255, float((v >> 8) & 255) / 255, float(v & 255) / 255), {}, 1.0f}));
  }
  ExportSettings plain = fixed_date(), x4 = fixed_date();
  x4.standard = 4, x4.pdf_version = 3;
  const auto a = export_document(doc, plain), b = export_document(doc, x4);
  ASSERT_TRUE(a && b);
  const auto pa = page_pixels(a->bytes, "x4_plain"), pb = page_pixels(b->bytes, "x4_tagged");
  ASSERT_TRUE(pa && pb);
  // The dark slate came out neutral grey (61, 62, 63) when the inverse table was off.
  const auto slate = pb->at(pb->width / 16, pb->height / 2);
  std::cout << "x4 slate in pdftoppm: " << slate[0] << " " << slate[1] << " " << slate[2] << "\n";
  EXPECT_LE(std::abs(slate[0] - 0x2e) + std::abs(slate[1] - 0x34) + std::abs(slate[2] - 0x36), 10);
  // The others stay near: pdftoppm greens its proofed greys by about 6 levels, outside our tables.
  for (std::size_t i = 0; i < std::size(tango); ++i) {
    const auto p = pa->at(30 * i + 15, 40), q = pb->at(30 * i + 15, 40);
    EXPECT_LE(std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]), 45) << i;
  }
}

}  // namespace
