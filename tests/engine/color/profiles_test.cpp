/*
 * Checks the colour profile registry, the states built from settings, and the ICC bytes written
 * for output intents. Small readers at the top pick big-endian fields and the tag table out of a
 * profile, so its layout is checked without the code that wrote it. Little CMS then opens the same
 * bytes as an independent reader. The lookup tables are compared with the engine's own colour
 * formulas, first node by node and then as a full round trip from Lab to CMYK and back. The last
 * test goes the other way and turns ICC bytes into a profile record.
 */
#include "engine/color/profiles.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/color/icc.hpp"

using namespace tindrel_color;
using namespace tindrel_color::cms;

namespace {

// ICC numbers are big-endian. The checked at() makes a profile that is too short throw instead of
// reading past its end.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
// The highest byte comes first, and padding spaces stay in the result, so the expected strings are
// "Lab " and "RGB " with a trailing space.
std::string sig(std::uint32_t v) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

// One tag table entry; the offset counts from the start of the profile.
struct Tag {
  std::string sig;
  std::uint32_t offset, size;
};
// The tag count is at byte 128 and entries of 12 bytes follow from 132, so entry 1 starts at 144.
// File order is kept because tests compare it and pick tags by index.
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

// Holds for each profile written here, whatever its colour space. An ASSERT that fails in this
// helper ends only the helper, not the test that called it.
void expect_fixed_header(const std::vector<std::uint8_t>& b) {
  ASSERT_GT(b.size(), 128u);
  EXPECT_EQ(be32(b, 0), b.size());
  EXPECT_EQ(be32(b, 4), 0u);
  // The creation date is a constant, so equal input gives equal bytes whenever the profile is
  // built.
  const std::uint8_t date[12] = {0x07, 0xEA, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 24, date, 12), 0);
  EXPECT_EQ(sig(be32(b, 36)), "acsp");
  for (std::size_t i = 40; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
  // The illuminant is stored in 16.16 fixed point: 65536 is 1.0, so this reads as about (0.964, 1,
  // 0.825).
  EXPECT_EQ(be32(b, 68), 63171u);
  EXPECT_EQ(be32(b, 72), 65536u);
  EXPECT_EQ(be32(b, 76), 54051u);
  for (std::size_t i = 80; i < 128; ++i) EXPECT_EQ(b[i], 0) << i;
  auto tags = tags_of(b);
  ASSERT_FALSE(tags.empty());
  // Tag data starts right behind the table with no gap: with 7 tags that is 132 + 84 = 216.
  EXPECT_EQ(tags[0].offset, 132 + 12 * tags.size());
}

}  // namespace

TEST(Profiles, NamesResolve) {
  // This name is an alias: it resolves to an entry that carries a different name of its own.
  auto wide = profile_by_name("Adobe RGB (1998) compatible");
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, (ProfileInfo{"Wide Gamut RGB (1998 primaries)", true, 0}));
  // Names must match exactly, including case. The grey name is not found here, although
  // output_intent_profile accepts it.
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
  // The default RGB space is plain sRGB, which is represented by a null rgb profile.
  EXPECT_FALSE((*plain)->rgb);
  // Even default settings give a new state object, not the current one.
  EXPECT_NE(plain->get(), current().get());

  s.rgb = "";
  EXPECT_EQ(state_for_settings(s).error().display(), "unknown colour profile: ");
  // With both names unknown, the RGB one is reported; the CMYK one shows up only once the RGB name
  // is valid.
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
  // The state shares the cached profile object instead of building its own.
  EXPECT_EQ((*pro)->rgb.get(), cached_profile("ProPhoto RGB").get());
}

