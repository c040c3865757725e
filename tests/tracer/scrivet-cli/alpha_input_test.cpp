/*
 * Checks how an image with transparency is flattened onto an opaque matte, when its alpha is
 * carried to the output, and how whole-block enlargement is detected. Small synthetic images go
 * into flatten_transparency, whose optional result is read directly or passed on to
 * settings_for_input. Where log text is compared, the stderr capture must start before the call
 * and be collected right after it, since the whole text has to match.
 */
#include "tracer/scrivet-cli/alpha_input.hpp"

#include <gtest/gtest.h>

namespace scrivet_cli::alpha {
namespace {

FloatImage filled(std::size_t w, std::size_t h, std::array<float, 4> px) {
  FloatImage img{{}, w, h};
  for (std::size_t i = 0; i < w * h; ++i) img.data.insert(img.data.end(), px.begin(), px.end());
  return img;
}

void set(FloatImage& img, std::size_t x, std::size_t y, std::array<float, 4> px) {
  // Pixels lie row by row, four floats each, so in a 64-wide image (20, 20) starts at 4 * (20 * 64
  // + 20) = 5200. x and y must be inside the image.
  std::copy(px.begin(), px.end(), img.data.begin() + static_cast<std::ptrdiff_t>(4 * (y * img.width + x)));
}

// White square on a transparent ground.
FloatImage white_art() {
  FloatImage img = filled(64, 64, {0, 0, 0, 0});
  for (std::size_t y = 20; y < 40; ++y)
    for (std::size_t x = 20; x < 40; ++x) set(img, x, y, {1, 1, 1, 1});
  return img;
}

TEST(InputTransparency, OpaqueInputGivesNothing) {
  // Alpha 0.999 already counts as opaque; it need not be exactly 1.
  const auto img = filled(4, 4, {0.2f, 0.3f, 0.4f, 0.999f});
  EXPECT_FALSE(flatten_transparency(img, true, false, true));
  EXPECT_FALSE(pipeline::settings_for_input(args::RunSettings{}, std::nullopt));
}

TEST(InputTransparency, NativeAlphaFlattensOntoWhiteAndCarriesOut) {
  auto img = filled(4, 4, {0, 0, 0, 1});
  set(img, 0, 0, {0, 0, 0, 0.5f});
  const auto in = flatten_transparency(img, true, false, true);
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->carry_out);
  EXPECT_EQ(in->matte, (Rgb{1, 1, 1}));
  // Black at alpha 0.5 over white: 0 * 0.5 + 1 * (1 - 0.5) = 0.5.
  EXPECT_FLOAT_EQ(in->image.data[0], 0.5f);
  EXPECT_EQ(in->image.data[3], 1.0f);
  EXPECT_EQ(in->alpha[0], 0.5f);
  args::RunSettings s;
  s.cutout = false;
  const auto copy = pipeline::settings_for_input(s, in);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->cutout);
  s.cutout = true;
  // A copy of the settings is made only when cutout has to change; here it is already on.
  EXPECT_FALSE(pipeline::settings_for_input(s, in));
}

TEST(InputTransparency, FullyTransparentKeepsWhiteAndTheCutoutSetting) {
  const auto img = filled(8, 8, {0, 0, 0, 0.01f});
  testing::internal::CaptureStderr();
  const auto in = flatten_transparency(img, false, true, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "  alpha         #ffffff matte, 100% of the image transparent\n");
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->carry_out);
  EXPECT_FALSE(flatten_transparency(img, true, false, false)->carry_out);
}

TEST(InputTransparency, WhiteArtIsCarriedOutOverBlack) {
  testing::internal::CaptureStderr();
  const auto in = flatten_transparency(white_art(), false, false, false);
  // The square covers 400 of 4096 pixels, so 3696 / 4096 = 90.2% is transparent.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  alpha         #000000 matte, 90% of the image transparent\n"
            "  cutout        100% of the outline is white and would vanish into a white matte; carrying the "
            "transparency out as --cutout does\n");
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->carry_out);
  testing::internal::CaptureStderr();
  const auto asked = flatten_transparency(white_art(), false, true, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "  alpha         #000000 matte, 90% of the image transparent\n");
  EXPECT_EQ(asked->matte, (Rgb{0, 0, 0}));
}

TEST(InputTransparency, SoftShadowKeepsWhiteMatte) {
  // A wide fade below alpha 0.5 around white art: fade pixels far outnumber the outline.
  FloatImage img = filled(64, 64, {0, 0, 0, 0});
  // Alpha climbs from 0.05 at x % 8 = 0 to 0.40 at x % 8 = 7, then starts again.
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) set(img, x, y, {1, 1, 1, 0.05f + 0.4f * float(x % 8) / 8.0f});
  const auto in = flatten_transparency(img, true, false, false);
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->carry_out);
  EXPECT_EQ(in->matte, (Rgb{1, 1, 1}));
}

TEST(BlockUpscale, FactorsAndLimits) {
  FloatImage small = filled(64, 64, {0, 0, 0, 1});
  // Steps of 7 and 3 modulo 11 are never zero, so neighbouring pixels always differ in red and the
  // small image has no blocks of its own.
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) set(small, x, y, {float((x * 7 + y * 3) % 11) / 11.0f, 0.5f, 0.5f, 1});
  FloatImage big = filled(512, 512, {0, 0, 0, 1});
  for (std::size_t y = 0; y < 512; ++y)
    for (std::size_t x = 0; x < 512; ++x) set(big, x, y, {small.data[4 * ((y / 8) * 64 + x / 8)], 0.5f, 0.5f, 1});
  EXPECT_EQ(block_upscale_factor(big), std::optional<std::uint32_t>(8));
  set(big, 7, 7, {big.data[0], 0.5f + 1.0f / 512.0f, 0.5f, 1});
  // One channel of one pixel, off by about half an 8-bit step, is enough to reject the factor.
  EXPECT_EQ(block_upscale_factor(big), std::nullopt);
  EXPECT_EQ(block_upscale_factor(filled(127, 1000, {0, 0, 0, 1})), std::nullopt);
}

}  // namespace
}  // namespace scrivet_cli::alpha
