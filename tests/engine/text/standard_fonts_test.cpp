/*
 * Checks the lookup that replaces a standard font by a metric-compatible clone, either from one
 * PostScript name or from a family and style pair. Two tables list inputs with the clone expected,
 * and an empty expected name means the lookup must return nothing. The last test walks the 35 base
 * font names and compares each clone's bold flag with the weight word in the name.
 */
#include "engine/text/fontdb/standard_fonts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tindrel_text::fontdb::standard_font_clone;

struct Case {
  const char* name;
  const char* postscript_name;  // "" when nothing must be found
};

TEST(StandardFonts, NamesMapToTheirMetricClones) {
  // The table fixes which spellings count. A tag of six capitals and a plus sign is dropped, so
  // ABCDEF+Times-Bold is looked up as Times-Bold, while the lower-case variants must miss. A name
  // that is merely close, such as Helvetica-Light, must also return nothing rather than the
  // nearest weight.
  const Case cases[] = {
      {"Times-Roman", "NimbusRoman-Regular"},
      {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
      {"Helvetica", "NimbusSans-Regular"},
      {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
      {"Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique"},
      {"Courier", "NimbusMonoPS-Regular"},
      {"Courier-Oblique", "NimbusMonoPS-Italic"},
      {"NewCenturySchlbk-BoldItalic", "C059-BdIta"},
      {"Symbol", "StandardSymbolsPS"},
      {"ZapfDingbats", "D050000L"},
      {"ZapfChancery-MediumItalic", "Z003-MediumItalic"},
      {"ABCDEF+Times-Bold", "NimbusRoman-Bold"},
      {"Arial,Bold", "NimbusSans-Bold"},
      {"TimesNewRomanPSMT", "NimbusRoman-Regular"},
      {"CourierNew-Italic", ""},  // not a spelling writers use: the comma form or the PS form is
      {"CourierNewPS-ItalicMT", "NimbusMonoPS-Italic"},
      {"Helvetica-Light", ""},
      {"abcdef+Times-Bold", ""},  // a lower-case prefix is not a subset tag
      {"times-roman", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto clone = standard_font_clone(c.name);
    if (std::string(c.postscript_name).empty()) {
      EXPECT_FALSE(clone.has_value()) << c.name;
    } else {
      // The assertion has to come before the clone is read, since an empty optional must not be
      // dereferenced. It also ends the test, so later rows go unchecked after a missing clone.
      ASSERT_TRUE(clone.has_value()) << c.name;
      EXPECT_EQ(clone->postscript_name, c.postscript_name) << c.name;
    }
  }
}

// A text that keeps a standard font's own family and style finds the same clone.
TEST(StandardFonts, FamiliesAndStylesMapToTheirMetricClones) {
  struct Row {
    const char* family;
    const char* style;
    const char* postscript_name;  // "" when nothing must be found
  };
  // A weight may sit in either part: "Arial,Bold" with style Regular still gives the bold clone,
  // and "Narrow-Bold Oblique" as a style picks the narrow family. Regular and Roman lead to the
  // same Times face. An unknown weight gives nothing even when the family is known.
  const Row rows[] = {
      {"Times New Roman", "Regular", "NimbusRoman-Regular"},  // TimesNewRomanPSMT
      {"Times New Roman", "Bold Italic", "NimbusRoman-BoldItalic"},
      {"Arial", "Bold", "NimbusSans-Bold"},  // Arial-BoldMT
      {"Arial,Bold", "Regular", "NimbusSans-Bold"},
      {"Helvetica", "Regular", "NimbusSans-Regular"},
      {"Helvetica", "Bold Oblique", "NimbusSans-BoldItalic"},
      {"Helvetica", "Narrow-Bold Oblique", "NimbusSansNarrow-BoldOblique"},
      {"Times", "Regular", "NimbusRoman-Regular"},
      {"Times", "Roman", "NimbusRoman-Regular"},
      {"Avant Garde", "Regular", "URWGothic-Book"},
      {"Zapf Chancery", "Medium Italic", "Z003-MediumItalic"},
      {"Courier New", "Italic", "NimbusMonoPS-Italic"},
      {"Times New Roman", "Semibold", ""},  // no such standard font
      {"Helvetica", "Light", ""},
      {"Bahnschrift", "Bold", ""},
      {"", "Regular", ""},
  };
  for (const Row& r : rows) {
    const auto clone = tindrel_text::fontdb::standard_family_clone(r.family, r.style);
    if (std::string(r.postscript_name).empty()) {
      EXPECT_FALSE(clone.has_value()) << r.family << " " << r.style;
    } else {
      ASSERT_TRUE(clone.has_value()) << r.family << " " << r.style;
      // Family and style are both printed on failure, because several rows share a family and
      // differ by style alone.
      EXPECT_EQ(clone->postscript_name, r.postscript_name) << r.family << " " << r.style;
    }
  }
}

TEST(StandardFonts, EveryBaseFontHasAClone) {
  const char* base35[] = {
      "Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic", "Helvetica", "Helvetica-Oblique",
      "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Narrow", "Helvetica-Narrow-Oblique",
      "Helvetica-Narrow-Bold", "Helvetica-Narrow-BoldOblique", "Courier", "Courier-Oblique", "Courier-Bold",
      "Courier-BoldOblique", "AvantGarde-Book", "AvantGarde-BookOblique", "AvantGarde-Demi",
      "AvantGarde-DemiOblique", "Bookman-Light", "Bookman-LightItalic", "Bookman-Demi", "Bookman-DemiItalic",
      "NewCenturySchlbk-Roman", "NewCenturySchlbk-Italic", "NewCenturySchlbk-Bold", "NewCenturySchlbk-BoldItalic",
      "Palatino-Roman", "Palatino-Italic", "Palatino-Bold", "Palatino-BoldItalic", "Symbol",
      "ZapfChancery-MediumItalic", "ZapfDingbats"};
  for (const char* name : base35) {
    const auto clone = standard_font_clone(name);
    ASSERT_TRUE(clone.has_value()) << name;
    // The expected weight is read from the name itself: Bold or Demi must give a bold clone, so
    // AvantGarde-Demi is bold and Bookman-Light is not. Symbol and ZapfDingbats hold neither word
    // and must report false. A new name with another word for a heavy weight would need this test
    // extended.
    EXPECT_EQ(clone->bold, std::string(name).find("Bold") != std::string::npos ||
                               std::string(name).find("Demi") != std::string::npos)
        << name;
  }
}

}  // namespace
