// The settle stage: its items, phases, limits, ask-again list and trace lines.
#include <gtest/gtest.h>

#include "common/env.hpp"
#include "trace-regions/src/settle.hpp"
#include "tests/trace-regions/grids.hpp"

namespace {

namespace s = trace_regions::settle;
using trace_regions::grid::Cell;
using trace_regions::grid::RgbGrid;

using test_grids::filled;

TEST(SettleItems, ABorderPixelMovesOnlyWhenItsInkIsFarAndANeighbourFitsMuchBetter) {
  // Row 1 of a 3 × 3 map: the centre pixel is labelled 0, its right neighbour 1.
  struct Case {
    float neighbour_distance;
    std::uint8_t expected;
  };
  for (const auto c : {Case{20.0f, 1}, Case{35.0f, 0}}) {
    const s::Palette palette{{0, 0, 0}, {45.0f + c.neighbour_distance, 0, 0}};
    auto g = filled(3, 3, {0, 0, 0});
    g.cells[4] = {45, 0, 0};
    const s::Labels snap = {0, 0, 0, 0, 0, 1, 0, 0, 0};
    s::Labels out = snap;
    s::border_row(1, std::span<std::uint8_t>(out.data() + 3, 3), snap, g, palette);
    EXPECT_EQ(out[4], c.expected) << c.neighbour_distance;
  }
}

TEST(SettleItems, SolidColourOfACoreAndOfNoneAndMedians) {
  // A 7 × 7 block of label 1 (core 25 of 49) in a 10 × 10 field: the median of its core.
  auto g = filled(10, 10, {0, 0, 0});
  s::Labels labels(100, 0);
  for (int y = 2; y < 9; ++y)
    for (int x = 2; x < 9; ++x) labels[y * 10 + x] = 1, g.cells[y * 10 + x] = {float(100 + x), 50, 0};
  const auto bounds = trace_regions::grid::label_bounds(labels, 10, 3);
  const s::Palette palette{{0, 0, 0}, {1, 1, 1}, {9, 9, 9}};
  const auto c = s::region_item_stats(bounds, g, labels, palette, 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Cell{105, 50, 0}));
  EXPECT_FALSE(s::region_item_stats(bounds, g, labels, palette, 2));
  std::vector<float> none;
  EXPECT_EQ(trace_regions::grid::median(none), 0.0f);
}

TEST(SettleItems, AColourOnTheSegmentToANeighbourIsNoMissingInk) {
  auto g = filled(2, 1, {0, 0, 0});
  g.cells[0] = {100, 100, 100};
  const s::Palette palette{{0, 0, 0}, {200, 200, 200}};
  EXPECT_TRUE(s::missing_ink_row(0, std::vector<std::uint8_t>{0, 1}, palette, g).empty());
  g.cells[0] = {0, 200, 0};
  const auto c = s::missing_ink_row(0, std::vector<std::uint8_t>{0, 1}, palette, g);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].uniform, 0);
}

TEST(SettlePhases, SpecksTakeTheMostFrequentNeighbourLowestOnTies) {
  auto g = filled(3, 3, {0, 0, 0});
  s::Labels labels = {1, 1, 1, 4, 2, 4, 4, 6, 6};
  s::remove_specks(g, labels, 7, 3);
  EXPECT_EQ(labels[4], 1);  // 1, 4 three times each, 6 twice: the lower wins
  s::Labels zero = {5, 5, 5, 5, 0, 5, 5, 5, 5};
  s::remove_specks(g, zero, 6, 3);
  EXPECT_EQ(zero[4], 0);
}

