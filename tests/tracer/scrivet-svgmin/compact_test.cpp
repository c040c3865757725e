/*
 * Pins down the text-level shortening of colours, numbers and markup with input and output tables.
 * The three functions work on plain strings and need no parsed document. What they do not
 * recognise has to survive unchanged, so many rows check that nothing happens.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "tracer/scrivet-svgmin/document.hpp"

namespace {

using scrivet_svgmin::document::compact_markup;
using scrivet_svgmin::document::minify_color;
using scrivet_svgmin::document::minify_number;

TEST(MinifyColor, Table) {
  struct Row {
    const char* in;
    // Empty means the source text stays, either because it is already in its short form (red,
    // #fff) or because it is not a colour to rewrite (none, url(#g), rgb(256,0,0)).
    std::optional<std::string> out;
  };
  // Eight digits shrink only if every pair is doubled: #ff000088 becomes #f008, but the 80 in
  // #ff000080 blocks it. A change of case alone also counts as a rewrite, as with #FFF.
  const Row rows[] = {
      {"#FF0000", "red"},      {"#ff0000", "red"},       {"rgb(255,0,0)", "red"}, {"rgb(100%, 0%, 0%)", "red"},
      {"RED", "red"},          {"red", std::nullopt},    {"#FFFFFF", "#fff"},     {"#fff", std::nullopt},
      {"#FFF", "#fff"},        {"#ff000088", "#f008"},   {"#ff000080", std::nullopt}, {"#123456", std::nullopt},
      {"#12", std::nullopt},   {"navy", std::nullopt},   {"NAVY", "navy"},        {"#000080", "navy"},
      {"transparent", "#0000"}, {"rgba(0,0,0,0)", std::nullopt}, {"currentColor", std::nullopt},
      {"none", std::nullopt},  {"url(#g)", std::nullopt}, {"var(--c)", std::nullopt}, {"rgb(256,0,0)", std::nullopt},
      {"rgb(1,2)", std::nullopt}, {"  #FFFFFF ", "#fff"}, {"#ggg", std::nullopt}, {"#808080", "grey"},
      {"#0FF", "#0ff"}, {"#0ff", std::nullopt},        {"#f0f", std::nullopt},   {"#ff00ff", "#f0f"},     {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(minify_color(r.in), r.out) << r.in;
}

TEST(MinifyNumber, Table) {
  // Zeros go only before the number or after a decimal point, so 100 keeps its own. Exponents,
  // units and malformed text such as 1.2.3 come back as they were, but a lone point becomes 0.
  const std::pair<const char*, const char*> rows[] = {
      {"1.500", "1.5"}, {"0.50", ".5"},  {"-0.50", "-.5"}, {"+7", "7"},     {"007.10", "7.1"}, {"100", "100"},
      {"5.", "5"},      {"-0", "0"},     {"0.000", "0"},   {".", "0"},      {"1e5", "1e5"},    {"10px", "10px"},
      {"50%", "50%"},   {"1.2.3", "1.2.3"}, {"-", "-"},    {" 2.0 ", "2"},  {"", ""},          {"100.0", "100"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(minify_number(in), out) << in;
}

TEST(CompactMarkup, DropsIndentationAndCollapsesTags) {
  // The line break after the last tag survives, while the leading ones are dropped.
  EXPECT_EQ(compact_markup("\n\n<svg>\n  <g>\n    <path d=\"M0 0\"   fill=\"red\"\n      />\n  </g>\n</svg>\n"),
            "<svg><g><path d=\"M0 0\" fill=\"red\"/></g></svg>\n");
  // Quoted values are copied exactly, line breaks included.
  EXPECT_EQ(compact_markup("<a  title='x  \n y'  >"), "<a title='x  \n y'>");
  // A comment is one tag ending at its first '>'.
  EXPECT_EQ(compact_markup("<!--  a   b  -->"), "<!-- a b -->");
}

TEST(CompactMarkup, KeepsWhitespaceInsideTextBearingElements) {
  EXPECT_EQ(compact_markup("<svg> <text> <tspan>a</tspan> <tspan/> </text> <g> </g></svg>"),
            "<svg><text> <tspan>a</tspan> <tspan/> </text><g></g></svg>");
  // An unmatched end tag does not take the depth below zero.
  EXPECT_EQ(compact_markup("</title> <g> </g>"), "</title><g></g>");
  EXPECT_EQ(compact_markup("<style> a { } </style> <x/>"), "<style> a { } </style><x/>");
  // Text that is not purely white space is kept whole, its leading space included, even outside
  // text elements.
  EXPECT_EQ(compact_markup("<a> b"), "<a> b");
  // A tag cut off by the end of input is still written out.
  EXPECT_EQ(compact_markup("<a> <b"), "<a><b");
}

TEST(CompactMarkup, OnlyXmlWhiteSpaceSeparatesInsideTags) {
  // Some literals are split because a hex escape swallows every hex digit after it, and a and b
  // are hex digits.
  const std::pair<std::string, std::string> cases[] = {
      // A stray byte 0x85 (NEL in Latin-1) and a real U+00A0 are name characters to XML.
      {"<s viewBox=\"0 0 1 1\" \x85=\" \"/>", "<s viewBox=\"0 0 1 1\" \x85=\" \"/>"},
      {"<s a=\"1\" \xc2\xa0" "b=\"2\"/>", "<s a=\"1\" \xc2\xa0" "b=\"2\"/>"},
      {"<s\xe3\x80\x80" "a/>", "<s\xe3\x80\x80" "a/>"},
      {"<s\t\r\n a=\"1\"\n/>", "<s a=\"1\"/>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(compact_markup(in), out) << in;
}

}  // namespace
