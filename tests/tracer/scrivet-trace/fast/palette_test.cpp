/*
 * Paints small images row by row, pixel (x, y) at index y * w + x, and checks the palette that
 * build_palette makes of them: parallel lists of colour, alpha and coverage per entry, and one
 * label per pixel that indexes those lists. Further tests call the steps beneath it directly, such
 * as the noise estimate, the three-way mix and the bin kernels. Each image is generated by fixed
 * rules, so results repeat from run to run.
 */
#include "tracer/scrivet-trace/fast/palette.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace scrivet_trace::fast::palette {
namespace {

TEST(FastPalette, FlatImageIsOneInk) {
  const std::vector<Rgb> px(64, Rgb{0.2f, 0.4f, 0.6f});
  const auto p = build_palette(px, std::nullopt, 8, 8, 0.035f, 64);
  ASSERT_EQ(p.srgb.size(), 1u);
  EXPECT_NEAR(p.srgb[0][0], 0.2f, 1e-6);
  EXPECT_NEAR(p.srgb[0][2], 0.6f, 1e-6);
  EXPECT_EQ(p.coverage[0], 1.0f);
  EXPECT_EQ(p.alpha[0], 1.0f);
  for (const auto l : p.labels) EXPECT_EQ(l, 0);
}

TEST(FastPalette, FlatInkNoiseReadsTheGrainWhereItIsNotClipped) {
  // A white ground and a mid-grey square, both with +-16 levels of uniform noise (9.2 levels' standard
  // deviation), clipped at white as a picture's are: only the grey shows the noise whole.
  const std::size_t w = 64, h = 64;
  std::vector<Rgb> px(w * h);
  std::vector<std::uint16_t> labels(w * h);
  const std::vector<Rgb> inks{{1, 1, 1}, {0.5f, 0.5f, 0.5f}};
  // A fixed seed and unsigned arithmetic, which wraps at 32 bits by definition, give the same
  // noise everywhere.
  std::uint32_t seed = 7;
  auto grain = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly. Divided by 2^24 they lie in [0, 1), which becomes -16
    // to 16, is rounded to whole levels and is scaled to the 0 to 1 range.
    return std::round((static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 32.0f) / 255.0f;
  };
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w, y = i / w;
    labels[i] = x >= 16 && x < 48 && y >= 16 && y < 48 ? 1 : 0;
    // The clip cuts off the upper half of the noise on white, while grey reaches at most 0.5 +
    // 16/255, about 0.56, and is never cut.
    for (std::size_t c = 0; c < 3; ++c) px[i][c] = std::min(1.0f, inks[labels[i]][c] + grain());
  }
  // A uniform spread of width 32 has a standard deviation of 32 / sqrt(12), about 9.24 levels.
  // Rounding to whole levels hardly changes it, well within the 0.5 allowed.
  EXPECT_NEAR(flat_ink_noise(px, labels, inks, w, h) * 255.0, 32.0 / std::sqrt(12.0), 0.5);
  // The ground alone shows none, nor does too small a patch of grey.
  const std::vector<std::uint16_t> ground(w * h, 0);
  EXPECT_EQ(flat_ink_noise(px, ground, inks, w, h), 0.0);
  // The patch is 8 x 8, 64 pixels, against the 1024 of the square above.
  std::vector<std::uint16_t> patch(w * h, 0);
  for (std::size_t y = 20; y < 28; ++y)
    for (std::size_t x = 20; x < 28; ++x) patch[y * w + x] = 1;
  EXPECT_EQ(flat_ink_noise(px, patch, inks, w, h), 0.0);
  EXPECT_EQ(flat_ink_noise(px, labels, inks, 2, 2), 0.0);
}

