/*
 * Checks the parsing of colours, modes and colour merge groups, the default run settings, and the
 * splitting of a command line into words. The parsers return either a value or an error text, and
 * the tests compare both exactly, so wording and kept blanks in the messages are part of the
 * contract. Most cases sit in tables of input and expected result, which is where a new case
 * belongs.
 */
#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet-cli/command_line.hpp"

#include <gtest/gtest.h>

namespace a = scrivet_cli::args;

namespace {
a::Colour rgb(int r, int g, int b) {
  // The division is done in float because the colours are compared for exact equality.
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}
}  // namespace

TEST(Args, ParseColour) {
  EXPECT_EQ(a::parse_colour("##ff0000"), rgb(255, 0, 0));
  EXPECT_EQ(a::parse_colour("ff0000"), rgb(255, 0, 0));
  // Short form doubles each digit: f80 becomes ff, 88, 00, which is 255, 136, 0.
  EXPECT_EQ(a::parse_colour(" #f80 "), rgb(255, 136, 0));
  EXPECT_EQ(a::parse_colour("#C0392b"), rgb(192, 57, 43));
  // The message repeats the input as it was given, blanks included, as "# fff" shows.
  for (const char* bad : {"#ff000", "", "#", "#ggg", "#ff00000", "# fff"})
    EXPECT_EQ(a::parse_colour(bad).error(), std::string(bad) + " is not a colour (want #rgb or #rrggbb)");
}

TEST(Args, ParseMode) {
  EXPECT_EQ(a::parse_mode("fast"), true);
  EXPECT_EQ(a::parse_mode(" FAST "), true);
  EXPECT_EQ(a::parse_mode("quality"), false);
  EXPECT_EQ(a::parse_mode("turbo").error(), "unknown mode turbo; want quality or fast");
}

TEST(Args, MergeColorsGroups) {
  // Semicolons part groups, commas part members, > parts the stops of one member, and = introduces
  // the target. @1 counts from one, so it is stored as MemberIndex 0.
  auto g = a::parse_merge_colors("#c0392b,#e74c3c;#f00>#00f,#0a0=@1");
  ASSERT_TRUE(g.has_value());
  ASSERT_EQ(g->size(), 2u);
  EXPECT_EQ((*g)[0].members, (std::vector<a::MergeMember>{rgb(192, 57, 43), rgb(231, 76, 60)}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*g)[0].target));
  EXPECT_EQ((*g)[1].members,
            (std::vector<a::MergeMember>{std::vector<a::Colour>{rgb(255, 0, 0), rgb(0, 0, 255)}, rgb(0, 170, 0)}));
  EXPECT_EQ((*g)[1].target, a::MergeTarget(a::MemberIndex{0}));

  // Blank groups are skipped without an error, leaving one group out of three.
  auto one = a::parse_merge_colors(" ; ;#fff ");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].members, (std::vector<a::MergeMember>{rgb(255, 255, 255)}));
  EXPECT_TRUE(a::parse_merge_colors("")->empty());
  EXPECT_EQ((*a::parse_merge_colors("#fff=@+1"))[0].target, a::MergeTarget(a::MemberIndex{0}));
  // The empty member between the commas is dropped too, and #123 becomes 11, 22, 33 in hex, or 17,
  // 34, 51.
  EXPECT_EQ((*a::parse_merge_colors("#fff,,#000= #123 "))[0].target, a::MergeTarget(rgb(17, 34, 51)));
}

TEST(Args, MergeColorsErrors) {
  // A target index must lie between 1 and the number of members. The twenty-digit one is too large
  // for 64 bits and has to end in the same message as @2, not wrap round to a valid index. In " ,
  // ;x" the first bad group decides the error, so x is never reported.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"#fff=@0", "--merge-colors target @0 is not a member of #fff=@0"},
      {"#fff=@2", "--merge-colors target @2 is not a member of #fff=@2"},
      {"#fff=@", "--merge-colors target @ is not a member of #fff=@"},
      {"#fff=@-1", "--merge-colors target @-1 is not a member of #fff=@-1"},
      {"#fff=@99999999999999999999", "--merge-colors target @99999999999999999999 is not a member of #fff=@99999999999999999999"},
      {"=#fff", "--merge-colors group =#fff names no colours"},
      {" , ;x", "--merge-colors group , names no colours"},
      {"#fff>#zz", "#zz is not a colour (want #rgb or #rrggbb)"},
      {"#fff=red", "red is not a colour (want #rgb or #rrggbb)"},
      // The member is trimmed before its stops are split; a stop keeps its own blanks in the message.
      {"#fff, #zz0000 ", "#zz0000 is not a colour (want #rgb or #rrggbb)"},
      {"#f00 > #zz", " #zz is not a colour (want #rgb or #rrggbb)"},
  };
  for (const auto& c : cases) EXPECT_EQ(a::parse_merge_colors(c.text).error(), c.want) << c.text;
}

TEST(Args, Defaults) {
  auto s = a::RunSettings::defaults();
  EXPECT_EQ(s.tau, 2.0);
  // The f suffix matters: 0.035 as a double does not equal the float nearest to it.
  EXPECT_EQ(s.merge, 0.035f);
  EXPECT_EQ(s.colors, 64u);
  EXPECT_EQ(s.max_dim, 2048u);
  EXPECT_TRUE(s.quiet);
  EXPECT_TRUE(s.harmonize);
  EXPECT_FALSE(s.fast);
  EXPECT_EQ(s.restored, 0u);
  EXPECT_EQ(s.sr, 2u);
  EXPECT_EQ(s.restore, 2u);
}

TEST(Args, SplitCommandLine) {
  using W = std::vector<std::string>;
  // Quotes only switch splitting off, so quoted and bare text that touch form one word. An empty
  // pair still yields an empty word, and an unclosed quote runs to the end of the text.
  struct Case {
    const char* text;
    W want;
  } cases[] = {
      {"prog \"a b\"", W{"prog", "a b"}},
      {"   ", W{}},
      {"a ''", W{"a", ""}},
      {"x\"y z\"'w'", W{"xy zw"}},
      {"C:\\bin\\up.exe -i", W{"C:\\bin\\up.exe", "-i"}},  // no escape character
      {"a 'open rest", W{"a", "open rest"}},
      // Unicode white space separates words too: no-break space, ideographic space, next line.
      {"a\u00a0b\u3000c\u0085d", W{"a", "b", "c", "d"}},
      {"\u00e9t\u00e9 '\u00a0'", W{"\u00e9t\u00e9", "\u00a0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scrivet_cli::split_command_line(c.text), c.want) << c.text;
}