TEST(SettlePhases, SpecksAreFourConnectedAndCornerWindowsStayInside) {
  const auto g = filled(3, 3, {0, 0, 0});
  struct Case {
    s::Labels labels;
    std::uint64_t limit;
    s::Labels expected;
  };
  for (const auto& c : {
           // A corner speck's window holds 4 pixels: two of 3, one of 1.
           Case{{2, 3, 3, 3, 1, 3, 3, 1, 1}, 2, {3, 3, 3, 3, 1, 3, 3, 1, 1}},
           // Two pixels touching at a corner are two one-pixel specks (below a limit of 2).
           Case{{2, 1, 1, 1, 2, 1, 1, 1, 1}, 2, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
           // Three pixels are no speck, whatever their shape.
           Case{{2, 2, 1, 1, 2, 1, 1, 1, 1}, 3, {2, 2, 1, 1, 2, 1, 1, 1, 1}},
       }) {
    auto labels = c.labels;
    s::remove_specks(g, labels, 4, c.limit);
    EXPECT_EQ(labels, c.expected);
  }
}

TEST(SettlePhases, TidyFoldsInksCloserThanFourteen) {
  auto g = filled(4, 1, {0, 0, 0});
  for (const auto& [d, folded] : {std::pair{14.0f, false}, std::pair{13.99f, true}}) {
    s::Labels labels = {0, 0, 1, 1};
    s::tidy(g, labels, {{0, 0, 0}, {d, 0, 0}});
    EXPECT_EQ(labels[3] == 0, folded) << d;
  }
}

TEST(SettlePhases, AGreyStripBetweenWhiteAndBlackGoesToTheNearerSide) {
  // White left, black right, a one-pixel column of grey pixels labelled red between them.
  auto g = filled(9, 8, {255, 255, 255});
  s::Labels labels(72, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 5; x < 9; ++x) g.cells[y * 9 + x] = {0, 0, 0}, labels[y * 9 + x] = 1;
    g.cells[y * 9 + 4] = y < 4 ? Cell{160, 160, 160} : Cell{90, 90, 90};
    labels[y * 9 + 4] = 2;
  }
  s::remove_slivers(g, labels, {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}});
  for (int y = 0; y < 8; ++y) EXPECT_EQ(labels[y * 9 + 4], y < 4 ? 0 : 1) << y;
}

TEST(SettlePhases, LimitsFollowTheImageSize) {
  EXPECT_EQ(s::faint_speck_limit(1000 * 1000), 20u);
  EXPECT_EQ(s::faint_speck_limit(624999), 12u);
  EXPECT_EQ(s::faint_speck_limit(625000), 13u);
  EXPECT_EQ(s::sliver_limit(2000 * 2000), 160u);
  EXPECT_EQ(s::sliver_limit(500 * 500), 40u);
  EXPECT_EQ(s::line_area_limit(801000), 400u);
  EXPECT_EQ(s::line_area_limit(801001), 401u);
  EXPECT_FALSE(s::needs_shades(filled(4, 100, {0, 0, 0}), s::Labels(400, 0), {{0, 0, 0}}));
  EXPECT_TRUE(s::missing_inks(filled(3, 3, {0, 255, 0}), s::Labels(9, 0), {{0, 0, 0}}).empty());  // 9 < 12
}

TEST(SettlePhases, MissingInksComeFromFullBucketsFarFromEveryKnownInk) {
  // A black field (label 0) with candidate pixels in row 3, columns 2 …; label 1 (blue) fills row 4 when
  // the candidates are to sit beside another label, else row 7.
  struct Case {
    std::vector<Cell> colours;  // one candidate pixel each
    bool beside_blue;
    std::size_t found;
  };
  const Cell c240{240, 0, 0}, c239{239.9f, 0, 0}, c255{255, 0, 0}, c50{50, 0, 0};
  const auto times = [](std::vector<Cell> a, const Cell& c, int n) {
    a.insert(a.end(), static_cast<std::size_t>(n), c);
    return a;
  };
  for (const auto& c : {
           Case{times({}, c240, 11), false, 0},                 // fewer than 12 candidates in all
           Case{times(times({}, c240, 11), c239, 11), false, 0},  // 240 is bin 10, 239.9 bin 9: buckets of 11
           Case{times(times({}, c240, 11), c255, 11), false, 1},  // 240 and 255 share bin 10
           Case{times({}, c50, 12), false, 1},                  // 50 from black, uniform: threshold 40
           Case{times({}, c50, 12), true, 0},                   // beside blue: threshold 80
       }) {
    auto g = filled(26, 8, {0, 0, 0});
    s::Labels labels(26 * 8, 0);
    const int blue_row = c.beside_blue ? 4 : 7;
    for (int x = 0; x < 26; ++x) g.cells[blue_row * 26 + x] = {0, 0, 200}, labels[blue_row * 26 + x] = 1;
    for (std::size_t i = 0; i < c.colours.size(); ++i) g.cells[3 * 26 + 2 + i] = c.colours[i];
    const auto found = s::missing_inks(g, labels, {{0, 0, 0}, {0, 0, 200}});
    EXPECT_EQ(found.size(), c.found) << c.colours.size() << " " << c.beside_blue;
  }
  // An estimate on the segment between two known inks is a mixture, however far from both.
  auto g = filled(26, 8, {0, 0, 0});
  for (int x = 2; x < 14; ++x) g.cells[3 * 26 + x] = {100, 100, 100};
  EXPECT_TRUE(s::missing_inks(g, s::Labels(26 * 8, 0), {{0, 0, 0}, {200, 200, 200}}).empty());
}