TEST(FastPalette, ThreeWayMixTakesItsHeaviestInk) {
  // A light ground, a red fill and a dark outline, as the outlined logo's.
  const std::vector<Rgba> inks{{0.98f, 0.91f, 0.85f, 1}, {0.70f, 0.15f, 0.12f, 1}, {0.10f, 0.10f, 0.10f, 1}};
  // Blends the three inks by the given shares, which add up to 1 in each call; alpha is left at 1
  // and not blended.
  auto mix = [&](float g, float r, float d) {
    Rgba m{0, 0, 0, 1};
    for (std::size_t k = 0; k < 3; ++k) m[k] = g * inks[0][k] + r * inks[1][k] + d * inks[2][k];
    return m;
  };
  EXPECT_EQ(three_way(mix(0.15f, 0.2f, 0.65f), 0, inks), std::optional<std::uint16_t>{2});
  EXPECT_EQ(three_way(mix(0.1f, 0.7f, 0.2f), 0, inks), std::optional<std::uint16_t>{1});
  EXPECT_EQ(three_way(mix(0.8f, 0.1f, 0.1f), 0, inks), std::optional<std::uint16_t>{0});
  // Nearer an even mix the grain decides, and a colour off every mix is none of them.
  EXPECT_EQ(three_way(mix(0.3f, 0.3f, 0.4f), 0, inks), std::nullopt);
  // No ink has more green than red, so no blend of them can either; this colour has 0.8 green
  // against 0.1 red.
  EXPECT_EQ(three_way({0.1f, 0.8f, 0.2f, 1}, 0, inks), std::nullopt);
  // Two inks make no three-way mix.
  EXPECT_EQ(three_way(mix(0.5f, 0.5f, 0), 0, std::span<const Rgba>(inks).subspan(0, 2)), std::nullopt);
}

TEST(FastPalette, EmptyImage) {
  // Zero width means no pixels whatever the height. The palette still gets one entry, black and
  // fully clear, so entry 0 exists even here.
  const auto p = build_palette({}, std::nullopt, 0, 5, 0.035f, 64);
  ASSERT_EQ(p.srgb.size(), 1u);
  EXPECT_EQ(p.srgb[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(p.alpha[0], 0.0f);
  EXPECT_TRUE(p.labels.empty());
}

TEST(FastPalette, NoSolidBinGivesTheMeanColour) {
  // Images of different colours: no bin has interior pixels, none reaches 8 pixels. A 4 x 1 image, and
  // a 3 x 3 one, whose 9 pixels together reach the minor colours' count of 8.
  struct Case {
    std::vector<Rgb> px;
    std::size_t w, h;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 0, 1}}, 4, 1},
      {{{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {0.5f, 0.5f, 0.5f}}, 3, 3},
  };
  for (const Case& c : cases) {
    // For the 4 x 1 image the mean is (0.5, 0.25, 0.5); for the 3 x 3 one each channel adds up to
    // 4.5 over 9 pixels, which is 0.5.
    Rgb mean{0, 0, 0};
    for (const Rgb& q : c.px)
      for (std::size_t k = 0; k < 3; ++k) mean[k] += q[k] / static_cast<float>(c.px.size());
    const auto p = build_palette(c.px, std::nullopt, c.w, c.h, 0.035f, 64);
    ASSERT_EQ(p.srgb.size(), 1u) << c.w << " x " << c.h;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(p.srgb[0][k], mean[k], 1e-6) << c.w << " x " << c.h << " " << k;
  }
}

TEST(FastPalette, AntiAliasedGreyJoinsANeighbourInk) {
  // Black left half, white right half, one mid-grey column between them.
  const std::size_t w = 21, h = 12;
  std::vector<Rgb> px(w * h);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const std::size_t x = i % w;
    const float v = x < 10 ? 0.0f : (x == 10 ? 0.55f : 1.0f);
    px[i] = {v, v, v};
  }
  const auto p = build_palette(px, std::nullopt, w, h, 0.035f, 64);
  ASSERT_EQ(p.srgb.size(), 2u);
  // The order of the two entries is not assumed: white is found by its brightness. The grey
  // column, 0.55 and so a little nearer white, must carry that label.
  const std::uint16_t white = p.srgb[0][0] > 0.5f ? 0 : 1;
  for (std::size_t y = 0; y < h; ++y) EXPECT_EQ(p.labels[y * w + 10], white);
}