TEST(OutputIntents, GenericCmykProfileBytes) {
  auto r = output_intent_profile("Tindrel Generic CMYK (SWOP-like)");
  ASSERT_TRUE(r);
  const auto& b = **r;
  expect_fixed_header(b);
  // The version sits in the top bytes: 4, then 0x40, is version 4.4.
  EXPECT_EQ(be32(b, 8), 0x04400000u);
  EXPECT_EQ(sig(be32(b, 12)), "prtr");
  EXPECT_EQ(sig(be32(b, 16)), "CMYK");
  EXPECT_EQ(sig(be32(b, 20)), "Lab ");
  // Rendering intent 1 in the header is relative colorimetric.
  EXPECT_EQ(be32(b, 64), 1u);
  // The order matters below: index 1 is taken as A2B0, and another test takes 3 and 4 as B2A0 and
  // B2A1.
  EXPECT_EQ(tag_names(b), (std::vector<std::string>{"wtpt", "A2B0", "A2B1", "B2A0", "B2A1", "desc", "cprt"}));

  // First grid point of the A2B table: paper, Lab (100, 0, 0).
  auto a2b = tags_of(b)[1];
  EXPECT_EQ(sig(be32(b, a2b.offset)), "mAB ");
  EXPECT_EQ(b[a2b.offset + 8], 4);
  EXPECT_EQ(b[a2b.offset + 9], 3);
  // Bytes 24 to 27 of an mAB tag give the offset of its grid, counted from the tag's start. The
  // grid begins with 16 bytes of node counts, one for each input, then the entry width and 3
  // padding bytes, so the values start at 20.
  std::size_t clut = a2b.offset + be32(b, a2b.offset + 24);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[clut + static_cast<std::size_t>(i)], 9);
  EXPECT_EQ(b[clut + 16], 2);  // 16-bit entries
  EXPECT_EQ(be16(b, clut + 20), 65535);
  // Zero for a and b is encoded as 128 / 255 * 65535 = 32896.
  EXPECT_EQ(be16(b, clut + 22), 32896);
  EXPECT_EQ(be16(b, clut + 24), 32896);

  // The same buffer again, and the engine reads it back as a working CMYK profile.
  auto again = output_intent_profile("Tindrel Generic CMYK (SWOP-like)");
  // The same pointer shows that the bytes are built once and then shared.
  EXPECT_EQ(again->get(), r->get());
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size()));
  ASSERT_NE(cmyk, nullptr);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_FLT, lab, TYPE_Lab_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(t, nullptr);
  // Little CMS takes float inks as 0 to 100 while the model takes 0 to 1, so both sides describe
  // full cyan. That is a grid corner, so interpolation adds no error.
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
  // Nodes run with L slowest and b fastest, 17 steps each and 4 inks a node. Step 8 is 255 * 8 /
  // 16 - 128 = -0.5, the closest to neutral; the + 3 below picks K.
  const std::size_t black = (8 * 17 + 8) * 4;  // L 0, a -0.5, b -0.5
  EXPECT_GT(b2a[black + 3], 65000);  // the naive formula puts near-black into K
  // L step 16 is L 100, where K has to stay below 2 percent.
  const std::size_t white = (16 * 289 + 8 * 17 + 8) * 4;
  EXPECT_LT(b2a[white + 3], 65535 / 50);
}

// The inverse table's nodes are the uniform grid (no node at a = 0 or b = 0), each the relative
// colorimetric separation of its Lab, whatever the black point compensation; both intents read it.
TEST(OutputIntents, InverseTableNodesAreSeparationsOfTheGrid) {
  const auto& m = *generic::model();
  for (bool bpc : {true, false}) {
    ColorSettings s;
    s.bpc = bpc;
    auto state = state_for_settings(s);
    ASSERT_TRUE(state);
    const auto table = icc::sample_b2a(**state);
    // 17 * 17 * 17 = 4913 nodes with four inks each.
    ASSERT_EQ(table.size(), 4913u * 4);
    // Both corners, mid grey, near-white and one strongly coloured node: 4 * 289 + 3 * 17 + 11 is
    // L 25, a -80.2, b 47.3.
    for (int n : {0, 8 * 289 + 8 * 17 + 8, 16 * 289 + 8 * 17 + 8, 4 * 289 + 3 * 17 + 11, 4912}) {
      const Lab3 lab{100.0f * float(n / 289) / 16.0f, 255.0f * float(n / 17 % 17) / 16.0f - 128.0f,
                     255.0f * float(n % 17) / 16.0f - 128.0f};
      // Compensation stays off here while the state's setting varies, so the table fails if it
      // follows that setting.
      const Cmyk4 want = generic::lab_to_cmyk(m, generic::gamut_map(m, lab, 1, false));
      for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(table[std::size_t(n) * 4 + i], std::lround(65535.0f * std::clamp(want[i], 0.0f, 1.0f)))
            << "node " << n << " ink " << i << " bpc " << bpc;
    }
    auto r = icc::encode_profile(icc::build_lut_profile("Tindrel Generic CMYK (SWOP-like)", **state, **state));
    ASSERT_TRUE(r);
    const auto t = tags_of(*r);
    EXPECT_EQ(t[3].sig, "B2A0");
    EXPECT_EQ(t[4].sig, "B2A1");
    // Equal offset and size mean that both tags point at one stored table.
    EXPECT_EQ(t[3].offset, t[4].offset);
    EXPECT_EQ(t[3].size, t[4].size);
  }
}

