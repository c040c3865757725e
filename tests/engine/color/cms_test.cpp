/*
 * Exercises colour conversion from the shared state down to packed pixels. Settings are resolved
 * into a state holding a CMYK model and, when the working space is not sRGB, a profile record; the
 * conversions then take that state as an argument. The last tests cover simpler operations that
 * need no state passed in. Much of what is checked is exact equality, because pass-through paths
 * must not disturb a value.
 */
#include "engine/color/cms.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <thread>

#include "engine/color/icc.hpp"
#include "engine/color/ops.hpp"
#include "engine/color/profiles.hpp"

using namespace tindrel_color;
using namespace tindrel_color::cms;

namespace {
// Compares channel by channel within a tolerance, for results that went through floating-point
// transforms.
void expect_near3(const Rgb3& got, const Rgb3& want, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}
}  // namespace

TEST(ColorState, ProcessWideStateIsBuiltOnce) {
  StateRef a, b;
  // If nothing has called current() yet, the two threads race to build the state. Both must end up
  // with the same object, and so must a later call.
  std::thread t1([&] { a = current(); });
  std::thread t2([&] { b = current(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), current().get());
  EXPECT_EQ(a->settings, default_settings());
  EXPECT_EQ(a->settings.rgb, "sRGB IEC61966-2.1");
  EXPECT_EQ(a->cmyk.kind, CmykModel::Kind::Generic);
  // An empty record means the working space is sRGB itself, so no transform is needed. This is
  // what lets RGB values pass through bit for bit in the conversion tests.
  EXPECT_FALSE(a->rgb);
}

TEST(ColorState, CmykModelByName) {
  EXPECT_EQ(cmyk_model_by_name("Device CMYK (uncalibrated)")->kind, CmykModel::Kind::Device);
  EXPECT_EQ(cmyk_model_by_name("Tindrel Generic CMYK (SWOP-like)")->kind, CmykModel::Kind::Generic);
  // Names match exactly, including case, and a valid RGB profile name is still unknown as a CMYK
  // model. The error repeats the name as it was given.
  for (const char* bad : {"sRGB IEC61966-2.1", "tindrel generic cmyk (swop-like)", ""}) {
    auto r = cmyk_model_by_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), std::string("unknown colour profile: ") + bad);
  }
}

TEST(ColorState, ProfileRecordCache) {
  EXPECT_FALSE(cached_profile("No Such Profile"));
  EXPECT_FALSE(cached_profile("display p3"));
  auto a = cached_profile("Display P3");
  ASSERT_TRUE(a);
  // Pointer equality shows that the second lookup returns the cached record instead of building
  // another.
  EXPECT_EQ(a.get(), cached_profile("Display P3").get());
  EXPECT_EQ(a->name(), "Display P3");
  EXPECT_EQ(a->kind(), 0);
  // An alias is mapped to the built-in name. A spelling that differs in case is not recognised and
  // comes back unchanged instead of failing.
  EXPECT_EQ(canonical_profile_name("Adobe RGB (1998) compatible"), "Wide Gamut RGB (1998 primaries)");
  EXPECT_EQ(canonical_profile_name("adobe RGB (1998) compatible"), "adobe RGB (1998) compatible");
  ColorProfileError inv{ColorProfileError::Kind::InvalidProfile, "x"};
  EXPECT_EQ(inv.display(), "invalid ICC profile: x");
}

TEST(Conversions, ProcessWideStatePassesRgbUnchanged) {
  auto s = current();
  Rgb3 v{0.2f, 0.4f, 0.6f};
  EXPECT_EQ(color_to_rgb_with(*s, Color::rgb(0.2f, 0.4f, 0.6f)), v);
  EXPECT_EQ(rgb_output(*s, v), v);
  EXPECT_EQ(transform_with_profile(*s, v), v);
}

TEST(Conversions, CmykToSrgb) {
  CmykModel device{CmykModel::Kind::Device, nullptr};
  EXPECT_EQ(cmyk_to_srgb_by_model(device, {0, 0, 0, 0}, false), (Rgb3{1, 1, 1}));
  // Inks are clamped to 0..1 first: cyan 1.5 counts as 1 and removes red, magenta -1 counts as 0
  // and leaves green at full.
  EXPECT_EQ(cmyk_to_srgb_by_model(device, {1.5f, -1, 0, 0}, false), (Rgb3{0, 1, 1}));
  auto s = current();
  // With the last argument false, white is relative to the paper, so bare paper is exactly (1, 1,
  // 1).
  EXPECT_EQ(cmyk_to_srgb_with(*s, {0, 0, 0, 0}, false), (Rgb3{1, 1, 1}));
  // The paper itself: Lab (93, -0.5, 2.5) shown absolutely.
  Rgb3 paper = cmyk_to_srgb_with(*s, {0, 0, 0, 0}, true);
  expect_near3(paper, lab_to_srgb(93.0f, -0.5f, 2.5f), 1e-5f);
  EXPECT_LT(paper[0], 1.0f);
}

