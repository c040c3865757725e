// Placed PDF files import through the hook this module installs (one process-wide slot, so this
// file's cases share it).
#include <gtest/gtest.h>

#include "engine/doc/placed.hpp"
#include "engine/pdf/import.hpp"
#include "fixtures.hpp"

namespace {

namespace pd = tindrel_doc::placed_document;

TEST(PdfPlaced, PlacedPdfImportsItsFirstPage) {
  tindrel_pdf::import::install_placed_file_importer();
  EXPECT_FALSE(tindrel_pdf::import::install_placed_file_importer());  // the slot takes one importer
  tindrel_doc::node::PlacedDocument record;
  record.key = "placed-three-pages";
  auto bytes = std::make_shared<const tindrel_doc::Bytes>(pdf_test::fixture("three_pages.pdf"));
  const auto content = pd::resolve(record, bytes);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->bounds, (tindrel_geom::Rect{0, 0, 100, 200}));
  ASSERT_TRUE(content->document);
  EXPECT_EQ(content->document->name, "Imported PDF");
  EXPECT_EQ(content->root->name, "Page 1");

  tindrel_doc::node::PlacedDocument other;
  other.key = "placed-not-pdf";
  EXPECT_FALSE(pd::resolve(other, std::make_shared<const tindrel_doc::Bytes>(tindrel_doc::Bytes{'G', 'I', 'F'})));
}

}  // namespace
