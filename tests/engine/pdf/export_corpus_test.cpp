// Exports of files made by other programs (tests/corpora/pdf-export, remade by its make.sh),
// imported and written again, checked by outside tools: pdftotext's words, Ghostscript's size,
// pdftoppm's and Ghostscript's renders, pdfimages' picture list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "common/env.hpp"
#include "engine/pdf/import.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_pdf::exporting::export_document;

std::string corpus(const std::string& name, const std::string& road = "pdf-export") {
  const char* dir = std::getenv("TL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/../../corpora/" + road + "/" + name;
}

std::optional<Document> import_corpus(const std::string& name, const std::string& road = "pdf-export") {
  const auto bytes = pdf_test::read_file(corpus(name, road));
  if (bytes.empty()) {
    ADD_FAILURE() << "no corpus file " << name;
    return std::nullopt;
  }
  auto imported = tindrel_pdf::import::import_pages(bytes, tindrel_pdf::import::ImportOptions{});
  if (!imported) {
    ADD_FAILURE() << imported.error().text();
    return std::nullopt;
  }
  return std::move(imported->document);
}

struct Words {
  std::size_t count = 0, single = 0;
  std::string text;
  double single_share() const { return count ? double(single) / double(count) : 0; }
};

// pdftotext's words of the file: how many, and how many of one letter.
Words words_of(const std::string& path) {
  Words w;
  const auto out = run("pdftotext -enc UTF-8 '" + path + "' -");
  if (!out) return w;
  w.text = *out;
  std::istringstream in(*out);
  for (std::string word; in >> word;) {
    ++w.count;
    std::size_t letters = 0;
    for (unsigned char c : word) letters += (std::isalpha(c) || c >= 0xC0) ? 1 : 0;
    if (letters == 1 && word.size() <= 2) ++w.single;
  }
  return w;
}

TEST(PdfExportCorpus, SubstitutedTextReadsAsWords) {
  // Latin Modern is not in the pinned set: every line is set in a substitute fitted to the
  // file's widths.
  PinnedFonts fonts;
  const auto doc = import_corpus("title.pdf");
  ASSERT_TRUE(doc);
  const auto r = export_document(*doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "corpus_title");
  const Words theirs = words_of(corpus("title.pdf"));
  const Words ours = words_of(write_temp(r->bytes, "corpus_title_words"));
  std::cout << "words title.pdf: source " << theirs.count << " (" << theirs.single << " of one letter), export "
            << ours.count << " (" << ours.single << ")\n";
  for (const char* word : {"Escaping", "Flatland", "Envisioning", "Information", "naive", "cafe,", "quantitative"})
    EXPECT_NE(ours.text.find(word), std::string::npos) << word << " in:\n" << ours.text;
  EXPECT_LE(ours.single_share(), theirs.single_share() + 0.05) << ours.text;
}

// groff's standard fonts (not embedded, read in their URW clones): the export reads as the same
// words, but for the radical and its bar, which the import draws as outlines.
TEST(PdfExportCorpus, GroffReadsAsTheSameWords) {
  PinnedFonts fonts;
  const auto doc = import_corpus("groff.pdf", "pdf");
  ASSERT_TRUE(doc);
  const auto r = export_document(*doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "corpus_groff");
  const Words theirs = words_of(corpus("groff.pdf", "pdf"));
  const Words ours = words_of(write_temp(r->bytes, "corpus_groff_words"));
  std::cout << "words groff.pdf: source " << theirs.count << " (" << theirs.single << " of one letter), export "
            << ours.count << " (" << ours.single << "), " << r->bytes.size() << " bytes\n";
  std::multiset<std::string> source, exported;
  for (std::istringstream in(theirs.text); in;)
    if (std::string w; in >> w) source.insert(w);
  for (std::istringstream in(ours.text); in;)
    if (std::string w; in >> w) exported.insert(w);
  std::vector<std::string> extra, missing;
  std::set_difference(exported.begin(), exported.end(), source.begin(), source.end(), std::back_inserter(extra));
  std::set_difference(source.begin(), source.end(), exported.begin(), exported.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << ours.text;
  EXPECT_LE(missing.size(), 2u) << ours.text;
  EXPECT_EQ(ours.single, theirs.single);
}

// The scatter plot: 1,500 markers filled and stroked at opacity 0.35, which the reader hands over
// as knockout groups.
TEST(PdfExportCorpus, TranslucentMarkersNeedNoKnockoutGroups) {
  PinnedFonts fonts;
  const auto doc = import_corpus("scatter.pdf");
  ASSERT_TRUE(doc);
  const auto r = export_document(*doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "corpus_scatter");
  const std::string text(r->bytes.begin(), r->bytes.end());
  EXPECT_EQ(text.find("/K true"), std::string::npos);
  EXPECT_EQ(text.find("1000000"), std::string::npos);
  const std::string gs_out = testing::TempDir() + "/export_gs_scatter.pdf";
  ASSERT_TRUE(run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile='" + gs_out + "' '" +
                  corpus("scatter.pdf") + "'"));
  const double ratio = double(r->bytes.size()) / double(std::filesystem::file_size(gs_out));
  std::cout << "size scatter: ours " << r->bytes.size() << " gs " << std::filesystem::file_size(gs_out) << " ratio "
            << tl::num::fixed(ratio, 2) << "\n";
  EXPECT_LE(ratio, 1.3);
  // The markers look as the source's: where they overlap each other, both show; where a stroke
  // covers its own fill, only the stroke does.
  const auto source = page_pixels(pdf_test::read_file(corpus("scatter.pdf")), "corpus_scatter_source");
  const auto page = page_pixels(r->bytes, "corpus_scatter_ours");
  ASSERT_TRUE(source && page);
  ASSERT_EQ(source->width, page->width);
  ASSERT_EQ(source->height, page->height);
  EXPECT_LT(mean_difference(*source, *page), 1.0);
}

TEST(PdfExportCorpus, PalettePictureIsLosslessAndUnsmoothed) {
  PinnedFonts fonts;
  const auto doc = import_corpus("palette.pdf");
  ASSERT_TRUE(doc);
  const auto r = export_document(*doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "corpus_palette");
  const auto list = image_list(r->bytes, "corpus_palette");
  ASSERT_EQ(list.size(), 1u);
  // The source's palette picture stays a palette picture, its samples unchanged.
  EXPECT_EQ(list[0], "image 233 index image");
  const auto source = page_pixels(pdf_test::read_file(corpus("palette.pdf")), "corpus_palette_source");
  const auto page = page_pixels(r->bytes, "corpus_palette_ours");
  ASSERT_TRUE(source && page);
  EXPECT_LT(mean_difference(*source, *page), 0.1);
  const std::string text(r->bytes.begin(), r->bytes.end());
  EXPECT_EQ(text.find("/Interpolate"), std::string::npos);
}

TEST(PdfExportCorpus, GreyJpegPassesThrough) {
  PinnedFonts fonts;
  const auto doc = import_corpus("grey.pdf");
  ASSERT_TRUE(doc);
  const auto r = export_document(*doc, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  qpdf_check(r->bytes, "corpus_grey");
  const auto list = image_list(r->bytes, "corpus_grey");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], "image 160 gray jpeg");
}