TEST(Conversions, RgbCmykRoundTrip) {
  auto s = current();
  for (Rgb3 c : {Rgb3{0.8f, 0.4f, 0.3f}, Rgb3{0.5f, 0.5f, 0.5f}, Rgb3{0.3f, 0.5f, 0.6f}, Rgb3{0.9f, 0.85f, 0.6f}}) {
    Cmyk4 k = rgb_to_cmyk_with(*s, c, RenderingIntent::RelativeColorimetric);
    Rgb3 back = cmyk_to_srgb_with(*s, k, false);
    // Black point compensation shifts darks a little; in-gamut colours come back closely.
    expect_near3(back, c, 0.03f);
  }
  // White must give no ink at all, not a trace, hence the exact comparison.
  EXPECT_EQ(rgb_to_cmyk_with(*s, {1, 1, 1}, RenderingIntent::RelativeColorimetric), (Cmyk4{0, 0, 0, 0}));
}

TEST(Conversions, ConvertColorTable) {
  auto s = current();
  const Color colors[] = {Color::rgb(0.2f, 0.4f, 0.6f), Color::cmyk(0.1f, 0.2f, 0.3f, 0.4f), Color::gray(1.7f),
                          Color::lab(50, 10, -10)};
  // Converting to the colour's own model returns the same bits under either intent, so even the
  // out-of-range grey 1.7 is kept.
  for (const auto& c : colors)
    for (auto intent : {RenderingIntent::Perceptual, RenderingIntent::AbsoluteColorimetric})
      EXPECT_TRUE(convert_color(*s, c, c.model, intent).same_bits(c));
  // Grey is an amount of ink, so it moves straight into the black channel, unclamped.
  EXPECT_EQ(convert_color(*s, Color::gray(1.7f), ColorModel::Cmyk, RenderingIntent::Perceptual),
            Color::cmyk(0, 0, 0, 1.7f));
  // Lab to grey uses lightness alone, inverted: L 100 gives 0 despite the strong a and b, and L 0
  // gives 1.
  EXPECT_EQ(convert_color(*s, Color::lab(100, 50, -50), ColorModel::Gray, RenderingIntent::Perceptual),
            Color::gray(0.0f));
  EXPECT_EQ(convert_color(*s, Color::lab(0, 0, 0), ColorModel::Gray, RenderingIntent::Perceptual), Color::gray(1.0f));
  Color lab = convert_color(*s, Color::cmyk(0, 0, 0, 0), ColorModel::Lab, RenderingIntent::Perceptual);
  EXPECT_NEAR(lab.c[0], 100.0f, 1e-4);
  Color rgb = convert_color(*s, Color::gray(0.25f), ColorModel::Rgb, RenderingIntent::Perceptual);
  EXPECT_EQ(rgb, Color::rgb(0.75f, 0.75f, 0.75f));
}

TEST(Conversions, DeviceStateUsesNaiveFormulas) {
  ColorSettings st = default_settings();
  st.cmyk = "Device CMYK (uncalibrated)";
  auto s = state_for_settings(st);
  ASSERT_TRUE(s);
  // Black is taken out first as 1 minus the largest channel. RGB black becomes black ink alone,
  // with the other three at zero instead of a division by zero.
  EXPECT_EQ(color_to_cmyk(**s, Color::rgb(0, 0, 0), RenderingIntent::Perceptual), (Cmyk4{0, 0, 0, 1}));
  EXPECT_EQ(color_to_cmyk(**s, Color::rgb(1, 0.5f, 0), RenderingIntent::Perceptual), (Cmyk4{0, 0.5f, 1, 0}));
  Lab3 white = to_lab_with(**s, {0, 0, 0, 0});
  EXPECT_NEAR(white[0], 100.0f, 1e-3);
}

TEST(Conversions, WorkingRgbThroughAProfile) {
  ColorSettings st = default_settings();
  st.rgb = "Adobe RGB (1998) compatible";
  auto s = state_for_settings(st);
  ASSERT_TRUE(s);
  // The settings keep the resolved built-in name, not the alias that was asked for.
  EXPECT_EQ((*s)->settings.rgb, "Wide Gamut RGB (1998 primaries)");
  ASSERT_TRUE((*s)->rgb);
  // Pure green of the wider space lies outside sRGB; mid grey stays grey.
  Rgb3 g = transform_with_profile(**s, {0, 1, 0});
  EXPECT_NEAR(g[1], 1.0f, 1e-3);
  EXPECT_LT(g[0], 0.01f);
  Rgb3 grey = transform_with_profile(**s, {0.5f, 0.5f, 0.5f});
  EXPECT_NEAR(grey[0], grey[1], 2e-3);
  Rgb3 c{0.3f, 0.5f, 0.7f};
  // rgb_output goes from sRGB to the working space and transform_with_profile comes back, so a
  // colour inside both returns nearly unchanged.
  expect_near3(transform_with_profile(**s, rgb_output(**s, c)), c, 2e-3f);
}

