#include <gtest/gtest.h>

#include <cstring>

#include "engine/color/pixels.hpp"
#include "engine/color/profiles.hpp"

namespace {

using namespace tindrel_color;

TEST(Rgb8ToCmyk, EveryPixelEqualsThePerColourConversion) {
  cms::ColorSettings s = cms::default_settings();
  s.rgb = "Display P3";
  auto state = cms::state_for_settings(s).value();
  std::vector<std::uint8_t> rgba;
  std::uint32_t r = 99;
  for (int i = 0; i < 5000; ++i) {
    r = r * 1664525u + 1013904223u;
    // Few distinct values, so colours repeat; alpha varies and is ignored.
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>((r >> 8) & 0xF0), static_cast<std::uint8_t>(r >> 24),
                             static_cast<std::uint8_t>(i % 3 * 100), static_cast<std::uint8_t>(r)});
  }
  const auto out = cms::rgb8_to_cmyk(*state, rgba, 4, cms::RenderingIntent::Perceptual);
  ASSERT_EQ(out.size(), 5000u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* p = rgba.data() + i * 4;
    const Cmyk4 want =
        cms::color_to_cmyk(*state, Color::rgb(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f), cms::RenderingIntent::Perceptual);
    ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << i;
  }
  EXPECT_TRUE(cms::rgb8_to_cmyk(*state, {}, 3, cms::RenderingIntent::Perceptual).empty());
  // Into a shorter buffer: only its pixels are converted.
  std::vector<Cmyk4> part(7, Cmyk4{9, 9, 9, 9});
  cms::rgb8_to_cmyk(*state, rgba, 4, cms::RenderingIntent::Perceptual, part);
  EXPECT_EQ(std::memcmp(part.data(), out.data(), part.size() * sizeof(Cmyk4)), 0);
}

// In the sRGB working space the channels are decoded from a table of the 256 byte values: each
// pixel is still exactly the per-colour conversion, on both sides of the curve's knee (byte 10 is
// on the straight part, 11 on the power part), at the ends and on a spread of colours, every intent.
TEST(Rgb8ToCmyk, SrgbWorkingSpaceEqualsThePerColourConversion) {
  auto state = cms::current();
  ASSERT_FALSE(state->rgb);
  std::vector<std::uint8_t> px;
  for (int v : {0, 1, 9, 10, 11, 12, 127, 128, 254, 255})
    for (int w : {0, 10, 11, 255}) px.insert(px.end(), {std::uint8_t(v), std::uint8_t(w), std::uint8_t(255 - v)});
  std::uint32_t r = 7;
  for (int i = 0; i < 3000; ++i) {
    r = r * 1664525u + 1013904223u;
    px.insert(px.end(), {std::uint8_t(r >> 8), std::uint8_t(r >> 16), std::uint8_t(r >> 24)});
  }
  for (auto intent : {cms::RenderingIntent::Perceptual, cms::RenderingIntent::RelativeColorimetric,
                      cms::RenderingIntent::Saturation, cms::RenderingIntent::AbsoluteColorimetric}) {
    const auto out = cms::rgb8_to_cmyk(*state, px, 3, intent);
    ASSERT_EQ(out.size(), px.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto* p = px.data() + i * 3;
      const Cmyk4 want = cms::color_to_cmyk(*state, Color::rgb(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f), intent);
      ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0)
          << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " intent " << int(intent);
    }
  }
}

}  // namespace

namespace {

TEST(Rgb8ToCmykGrid, GridPointsExactAndInterpolationClose) {
  auto state = tindrel_color::cms::current();
  const auto intent = state->settings.intent;
  // 0, 17 * 15 = 255 and 136 lie on grid points (v / 255 * 16 whole).
  std::vector<std::uint8_t> px = {0, 255, 0, 255, 255, 255, 0, 0, 0, 10, 200, 90, 131, 47, 250};
  const auto grid = tindrel_color::cms::rgb8_to_cmyk_grid(*state, px, 3, intent);
  ASSERT_EQ(grid.size(), 5u);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const auto want = tindrel_color::cms::color_to_cmyk(
        *state, tindrel_color::Color::rgb(px[i * 3] / 255.0f, px[i * 3 + 1] / 255.0f, px[i * 3 + 2] / 255.0f), intent);
    for (int k = 0; k < 4; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      if (i < 3) EXPECT_NEAR(grid[i][kk], want[kk], 1e-6) << i;
      else EXPECT_NEAR(grid[i][kk], want[kk], 0.05) << i;
    }
  }
}

}  // namespace
