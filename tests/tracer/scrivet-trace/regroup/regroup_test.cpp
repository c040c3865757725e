#include "tracer/scrivet-trace/regroup/regroup.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "tracer/scrivet-trace/color/science.hpp"

using namespace scrivet_trace;
using namespace scrivet_trace::regroup;

namespace {
// Two flat regions side by side, 8x4, left red, right green; one grey-ish blend column at x = 4.
struct Fixture {
  coverage::FloatImage image;
  PlanarTrace first;
  Fixture() {
    image.width = 8;
    image.height = 4;
    for (std::size_t i = 0; i < 32; ++i) {
      const std::size_t x = i % 8;
      Rgb c = x < 4 ? Rgb{1, 0, 0} : Rgb{0, 1, 0};
      if (x == 4) c = {0.25f, 0.75f, 0};  // a quarter red
      image.data.insert(image.data.end(), {c[0], c[1], c[2], x == 7 ? 0.0f : 1.0f});
      first.labels.push_back(x < 4 ? 0 : 1);
    }
    first.fits = {FillFit::flat({1, 0, 0}), FillFit::flat({0, 1, 0})};
    first.noise_sigma = 1.0 / 255.0;
  }
};

Rgb shifted(Rgb c, float d) {
  Rgb lab = color::srgb_to_oklab(c);
  lab[0] += d;
  return color::oklab_to_srgb(lab);
}
}  // namespace

TEST(Regroup, MemberMatchingDistances) {
  const Rgb grey{0.5f, 0.5f, 0.5f};
  auto fill = gradient::RegionFill::flat(grey);
  EXPECT_TRUE(member_matches({shifted(grey, 0.0299f)}, fill));
  EXPECT_FALSE(member_matches({shifted(grey, 0.031f)}, fill));
  gradient::LinearFill lin;
  lin.c0 = {0, 0, 0};
  lin.c1 = {1, 1, 1};
  lin.mids = {{0.5, grey}};
  EXPECT_FALSE(member_matches({std::vector<Rgb>{{0, 0, 0}, {1, 1, 1}}}, gradient::RegionFill(lin)));
  EXPECT_TRUE(member_matches({std::vector<Rgb>{{0, 0, 0}, grey, {1, 1, 1}}}, gradient::RegionFill(lin)));
  // A stop whose f32 distance is 0.05f (just above 0.05) is not within 0.05.
  const Rgb far{0x1.405b5ap-1f, 0x1.000174p-1f, 0.5f};
  ASSERT_EQ(color::oklab_distance(color::srgb_to_oklab(grey), color::srgb_to_oklab(far)), 0.05f);
  gradient::LinearFill two;
  two.c0 = grey;
  two.c1 = {0, 0, 0};
  EXPECT_TRUE(member_matches({std::vector<Rgb>{grey, {0, 0, 0}}}, gradient::RegionFill(two)));
  EXPECT_FALSE(member_matches({std::vector<Rgb>{far, {0, 0, 0}}}, gradient::RegionFill(two)));
}

TEST(Regroup, UnmatchedAndSingleMemberGroupsChangeNothing) {
  Fixture f;
  std::vector<ColourGroup> groups = {{{GroupMember{Rgb{0, 0, 1}}}, {}}, {{GroupMember{Rgb{1, 0, 0}}}, {}}};
  RegroupResult r = regroup_image(f.image, f.first, groups);
  EXPECT_EQ(r.image.data, f.image.data);
  ASSERT_EQ(r.reports.size(), 2u);
  EXPECT_EQ(r.reports[0].missing.size(), 1u);
  EXPECT_TRUE(r.reports[1].found.empty());
  EXPECT_FALSE(r.reports[1].flat);
  // The unmatched members of a range, copied in order.
  const std::vector<GroupMember> members = {GroupMember{Rgb{0, 0, 1}}, GroupMember{Rgb{1, 0, 0}},
                                            GroupMember{std::vector<Rgb>{{0, 1, 0}, {1, 1, 1}}}};
  const std::vector<std::vector<std::size_t>> matches = {{}, {4}, {}};
  const auto un = clone_unmatched(members, matches, 0, 3);
  ASSERT_EQ(un.size(), 2u);
  EXPECT_EQ(std::get<Rgb>(un[0].value), (Rgb{0, 0, 1}));
  EXPECT_TRUE(un[1].is_gradient());
  EXPECT_EQ(clone_unmatched(members, matches, 1, 2).size(), 0u);
}

TEST(Regroup, TwoMembersRepaintFlatKeepingBlendsAndClearPixels) {
  Fixture f;
  ColourGroup g;
  g.members = {GroupMember{Rgb{1, 0, 0}}, GroupMember{Rgb{0, 1, 0}}};
  g.target.kind = GroupTarget::Kind::Colour;
  g.target.colour = {0, 0, 1};
  std::vector<ColourGroup> groups = {g};
  RegroupResult r = regroup_image(f.image, f.first, groups);
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0].flat, (Rgb{0, 0, 1}));
  EXPECT_EQ(r.reports[0].found.size(), 2u);
  auto px = [&](std::size_t i) { return Rgb{r.image.data[i * 4], r.image.data[i * 4 + 1], r.image.data[i * 4 + 2]}; };
  EXPECT_EQ(px(0), (Rgb{0, 0, 1}));
  EXPECT_EQ(px(5), (Rgb{0, 0, 1}));
  EXPECT_EQ(px(4), (Rgb{0, 0, 1}));  // both sides now blue: the blend is blue too
  EXPECT_EQ(px(7), (Rgb{0, 1, 0}));  // alpha 0 keeps its values
}

TEST(Regroup, PixelsWhoseColoursDoNotChangeKeepTheirValues) {
  // The group becomes its first member, red: the red region's colour does not change, so its noisy
  // pixel keeps its bits (0.3 + 1 ulp - 1 + 1 would not give them back).
  Fixture f;
  const float noisy = std::bit_cast<float>(0x3e99999bu);
  f.image.data[(8 + 1) * 4] = noisy;
  ColourGroup g;
  g.members = {GroupMember{Rgb{1, 0, 0}}, GroupMember{Rgb{0, 1, 0}}};
  g.target.kind = GroupTarget::Kind::Member;
  g.target.member = 0;
  const std::vector<ColourGroup> groups = {g};
  const RegroupResult r = regroup_image(f.image, f.first, groups);
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0].flat, (Rgb{1, 0, 0}));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(r.image.data[(8 + 1) * 4]), 0x3e99999bu);
  EXPECT_EQ(r.image.data[(8 + 5) * 4 + 1], 0.0f);  // the green side turned red
}
