// The propose stage: mean shift and the palette steps.
#include <gtest/gtest.h>

#include "trace-regions/src/propose.hpp"

namespace {

namespace p = trace_regions::propose;
using trace_regions::grid::Cell;
using trace_regions::grid::RgbGrid;

RgbGrid uniform(std::uint64_t w, std::uint64_t h, Cell c) {
  RgbGrid g;
  g.width = w, g.height = h;
  g.cells.assign(w * h, c);
  return g;
}

TEST(Propose, OnePixelGivesItsTruncatedColour) {
  const auto palette = p::run(uniform(1, 1, {12.7f, 200.2f, 3.9f}), 16);
  ASSERT_EQ(palette.size(), 1u);
  EXPECT_EQ(palette[0], (Cell{12.0f, 200.0f, 3.0f}));
  EXPECT_EQ(p::run(uniform(30, 20, {40.5f, 90.9f, 250.1f}), 16), (std::vector<Cell>{{40, 90, 250}}));
}

TEST(Propose, TwoFieldsGiveBorderAndSecondColourWithinTheCount) {
  auto g = uniform(40, 40, {250, 250, 250});
  for (std::uint64_t y = 10; y < 30; ++y)
    for (std::uint64_t x = 10; x < 30; ++x) g.cells[y * 40 + x] = {200, 20, 20};
  const auto palette = p::run(g, 2);
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(palette[0], (Cell{250, 250, 250}));
  EXPECT_EQ(palette[1], (Cell{200, 20, 20}));
}

TEST(MeanShift, IsolatedCellsKeepTheirColourAndWorkersDoNotMatter) {
  RgbGrid g = uniform(3, 1, {0, 0, 0});
  g.cells[1] = {100.9f, 0, 0};
  const auto out = p::mean_shift_filter(g, 4, 24);
  EXPECT_EQ(out.cells[1], (Cell{100, 0, 0}));
  EXPECT_EQ(out.cells[0], (Cell{0, 0, 0}));
  EXPECT_EQ(p::mean_shift_workers(3, 8), 3u);
  EXPECT_EQ(p::mean_shift_workers(100, 8), 8u);
  EXPECT_EQ(p::mean_shift_workers(100, 0), 4u);
  EXPECT_EQ(p::mean_shift_workers(100, 64), 15u);  // 16 threads of 7 rows: 15 bands
}

TEST(PaletteSteps, SupportDistanceAndPeakRules) {
  // A bin whose count equals the minimum is considered; 22 away is refused, 22.01 accepted.
  std::vector<Cell> palette{{0, 0, 0}};
  p::add_frequent_colours(8, std::vector<Cell>(4, Cell{22, 0, 0}), 4.0f, palette);
  EXPECT_EQ(palette.size(), 1u);
  p::add_frequent_colours(8, std::vector<Cell>(4, Cell{22.01f, 0, 0}), 4.0f, palette);
  EXPECT_EQ(palette.size(), 2u);
  p::add_frequent_colours(8, std::vector<Cell>(3, Cell{200, 200, 200}), 4.0f, palette);
  EXPECT_EQ(palette.size(), 2u);

  EXPECT_EQ(p::bin_index({255, 248, 7.99f}), 31u * 1024 + 31 * 32 + 0);
  EXPECT_EQ(p::bin_neighbours(0).size(), 8u);
  EXPECT_EQ(p::bin_neighbours(1 * 1024 + 1 * 32 + 1).size(), 27u);
  // Equal densities side by side: the lower bin is the peak.
  std::vector<std::uint64_t> density(p::kBins, 0);
  density[5] = density[6] = 10;
  EXPECT_EQ(p::density_peaks({5, 6}, density), (std::vector<std::uint32_t>{5}));

  // The border median of one row samples it twice; an even count averages the middle values.
  RgbGrid row = uniform(2, 1, {10, 0, 0});
  row.cells[1] = {20, 0, 0};
  EXPECT_EQ(p::border_median(row)[0], 15.0f);
}

}  // namespace

namespace {

TEST(MeanShift, OneBandGivesWhatTheWorkersGive) {
  RgbGrid g;
  g.width = 23, g.height = 17;
  std::uint32_t r = 5;
  for (std::uint64_t i = 0; i < 23 * 17; ++i) {
    r = r * 1103515245u + 12345u;
    const float base = (i % 23) < 11 ? 40.0f : 180.0f;
    g.cells.push_back({base + float(r >> 28), base, 255.0f - base + float((r >> 24) & 7)});
  }
  const auto out = p::mean_shift_filter(g, 4, 24);
  std::vector<std::array<std::int64_t, 3>> ints;
  for (const auto& c : g.cells) ints.push_back({std::int64_t(c[0]), std::int64_t(c[1]), std::int64_t(c[2])});
  std::vector<Cell> one(g.cells.size());
  p::mean_shift_chunk({one.data(), one.size(), &ints, 0, 17, 23, 4, 17, 576});
  EXPECT_EQ(one, out.cells);
}

}  // namespace

#include "trace-regions/src/stage_trace.hpp"

TEST(StageTrace, ElapsedMillisecondsFromTheDifferenceOfTheReadings) {
  struct Case {
    timespec prev, now;
    std::int64_t ms;
  };
  // Halves go to even; far from the clock's start the readings' own doubles would tip both halves up.
  for (const auto& c : {Case{{100000, 0}, {100000, 1500000}, 2}, Case{{1234567, 0}, {1234567, 500000}, 0},
                        Case{{7, 999'900'000}, {8, 2'400'000}, 2}, Case{{5, 0}, {5, 0}, 0}})
    EXPECT_EQ(trace_regions::elapsed_ms(c.prev, c.now), c.ms) << c.prev.tv_sec << " " << c.now.tv_nsec;
}
