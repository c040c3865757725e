#include "src/colours/palette.hpp"

#include <gtest/gtest.h>

namespace app_lib::colours {
namespace {

// w x h of one colour, with an optional box (x0, y0, size) of another.
std::vector<std::uint8_t> image(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> ground,
                                std::array<std::uint8_t, 4> ink = {}, std::uint32_t x0 = 0, std::uint32_t y0 = 0,
                                std::uint32_t size = 0) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool in = x >= x0 && x < x0 + size && y >= y0 && y < y0 + size;
      const auto& c = in ? ink : ground;
      px.insert(px.end(), c.begin(), c.end());
    }
  }
  return px;
}

constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255};

TEST(BoxMean, ClipsTheWindowAtTheBorder) {
  const std::vector<float> plane{1, 2, 3, 4, 5, 6};  // 3 x 2
  const auto m = box_mean(plane, 3, 2, 1);
  EXPECT_FLOAT_EQ(m[0], (1 + 2 + 4 + 5) / 4.0f);
  EXPECT_FLOAT_EQ(m[1], 21 / 6.0f);
  EXPECT_EQ(box_mean(plane, 3, 2, 0), plane);
}

TEST(LabelImage, WorkingScaleAndTransparentImage) {
  const auto clear = image(10, 10, {0, 0, 0, 0});
  const auto a = label_image(clear, 10, 10, {{10, 20, 30}, {200, 0, 0}}, 2044, 2'200'000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scale, 4.0);
  EXPECT_EQ(a->width, 40u);
  EXPECT_EQ(a->height, 40u);
  EXPECT_EQ(std::count(a->labels.begin(), a->labels.end(), kNoColour), 1600);
  EXPECT_EQ(a->counts, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_FALSE(a->background);
  EXPECT_EQ(a->rank, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_FALSE(label_image(clear, 10, 10, {}, 2044, 2'200'000));
  EXPECT_FALSE(label_image(std::span(clear).first(399), 10, 10, {{0, 0, 0}}, 2044, 2'200'000));
  const auto empty = label_image({}, 0, 5, {{0, 0, 0}}, 2044, 2'200'000);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width, 1u);
  EXPECT_EQ(empty->height, 20u);
  EXPECT_FALSE(empty->background);
}

TEST(LabelImage, BackgroundComesFirstInTheOrder) {
  // The white ground covers the border but holds fewer pixels than the red box.
  const auto px = image(10, 10, kWhite, kRed, 1, 1, 8);
  const auto a = label_image(px, 10, 10, {{255, 0, 0}, {255, 255, 255}}, 2044, 2'200'000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->background, 1u);
  EXPECT_GT(a->counts[0], a->counts[1]);
  EXPECT_EQ(a->rank, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(a->counts[0] + a->counts[1], 1600u);
}

TEST(LabelImage, SpeckMergesUpToADistanceOf80) {
  // At scale 1 (T = 6) a 3-pixel speck merges into the black around it at distance 80, not at 81.
  for (const auto& [red, kept] : {std::pair{std::uint8_t{80}, 0u}, {std::uint8_t{81}, 3u}}) {
    auto px = image(20, 20, {0, 0, 0, 255});
    for (int x = 8; x < 11; ++x) px[(10 * 20 + x) * 4] = red;
    const auto a = label_image(px, 20, 20, {{0, 0, 0}, {red, 0, 0}}, 2044, 400);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->scale, 1.0);
    EXPECT_EQ(a->counts[1], kept) << int(red);
  }
}

TEST(AnalysePalette, FlatColoursBecomeSeeds) {
  const auto one = analyse_palette(image(12, 12, {40, 80, 120, 255}), 12, 12, 32);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->palette, (std::vector<Rgb8>{{40, 80, 120}}));

  const auto two = analyse_palette(image(20, 20, kWhite, kRed, 6, 6, 8), 20, 20, 32);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->palette, (std::vector<Rgb8>{{255, 255, 255}, {255, 0, 0}}));
  EXPECT_EQ(two->width, 80u);
  EXPECT_EQ(two->background, 0u);
  EXPECT_EQ(two->counts[0] + two->counts[1], 6400u);

  EXPECT_FALSE(analyse_palette(image(8, 8, {0, 0, 0, 200}), 8, 8, 4));  // nothing opaque enough
}

TEST(AnalysePalette, HardEdgesAndNarrowImages) {
  // Two flat halves: the edge pixels are not flat and never counted, so two seeds even when 32 are asked.
  std::vector<std::uint8_t> halves;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t v = x < 8 ? 20 : 230;
      halves.insert(halves.end(), {v, v, v, 255});
    }
  }
  const auto two = analyse_palette(halves, 16, 16, 32);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->palette, (std::vector<Rgb8>{{20, 20, 20}, {230, 230, 230}}));
  // Narrower than 3 pixels: no interior, every opaque pixel counts.
  const auto narrow = analyse_palette(image(2, 10, {9, 99, 199, 255}), 2, 10, 4);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->palette, (std::vector<Rgb8>{{9, 99, 199}}));
}

TEST(AnalysePalette, OneColourIsTheMeanOfAllCountedPixels) {
  // colours 0 behaves like 1: the single seed is pulled to the pixel-weighted mean.
  const auto a = analyse_palette(image(20, 20, {200, 200, 200, 255}, {0, 0, 200, 255}, 0, 0, 10), 20, 20, 0);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->palette.size(), 1u);
  EXPECT_NE(a->palette[0], (Rgb8{200, 200, 200}));
}

