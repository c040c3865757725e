// The settle phases that walk components: lines, bands, faint specks, touching inks, shades, and the
// tidy phase's blend pairs and merge verdicts.
#include <gtest/gtest.h>

#include <cmath>

#include "trace-regions/src/settle.hpp"
#include "tests/trace-regions/grids.hpp"

namespace {

namespace s = trace_regions::settle;
using trace_regions::grid::Cell;
using trace_regions::grid::RgbGrid;

using test_grids::filled;

Cell mix(const Cell& a, const Cell& b, float t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

// A 20 × 12 map: ink A (label 0) left of column 10, ink B (label 1) right of it, and a one-pixel vertical
// line of label 2 at column 10.
s::Labels line_map() {
  s::Labels l(240, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 10; x < 20; ++x) l[y * 20 + x] = x == 10 ? 2 : 1;
  return l;
}

TEST(SettleLines, ALineWhoseInkLiesWellTowardsAnotherSurroundingInkTakesIt) {
  const Cell A{0, 0, 0}, B{200, 200, 200};
  struct Case {
    Cell ink;
    bool moved;
  };
  // The ring holds as much A as B: the tie goes to A, the lower label.
  for (const auto& c : {Case{mix(A, B, 0.8f), true}, Case{mix(A, B, 0.4f), false}, Case{mix(A, B, 0.98f), false},
                        Case{{190, 160, 160}, false}}) {
    auto labels = line_map();
    s::lines(filled(20, 12, {0, 0, 0}), labels, {A, B, c.ink});
    EXPECT_EQ(labels[5 * 20 + 10], c.moved ? 1 : 2) << c.ink[0];
  }
}

TEST(SettleBands, ABlendedBandSplitsAlongTheMiddleAndLabelZeroNever) {
  // Columns 0 … 7 white (label 0), 8 … 15 black (label 1); columns 7 and 8 relabelled as a band of label 2
  // whose pixels run from light to dark.
  auto g = filled(16, 10, {255, 255, 255});
  s::Labels labels(160, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 8; x < 16; ++x) g.cells[y * 16 + x] = {0, 0, 0}, labels[y * 16 + x] = 1;
  for (int y = 0; y < 10; ++y) {
    g.cells[y * 16 + 7] = {170, 170, 170};
    g.cells[y * 16 + 8] = {80, 80, 80};
    labels[y * 16 + 7] = labels[y * 16 + 8] = 2;
  }
  const s::Palette palette{{255, 255, 255}, {0, 0, 0}, {128, 128, 128}};
  auto split = labels;
  s::split_bands(g, split, palette);
  EXPECT_EQ(split[3 * 16 + 7], 0);
  EXPECT_EQ(split[3 * 16 + 8], 1);
  // The same band labelled 0 between labels 1 and 2 stays.
  auto zero = labels;
  for (auto& l : zero) l = l == 2 ? 0 : l == 0 ? 2 : 1;
  s::split_bands(g, zero, {{128, 128, 128}, {0, 0, 0}, {255, 255, 255}});
  EXPECT_EQ(zero[3 * 16 + 7], 0);
}

TEST(SettleFaintSpecks, TinySpecksAlwaysGoLargerOnlyWhenFaint) {
  const auto g = filled(9, 9, {0, 0, 0});
  struct Case {
    int size;
    Cell ink;
    std::uint8_t expected;
  };
  for (const auto& c : {Case{1, {255, 0, 0}, 0}, Case{3, {255, 0, 0}, 1}, Case{3, {30, 0, 0}, 0}}) {
    s::Labels labels(81, 0);
    for (int i = 0; i < c.size; ++i) labels[4 * 9 + 3 + i] = 1;
    s::absorb_faint_specks(g, labels, {{0, 0, 0}, c.ink}, 3, 12);
    EXPECT_EQ(labels[4 * 9 + 3], c.expected) << c.size << " " << c.ink[0];
  }
}

TEST(SettleShades, TheCheckAsksForStrongEdgesWithDarkerInsides) {
  // Left half ink 40, right half ink 200 (apart more than 100); each 30 × 40 = 1200 pixels.
  auto g = filled(60, 40, {40, 40, 40});
  s::Labels labels(2400, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 30; x < 60; ++x) g.cells[y * 60 + x] = {200, 200, 200}, labels[y * 60 + x] = 1;
  const s::Palette palette{{40, 40, 40}, {200, 200, 200}};
  EXPECT_FALSE(s::needs_shades(g, labels, palette));  // every sample is exactly 1
  for (int y = 0; y < 40; ++y) g.cells[y * 60 + 28] = {38, 38, 38}, g.cells[y * 60 + 31] = {202, 202, 202};
  EXPECT_TRUE(s::needs_shades(g, labels, palette));
  EXPECT_FALSE(s::needs_shades(g, labels, {{40, 40, 40}, {120, 40, 40}}));  // inks 80 apart: no samples
}

TEST(SettleShades, NoNearInksLeaveTheMapAlone) {
  auto labels = line_map();
  const auto before = labels;
  s::merge_shades(filled(20, 12, {0, 0, 0}), labels, {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}});
  EXPECT_EQ(labels, before);
  // A thin strip of a further shade of its neighbour (beyond it as seen from the dominant ink) merges.
  // Label 0 black fills columns 0 … 9; label 1 (ink 150) 11 … 19; the strip (ink 165) at column 10.
  s::merge_shades(filled(20, 12, {0, 0, 0}), labels, {{0, 0, 0}, {150, 150, 150}, {165, 165, 165}});
  EXPECT_EQ(labels[5 * 20 + 10], 1);
}

TEST(SettleShades, OnlyAProjectionBeyondTheNeighbourInkVotes) {
  // The strip's ring is black (label 0) and grey 150 (label 1) in equal counts, so black is the dominant
  // ink; the strip's ink projects on black → grey at exactly 1.0 (no vote) or just beyond it (a vote).
  struct Row {
    Cell strip;
    std::uint8_t label;
  };
  for (const auto& r : {Row{{160, 140, 150}, 2}, Row{{161, 140, 150}, 1}}) {
    auto labels = line_map();
    s::merge_shades(filled(20, 12, {0, 0, 0}), labels, {{0, 0, 0}, {150, 150, 150}, r.strip});
    EXPECT_EQ(labels[5 * 20 + 10], r.label) << r.strip[0];
  }
}

TEST(SettleTidy, BlendPairsNeedDistantInksAndNeverTouchLabelZero) {
  // Labels 1 and 2 on either side of a band of label 3 whose ink and pixels lie between theirs.
  auto g = filled(12, 8, {0, 0, 0});
  s::Labels labels(96, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      if (x >= 7) labels[y * 12 + x] = 2, g.cells[y * 12 + x] = {200, 200, 200};
      if (x == 5 || x == 6) labels[y * 12 + x] = 3, g.cells[y * 12 + x] = x == 5 ? Cell{60, 60, 60} : Cell{140, 140, 140};
    }
  const s::Palette palette{{0, 0, 255}, {0, 0, 0}, {200, 200, 200}, {100, 100, 100}};
  const auto bounds = trace_regions::grid::label_bounds(labels, 12, 4);
  std::vector<std::optional<s::HaloMask>> halos;
  for (std::uint64_t a = 0; a < 4; ++a) halos.push_back(s::region_halo_mask(bounds, g, labels, a));
  const auto lists = s::pixel_lists(labels, 4);
  const auto used = s::used_labels(labels, 4);
  const auto pair = s::blend_pair(3, lists, used, palette, halos, g);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, 1u);
  EXPECT_EQ(pair->second, 2u);
  EXPECT_FALSE(s::blend_pair(0, lists, used, palette, halos, g));
  // Inks 29 apart never pair.
  EXPECT_FALSE(s::blend_pair(3, lists, used, {{0, 0, 255}, {0, 0, 0}, {29, 0, 0}, {14, 0, 0}}, halos, g));
  auto tidied = labels;
  s::tidy(g, tidied, palette);
  // Positions from the second ink towards the first: 60 lies at 0.7, 140 at 0.3.
  EXPECT_EQ(tidied[2 * 12 + 5], 1);
  EXPECT_EQ(tidied[2 * 12 + 6], 2);
}