TEST(Conversions, RecordTransformsBuildOnceAcrossThreads) {
  auto rec = builtin_rgb_record("ProPhoto RGB");
  ASSERT_TRUE(rec);
  // Sized before the threads start and written at one index per thread, so the slots need no lock.
  // A failed transform stores -1, which the last check would catch.
  std::vector<Rgb3> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = device_to_srgb(*rec, {0.5f, 0.5f, 0.5f}).value_or(Rgb3{-1, -1, -1}); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_NEAR(got[0][0], got[0][1], 2e-3);
  EXPECT_GT(got[0][0], 0.5f);  // gamma 1.8 mid grey is lighter in sRGB
}

TEST(Conversions, RefusedTransformPassesColoursThrough) {
  // An RGB profile without colorants or tone curves: the engine refuses every transform.
  cmsHPROFILE bare = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(bare, cmsSigDisplayClass);
  cmsSetColorSpace(bare, cmsSigRgbData);
  cmsSetPCS(bare, cmsSigXYZData);
  auto srgb = builtin_rgb_profile("sRGB IEC61966-2.1");
  ASSERT_TRUE(srgb);
  // Works on a copy, because replacing the profile in the shared state would affect the other
  // tests.
  auto state = std::make_shared<CmsState>(*current());
  state->rgb = std::make_shared<ProfileRecord>(EngineProfile(bare), std::move(*srgb), "bare", 0);
  // The refusal shows up as a null transform, then as an empty result. The state-level conversions
  // turn that into the unchanged input, so a bad profile does not lose colours.
  EXPECT_EQ(state->rgb->device_to_srgb_transform(), nullptr);
  EXPECT_FALSE(device_to_srgb(*state->rgb, {0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(color_to_rgb_with(*state, Color::rgb(0.1f, 0.2f, 0.3f)), (Rgb3{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(rgb_output(*state, {0.1f, 0.2f, 0.3f}), (Rgb3{0.1f, 0.2f, 0.3f}));
}

TEST(ColorOps, DisplayRgbAndPacking) {
  EXPECT_EQ(color_to_rgb(Color::gray(1.5f)), (Rgb3{-0.5f, -0.5f, -0.5f}));
  EXPECT_EQ(color_to_rgb(Color::rgb(2, -1, 0.5f)), (Rgb3{2, -1, 0.5f}));
  EXPECT_EQ(color_to_rgb(Color::cmyk(0, 0, 0, 0)), (Rgb3{1, 1, 1}));
  // Bytes run alpha, blue, green, red from the top. Red 0.5 * 255 = 127.5 rounds up to 0x80, green
  // just above 1 is held at 0xFF, and negative blue becomes 0.
  EXPECT_EQ(color_to_rgba8(Color::rgb(0.5f, 1.0000001f, -0.2f), 1.0f), 0xFF00FF80u);
  EXPECT_EQ(color_to_rgba8(Color::rgb(0, 0, 0), 0.5f), 0x80000000u);
  // Grey 0 is white, so the midpoint with red is (1, 0.5, 0.5).
  EXPECT_EQ(mix_rgb(Color::rgb(1, 0, 0), Color::gray(0), 0.5f), Color::rgb(1, 0.5f, 0.5f));
}

TEST(ColorOps, Hsv) {
  struct Case {
    Rgb3 rgb;
    std::array<float, 3> hsv;
  };
  const Case cases[] = {
      {{1, 1, 0}, {60, 1, 1}},   {{1, 0, 1}, {300, 1, 1}},       {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
      {{0, 0, 0}, {0, 0, 0}},    {{0, 0.5f, 1}, {210, 1, 1}},    {{0, 1, 0}, {120, 1, 1}},
  };
  // For (0, 0.5, 1) blue is largest, so hue is 240 + 60 * (0 - 0.5) = 210. Greys and black have no
  // hue and report 0.
  for (const auto& c : cases) EXPECT_EQ(color_to_hsv(Color::rgb(c.rgb[0], c.rgb[1], c.rgb[2])), c.hsv);
}

TEST(ColorOps, ModelChanges) {
  Color c = Color::rgb(1, 0.5f, 0);
  EXPECT_EQ(to_model(c, ColorModel::Cmyk), Color::cmyk(0, 0.5f, 1, 0));
  EXPECT_EQ(cmyk_from_ps_record(c), (Cmyk4{0, 0.5f, 1, 0}));
  EXPECT_EQ(to_model(Color::rgb(1, 1, 1), ColorModel::Gray), Color::gray(0));
  EXPECT_EQ(to_model(Color::gray(0.25f), ColorModel::Rgb), Color::rgb(0.75f, 0.75f, 0.75f));
  // The second colour supplies the target model; its own values play no part.
  EXPECT_EQ(to_model_of(Color::gray(0.25f), Color::lab(1, 2, 3)).model, ColorModel::Lab);
  EXPECT_TRUE(to_model(Color::cmyk(0.1f, 0.2f, 0.3f, 0.4f), ColorModel::Cmyk)
                  .same_bits(Color::cmyk(0.1f, 0.2f, 0.3f, 0.4f)));
}
