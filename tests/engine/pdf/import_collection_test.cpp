// Characters of CID-keyed glyphs through the predefined maps of the CJK character collections.
#include "engine/pdf/import_collection.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>

#include "engine/pdf/import_text.hpp"
#include "engine/text/layout/utf8.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;

TEST(PdfImportCollection, PredefinedMaps) {
  const auto japan = pdfi::predefined_cmap_chars("Adobe-Japan1-UCS2");
  ASSERT_TRUE(japan);
  ASSERT_GT(japan->size(), 8295u);
  EXPECT_EQ((*japan)[2579], "\u4EBA");
  EXPECT_EQ((*japan)[3284], "\u65E5");
  EXPECT_EQ((*japan)[8295], "XIII");        // one CID, several characters
  EXPECT_EQ((*japan)[7641], "\U00028CDD");  // past the BMP
  EXPECT_EQ((*japan)[0], "");
  for (const char* ordering : {"CNS1", "GB1", "Korea1"}) {
    const auto name = collection_cmap_name(ordering);
    ASSERT_TRUE(name) << ordering;
    const auto map = pdfi::predefined_cmap_chars(*name);
    ASSERT_TRUE(map) << *name;
    EXPECT_GT(map->size(), 10000u) << *name;
  }
  EXPECT_EQ(collection_cmap_name("Japan1"), "Adobe-Japan1-UCS2");
  EXPECT_FALSE(collection_cmap_name("Identity"));
  EXPECT_FALSE(collection_cmap_name("japan1"));
  EXPECT_FALSE(pdfi::predefined_cmap_chars("Adobe-Japan1-UCS3"));
  EXPECT_FALSE(pdfi::predefined_cmap_chars(std::string(100, 'A')));
}

TEST(PdfImportCollection, KangxiRadicalsBecomeUnifiedIdeographs) {
  EXPECT_EQ(unify_kangxi_radicals("\u2F08x\u2F00\u2FD5\u2FD6\u4EBA"), "\u4EBAx\u4E00\u9FA0\u2FD6\u4EBA");
  // The table is the compatibility decomposition of each radical in the Unicode data.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (char32_t c = 0x2F00; c <= 0x2FD5; ++c) {
    icu::UnicodeString d;
    ASSERT_TRUE(nfkd->getDecomposition(UChar32(c), d));
    ASSERT_EQ(d.countChar32(), 1);
    EXPECT_EQ(std::uint32_t(map_kangxi_radical(c)), std::uint32_t(d.char32At(0))) << std::uint32_t(c);
  }
}

TEST(PdfImportCollection, GlyphsOfACidKeyedFont) {
  // The bare font of cid_japan1.pdf: CIDs 2579, 3284 and 3722 of Adobe-Japan1.
  const auto japan = pdf_test::fixture("cid_japan1.cff");
  ASSERT_FALSE(japan.empty());
  FontMatching m;
  pdfi::TextFont f;
  f.key = {0, 1};
  f.name = "TLCIDTest";
  f.program = japan;
  const auto sun = char_for_glyph(m, f, 3284, std::nullopt);
  ASSERT_TRUE(sun);
  EXPECT_EQ(sun->text, "\u65E5");
  EXPECT_TRUE(sun->from_collection);
  EXPECT_EQ(char_for_glyph(m, f, 2579, std::nullopt).value_or(GlyphChars{}).text, "\u4EBA");
  EXPECT_FALSE(char_for_glyph(m, f, 2580, std::nullopt));   // a CID that no glyph of the font has
  EXPECT_FALSE(char_for_glyph(m, f, 70000, std::nullopt));  // past every CID
  EXPECT_EQ(m.cid_unicode_maps.size(), 1u);
  EXPECT_EQ(m.collection_maps.size(), 1u);

  // The Identity ordering, a font that isn't CFF and a cut font give nothing.
  CollectionMaps maps;
  EXPECT_FALSE(cid_unicode_map(pdf_test::fixture("cid_identity.cff"), maps));
  EXPECT_TRUE(maps.empty());  // its ordering chose no map
  EXPECT_FALSE(cid_unicode_map(std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0}, maps));
  EXPECT_TRUE(cid_unicode_map(japan, maps));
}

}  // namespace