TEST(SettleTouchingInks, SmallComponentsAreNeverExamined) {
  // A 23-pixel component at scale 1 keeps its label whatever its pixels show.
  auto g = filled(30, 30, {0, 0, 0});
  s::Labels labels(900, 0);
  for (int x = 3; x < 26; ++x) labels[10 * 30 + x] = 1, g.cells[10 * 30 + x] = {0, 255, 0};
  auto after = labels;
  s::reassign_touching_inks(g, after, {{0, 0, 0}, {255, 0, 0}});
  EXPECT_EQ(after, labels);
}

}  // namespace

namespace {

TEST(SettleItems, AThinRegionMergesOnlyWhenItsPixelsAreNoBlendOfItsNeighbours) {
  // A one-pixel line of label 1 in a field of label 2, whose ink lies 50 away.
  for (const auto& [off, merges] : {std::pair{0.0f, false}, std::pair{5.0f, true}}) {
    auto g = filled(30, 9, {150, 100, 100});
    s::Labels labels(270, 2);
    for (int x = 5; x < 25; ++x) labels[4 * 30 + x] = 1, g.cells[4 * 30 + x] = {120, 100 + off, 100};
    const s::Palette palette{{0, 0, 0}, {100, 100, 100}, {150, 100, 100}};
    const auto bounds = trace_regions::grid::label_bounds(labels, 30, 3);
    const auto v = s::region_item_masks(1, bounds, g, labels, s::label_counts(labels, 3), palette);
    EXPECT_EQ(v.merge, merges) << off;
    EXPECT_EQ(v.into, 2u);
    EXPECT_FALSE(s::region_item_masks(0, bounds, g, labels, s::label_counts(labels, 3), palette).merge);
  }
}

TEST(SettleItems, AThinStrokeTakesTheMedianOfItsPixelsFarthestFromTheirSurroundings) {
  // A stroke two pixels wide and twenty long (40 pixels): the median of its 10 samples farthest from the
  // field's ink. Its left end is darkest, so the farthest ten are the first five columns of both rows.
  auto g = filled(30, 10, {255, 255, 255});
  s::Labels labels(300, 0);
  for (int y = 4; y < 6; ++y)
    for (int x = 5; x < 25; ++x) labels[y * 30 + x] = 1, g.cells[y * 30 + x] = {float(x), 0, 0};
  const s::Palette palette{{255, 255, 255}, {0, 0, 0}};
  const auto c = s::region_item_stats(trace_regions::grid::label_bounds(labels, 30, 2), g, labels, palette, 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Cell{7, 0, 0}));
}

}  // namespace

