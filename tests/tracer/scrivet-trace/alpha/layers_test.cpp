/*
 * Checks the search for a translucent layer that explains several face colours as one colour laid
 * over different grounds. Four faces form a two by two grid, and the pairs say which faces touch.
 * The result names the faces under each layer, those left uncovered and the ground colour of every
 * face.
 */
#include "tracer/scrivet-trace/alpha/layers.hpp"

#include <gtest/gtest.h>

using namespace scrivet_trace::alpha;

namespace {
// 0 top-left white, 1 top-right (1, 0.5, 0.5), 2 bottom-left black, 3 bottom-right (0.5, 0, 0).
const std::vector<Rgb> kColours = {{1, 1, 1}, {1, 0.5f, 0.5f}, {0, 0, 0}, {0.5f, 0, 0}};
const std::vector<std::size_t> kAreas = {10, 10, 10, 10};
}  // namespace

TEST(TranslucentLayers, HalfRedOverWhiteAndBlack) {
  // Half of red (1, 0, 0) over white gives (1, 0.5, 0.5), and over black (0.5, 0, 0), which are
  // faces 1 and 3. The last pair repeats the first in reverse and must change nothing.
  std::vector<std::pair<std::size_t, std::size_t>> adj = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 0}};
  TranslucentLayers r = detect_translucent_layers(kColours, kAreas, adj, LayerSearch{});
  ASSERT_EQ(r.layers.size(), 1u);
  EXPECT_EQ(r.layers[0].members, (std::vector<std::size_t>{1, 3}));
  EXPECT_FLOAT_EQ(r.layers[0].alpha, 0.5f);
  EXPECT_EQ(r.layers[0].colour, (Rgb{1, 0, 0}));
  EXPECT_NEAR(r.layers[0].residual, 0.0, 1e-12);
  EXPECT_EQ(r.uncovered, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(r.ground_colours[1], (Rgb{1, 1, 1}));
  EXPECT_EQ(r.ground_colours[3], (Rgb{0, 0, 0}));
}

TEST(TranslucentLayers, NoLayerCases) {
  // The diagonal pairs make all four faces touch one another, and the same colours then give no
  // layer.
  std::vector<std::pair<std::size_t, std::size_t>> all = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {0, 3}, {1, 2}};
  EXPECT_TRUE(detect_translucent_layers(kColours, kAreas, all, LayerSearch{}).layers.empty());
  // Face 7 does not exist and {2, 2} joins a face to itself; neither may upset the search.
  std::vector<std::pair<std::size_t, std::size_t>> adj = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {7, 1}, {2, 2}};
  LayerSearch none;
  none.max_layers = 0;
  TranslucentLayers r = detect_translucent_layers(kColours, kAreas, adj, none);
  EXPECT_TRUE(r.layers.empty());
  EXPECT_EQ(r.uncovered, (std::vector<std::size_t>{0, 1, 2, 3}));
  std::vector<std::size_t> small = {3, 3, 3, 3};
  EXPECT_TRUE(detect_translucent_layers(kColours, small, adj, LayerSearch{}).layers.empty());
  // One area for four colours: the colours come back unchanged, and uncovered stays empty instead
  // of listing all the faces.
  TranslucentLayers bad = detect_translucent_layers(kColours, std::vector<std::size_t>{1}, adj, LayerSearch{});
  EXPECT_TRUE(bad.uncovered.empty());
  EXPECT_EQ(bad.ground_colours, kColours);
}
