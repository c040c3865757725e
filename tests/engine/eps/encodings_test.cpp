// The built-in encoding vectors and the text of glyph names.
#include <gtest/gtest.h>

#include <set>

#include "engine/eps/import/encodings.hpp"

namespace {

namespace enc = tindrel_eps::import::encodings;

// Each row looks up one code in both vectors. The codes were picked where the two disagree or
// where a range starts or ends: 0x2D is `hyphen` in one and `minus` in the other, whose `hyphen`
// sits at 0xAD.
TEST(Encodings, VectorsHoldAdobesTables) {
  // The glyph name expected at `code` in each vector; `.notdef` means that the code has no glyph
  // there.
  struct Row {
    int code;
    const char* standard;
    const char* latin1;
  };
  const Row rows[] = {
      {0x00, ".notdef", ".notdef"},      {0x20, "space", "space"},          {0x27, "quoteright", "quoteright"},
      {0x2D, "hyphen", "minus"},         {0x41, "A", "A"},                  {0x60, "quoteleft", "quoteleft"},
      {0x7A, "z", "z"},                  {0x7F, ".notdef", ".notdef"},      {0x90, ".notdef", "dotlessi"},
      {0x99, ".notdef", ".notdef"},      {0x9F, ".notdef", "caron"},        {0xA0, ".notdef", "space"},
      {0xA4, "fraction", "currency"},    {0xA9, "quotesingle", "copyright"}, {0xAD, "guilsinglright", "hyphen"},
      {0xAE, "fi", "registered"},        {0xB0, ".notdef", "degree"},       {0xBA, "quotedblright", "ordmasculine"},
      {0xC1, "grave", "Aacute"},         {0xD0, "emdash", "Eth"},           {0xE1, "AE", "aacute"},
      {0xE9, "Oslash", "eacute"},        {0xF5, "dotlessi", "otilde"},      {0xFB, "germandbls", "ucircumflex"},
      {0xFF, ".notdef", "ydieresis"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(enc::standard()[r.code], r.standard) << r.code;
    EXPECT_EQ(enc::iso_latin1()[r.code], r.latin1) << r.code;
  }
  // 149 named codes in StandardEncoding; every name of both vectors has its character.
  EXPECT_EQ(std::count_if(enc::standard().begin(), enc::standard().end(), [](auto n) { return n != ".notdef"; }), 149);
  // A name without text would make a character of a built-in vector unreadable, so each one but
  // `.notdef` is looked up.
  for (const auto* v : {&enc::standard(), &enc::iso_latin1()})
    for (auto n : *v)
      if (n != ".notdef") {
        EXPECT_TRUE(enc::glyph_text(n)) << n;
      }
}

TEST(Encodings, GlyphNamesGiveTheirText) {
  const std::pair<const char*, const char*> rows[] = {
      {"A", "A"},
      {"quoteright", "\xE2\x80\x99"},
      {"minus", "\xE2\x88\x92"},
      {"hyphen", "-"},
      {"eacute", "\xC3\xA9"},
      {"Lslash", "\xC5\x81"},
      {"fi", "\xEF\xAC\x81"},
      {"acute", "\xC2\xB4"},
      {"uni00E9", "\xC3\xA9"},
      {"uni00410042", "AB"},
      {"u1F600", "\xF0\x9F\x98\x80"},
      {"a.sc", "a"},
      {"f_f_i", "ffi"},
      {"parenleftBig", "("},
      {"bracerightbigg", "}"},
      {"contintegraldisplay", "\xE2\x88\xAE"},
      {"summationtext", "\xE2\x88\x91"},
  };
  // The fallback "(none)" turns a missing answer into an ordinary mismatch instead of reading an
  // empty optional.
  for (const auto& [name, text] : rows) EXPECT_EQ(enc::glyph_text(name).value_or("(none)"), text) << name;
  // These must give no text: uniD800 is a surrogate, u110000 is one past the last code point
  // 0x10FFFF, uni12 has too few digits, and a_nosuch fails as a whole although its first part is
  // known.
  for (const char* none : {".notdef", "", "uniD800", "u110000", "uni12", "nosuchglyph", "a_nosuch", "big", "nosuchBig"})
    EXPECT_FALSE(enc::glyph_text(none)) << none;
}

}  // namespace
