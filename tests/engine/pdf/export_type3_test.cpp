// Type 3 text from real producers (tests/corpora/pdf, remade by its make.sh) imported and
// written again: the export must read as the source does in pdftotext and look as it does in
// pdftoppm, at screen and at print resolution.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "engine/doc/text.hpp"
#include "engine/pdf/import.hpp"
#include "doc_nodes.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_pdf::exporting::export_document;

std::string corpus(const std::string& name) {
  const char* dir = std::getenv("TL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/../../corpora/pdf/" + name;
}

// pdftotext's words, without the control characters it gives for codes it can't name.
std::vector<std::string> words_of(const std::string& path) {
  std::vector<std::string> out;
  auto text = run("pdftotext -enc UTF-8 '" + path + "' -");
  if (!text) return out;
  std::erase_if(*text, [](char c) { return static_cast<unsigned char>(c) < 0x20 && !std::isspace(static_cast<unsigned char>(c)); });
  std::istringstream in(*text);
  for (std::string w; in >> w;) out.push_back(w);
  if (const char* dump = std::getenv("TL_TYPE3_DUMP")) std::ofstream(std::string(dump) + "/" + std::filesystem::path(path).filename().string() + ".txt") << *text;
  return out;
}

// How many of `source`'s words `ours` has (each counted as often as it stands), and the words of
// `ours` the source lacks.
std::pair<std::size_t, std::string> word_match(const std::vector<std::string>& source, const std::vector<std::string>& ours) {
  std::map<std::string, std::size_t> left;
  for (const auto& w : source) ++left[w];
  std::size_t found = 0;
  std::string extra;
  for (const auto& w : ours) {
    auto it = left.find(w);
    if (it != left.end() && it->second > 0) --it->second, ++found;
    else extra += "[" + w + "]";
  }
  return {found, extra};
}

struct Type3File {
  const char* name;
  double max_mad72, max_mad300;  // pdftoppm, source against export
  bool bitmaps;                  // its glyphs paint stencils, which stay stencils
};

TEST(PdfExportType3, ExportReadsAndLooksAsTheSource) {
  if (std::system("pdftotext -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "poppler-utils are not installed";
  PinnedFonts fonts;
  const Type3File files[] = {
      // Ghostscript: 8 x 8 stencils a tenth of an em a pixel, at 12 pt. pdftoppm draws the source's
      // glyphs through its glyph cache, each at a whole pixel, and the stencils where they stand:
      // at 1.2 pixels a bitmap pixel the doubled columns fall elsewhere.
      {"gs_type3.pdf", 35, 1, true},
      {"tex_type3.pdf", 1, 0.5, true},    // pdfTeX: 600 dpi PK fonts
      {"dvips_type3.pdf", 1, 0.5, true},  // dvips, then ps2pdf
      {"mpl_type3.pdf", 7, 2, false},     // Matplotlib: filled outlines, their edges placed alike
  };
  for (const auto& f : files) {
    const auto source = pdf_test::read_file(corpus(f.name));
    ASSERT_FALSE(source.empty()) << f.name;
    auto imported = tindrel_pdf::import::import_pages(source, tindrel_pdf::import::ImportOptions{});
    ASSERT_TRUE(imported) << f.name << ": " << imported.error().text();
    const auto r = export_document(imported->document, fixed_date());
    ASSERT_TRUE(r) << f.name << ": " << r.error().text();
    const std::string stem = std::string("type3_") + f.name;
    qpdf_check(r->bytes, stem);
    if (const char* dump = std::getenv("TL_TYPE3_DUMP"))  // the export, for a look
      std::ofstream(std::string(dump) + "/" + f.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(r->bytes.data()), std::streamsize(r->bytes.size()));
    const auto theirs = words_of(corpus(f.name));
    const auto ours = words_of(write_temp(r->bytes, stem + "_words"));
    const auto [found, extra] = word_match(theirs, ours);
    double mad[2] = {};
    const int ppi[2] = {72, 300};
    for (int k = 0; k < 2; ++k) {
      const auto a = page_pixels(source, stem + "_source_" + std::to_string(ppi[k]), ppi[k]);
      const auto b = page_pixels(r->bytes, stem + "_ours_" + std::to_string(ppi[k]), ppi[k]);
      ASSERT_TRUE(a && b) << f.name;
      mad[k] = mean_difference(*a, *b);
    }
    std::cout << f.name << ": words " << theirs.size() << ", found " << found << ", extra " << (extra.empty() ? "none" : extra) << "; MAD 72 ppi "
              << tl::num::fixed(mad[0], 2) << ", 300 ppi " << tl::num::fixed(mad[1], 2) << "; " << r->bytes.size()
              << " bytes\n";
    ASSERT_GE(theirs.size(), 10u) << f.name;
    auto joined = [](const std::vector<std::string>& w) {
      std::string s;
      for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
      return s;
    };
    EXPECT_EQ(found, theirs.size()) << f.name << "\nsource: " << joined(theirs) << "\nexport: " << joined(ours);
    EXPECT_EQ(extra, "") << f.name;
    if (f.bitmaps) {
      const auto images = image_list(r->bytes, stem);
      EXPECT_FALSE(images.empty()) << f.name;
      for (const auto& i : images) EXPECT_EQ(i.rfind("stencil ", 0), 0u) << f.name << ": " << i;
    }
    EXPECT_LE(mad[0], f.max_mad72) << f.name;
    EXPECT_LE(mad[1], f.max_mad300) << f.name;
  }
}

// A font whose y runs down (as dvips' do) under a text matrix that turns it back, its text filled,
// filled and stroked (drawn twice), and only clipped: the characters of the painted text come
// once each, upright and with no paint, and every export level reads them; the clip's are no
// text.
// (Renderers disagree on this page: pdftoppm paints the clip's glyphs, MuPDF doesn't.)
TEST(PdfExportType3, PaintedCharactersComeOnceAsInvisibleText) {
  if (std::system("pdftotext -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "poppler-utils are not installed";
  PinnedFonts fonts;
  const std::string path = pdf_test::fixture_path("type3_chars.pdf");
  auto imported = tindrel_pdf::import::import_pages(pdf_test::read_file(path), tindrel_pdf::import::ImportOptions{});
  ASSERT_TRUE(imported) << imported.error().text();
  std::string chars;
  for (const auto* t : pdf_test::texts(imported->document)) {
    for (const auto& run : t->runs) {
      EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(run.style.fill));
      EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(run.style.stroke));
    }
    EXPECT_GT(t->xf.a, 0);
    EXPECT_GT(t->xf.d, 0);  // upright on the page
    for (const char c : tindrel_doc::text::runs_plain_text(*t))
      if (c != ' ') chars += c;
  }
  EXPECT_EQ(chars, "abba");
  EXPECT_TRUE(imported->notes.empty()) << imported->notes.front();
  // Plain, PDF/A-2b, PDF/X-1a and PDF/X-4.
  for (const std::uint8_t level : {0, 1, 2, 4}) {
    SCOPED_TRACE(int(level));
    auto s = fixed_date();
    s.standard = level;
    if (level == 2) s.pdf_version = 1;
    if (level == 4) s.pdf_version = 3;
    const auto r = export_document(imported->document, s);
    ASSERT_TRUE(r) << r.error().text();
    const std::string name = "type3_chars_" + std::to_string(level);
    qpdf_check(r->bytes, name);
    EXPECT_EQ(words_of(write_temp(r->bytes, name)), (std::vector<std::string>{"ab", "ba"}));
  }
}

// Chromium's Type 3 fonts mirror y and draw their glyphs y down, under a text matrix and a page
// that turn y as well: the characters come upright where the glyphs draw, and the export reads them.
TEST(PdfExportType3, CharactersOfFontsTurnedThriceComeUpright) {
  if (std::system("pdftotext -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "poppler-utils are not installed";
  PinnedFonts fonts;
  const std::string path = pdf_test::fixture_path("type3_chars_turned.pdf");
  auto imported = tindrel_pdf::import::import_pages(pdf_test::read_file(path), tindrel_pdf::import::ImportOptions{});
  ASSERT_TRUE(imported) << imported.error().text();
  std::string chars;
  for (const auto* t : pdf_test::texts(imported->document)) {
    EXPECT_GT(t->xf.a, 0);
    EXPECT_GT(t->xf.d, 0);
    EXPECT_NEAR(t->xf.f, 40, 1);  // on the glyphs' baseline
    chars += tindrel_doc::text::runs_plain_text(*t);
  }
  EXPECT_EQ(chars, "ab");
  const auto r = export_document(imported->document, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(words_of(write_temp(r->bytes, "type3_chars_turned")), (std::vector<std::string>{"ab"}));
}

}  // namespace