TEST(OutputIntents, InverseTableNearPaperWhite) {
  auto table = icc::sample_b2a(*current());
  ASSERT_EQ(table.size(), 4913u * 4);
  std::size_t at = (16 * 289 + 8 * 17 + 8) * 4;  // L 100, a -0.5, b -0.5
  // The node next to paper white may carry at most a trace, under 2 percent, of any ink.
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
    // The description holds the canonical name, so a profile requested by its alias reads back
    // under its main name.
    EXPECT_EQ(std::string(desc), canonical_profile_name(name));
    cmsCloseProfile(h);
  }
  // Alias and main name lead to the same cached buffer, not to two equal ones.
  EXPECT_EQ(output_intent_profile("Adobe RGB (1998) compatible")->get(),
            output_intent_profile("Wide Gamut RGB (1998 primaries)")->get());
}

TEST(OutputIntents, UnknownNameIsRefusedEveryTime) {
  // The second round shows that a failed lookup leaves nothing behind that a repeated call would
  // return as a profile.
  for (int i = 0; i < 2; ++i) {
    auto r = output_intent_profile("Coated FOGRA39");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "unknown colour profile: Coated FOGRA39");
  }
  EXPECT_EQ(icc::rgb_profile_bytes("display p3").error().display(), "unknown colour profile: display p3");
  // A default-constructed profile has nothing to encode and must give an error, not empty bytes.
  EXPECT_EQ(icc::encode_profile(EngineProfile()).error().kind, ColorProfileError::Kind::InvalidProfile);
}