namespace {
// One pixel a hair above the threshold and the rest exactly on it: summed in single precision the extra
// falls off, so the mean is the threshold itself (in double precision it lies above it).
float above(float t, float ulps) { return t + ulps * (std::nextafter(t, 1e9f) - t); }
}  // namespace

TEST(SettleMeans, SliverAndBandMeansAreSummedInSinglePrecision) {
  // Slivers: a one-pixel column of label 2 between labels 0 and 1, its pixels the blend of their inks and
  // 40 from its own ink; the top pixel 40 + 4 ulps. The mean is exactly 40, so the sliver stays.
  {
    auto g = filled(5, 8, {60, 140, 100});
    s::Labels labels(40, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 2; x < 5; ++x) labels[y * 5 + x] = x == 2 ? 2 : 1;
    for (int y = 0; y < 8; ++y) g.cells[y * 5 + 2] = {100, y == 0 ? 100 + above(40, 4) : 140, 100};
    const s::Palette palette{{60, 140, 100}, {140, 140, 100}, {100, 100, 100}};
    ASSERT_GT(trace_regions::grid::distance(g.cells[2], palette[2]), 40.0f);
    auto kept = labels;
    s::remove_slivers(g, kept, palette);
    EXPECT_EQ(kept, labels);
    // One ulp more on a second pixel lifts the single-precision mean too: the sliver goes to its neighbours.
    g.cells[5 + 2][1] = 100 + above(40, 4);
    auto moved = labels;
    s::remove_slivers(g, moved, palette);
    EXPECT_EQ(moved[3 * 5 + 2], 0);
  }
  // Bands: a one-pixel row of label 2 between labels 0 (above) and 1 (below), its pixels 16 from the
  // segment of their inks and the first 16 + 4 ulps. The mean is exactly 16, so the band splits.
  {
    auto g = filled(8, 7, {100, 100, 100});
    s::Labels labels(56, 0);
    for (int y = 3; y < 7; ++y)
      for (int x = 0; x < 8; ++x) labels[y * 8 + x] = y == 3 ? 2 : 1;
    for (int x = 0; x < 8; ++x) g.cells[3 * 8 + x] = {150, x == 0 ? 100 + above(16, 4) : 116, 100};
    const s::Palette palette{{100, 100, 100}, {200, 100, 100}, {150, 116, 100}};
    EXPECT_EQ(s::mean_segment_distance(std::vector<std::uint64_t>{24, 25, 26, 27, 28, 29, 30, 31}, g, palette[0], palette[1]),
              16.0f);
    auto split = labels;
    s::split_bands(g, split, palette);
    EXPECT_EQ(split[3 * 8 + 4], 1);  // position 0.5 goes to the second ink
  }
}
