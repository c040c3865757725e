#include "tracer/scrivet-trace/fast/unmix.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/image.hpp"
#include "common/image_jpeg.hpp"

namespace scrivet_trace::fast::unmix {
namespace {

// A dark grey line two pixels wide between a red fill and a cream one, saved as JPEG at quality 30
// (4:2:0) and decoded again; `labels` the drawing's own.
struct Copy {
  std::size_t w = 48, h = 48;
  std::vector<std::uint16_t> labels;
  std::vector<Rgb> pixels;
};

Copy outlined_copy() {
  constexpr std::uint8_t kInks[3][3] = {{0xb2, 0x00, 0x00}, {0x19, 0x19, 0x19}, {0xff, 0xec, 0xd9}};
  Copy c;
  std::vector<std::uint8_t> rgba;
  for (std::size_t y = 0; y < c.h; ++y)
    for (std::size_t x = 0; x < c.w; ++x) {
      const std::uint16_t l = x < 21 ? 0 : x < 23 ? 1 : 2;
      c.labels.push_back(l);
      rgba.insert(rgba.end(), {kInks[l][0], kInks[l][1], kInks[l][2], 255});
    }
  const auto bytes = tl::image::encode_jpeg({std::uint32_t(c.w), std::uint32_t(c.h), tl::image::Layout::Rgba8, rgba}, 30);
  EXPECT_TRUE(bytes);
  if (!bytes) return c;
  const auto px = tl::image::decode(*bytes);
  EXPECT_TRUE(px && px->layout == tl::image::Layout::Rgba8);
  if (!px) return c;
  for (std::size_t i = 0; i < c.w * c.h; ++i)
    c.pixels.push_back({px->data[i * 4] / 255.0f, px->data[i * 4 + 1] / 255.0f, px->data[i * 4 + 2] / 255.0f});
  return c;
}

float chroma(const Rgb& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

TEST(Unmix, ALineUnderTheChromaBlurTakesItsOwnColourBack) {
  const Copy c = outlined_copy();
  ASSERT_EQ(c.pixels.size(), c.w * c.h);
  std::vector<Rgb> mean(3, Rgb{});
  std::vector<float> count(3, 0);
  for (std::size_t i = 0; i < c.pixels.size(); ++i) {
    for (int q = 0; q < 3; ++q) mean[c.labels[i]][q] += c.pixels[i][q];
    ++count[c.labels[i]];
  }
  for (std::size_t k = 0; k < 3; ++k)
    for (int q = 0; q < 3; ++q) mean[k][q] /= count[k];
  // The line's pixels as the copy shows them are dark red (0.29, 0.02, 0.01); read back, nearly grey.
  EXPECT_GT(chroma(mean[1]), 0.25f);
  const std::vector<Rgb> out = unmixed_inks(c.labels, c.pixels, mean, c.w, c.h);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_LT(chroma(out[1]), 0.07f) << out[1][0] << " " << out[1][1] << " " << out[1][2];
  // Its luma stays as read; the fills, which have an inside, keep their colours.
  EXPECT_NEAR(0.299f * out[1][0] + 0.587f * out[1][1] + 0.114f * out[1][2],
              0.299f * mean[1][0] + 0.587f * mean[1][1] + 0.114f * mean[1][2], 0.01f);
  EXPECT_EQ(out[0], mean[0]);
  EXPECT_EQ(out[2], mean[2]);
}

TEST(Unmix, InksWithoutPixelsOrOutOfRangeLabelsStay) {
  const std::vector<Rgb> px(16, Rgb{0.5f, 0.2f, 0.1f});
  const std::vector<Rgb> inks{{0.5f, 0.2f, 0.1f}, {0.1f, 0.9f, 0.1f}};
  EXPECT_EQ(unmixed_inks(std::vector<std::uint16_t>(16, 0), px, inks, 4, 4), inks);
  EXPECT_EQ(unmixed_inks(std::vector<std::uint16_t>(16, 7), px, inks, 4, 4), inks);
  EXPECT_EQ(unmixed_inks(std::vector<std::uint16_t>(15, 0), px, inks, 4, 4), inks);
}

// Quality mode's faces keep their own luma under the chroma read back; a colour with its own chroma is
// itself, and the clamp keeps a dark luma under a strong chroma inside the cube.
TEST(Unmix, LumaWithChroma) {
  auto luma = [](const Rgb& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; };
  const Rgb dark{0.17f, 0.16f, 0.11f}, navy{0.13f, 0.2f, 0.27f};
  const Rgb got = luma_with_chroma(dark, navy);
  EXPECT_NEAR(luma(got), luma(dark), 1e-4f);
  EXPECT_GT(got[2], got[0]);  // blue over red, as the navy
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(luma_with_chroma(navy, navy)[k], navy[k], 1e-5f);
  for (const float v : luma_with_chroma(Rgb{0.01f, 0.01f, 0.01f}, Rgb{0.0f, 0.0f, 1.0f})) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

}  // namespace
}  // namespace scrivet_trace::fast::unmix