TEST(FastPalette, AlphaSnapsNearOpaqueAndNearClear) {
  const std::size_t w = 8, h = 4;
  std::vector<Rgb> px(w * h, Rgb{0.3f, 0.3f, 0.3f});
  std::vector<float> alpha(w * h);
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = (i % w) < 4 ? 0.996f : 0.004f;
  for (std::size_t i = 0; i < px.size(); ++i)
    if (i % w >= 4) px[i] = {0.9f, 0.1f, 0.1f};
  const auto p = build_palette(px, std::span<const float>(alpha), w, h, 0.035f, 64);
  ASSERT_EQ(p.alpha.size(), 2u);
  // The sum alone would also accept 0.5 and 0.5, or values left close to 0.996 and 0.004. Together
  // with the next check it means one entry is exactly 0 and the other exactly 1, in either order.
  EXPECT_EQ(p.alpha[0] + p.alpha[1], 1.0f);
  EXPECT_TRUE(p.alpha[0] == 0.0f || p.alpha[0] == 1.0f);
}

TEST(FastPalette, ColorsCapOfZeroActsAsOne) {
  const std::size_t w = 10, h = 10;
  std::vector<Rgb> px(w * h);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % w) < 5 ? Rgb{0, 0, 0} : Rgb{1, 1, 1};
  // The same pixels give two entries under a cap of 64, so it is the cap that brings them down to
  // one here.
  EXPECT_EQ(build_palette(px, std::nullopt, w, h, 0.035f, 0).srgb.size(), 1u);
  EXPECT_EQ(build_palette(px, std::nullopt, w, h, 0.035f, 64).srgb.size(), 2u);
}

TEST(FastPalette, BinTablesStartEmpty) {
  // A const object declared without an initializer compiles only if its type sets up its own
  // members, so the zeros and sizes checked here come from the types themselves.
  const BinStats stats;
  for (const auto* t : {&stats.count, &stats.interior, &stats.connected}) EXPECT_EQ(t->size(), 65536u);
  EXPECT_EQ(stats.sum.size(), 65536u);
  EXPECT_EQ(stats.interior_sum.size(), 65536u);
  EXPECT_EQ(stats.interior_sum[65535], (std::array<double, 4>{}));
  const BinLookup unused;
  EXPECT_EQ(unused.entry, 0);
  EXPECT_EQ(unused.near, 0);
  const PaletteCluster fresh;
  EXPECT_TRUE(fresh.members.empty());
  EXPECT_EQ(fresh.weight, 0);
}

TEST(FastPalette, Kernels) {
  const std::vector<std::uint32_t> counts{0, 2, 3, 7};
  // The result holds bin indices, not counts: bins 2 and 3, with counts 3 and 7, are listed, while
  // a count of 2 is too small.
  EXPECT_EQ(populated_bins(counts, 0, 4), (std::vector<std::uint32_t>{2, 3}));
  const std::vector<std::uint32_t> c2{5, 9, 5};
  std::vector<std::uint32_t> bins{0, 1, 2};
  // Largest count first; bins 0 and 2 tie at 5 and stay in index order.
  sort_bins_by_count(bins, c2);
  EXPECT_EQ(bins, (std::vector<std::uint32_t>{1, 0, 2}));
  const std::vector<Rgba> a{{1, 1, 1, 1}}, b{{0, 0, 0, 1}, {0.5f, 0, 0, 1}};
  const std::vector<std::uint8_t> keep{1, 1};
  EXPECT_EQ(join_kept_entries(a, b, keep, 9).size(), 3u);
  EXPECT_EQ(join_kept_entries(a, b, keep, 0).size(), 2u);
  // An opaque colour is the same in both forms. The clear white one is shaded to mid-grey, as if
  // laid over it: 0 * 1 + 1 * 0.5 = 0.5 in each channel.
  const auto pairs = oklab_pairs(std::vector<Rgba>{{1, 1, 1, 1}, {1, 1, 1, 0}});
  EXPECT_EQ(pairs[0].plain, pairs[0].shaded);
  const auto grey = color::srgb_to_oklab({0.5f, 0.5f, 0.5f});
  EXPECT_EQ(pairs[1].shaded, grey);
}

}  // namespace
}  // namespace scrivet_trace::fast::palette