namespace {

// A transform from the generic CMYK profile's bytes, in floats: CMYK 0..100, Lab.
struct GenericTables {
  // Null until opened, so the destructor also works after the constructor has returned early.
  // Users check both transforms before a round trip.
  cmsHPROFILE cmyk = nullptr, lab = nullptr;
  cmsHTRANSFORM to_lab = nullptr, to_cmyk = nullptr;
  explicit GenericTables(int intent) {
    auto r = output_intent_profile("Tindrel Generic CMYK (SWOP-like)");
    if (!r) return;
    cmyk = cmsOpenProfileFromMem((*r)->data(), static_cast<cmsUInt32Number>((*r)->size()));
    lab = cmsCreateLab4Profile(nullptr);
    to_lab = cmsCreateTransform(cmyk, TYPE_CMYK_FLT, lab, TYPE_Lab_FLT, intent, 0);
    to_cmyk = cmsCreateTransform(lab, TYPE_Lab_FLT, cmyk, TYPE_CMYK_FLT, intent, 0);
  }
  ~GenericTables() {
    if (to_lab) cmsDeleteTransform(to_lab);
    if (to_cmyk) cmsDeleteTransform(to_cmyk);
    if (lab) cmsCloseProfile(lab);
    if (cmyk) cmsCloseProfile(cmyk);
  }
  // Goes to CMYK through the inverse table and back through the forward one, so the result carries
  // the errors of both. Needs both transforms to exist.
  Lab3 round_trip(const Lab3& in) const {
    float c[4], out[3];
    cmsDoTransform(to_cmyk, in.data(), c, 1);
    cmsDoTransform(to_lab, c, out, 1);
    return {out[0], out[1], out[2]};
  }
};

// Plain Euclidean distance in Lab.
float delta_e(const Lab3& a, const Lab3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

}  // namespace

TEST(OutputIntents, GenericCmykTablesInvertEachOther) {
  // A proof through the output intent (CMYK and back) keeps colours the press can print, within
  // what the 17-node grid resolves.
  const auto& m = *generic::model();
  {
    GenericTables t(INTENT_RELATIVE_COLORIMETRIC);
    ASSERT_TRUE(t.to_lab && t.to_cmyk);
    // Ink mixes well within the ink limit are printable by construction (at the gamut's edge the
    // grid's clipped neighbours pull the inverse off).
    float worst = 0, sum = 0;
    int count = 0;
    for (float c : {0.0f, 0.2f, 0.45f, 0.7f})
      for (float mg : {0.0f, 0.3f, 0.6f})
        for (float y : {0.0f, 0.35f, 0.8f})
          for (float k : {0.0f, 0.3f, 0.6f, 0.85f}) {
            // Skips heavy mixes: 0.7 + 0.6 + 0.8 with no black is 2.1 and stays, with 0.3 black it
            // is 2.4 and is left out.
            if (c + mg + y + k > 2.2f) continue;
            // The starting Lab comes from the model itself, not from the profile, so errors in the
            // forward table count as well.
            const Lab3 lab = generic::cmyk_to_lab(m, c, mg, y, k);
            const float e = delta_e(lab, t.round_trip(lab));
            worst = std::max(worst, e), sum += e, ++count;
          }
    std::printf("round trip over %d mixes: mean %.2f worst %.2f\n", count, sum / float(count), worst);
    // Saturated yellows under heavy black are the worst (about 5): their b steps are coarse.
    EXPECT_LT(sum / float(count), 1.5f);
    // The mean alone would hide one bad region of the grid, so the worst mix has its own, wider
    // limit.
    EXPECT_LT(worst, 6.0f);
    // The dark slate of the issue stays a dark slate, not a neutral grey (the grid's nearest
    // neutral nodes lie at a, b = -0.5 and -16.4).
    const Lab3 slate = srgb_to_lab(0x2e / 255.0f, 0x34 / 255.0f, 0x36 / 255.0f);
    const Lab3 back = t.round_trip(slate);
    std::printf("slate %.2f %.2f %.2f -> %.2f %.2f %.2f\n", slate[0], slate[1], slate[2], back[0], back[1], back[2]);
    EXPECT_LT(delta_e(slate, back), 2.0f);
    // Distance alone could let a nearby grey pass; this demands that some chroma is left.
    EXPECT_GT(std::hypot(back[1], back[2]), 1.5f);
  }
  // The perceptual intent reads the same table: it leaves paper white.
  GenericTables p(INTENT_PERCEPTUAL);
  ASSERT_TRUE(p.to_cmyk);
  // White has a = b = 0, which lies between nodes, so this also covers the interpolation next to
  // paper.
  EXPECT_GT(p.round_trip({100, 0, 0})[0], 99.0f);
}

// A document's own profile given as ICC bytes: an RGB one converts to sRGB; anything else is refused.
TEST(ProfileRecords, FromIccBytes) {
  auto p3 = output_intent_profile("Display P3");
  auto cmyk = output_intent_profile(kGenericCmykName);
  ASSERT_TRUE(p3 && cmyk);
  auto record = rgb_record_from_icc(**p3, "own");
  ASSERT_TRUE(record);
  // The record takes the name passed in, not the description inside the profile.
  EXPECT_EQ(record->name(), "own");
  EXPECT_EQ(record->channels(), 3);
  // P3's green lies outside sRGB: red and blue clip.
  auto green = device_to_srgb(*record, {0, 1, 0});
  ASSERT_TRUE(green);
  EXPECT_NEAR((*green)[0], 0, 1e-3);
  EXPECT_NEAR((*green)[1], 1, 1e-3);
  EXPECT_NEAR((*green)[2], 0, 1e-3);
  std::vector<std::uint8_t> padded(**p3);
  // Trailing zeros beyond the size given in the header are accepted. The limit is inclusive:
  // 4194304 bytes pass and one more is refused.
  padded.resize(std::size_t(4) << 20, 0);
  EXPECT_TRUE(rgb_record_from_icc(padded, "own"));  // 4 MiB at most
  padded.push_back(0);
  EXPECT_FALSE(rgb_record_from_icc(padded, "own"));
  // A valid profile, refused because it is not RGB.
  EXPECT_FALSE(rgb_record_from_icc(**cmyk, "own"));
  // Longer than the 128-byte header but without its signature, so length alone is not enough.
  EXPECT_FALSE(rgb_record_from_icc(std::vector<std::uint8_t>(300, 0x41), "own"));
  EXPECT_FALSE(rgb_record_from_icc({}, "own"));
}
