/*
 * Checks the name folding that font names are compared by, and the reading of weight and slant
 * from style words. A key keeps letters and digits in lower case and drops the rest, so different
 * spellings of a name share one key, and the equality test has to agree with that folding. The
 * ASCII helpers at the end fold less, while lowering a whole text also looks at a letter's place
 * in its word.
 */
#include "engine/text/fontdb/names.hpp"

#include <gtest/gtest.h>

namespace tindrel_text::fontdb {
namespace {

TEST(NormalizeName, KeepsLettersAndDigitsLowered) {
  struct Case {
    const char* in;
    const char* key;
  } cases[] = {
      {"Source Sans 3", "sourcesans3"},
      {"source-sans-3", "sourcesans3"},
      {"SourceSans3", "sourcesans3"},
      {"Noto Sans CJK JP", "notosanscjkjp"},
      {"-_.,;: !?", ""},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // U+0130 lowers to i + U+0307
      {"Font\xC2\xB2", "font\xC2\xB2"},         // superscript two is a number (No)
      {"A\xE2\x84\xA2 B\xC2\xA9", "ab"},        // symbols dropped
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // no final-sigma rule, character by character
      {"\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E", "\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E"},
      {"bad\xFFutf8", "badutf8"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.key) << c.in;
}

// A name that is only the start of the other must fail in either order, so the comparison can't
// stop at the end of the shorter one.
TEST(NormalizeName, EqualityStreamsWithoutBuilding) {
  EXPECT_TRUE(names_equal("Noto Sans CJK JP", "notosanscjkjp"));
  EXPECT_TRUE(names_equal("Source Sans", "SourceSans"));
  EXPECT_FALSE(names_equal("Source Sans", "Source"));
  EXPECT_FALSE(names_equal("Source", "Source Sans"));
  EXPECT_TRUE(names_equal("...", ""));
  EXPECT_EQ(normalized_name_chars("\xC4\xB0").size(), 2u);
}

TEST(NormalizeName, ListTestIsExact) {
  EXPECT_TRUE(names_contain({"bold", "regular"}, "regular"));
  EXPECT_FALSE(names_contain({"bold", "regular"}, "Regular"));
}

TEST(StyleWords, WeightAndItalic) {
  struct Case {
    const char* style;
    float weight;
    // A word has to be whole to count: "It" is italic, but in "Itálico" the accented letter
    // continues the word, so the style reads as upright 400.
    bool italic;
  } cases[] = {
      {"Book", 400, false},        {"Regular", 400, false},   {"UltraBlack", 900, false},
      {"ExtraBold Italic", 800, true}, {"Extra Light", 200, false}, {"Semi Bold", 600, false},
      {"semi-bold", 600, false},   {"SemiBold", 600, false},  {"Bold Oblique", 700, true},
      {"It", 400, true},           {"It\xC3\xA1lico", 400, false}, {"Hairline", 100, false},
      {"Thin", 100, false},        {"Light", 300, false},     {"Medium", 500, false},
      {"Heavy", 900, false},       {"Demibold", 600, false},  {"Bold", 700, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(style_weight(c.style), c.weight) << c.style;
    EXPECT_EQ(style_is_italic(c.style), c.italic) << c.style;
  }
}

TEST(Comparison, AsciiForms) {
  EXPECT_TRUE(ascii_ieq("Source Sans 3", "SOURCE sans 3"));
  EXPECT_FALSE(ascii_ieq("Source Sans 3", "Source Sans  3"));
  EXPECT_FALSE(ascii_ieq("\xC3\x89", "\xC3\xA9"));  // only A-Z fold
  EXPECT_EQ(ascii_lower("\xC3\x89" "Ab"), "\xC3\x89" "ab");
  EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x82");  // final sigma for whole texts
}

}  // namespace
}  // namespace tindrel_text::fontdb
