#include "engine/color/profiles.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <string>

#include "engine/color/icc.hpp"

using namespace tindrel_color;
using namespace tindrel_color::cms;

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
std::string sig(std::uint32_t v) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

struct Tag {
  std::string sig;
  std::uint32_t offset, size;
};
std::vector<Tag> tags_of(const std::vector<std::uint8_t>& b) {
  std::vector<Tag> out;
  std::uint32_t n = be32(b, 128);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t at = 132 + 12 * i;
    out.push_back({sig(be32(b, at)), be32(b, at + 4), be32(b, at + 8)});
  }
  return out;
}
std::vector<std::string> tag_names(const std::vector<std::uint8_t>& b) {
  std::vector<std::string> out;
  for (auto& t : tags_of(b)) out.push_back(t.sig);
  return out;
}

void expect_fixed_header(const std::vector<std::uint8_t>& b) {
  ASSERT_GT(b.size(), 128u);
  EXPECT_EQ(be32(b, 0), b.size());
  EXPECT_EQ(be32(b, 4), 0u);
  const std::uint8_t date[12] = {0x07, 0xEA, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 24, date, 12), 0);
  EXPECT_EQ(sig(be32(b, 36)), "acsp");
  for (std::size_t i = 40; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(be32(b, 68), 63171u);
  EXPECT_EQ(be32(b, 72), 65536u);
  EXPECT_EQ(be32(b, 76), 54051u);
  for (std::size_t i = 80; i < 128; ++i) EXPECT_EQ(b[i], 0) << i;
  auto tags = tags_of(b);
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags[0].offset, 132 + 12 * tags.size());
}

}  // namespace

TEST(Profiles, NamesResolve) {
  auto wide = profile_by_name("Adobe RGB (1998) compatible");
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, (ProfileInfo{"Wide Gamut RGB (1998 primaries)", true, 0}));
  for (const char* none : {"adobe rgb (1998) compatible", "Adobe RGB (1998)", "Gray (sRGB tone curve)", "srgb iec61966-2.1", ""})
    EXPECT_FALSE(profile_by_name(none)) << none;
  EXPECT_EQ(profile_by_name("Device CMYK (uncalibrated)")->kind, 1);
  auto list = profile_list();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].name, "sRGB IEC61966-2.1");
  EXPECT_EQ(list[3].name, "ProPhoto RGB");
  EXPECT_EQ(list[4].name, "Tindrel Generic CMYK (SWOP-like)");
  EXPECT_EQ(list[5].kind, 1);
}

TEST(Profiles, StateForSettings) {
  ColorSettings s = default_settings();
  auto plain = state_for_settings(s);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->rgb);
  EXPECT_NE(plain->get(), current().get());

  s.rgb = "";
  EXPECT_EQ(state_for_settings(s).error().display(), "unknown colour profile: ");
  s.rgb = "Nope RGB";
  s.cmyk = "Nope CMYK";
  EXPECT_EQ(state_for_settings(s).error().display(), "unknown colour profile: Nope RGB");
  s.rgb = "ProPhoto RGB";
  EXPECT_EQ(state_for_settings(s).error().display(), "unknown colour profile: Nope CMYK");
  s.cmyk = "Device CMYK (uncalibrated)";
  s.intent = RenderingIntent::Saturation;
  auto pro = state_for_settings(s);
  ASSERT_TRUE(pro);
  EXPECT_EQ((*pro)->cmyk.kind, CmykModel::Kind::Device);
  EXPECT_EQ((*pro)->settings.intent, RenderingIntent::Saturation);
  EXPECT_EQ((*pro)->rgb.get(), cached_profile("ProPhoto RGB").get());
}

TEST(OutputIntents, GenericCmykProfileBytes) {
  auto r = output_intent_profile("Tindrel Generic CMYK (SWOP-like)");
  ASSERT_TRUE(r);
  const auto& b = **r;
  expect_fixed_header(b);
  EXPECT_EQ(be32(b, 8), 0x04400000u);
  EXPECT_EQ(sig(be32(b, 12)), "prtr");
  EXPECT_EQ(sig(be32(b, 16)), "CMYK");
  EXPECT_EQ(sig(be32(b, 20)), "Lab ");
  EXPECT_EQ(be32(b, 64), 1u);
  EXPECT_EQ(tag_names(b), (std::vector<std::string>{"wtpt", "A2B0", "A2B1", "B2A0", "B2A1", "desc", "cprt"}));

  // First grid point of the A2B table: paper, Lab (100, 0, 0).
  auto a2b = tags_of(b)[1];
  EXPECT_EQ(sig(be32(b, a2b.offset)), "mAB ");
  EXPECT_EQ(b[a2b.offset + 8], 4);
  EXPECT_EQ(b[a2b.offset + 9], 3);
  std::size_t clut = a2b.offset + be32(b, a2b.offset + 24);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[clut + static_cast<std::size_t>(i)], 9);
  EXPECT_EQ(b[clut + 16], 2);  // 16-bit entries
  EXPECT_EQ(be16(b, clut + 20), 65535);
  EXPECT_EQ(be16(b, clut + 22), 32896);
  EXPECT_EQ(be16(b, clut + 24), 32896);

  // The same buffer again, and the engine reads it back as a working CMYK profile.
  auto again = output_intent_profile("Tindrel Generic CMYK (SWOP-like)");
  EXPECT_EQ(again->get(), r->get());
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size()));
  ASSERT_NE(cmyk, nullptr);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_FLT, lab, TYPE_Lab_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(t, nullptr);
  float in[4] = {100, 0, 0, 0}, out[3];
  cmsDoTransform(t, in, out, 1);
  Lab3 want = generic::cmyk_to_lab(*generic::model(), 1, 0, 0, 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], want[i], 0.2);
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(cmyk);
}

