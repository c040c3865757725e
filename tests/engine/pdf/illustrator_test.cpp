#include "engine/pdf/illustrator.hpp"

#include <gtest/gtest.h>

#include "engine/pdf/import.hpp"
#include "engine/pdf/open.hpp"
#include "engine/pdf/pdfi.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
namespace nd = tindrel_doc::node;

TEST(PdfIllustrator, PrivateDataJoinsItsPieces) {
  const auto d = find_illustrator_private_data(pdf_test::fixture("illustrator.pdf"), std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(as_text(*d), "%AI private: the first piece and the second piece");
  EXPECT_FALSE(find_illustrator_private_data(pdf_test::fixture("three_pages.pdf"), std::nullopt));
  EXPECT_FALSE(find_illustrator_private_data(as_bytes("%!PS-Adobe-3.0"), std::nullopt));
}

// A file written by hand (its table is rebuilt by the reader): pieces are read in number order
// up to the first missing one; one stream may stand for several numbers.
std::string private_data_file(const std::string& names) {
  return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]/PieceInfo<</Illustrator<</Private<<" + names +
         ">>>>>>>>endobj\n4 0 obj<</Length 3>>stream\nab;\nendstream endobj\n"
         "5 0 obj<</Length 2/DecodeParms<<>>>>stream\nxy\nendstream endobj\n"
         "6 0 obj<</Length 2/Filter[/A/B]>>stream\nxy\nendstream endobj\n"
         // "cd;" compressed, then written as hex (as CorelDRAW does) or in ASCII85.
         "7 0 obj<</Length 24/Filter[/ASCIIHexDecode/FlateDecode]>>stream\n789C4B4EB10600022F0103>\nendstream endobj\n"
         "8 0 obj<</Length 16/Filter[/A85/FlateDecode]>>stream\nGaqE%Ym(100*).~>\nendstream endobj\n"
         "9 0 obj<</Length 5/Filter/AHx>>stream\n6566>\nendstream endobj\n"
         "10 0 obj<</Length 4/Filter[/AHx/A]>>stream\n6566\nendstream endobj\n"
         "trailer<</Root 1 0 R>>\n%%EOF\n";
}

TEST(PdfIllustrator, PrivateDataPieces) {
  struct Case {
    const char* names;
    const char* joined;  // nullptr: nothing
  };
  const Case cases[] = {
      {"/AIPrivateData1 4 0 R/AIPrivateData2 4 0 R/AIPrivateData3 4 0 R", "ab;ab;ab;"},
      {"/AIPrivateData1 4 0 R/AIPrivateData2 4 0 R/AIPrivateData4 4 0 R", "ab;ab;"},
      {"/AIPrivateData2 4 0 R", nullptr},
      {"/AIPrivateData1 4 0 R/AIPrivateData2 5 0 R", nullptr},
      {"/AIPrivateData1 4 0 R/AIPrivateData2 6 0 R", nullptr},
      {"/AIPrivateData1 4 0 R/AIPrivateData2 19 0 R", "ab;"},
      {"/AIPrivateData1 4 0 R/AIPrivateData2 7 0 R/AIPrivateData3 8 0 R/AIPrivateData4 9 0 R", "ab;cd;cd;ef"},
      {"/AIPrivateData1 4 0 R/AIPrivateData2 10 0 R", nullptr},
  };
  for (const auto& c : cases) {
    const auto d = find_illustrator_private_data(as_bytes(private_data_file(c.names)), std::nullopt);
    if (c.joined) {
      ASSERT_TRUE(d) << c.names;
      EXPECT_EQ(as_text(*d), c.joined);
    } else {
      EXPECT_FALSE(d) << c.names;
    }
  }
}

// A page's piece dictionaries are searched three levels down; a dictionary that names itself ten
// thousand times is searched once per level, not ten thousand times per level.
TEST(PdfIllustrator, PageHasIllustratorData) {
  auto page = [](const std::string& piece_info, const std::string& more) {
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]/PieceInfo " + piece_info + ">>endobj\n" + more +
           "trailer<</Root 1 0 R>>\n%%EOF\n";
  };
  std::string loop = "4 0 obj<<";
  for (int i = 0; i < 10000; ++i) loop += "/K" + std::to_string(i) + " 4 0 R";
  loop += ">>endobj\n";
  struct Case {
    std::string piece_info, more;
    bool found;
  };
  const Case cases[] = {
      {"<</Illustrator<</Private<</AIPrivateData7 1>>>>>>", "", true},
      {"<</A<</B<</C<</AIPrivateData1 1>>>>>>>>", "", true},
      {"<</A<</B<</C<</D<</AIPrivateData1 1>>>>>>>>>>", "", false},
      {"4 0 R", loop, false},
      {"<</A 4 0 R/B<</AIPrivateData 1>>>>", loop, true},
  };
  for (const auto& c : cases) {
    const auto data = page(c.piece_info, c.more);
    auto doc = open_document(as_bytes(data), std::nullopt);
    ASSERT_TRUE(doc) << c.piece_info;
    EXPECT_EQ(pdfi::page_has_illustrator_data(**doc, 0), c.found) << c.piece_info;
  }
}

// On an Illustrator page the white background outside any layer goes, nothing is clipped to the
// page, and the note says that only the PDF part was read.
TEST(PdfIllustrator, IllustratorPages) {
  const auto r = import::import_pages(pdf_test::fixture("illustrator.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->notes.size(), 1u);
  EXPECT_EQ(r->notes[0].rfind("only the PDF-compatible part of this file was read", 0), 0u);
  const auto& layers = r->document.layers;
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0]->name, "Art");
  const auto& art = std::get<nd::kind::Layer>(layers[0]->kind).children;
  ASSERT_EQ(art.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<nd::kind::Path>(art[0]->kind));  // not wrapped in a page clip

  EXPECT_EQ(import::import_pages(pdf_test::fixture("placeholder.pdf"), {}).error().kind, ErrorKind::PlaceholderOnly);
}

TEST(PdfIllustrator, ArtPastTheEdgeOfOtherPagesIsClipped) {
  // The same drawing without private data: the rectangle reaching past the page is clipped.
  auto data = pdf_test::fixture("illustrator.pdf");
  std::string text(data.begin(), data.end());
  text.replace(text.find("/PieceInfo"), 10, "/PieceInfX");
  const auto r = import::import_pages(as_bytes(text), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->notes, std::vector<std::string>{"art reaching past the page was clipped to it, as PDF viewers show it"});
}

}  // namespace
