// Live content in the export goes through the engine's hooks, as on screen.
#include <gtest/gtest.h>

#include "engine/pdf/export.hpp"
#include "export_checks.hpp"
#include "tests/engine/render/envelope_fixture.hpp"

namespace {

using namespace export_checks;

// An envelope that distorts its pattern fill is written with bent tiles: its page differs from the
// flat pattern's and matches the engine's own render.
TEST(PdfExportLive, EnvelopeBendsItsPatternFill) {
  const auto bent_doc = envelope_fixture::dotted_envelope(true);
  const auto bent = tindrel_pdf::exporting::export_document(bent_doc, fixed_date());
  const auto flat = tindrel_pdf::exporting::export_document(envelope_fixture::dotted_envelope(false), fixed_date());
  ASSERT_TRUE(bent && flat);
  qpdf_check(bent->bytes, "live_bent");
  const auto a = page_pixels(bent->bytes, "live_bent"), b = page_pixels(flat->bytes, "live_flat");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->rgb.size(), b->rgb.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a->rgb.size(); i += 3) differ += a->rgb[i] != b->rgb[i];
  EXPECT_GT(differ, 50u);  // of 10,000 pixels
  EXPECT_LT(render_difference(bent_doc, bent->bytes, "live_bent_cmp"), 8.0);
}

}  // namespace
