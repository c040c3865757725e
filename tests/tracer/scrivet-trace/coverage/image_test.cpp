#include "tracer/scrivet-trace/coverage/image.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace scrivet_trace::coverage;

namespace {
std::vector<Rgb> flat(std::size_t n, float v) { return std::vector<Rgb>(n, Rgb{v, v, v}); }
}  // namespace

TEST(FloatImage, ReducesToMaxDim) {
  struct Case { std::uint32_t w, h; std::uint64_t max_dim; std::size_t ew, eh; };
  for (const Case& c : {Case{4000, 1000, 2048, 2048, 512}, Case{4000, 1000, 0, 4000, 1000},
                        Case{3000, 1, 100, 100, 1}}) {
    std::vector<std::uint8_t> px(std::size_t{c.w} * c.h * 4, 200);
    FloatImage im = float_image_from_rgba(px, c.w, c.h, c.max_dim);
    EXPECT_EQ(im.width, c.ew);
    EXPECT_EQ(im.height, c.eh);
    EXPECT_EQ(im.data.size(), c.ew * c.eh * 4);
    EXPECT_FLOAT_EQ(im.data[0], 200.0f / 255.0f);
  }
}

TEST(FloatImage, ShortBufferPadsTransparentBlack) {
  std::vector<std::uint8_t> px = {255, 255, 255, 255, 10};
  FloatImage im = float_image_from_rgba(px, 2, 1, 0);
  ASSERT_EQ(im.data.size(), 8u);
  EXPECT_FLOAT_EQ(im.data[3], 1.0f);
  EXPECT_FLOAT_EQ(im.data[4], 10.0f / 255.0f);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(im.data[i], 0.0f);
  // A short buffer that must also be reduced is padded, never read past its end.
  FloatImage r = float_image_from_rgba(px, 4, 1, 2);
  EXPECT_EQ(r.width, 2u);
}

TEST(FloatImage, AreaResizeWeightsColourByAlpha) {
  FloatImage im{{1, 0, 0, 1, 0, 1, 0, 0}, 2, 1};
  FloatImage r = resample_area(im, 1, 1);
  EXPECT_FLOAT_EQ(r.data[0], 1.0f);
  EXPECT_FLOAT_EQ(r.data[1], 0.0f);
  EXPECT_FLOAT_EQ(r.data[3], 0.5f);
  FloatImage clear{std::vector<float>(16, 0.0f), 2, 2};
  clear.data[0] = 0.7f;
  FloatImage c = resample_area(clear, 1, 1);
  for (float v : c.data) EXPECT_EQ(v, 0.0f);
}

TEST(FloatImage, BoxAndCubic) {
  FloatImage im{std::vector<float>(5 * 5 * 4), 5, 5};
  for (std::size_t i = 0; i < im.data.size(); ++i) im.data[i] = static_cast<float>(i % 7) / 7.0f;
  FloatImage b = downscale_box(im, 2);
  EXPECT_EQ(b.width, 2u);
  EXPECT_EQ(b.height, 2u);
  float s = im.data[0] + im.data[4] + im.data[20] + im.data[24];
  EXPECT_FLOAT_EQ(b.data[0], s * 0.25f);
  FloatImage c = resample_cubic(im, 5, 5);
  EXPECT_EQ(c.data, im.data);
}

TEST(FloatImage, FillColours) {
  using namespace scrivet_trace::gradient;
  LinearFill lin;
  lin.c0 = {1, 1, 1};
  lin.c1 = {0, 0, 0};
  std::vector<RegionFill> fills = {RegionFill::flat({0.1f, 0.2f, 0.3f}), RegionFill(lin)};
  auto cs = fill_colors(fills);
  EXPECT_EQ(cs[0], (Rgb{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(cs[1], (Rgb{0.5f, 0.5f, 0.5f}));
}

TEST(Measures, UniformImageDefaults) {
  auto px = flat(64 * 64, 0.4f);
  EXPECT_EQ(edge_width(px, px.size(), 64, 64), 1.0);
  EXPECT_EQ(ringing(px, px.size(), 64, 64), 0.0);
  EXPECT_EQ(sigma_noise(luma_plane(px), px.size(), 64, 64), kSigmaFloor);
  EXPECT_EQ(detect_upscale_factor(px, px.size(), 64, 64), 8u);
}

TEST(Measures, SmallImagesAndSteps) {
  auto px = flat(2 * 100, 0.4f);
  EXPECT_EQ(sigma_noise(luma_plane(px), px.size(), 2, 100), kSigmaDefault);
  auto nine = flat(81, 0.0f);
  for (std::size_t i = 0; i < 81; i += 2) nine[i] = {1, 1, 1};
  EXPECT_EQ(ringing(nine, 81, 9, 9), 0.0);
  auto narrow = flat(15 * 100, 0.3f);
  EXPECT_EQ(detect_upscale_factor(narrow, narrow.size(), 15, 100), 1u);
  auto sq = flat(16 * 16, 0.3f);
  EXPECT_EQ(detect_upscale_factor(sq, sq.size(), 16, 16), 2u);
  // Hard black-to-white step and an exact ramp both give width 1.
  std::vector<Rgb> step(32 * 32);
  for (std::size_t i = 0; i < step.size(); ++i) step[i] = (i % 32) < 16 ? Rgb{0, 0, 0} : Rgb{1, 1, 1};
  EXPECT_EQ(edge_width(step, step.size(), 32, 32), 1.0);
  std::vector<Rgb> ramp(32 * 32);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    float v = static_cast<float>(i % 32) * 0.03125f;
    ramp[i] = {v, v, v};
  }
  EXPECT_EQ(edge_width(ramp, ramp.size(), 32, 32), 1.0);
  // A blurred step is wider.
  std::vector<Rgb> soft(32 * 32);
  for (std::size_t i = 0; i < soft.size(); ++i) {
    float v = 1.0f / (1.0f + std::exp(-(static_cast<float>(i % 32) - 15.5f) / 2.0f));
    soft[i] = {v, v, v};
  }
  EXPECT_GT(edge_width(soft, soft.size(), 32, 32), 1.5);
}

TEST(Measures, UpscaleFactor) {
  // A smooth ramp survives every reduction; one-pixel detail fails at the first.
  std::vector<Rgb> ramp(64 * 64), fine(64 * 64);
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      float v = static_cast<float>(x) / 64.0f;
      ramp[y * 64 + x] = {v, v, v};
      float c = ((x + y) % 2) ? 1.0f : 0.0f;
      fine[y * 64 + x] = {c, c, c};
    }
  EXPECT_EQ(detect_upscale_factor(ramp, ramp.size(), 64, 64), 8u);
  EXPECT_EQ(detect_upscale_factor(fine, fine.size(), 64, 64), 1u);
}
