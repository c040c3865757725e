/*
 * Covers the colour arithmetic that needs no profile: Lab and CMYK formulas, tints, reading
 * colours from text, and edits to paints and swatches. Constants and branch limits are compared
 * bit for bit, while round trips get a tolerance. The paint tests rely on one rule throughout: a
 * tint belongs to a swatch reference, so losing the reference resets the tint to 1.
 */
#include "engine/color/color.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <optional>

#include "engine/color/paint.hpp"

using namespace tindrel_color;

TEST(FixedFormulas, LabToSrgbSnapsWhiteAndBlack) {
  // Exact comparison: the rounding left by the matrix and the transfer curve must not leave white
  // or black slightly off.
  EXPECT_EQ(lab_to_srgb(100, 0, 0), (Rgb3{1, 1, 1}));
  EXPECT_EQ(lab_to_srgb(0, 0, 0), (Rgb3{0, 0, 0}));
}

TEST(FixedFormulas, LightnessEightTakesTheLinearBranch) {
  // This is the next float above 8. Lightness 8.0 therefore falls below the limit and is divided
  // by kappa, while 8.000002 takes the cube.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kLabLinearL), 0x41000001u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kLabEpsilon), 0x3C111AA7u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kLabKappa), 0x4461D2F7u);
  EXPECT_EQ(lab_to_xyz_d50(8.0f, 0, 0)[1], 8.0f / 903.2963f);
  float fy = (8.000002f + 16.0f) / 116.0f;
  EXPECT_EQ(lab_to_xyz_d50(8.000002f, 0, 0)[1], fy * fy * fy);
}

TEST(FixedFormulas, SrgbLabRoundTrip) {
  for (Rgb3 c : {Rgb3{0.2f, 0.4f, 0.6f}, Rgb3{0.9f, 0.1f, 0.05f}, Rgb3{0.5f, 0.5f, 0.5f}}) {
    Lab3 lab = srgb_to_lab(c[0], c[1], c[2]);
    Rgb3 back = lab_to_srgb(lab[0], lab[1], lab[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 2e-4);
  }
  Lab3 white = srgb_to_lab(1, 1, 1);
  EXPECT_NEAR(white[0], 100.0f, 1e-3);
  EXPECT_NEAR(white[1], 0.0f, 1e-2);
}

TEST(FixedFormulas, NaiveCmyk) {
  EXPECT_EQ(naive_rgb_to_cmyk(0, 0, 0), (Cmyk4{0, 0, 0, 1}));
  EXPECT_EQ(naive_rgb_to_cmyk(1, 1, 1), (Cmyk4{0, 0, 0, 0}));
  // Each channel is (1 - ink) * (1 - black): red 0.5 * 0.5 = 0.25, green 1 * 0.5 = 0.5, blue 0 *
  // 0.5 = 0.
  EXPECT_EQ(rgb_from_ps_record(Color::cmyk(0.5f, 0, 1, 0.5f)), (Rgb3{0.25f, 0.5f, 0.0f}));
  EXPECT_EQ(rgb_from_ps_record(Color::gray(0.25f)), (Rgb3{0.75f, 0.75f, 0.75f}));
}

TEST(Tint, FullAndNoTint) {
  const Color samples[] = {Color::rgb(0.2f, 0.3f, 0.4f), Color::cmyk(0.1f, 0.2f, 0.3f, 0.4f), Color::gray(0.7f),
                           Color::lab(40, 20, -30)};
  // White in each model, in the same order as the samples: no ink for CMYK and grey, lightness 100
  // for Lab.
  const Color white[] = {Color::rgb(1, 1, 1), Color::cmyk(0, 0, 0, 0), Color::gray(0), Color::lab(100, 0, 0)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(apply_tint(samples[i], 1.0f).same_bits(samples[i]));
    EXPECT_EQ(apply_tint(samples[i], 0.0f), white[i]);
    // A negative tint is treated as 0.
    EXPECT_EQ(apply_tint(samples[i], -3.0f), white[i]);
  }
  EXPECT_EQ(apply_tint(Color::cmyk(1, 0.5f, 0, 0), 0.5f), Color::cmyk(0.5f, 0.25f, 0, 0));
}

TEST(ColorText, Cases) {
  struct Case {
    const char* text;
    std::optional<Rgb3> want;
  };
  // Short forms double their digits, so "abc" reads as aa, bb, cc. In the eight-digit form the
  // last pair is ignored, even when it is not hexadecimal. A pair may carry a plus sign, so "+f"
  // is 15, but the three-digit form rejects one.
  const Case cases[] = {
      {"  Green \t", Rgb3{0, 128.0f / 255, 0}},
      {"\xC2\xA0red\xE3\x80\x80", Rgb3{1, 0, 0}},  // no-break and ideographic spaces are white space
      {"\xE2\x80\x83#fff\xE2\x80\xA8", Rgb3{1, 1, 1}},
      {"RED", Rgb3{1, 0, 0}},
      {"BLAC\u212A", Rgb3{0, 0, 0}},  // the Kelvin sign's lower case is "k"
      {"\u212Aed", std::nullopt},
      {"#fff", Rgb3{1, 1, 1}},
      {"abc", Rgb3{170.0f / 255, 187.0f / 255, 204.0f / 255}},
      {"#11223344", Rgb3{17.0f / 255, 34.0f / 255, 51.0f / 255}},
      {"#112233zz", Rgb3{17.0f / 255, 34.0f / 255, 51.0f / 255}},
      {"#+f+f+f", Rgb3{15.0f / 255, 15.0f / 255, 15.0f / 255}},
      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},
      {"#+ff", std::nullopt},
      {"#1234567", std::nullopt},
      {"", std::nullopt},
      {"#\xC3\xA9" "1234", std::nullopt},   // six characters, a pair boundary inside "é"
      {"#1\xC3\xA9" "234", std::nullopt},
      {"#123456\xC3\xA9\xC3\xA9", Rgb3{18.0f / 255, 52.0f / 255, 86.0f / 255}},
  };
  for (const auto& c : cases) {
    auto got = parse_color(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->model, ColorModel::Rgb);
    // Exact equality holds because both sides are a whole number divided by 255.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got->c[i], (*c.want)[i]) << c.text;
  }
}