TEST(OutputIntents, DeviceCmykProfile) {
  auto r = output_intent_profile("Device CMYK (uncalibrated)");
  ASSERT_TRUE(r);
  expect_fixed_header(**r);
  EXPECT_EQ(tag_names(**r), (std::vector<std::string>{"wtpt", "A2B0", "A2B1", "B2A0", "B2A1", "desc", "cprt"}));
  ColorSettings s = default_settings();
  s.cmyk = "Device CMYK (uncalibrated)";
  auto state = state_for_settings(s);
  ASSERT_TRUE(state);
  // The naive formulas: paper is white, full black has no colour inks.
  auto a2b = icc::sample_a2b(**state);
  EXPECT_EQ(a2b[0], 65535);
  EXPECT_NEAR(a2b[1], 32896, 3);
  auto b2a = icc::sample_b2a(**state);
  const std::size_t black = (8 * 17 + 8) * 4;  // L 0, a -0.5, b -0.5
  EXPECT_GT(b2a[black + 3], 65000);  // the naive formula puts near-black into K
  const std::size_t white = (16 * 289 + 8 * 17 + 8) * 4;
  EXPECT_LT(b2a[white + 3], 65535 / 50);
}

TEST(OutputIntents, InverseTableNearPaperWhite) {
  auto table = icc::sample_b2a(*current());
  ASSERT_EQ(table.size(), 4913u * 4);
  std::size_t at = (16 * 289 + 8 * 17 + 8) * 4;  // L 100, a -0.5, b -0.5
  for (int i = 0; i < 4; ++i) EXPECT_LT(table[at + static_cast<std::size_t>(i)], 65535 / 50);
}

TEST(OutputIntents, GreyAndRgbProfiles) {
  auto grey = output_intent_profile("Gray (sRGB tone curve)");
  ASSERT_TRUE(grey);
  expect_fixed_header(**grey);
  EXPECT_EQ(sig(be32(**grey, 16)), "GRAY");
  EXPECT_EQ(tag_names(**grey), (std::vector<std::string>{"kTRC", "wtpt", "desc", "cprt"}));

  for (const char* name : {"sRGB IEC61966-2.1", "Display P3", "ProPhoto RGB", "Adobe RGB (1998) compatible"}) {
    auto rgb = output_intent_profile(name);
    ASSERT_TRUE(rgb) << name;
    expect_fixed_header(**rgb);
    EXPECT_EQ(sig(be32(**rgb, 16)), "RGB ");
    EXPECT_EQ(tag_names(**rgb), (std::vector<std::string>{"rXYZ", "gXYZ", "bXYZ", "chad", "rTRC", "gTRC", "bTRC",
                                                          "wtpt", "desc", "cprt"}))
        << name;
    cmsHPROFILE h = cmsOpenProfileFromMem((*rgb)->data(), static_cast<cmsUInt32Number>((*rgb)->size()));
    ASSERT_NE(h, nullptr);
    char desc[64] = {};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", desc, sizeof desc);
    EXPECT_EQ(std::string(desc), canonical_profile_name(name));
    cmsCloseProfile(h);
  }
  EXPECT_EQ(output_intent_profile("Adobe RGB (1998) compatible")->get(),
            output_intent_profile("Wide Gamut RGB (1998 primaries)")->get());
}

TEST(OutputIntents, UnknownNameIsRefusedEveryTime) {
  for (int i = 0; i < 2; ++i) {
    auto r = output_intent_profile("Coated FOGRA39");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "unknown colour profile: Coated FOGRA39");
  }
  EXPECT_EQ(icc::rgb_profile_bytes("display p3").error().display(), "unknown colour profile: display p3");
  EXPECT_EQ(icc::encode_profile(EngineProfile()).error().kind, ColorProfileError::Kind::InvalidProfile);
}
