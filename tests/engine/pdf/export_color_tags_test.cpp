// RGB and CMYK tagging of exported files: when the settings and the document ask for it, and the
// profiles it embeds, checked by qpdf and pdftoppm's render.
#include <gtest/gtest.h>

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
      // PDF/A-2b names no output intent: RGB and CMYK carry their tags.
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
    // PDF/A files tag their colours and carry no output intent.
    if (c.standard == 1) {
      EXPECT_EQ(text.find("/OutputIntents"), std::string::npos);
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

}  // namespace
