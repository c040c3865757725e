#include "engine/pdf/illustrator.hpp"

#include <gtest/gtest.h>

#include "engine/pdf/import.hpp"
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