TEST(SettleStage, KeepsThePaletteLengthAndAsksAgainOnlyWhenAsked) {
  // A field of black with a block of green that the palette lacks (labelled black).
  auto g = filled(20, 20, {0, 0, 0});
  for (int y = 5; y < 15; ++y)
    for (int x = 5; x < 15; ++x) g.cells[y * 20 + x] = {0, 220, 0};
  const s::Palette palette{{0, 0, 0}, {250, 250, 250}};
  s::Labels labels(400, 0);
  auto plain = s::run(g, labels, palette, false);
  EXPECT_FALSE(plain.ask_again);
  EXPECT_EQ(plain.palette.size(), 2u);
  EXPECT_EQ(plain.palette[1], (Cell{250, 250, 250}));  // unused inks keep their colour
  auto asked = s::run(g, labels, palette, true);
  ASSERT_TRUE(asked.ask_again);
  ASSERT_EQ(asked.ask_again->size(), 2u);  // the used ink, then the green found
  EXPECT_EQ((*asked.ask_again)[1], (Cell{0, 220, 0}));
}

TEST(SettleStage, AskAgainKeepsTheUsedInksAndTheFirstSixFound) {
  // Seven blocks of 4 × 3 pixels in the cube's corner colours on black, all labelled black: seven inks
  // found in bucket order; the unused ink 1 is left out.
  const std::vector<Cell> corners{{0, 0, 255},     {0, 255, 0},   {0, 255, 255},  {255, 0, 0},
                                  {255, 0, 255},   {255, 255, 0}, {255, 255, 255}};
  auto g = filled(48, 12, {0, 0, 0});
  for (std::size_t k = 0; k < corners.size(); ++k)
    for (int y = 4; y < 7; ++y)
      for (int x = 0; x < 4; ++x) g.cells[y * 48 + 2 + 6 * k + x] = corners[k];
  const s::Palette palette{{0, 0, 0}, {128, 128, 128}};
  EXPECT_EQ(s::missing_inks(g, s::Labels(48 * 12, 0), palette).size(), 7u);
  const auto r = s::run(g, s::Labels(48 * 12, 0), palette, true);
  ASSERT_TRUE(r.ask_again);
  const std::vector<Cell> expected{{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255}, {255, 255, 0}};
  EXPECT_EQ(*r.ask_again, expected);
  EXPECT_EQ(r.palette[1], (Cell{128, 128, 128}));
}

TEST(SettleStage, TraceLinesNameEveryStepThatRan) {
  tl::env::ScopedOverride on("OSTREL_REGIONS_TRACE", "");
  testing::internal::CaptureStderr();
  s::run(filled(3, 3, {0, 0, 0}), s::Labels(9, 0), {{0, 0, 0}}, false);
  const auto err = testing::internal::GetCapturedStderr();
  std::vector<std::string> labels;
  for (std::size_t at = 0; (at = err.find("settle ", at)) != std::string::npos; ++at)
    labels.push_back(err.substr(at + 7, err.find(':', at) - at - 7));
  EXPECT_EQ(labels, (std::vector<std::string>{"specks", "solid colours", "tidy", "borders", "slivers", "lines", "bands",
                                              "faint specks", "solid colours", "touching inks", "solid colours"}));
  EXPECT_NE(err.find(" ms\n"), std::string::npos);
}

}  // namespace
