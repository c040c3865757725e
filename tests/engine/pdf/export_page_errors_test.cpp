// A page that can't be written: the failure names the artboard and the page size, in both the
// display text and the variant form the conversion command shows.
#include <gtest/gtest.h>

#include <limits>

#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_pdf::ErrorKind;
using tindrel_pdf::exporting::export_document;

TEST(PdfExportPageErrors, APageSizeTheWriterCantHoldNamesTheSize) {
  struct Case {
    double width, height;
    std::string text, debug;
  };
  const Case cases[] = {
      {1e300, 100, "artboard 1 can't be written: page size 1e300 \u00D7 100.0",
       "BadArtboard(1, \"page size 1e300 \u00D7 100.0\")"},
      {200, std::numeric_limits<double>::quiet_NaN(), "artboard 1 can't be written: page size 200.0 \u00D7 NaN",
       "BadArtboard(1, \"page size 200.0 \u00D7 NaN\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Document doc = Document::make(200, 100);
    doc.artboards.push_back(doc.artboards.front());
    doc.artboards.back().width = c.width;
    doc.artboards.back().height = c.height;
    const auto r = export_document(doc, fixed_date());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::BadArtboard);
    EXPECT_EQ(r.error().index, 1u);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(r.error().debug(), c.debug);
  }
  // An artboard past the end keeps its own text.
  ExportSettings s = fixed_date();
  s.artboards = std::vector<std::uint64_t>{4};
  const auto r = export_document(Document::make(200, 100), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "artboard 4 does not exist");
  EXPECT_EQ(r.error().debug(), "BadArtboard(4)");
}

}  // namespace