TEST(PaintColors, MapsSolidAndStopsAndResetsTint) {
  Paint none = NoPaint{};
  int calls = 0;
  // Drops the swatch and leaves a stray tint of 0.3, to show that the caller puts the tint back to
  // 1 afterwards.
  auto fn = [&](Color& c, std::optional<std::string>& sw, float& tint) {
    ++calls;
    c = Color::gray(1);
    sw.reset();
    tint = 0.3f;
    return true;
  };
  EXPECT_FALSE(paint_map_colors(none, fn));
  EXPECT_EQ(calls, 0);

  GradientPaint g;
  Paint empty = g;
  // A gradient without stops has nothing to visit, so the result is false and the callback count
  // stays at zero.
  EXPECT_FALSE(paint_map_colors(empty, fn));

  g.gradient.stops.resize(3);
  g.gradient.stops[1].swatch = "Red";
  Paint grad = g;
  EXPECT_TRUE(paint_map_colors(grad, fn));
  EXPECT_EQ(calls, 3);
  for (const auto& s : std::get<GradientPaint>(grad).gradient.stops) {
    EXPECT_EQ(s.tint, 1.0f);
    EXPECT_EQ(s.color, Color::gray(1));
  }

  Paint solid = SolidPaint{Color::rgb(0, 0, 0), std::string("S"), 0.5f};
  // Returning false reports no change, yet the edit made through the reference stays in the paint.
  EXPECT_FALSE(paint_map_colors(solid, [](Color&, std::optional<std::string>&, float& t) {
    t = 0.25f;
    return false;
  }));
  EXPECT_EQ(std::get<SolidPaint>(solid).tint, 0.25f);  // still has its swatch reference
}

TEST(PaintColors, RegistrationAndSetter) {
  auto r = registration_paint();
  EXPECT_EQ(r.swatch, "[Registration]");
  EXPECT_EQ(r.color, Color::cmyk(1, 1, 1, 1));
  EXPECT_EQ(r.tint, 1.0f);

  SolidPaint p{Color::rgb(0, 0, 0), std::string("Old"), 0.2f};
  set_solid_paint(p, Color::gray(0.5f), SwatchRef{"New", 0.4f});
  EXPECT_EQ(p.swatch, "New");
  EXPECT_EQ(p.tint, 0.4f);
  // Without a swatch reference the old name is removed and the tint returns to 1.
  set_solid_paint(p, Color::gray(0.5f), std::nullopt);
  EXPECT_FALSE(p.swatch);
  EXPECT_EQ(p.tint, 1.0f);
}

TEST(Swatches, BuiltInValues) {
  const auto& reg = registration_swatch();
  EXPECT_EQ(&reg, &registration_swatch());
  EXPECT_EQ(reg.name, "[Registration]");
  EXPECT_TRUE(reg.first);
  EXPECT_FALSE(reg.spot);

  // Starts with one entry to show that swatches are appended to the list, not put in its place.
  std::vector<Swatch> list(1);
  named_color_swatches({}, list);
  EXPECT_EQ(list.size(), 1u);
  named_color_swatches({{"Red", "#ed1c24"}, {"Bad", "#12345"}, {"Red", "#000"}}, list);
  // Nothing is skipped: the unreadable "#12345" becomes black, and the second "Red" is kept beside
  // the first.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].name, "Red");
  EXPECT_EQ(list[1].color, Color::rgb(237.0f / 255, 28.0f / 255, 36.0f / 255));
  EXPECT_EQ(list[1].tint, 1.0f);
  EXPECT_FALSE(list[1].first || list[1].spot);
  EXPECT_EQ(list[2].color, Color::rgb(0, 0, 0));
  EXPECT_EQ(list[3].name, "Red");

  std::vector<Swatch> ramp;
  grey_ramp_swatches(1, 9, ramp);
  ASSERT_EQ(ramp.size(), 9u);
  EXPECT_EQ(ramp.front().name, "K=90");
  EXPECT_EQ(ramp.back().name, "K=10");
  // The ramp runs from dark to light in steps of ten, so index 6 is 90 - 60 = 30.
  EXPECT_EQ(ramp[6].name, "K=30");
  EXPECT_EQ(ramp.back().color, Color::gray(0.1f));
}