// Chromium's function shading: the import samples it as a mesh of 200 x 200 patches, past what
// an expansion at 8 x 8 quads a patch may make.
TEST(PdfExportCorpus, SampledShadingIsKept) {
  PinnedFonts fonts;
  const char* dir = std::getenv("TL_TEST_DATA");
  const std::string path = std::string(dir ? dir : ".") + "/../../corpora/pdf/chromium.pdf";
  auto imported = tindrel_pdf::import::import_pages(pdf_test::read_file(path), tindrel_pdf::import::ImportOptions{});
  ASSERT_TRUE(imported) << imported.error().text();
  const auto r = export_document(imported->document, fixed_date());
  ASSERT_TRUE(r) << r.error().text();
  for (const auto& n : r->notes) EXPECT_EQ(n.find("can't be expanded"), std::string::npos) << n;
  qpdf_check(r->bytes, "corpus_chromium");
  EXPECT_LT(r->bytes.size(), 200'000u);
  const auto source = page_pixels(pdf_test::read_file(path), "corpus_chromium_source");
  const auto page = page_pixels(r->bytes, "corpus_chromium_ours");
  ASSERT_TRUE(source && page);
  ASSERT_EQ(source->width, page->width);
  const double mad = mean_difference(*source, *page);
  std::cout << "chromium: " << r->bytes.size() << " bytes, MAD " << tl::num::fixed(mad, 2) << "\n";
  EXPECT_LT(mad, 4.5);
}

}  // namespace