PaletteAnalysis grid(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> labels, std::vector<Rgb8> palette,
                     std::optional<std::uint64_t> background) {
  PaletteAnalysis a;
  a.width = w;
  a.height = h;
  a.labels = std::move(labels);
  a.palette = std::move(palette);
  a.background = background;
  a.counts.assign(a.palette.size(), 0);
  for (auto l : a.labels) {
    if (l != kNoColour) ++a.counts[l];
  }
  a.rank.resize(a.palette.size());
  for (std::size_t i = 0; i < a.rank.size(); ++i) a.rank[i] = i;
  return a;
}

TEST(MarkBlends, ABlendLiesBetweenTwoSolidClustersAndSeesBoth) {
  // Clusters 0 and 1 solid (8 core >= count), cluster 2 not; the map is 9 x 3: columns 0-3 cluster 0,
  // column 4 cluster 2, columns 5-8 cluster 1, so every pixel of cluster 2 sees both within 3 pixels.
  std::vector<std::uint32_t> map;
  for (int y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 9; ++x) map.push_back(x < 4 ? 0 : x == 4 ? 2 : 1);
  const std::vector<std::uint64_t> counts = {12, 12, 3}, cores = {2, 2, 0};
  struct Row {
    std::array<float, 3> mid;
    std::vector<std::uint8_t> blends;
  };
  for (const Row& r : {Row{{128, 128, 128}, {0, 0, 1}}, Row{{0, 0, 255}, {0, 0, 0}}, Row{{3, 3, 3}, {0, 0, 0}}}) {
    const std::vector<std::array<float, 3>> means = {{0, 0, 0}, {255, 255, 255}, r.mid};
    EXPECT_EQ(mark_blends(means, counts, cores, map, 9, 3), r.blends) << r.mid[2];
  }
}

TEST(LimitPieces, MergesIntoNeighboursOrErases) {
  constexpr std::uint8_t N = kNoColour;
  // Background 0 around two pieces of 1 and 2 (adjacent), and an isolated piece of 2 among clear pixels.
  auto a = grid(6, 3,
                {0, 0, 0, 0, N, N,  //
                 0, 1, 2, 0, N, 2,  //
                 0, 0, 0, 0, N, N},
                {{255, 255, 255}, {250, 0, 0}, {255, 0, 0}}, 0);
  const auto before = a;
  limit_pieces(a, 3);
  EXPECT_EQ(a.labels, before.labels);  // three counted pieces: within the limit

  limit_pieces(a, 1);
  // The isolated piece scores 1 x 442 and stays; the two touching pieces merge away, the red one into
  // its near-identical neighbour first, then into the background.
  EXPECT_EQ(a.labels[6 + 5], 2);
  EXPECT_EQ(a.labels[6 + 1], 0);
  EXPECT_EQ(a.labels[6 + 2], 0);
  EXPECT_EQ(a.counts, (std::vector<std::uint64_t>{12, 0, 1}));

  auto b = grid(3, 1, {1, N, 2}, {{0, 0, 0}, {10, 10, 10}, {20, 20, 20}}, std::nullopt);
  limit_pieces(b, 1);
  // Equal scores keep the lower id; the other piece has no neighbour and is erased.
  EXPECT_EQ(b.labels, (std::vector<std::uint8_t>{1, N, N}));
  EXPECT_EQ(b.counts, (std::vector<std::uint64_t>{0, 1, 0}));
}

TEST(BestNeighbour, QuarterBorderRuleAndTies) {
  const std::vector<Rgb8> palette{{0, 0, 0}, {10, 0, 0}, {100, 0, 0}};
  const std::vector<std::uint8_t> labels{0, 1, 2, 1};
  const std::array<float, 3> c{0, 0, 0};
  using List = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Piece 1 is closer but shares less than a quarter of the longest border.
  EXPECT_EQ(std::get<0>(*best_neighbour(List{{1, 2}, {2, 9}}, c, palette, labels)), 2u);
  EXPECT_EQ(std::get<0>(*best_neighbour(List{{1, 3}, {2, 9}}, c, palette, labels)), 1u);
  // Equal colours: the longer border, then the lower id.
  EXPECT_EQ(std::get<0>(*best_neighbour(List{{3, 4}, {1, 5}}, c, palette, labels)), 1u);
  EXPECT_EQ(std::get<0>(*best_neighbour(List{{3, 5}, {1, 5}}, c, palette, labels)), 1u);
  EXPECT_FALSE(best_neighbour(List{}, c, palette, labels));
}

TEST(LayerImage, StackAndWidening) {
  constexpr std::uint8_t N = kNoColour;
  auto a = grid(4, 1, {0, 1, 2, N}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, std::nullopt);
  const auto black = [](const LayerImage& im, std::uint32_t x) {
    return im.rgba[((2 * im.width) + x + 2) * 4] == 0;
  };
  const auto bottom = layer_image(a, 0, 1);
  EXPECT_EQ(bottom.width, 8u);
  EXPECT_EQ(bottom.height, 5u);
  EXPECT_EQ(bottom.rgba.size(), 8u * 5 * 4);
  EXPECT_TRUE(black(bottom, 0) && black(bottom, 1) && black(bottom, 2));
  EXPECT_FALSE(black(bottom, 3));  // unlabelled stays white
  const auto middle = layer_image(a, 1, 1);
  EXPECT_FALSE(black(middle, 0));  // a lower layer is never reached
  EXPECT_TRUE(black(middle, 1) && black(middle, 2));
  const auto top = layer_image(a, 2, 1);
  EXPECT_FALSE(black(top, 1));
  EXPECT_TRUE(black(top, 2));
  EXPECT_EQ(std::count(top.rgba.begin(), top.rgba.end(), 0), 3);  // only its own pixel
}

}  // namespace
}  // namespace app_lib::colours
