/*
 * Checks both ends of colour merging: reading the member list a user types, and wording the lines
 * that report each merge. Parsed colours feed the report cases too, so those rest on the parser
 * working.
 */
#include "tracer/scrivet-cli/merge_report.hpp"

#include <gtest/gtest.h>

namespace scrivet_cli {
namespace {

using args::Colour;

TEST(MergeMembers, ColoursGradientsAndErrors) {
  for (const char* red : {"#F00", "f00", "##ff0000", " #ff0000 "}) EXPECT_EQ(*args::parse_colour(red), (Colour{1, 0, 0}));
  EXPECT_EQ(args::parse_colour("#ff00").error(), "#ff00 is not a colour (want #rgb or #rrggbb)");
  // A member of white space only is skipped, Unicode blanks (U+00A0, U+3000) as well as ASCII ones.
  for (const char* list : {"#f00, ,#0f0", "#f00,\t,#0f0,", "#f00,\u00a0,#0f0", "#f00, \u3000 ,#0f0"}) {
    // The trailing comma in the second list is skipped like the blank members, leaving two
    // colours.
    const auto two = args::parse_merge_members(list);
    ASSERT_TRUE(two) << list;
    EXPECT_EQ(*two, (std::vector<args::MergeMember>{Colour{1, 0, 0}, Colour{0, 1, 0}})) << list;
  }
  // One member holding two stops, unlike the two flat members above.
  const auto grad = std::vector<args::MergeMember>{std::vector<Colour>{{1, 0, 0}, {0, 0, 1}}};
  EXPECT_EQ(*args::parse_merge_members("#f00>#00f"), grad);
  EXPECT_EQ(*args::parse_merge_members(" #f00 > #00f "), grad);
  // An empty stop is an error, though an empty member between commas is not.
  EXPECT_FALSE(args::parse_merge_members("#f00>"));
  // One bad member fails the whole list.
  EXPECT_FALSE(args::parse_merge_members("#0f0,#zz"));
}

TEST(MergeReport, Lines) {
  // 0.5 * 255 is 127.5, which must round up to 128, hex 80.
  EXPECT_EQ(pipeline::hex_colour({0.5f, 1.0f, 0.0f}), "#80ff00");
  using scrivet_trace::regroup::GroupMember;
  // Nothing found and neither flat nor refit set: the group is reported as left alone, with its
  // missing members listed.
  pipeline::MergeOutcome alone;
  alone.missing = {GroupMember{scrivet_trace::regroup::Rgb{0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f}},
                   GroupMember{std::vector<scrivet_trace::regroup::Rgb>{{1, 0, 0}, {0, 0, 1}}}};
  pipeline::MergeOutcome flat;
  const auto c1 = *args::parse_colour("#c0392b"), c2 = *args::parse_colour("#e74c3c");
  flat.found = {c1, c2};
  flat.flat = c1;
  pipeline::MergeOutcome gradient;
  gradient.found = {c1};
  // With refit set, one found member is enough for a gradient line.
  gradient.refit = true;
  EXPECT_EQ(pipeline::merge_report_lines({alone, flat, gradient}),
            (std::vector<std::string>{
                "merge colors  group left alone (fewer than two fills found); not found in the trace: #123456, "
                "#ff0000>#0000ff",
                "merge colors  #c0392b + #e74c3c -> #c0392b", "merge colors  #c0392b -> one gradient"}));
}

}  // namespace
}  // namespace scrivet_cli
