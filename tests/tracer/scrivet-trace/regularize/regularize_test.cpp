/*
 * Checks the noise measures and the label dump on small pictures whose answers are known
 * beforehand. For the noise measures, a pixel's colour is its labelled ink plus a chosen offset,
 * so residual_sigma must land on its floor, its ceiling or a value worked out again in the test.
 * The offsets come from fixed arithmetic, which lets the tests compare exactly.
 */
#include "tracer/scrivet-trace/regularize/regularize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "tracer/scrivet-trace/native/dump.hpp"

using namespace scrivet_trace;
using color::Palette;
using color::Rgb;

namespace {
// Only srgb gets real colours; oklab just has the matching length, so no expected value may depend
// on it.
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
  // At 2 pixels wide no pixel has neighbours on all four sides; at 10x20 there are 8 * 18 = 144
  // that do, but each equals its ink.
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
    // 7919 leaves 2 modulo 13, so the values run through 13 levels from 0.26 to 0.74 and direct
    // neighbours differ by at least 0.08.
    float v = 0.5f + 0.04f * static_cast<float>(static_cast<int>((i * 7919) % 13) - 6);
    c[i] = {v, v, v};
  }
  std::vector<std::uint16_t> l(w * h, 0);
  EXPECT_EQ(regularize::residual_sigma(c, l, w, h, p), regularize::kCeiling);
  EXPECT_GT(regularize::incoherence(c, l, w, h, p), 5.0);
}

// The residual rooted pixel by pixel before the medians are taken, as it was first written: the
// medians of the squares, rooted, must give the same bits. The wider picture's rows hold long runs of
// interior pixels, which are read eight at a time, under stronger noise.
TEST(Regularize, ResidualIsTheMedianOfTheRootedMisfits) {
  for (const auto& [w, h, amplitude] : {std::tuple{std::size_t{24}, std::size_t{24}, 0.0005f},
                                        std::tuple{std::size_t{61}, std::size_t{37}, 0.003f}}) {
    Palette p = pal({{0.2f, 0.3f, 0.4f}, {0.8f, 0.7f, 0.6f}});
    std::vector<Rgb> c(w * h);
    std::vector<std::uint16_t> l(w * h);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < w * h; ++i) {
      // A slanted border: in row 0 the first ink ends at x = 13 (39 < 40), then loses a column
      // every three rows.
      l[i] = (i % w) * 3 + (i / w) < 40 ? 0 : 1;
      state = state * 1664525u + 1013904223u;
      const float n = amplitude * static_cast<float>(static_cast<int>(state >> 28) - 8);
      for (int k = 0; k < 3; ++k) c[i][k] = p.srgb[l[i]][k] + n * static_cast<float>(k + 1);
    }
    std::vector<double> interior, boundary;
    for (std::size_t y = 1; y + 1 < h; ++y)
      for (std::size_t x = 1; x + 1 < w; ++x) {
        const std::size_t i = y * w + x;
        const Rgb a = p.srgb[l[i]];
        const std::size_t nb[4] = {i - 1, i + 1, i - w, i + w};
        if (l[i - 1] == l[i] && l[i + 1] == l[i] && l[i - w] == l[i] && l[i + w] == l[i]) {
          double s = 0;
          for (int k = 0; k < 3; ++k) s += static_cast<double>((c[i][k] - a[k]) * (c[i][k] - a[k]));
          // Misfits with a root below about 0.00196 are dropped, not counted as zeros that would
          // pull the median down: n = 0.0005 gives 0.0005 * sqrt(14 / 3) = 0.00108 and is left
          // out, n = 0.001 gives 0.00216 and stays.
          if (s / 3.0 > 3.844675124951941e-6) interior.push_back(std::sqrt(s / 3.0));
          continue;
        }
        double m = INFINITY;
        for (std::size_t j : nb) {
          if (l[j] == l[i]) continue;
          const Rgb b = p.srgb[l[j]];
          const Rgb d{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, pc{c[i][0] - a[0], c[i][1] - a[1], c[i][2] - a[2]};
          const float q = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          // The nearest point on the segment between the two inks; q is about 0.56 here, never
          // zero.
          const float t = std::clamp((pc[0] * d[0] + pc[1] * d[1] + pc[2] * d[2]) / q, 0.0f, 1.0f);
          double s = 0;
          for (int k = 0; k < 3; ++k) s += static_cast<double>((pc[k] - t * d[k]) * (pc[k] - t * d[k]));
          m = std::min(m, std::sqrt(0.5 * s));
        }
        if (std::isfinite(m)) boundary.push_back(m);
      }
    ASSERT_GE(interior.size(), 32u);
    ASSERT_GE(boundary.size(), 32u);
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double want = std::clamp(std::max(median(interior), median(boundary)), regularize::kFloor, regularize::kCeiling);
    // At either limit the clamp would hide a difference between the medians.
    ASSERT_GT(want, regularize::kFloor);
    ASSERT_LT(want, regularize::kCeiling);
    EXPECT_EQ(regularize::residual_sigma(c, l, w, h, p), want) << w << "x" << h;
  }
}

// Two inks whose difference squares, in f32, to the f32 nearest 1e-8, which lies below the 1e-8 limit:
// they count as one colour, so the boundary pixels between them, however far from both, add nothing.
TEST(Regularize, InksCloserThanTheBlendLimitAddNoBoundaryResidual) {
  const std::size_t w = 40, h = 40;
  const Rgb near{0x1.a36e3p-15f, 0x1.6b3cc4p-14f, 0.0f};
  Palette p = pal({{0.0f, 0.0f, 0.0f}, near});
  std::vector<Rgb> c(w * h);
  std::vector<std::uint16_t> l(w * h);
  for (std::size_t i = 0; i < w * h; ++i) l[i] = i % w < w / 2 ? 0 : 1;
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w;
    c[i] = p.srgb[l[i]];
    // The inks agree in this channel, so projecting onto the line between them would leave the
    // whole offset: sqrt(0.5 * 0.0025) = 0.035.
    if (x == w / 2 - 1 || x == w / 2) c[i][2] += 0.05f;
  }
  EXPECT_EQ(regularize::residual_sigma(c, l, w, h, p), regularize::kFloor);
}

TEST(LabelDump, PpmBytes) {
  Palette p = pal({{0.5f, 0.0f, 1.0f}});
  std::vector<std::uint16_t> l = {0, 1};
  const std::string s = native::label_ppm(l, p, 2, 1);
  // The length, 11 header bytes plus 6, is given because the 0x00 would otherwise end the string.
  // Label 1 has no palette entry and comes out white.
  EXPECT_EQ(s, std::string("P6\n2 1\n255\n\x80\x00\xff\xff\xff\xff", 17));
  native::dump_labels("/nonexistent-folder/x.ppm", l, p, 2, 1);  // ignored
}
