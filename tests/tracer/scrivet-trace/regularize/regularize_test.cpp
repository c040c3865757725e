#include "tracer/scrivet-trace/regularize/regularize.hpp"

#include <gtest/gtest.h>

#include "tracer/scrivet-trace/native/dump.hpp"

using namespace scrivet_trace;
using color::Palette;
using color::Rgb;

namespace {
Palette pal(std::vector<Rgb> c) {
  Palette p;
  p.srgb = c;
  p.oklab.resize(c.size());
  return p;
}
}  // namespace

TEST(Regularize, SmallAndExactImages) {
  Palette p = pal({{0.3f, 0.3f, 0.3f}});
  std::vector<Rgb> c(200, Rgb{0.3f, 0.3f, 0.3f});
  std::vector<std::uint16_t> l(200, 0);
  EXPECT_EQ(regularize::residual_sigma(c, l, 2, 100, p), regularize::kFloor);
  EXPECT_EQ(regularize::incoherence(c, l, 2, 100, p), 0.0);
  EXPECT_EQ(regularize::residual_sigma(c, l, 10, 20, p), regularize::kFloor);
  EXPECT_EQ(regularize::incoherence(c, l, 10, 20, p), 0.0);
}

TEST(Regularize, NoisyImageStopsAtCeilingAndIsIncoherent) {
  const std::size_t w = 40, h = 40;
  Palette p = pal({{0.5f, 0.5f, 0.5f}});
  std::vector<Rgb> c(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    float v = 0.5f + 0.04f * static_cast<float>(static_cast<int>((i * 7919) % 13) - 6);
    c[i] = {v, v, v};
  }
  std::vector<std::uint16_t> l(w * h, 0);
  EXPECT_EQ(regularize::residual_sigma(c, l, w, h, p), regularize::kCeiling);
  EXPECT_GT(regularize::incoherence(c, l, w, h, p), 5.0);
}

TEST(LabelDump, PpmBytes) {
  Palette p = pal({{0.5f, 0.0f, 1.0f}});
  std::vector<std::uint16_t> l = {0, 1};
  const std::string s = native::label_ppm(l, p, 2, 1);
  EXPECT_EQ(s, std::string("P6\n2 1\n255\n\x80\x00\xff\xff\xff\xff", 17));
  native::dump_labels("/nonexistent-folder/x.ppm", l, p, 2, 1);  // ignored
}
