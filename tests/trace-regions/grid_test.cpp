// Region grids: byte conversion, components, neighbourhoods, masks, blur passes and bicubic taps.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "trace-regions/src/dml/enlarge.hpp"
#include "trace-regions/src/grid.hpp"

namespace {

namespace g = trace_regions::grid;
namespace enl = trace_regions::dml::enlarge;

// Checks the grid helpers on inputs small enough to work out by hand. Label maps, masks and grids
// are flat row-by-row arrays with their width passed or stored alongside, so an index such as 1 *
// 6 + 1 means column 1 of row 1. The component search and the neighbour lookup write into storage
// owned by the caller and are called twice on it to show that nothing is left over. The last test
// covers the enlargement's sampling taps and byte conversions.
TEST(RegionGrid, BytesBecomeFloatsOfTheSameValueAndATailIsIgnored) {
  const auto grid = g::RgbGrid::from_rgb_bytes(1, 2, {255, 0, 7, 1, 2, 3, 9, 9});
  ASSERT_EQ(grid.cells.size(), 2u);
  EXPECT_EQ(grid.cells[0], (g::Cell{255.0f, 0.0f, 7.0f}));
  EXPECT_EQ(grid.cells[1], (g::Cell{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(grid.scale, 1.0f);
  // With 4 bytes per pixel, 9 bytes hold two whole pixels and the ninth is dropped.
  EXPECT_EQ(g::pixels_to_rgb_f32({1, 2, 3, 4, 5, 6, 7, 8, 9}, 4).size(), 2u);
}

TEST(RegionGrid, ComponentsByConnectivitySeekAndRecording) {
  const std::vector<std::uint8_t> one(12, 4);
  auto all = g::find_components(one, 4, 3, false, false, 0);
  ASSERT_EQ(all.list.size(), 1u);
  EXPECT_EQ(all.list[0].area, 12u);
  EXPECT_EQ(all.list[0].max_x, 3u);
  EXPECT_EQ(all.list[0].value, 4);

  // Two pixels that touch at a corner, on a field of 0.
  const std::vector<std::uint8_t> corner = {1, 0, 0, 1};
  EXPECT_EQ(g::find_components(corner, 2, 2, true, true, 1).list.size(), 1u);
  EXPECT_EQ(g::find_components(corner, 2, 2, false, true, 1).list.size(), 2u);
  // With the seek flag off, the sought value is ignored and each label forms components, 0
  // included. No two equal pixels share an edge here, which gives four.
  EXPECT_EQ(g::find_components(corner, 2, 2, false, false, 0).list.size(), 4u);
  const auto none = g::find_components(corner, 2, 2, true, true, 7);
  EXPECT_TRUE(none.list.empty());
  EXPECT_TRUE(std::all_of(none.ids.begin(), none.ids.end(), [](auto i) { return i == -1; }));

  // A second recording call clears exactly what the first set.
  const std::vector<std::uint8_t> map = {1, 1, 2, 2, 1, 2};
  auto s = g::ComponentScratch::for_pixels(6);
  std::vector<g::Component> out;
  g::find_components_into(out, s, map, 3, 2, true, true, 1, true);
  EXPECT_EQ(s.ids, (std::vector<std::int32_t>{0, 0, -1, -1, 0, -1}));
  g::find_components_into(out, s, map, 3, 2, true, true, 2, true);
  // Ids count up in scan order within one call: the two 2s in the right column form component 0,
  // the one at the left of the second row component 1. Pixels of the previous call are back at -1.
  EXPECT_EQ(s.ids, (std::vector<std::int32_t>{-1, -1, 0, 1, -1, 0}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].area, 2u);
}

TEST(RegionGrid, NeighboursBoundsAndMorphology) {
  std::vector<std::uint8_t> nb;
  g::neighbour_labels(std::vector<std::uint8_t>{3}, 1, 1, 0, 0, true, nb);
  // All positions outside the 1 × 1 crop read the label of its single pixel. The flag decides
  // whether the centre counts, hence 9 entries or 8.
  EXPECT_EQ(nb, std::vector<std::uint8_t>(9, 3));
  g::neighbour_labels(std::vector<std::uint8_t>{3}, 1, 1, 0, 0, false, nb);
  EXPECT_EQ(nb.size(), 8u);

  const auto b = g::label_bounds(std::vector<std::uint8_t>{0, 2, 2, 0, 0, 2}, 3, 3);
  EXPECT_TRUE(b[0].present);
  EXPECT_FALSE(b[1].present);
  // Label 2 covers columns 1 and 2 of the first row and column 2 of the second.
  EXPECT_EQ(b[2].min_x, 1u);
  EXPECT_EQ(b[2].max_y, 1u);

  // Erosion keeps an edge pixel whose in-crop neighbours are all set.
  EXPECT_EQ(g::morph(std::vector<std::uint8_t>(6, 1), 3, 2, 1, false), std::vector<std::uint8_t>(6, 1));
  // One pixel dilated by 2 near a corner: the 5 × 5 block clipped to the crop.
  std::vector<std::uint8_t> dot(36, 0);
  dot[1 * 6 + 1] = 9;
  const auto big = g::morph(dot, 6, 6, 2, true);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(big[y * 6 + x], (x <= 3 && y <= 3) ? 1 : 0) << x << "," << y;
  // Radius 0 grows nothing but still turns the label 9 into a mask value of 1.
  EXPECT_EQ(g::morph(dot, 6, 6, 0, true)[7], 1);

  // Growing by 2 would pass the borders, so the box is clipped to the 3 × 3 crop.
  const auto box = g::grown_box(0, 1, 1, 1, 2, 3, 3);
  EXPECT_EQ(box.x0, 0u);
  EXPECT_EQ(box.width, 3u);
  EXPECT_EQ(box.height, 3u);
}

TEST(RegionGrid, BlurMirrorsWithoutRepeatingTheEdge) {
  std::vector<std::uint64_t> idx;
  for (int t = 0; t < 9; ++t) idx.push_back(g::mirror(t - 4, 5));
  EXPECT_EQ(idx, (std::vector<std::uint64_t>{4, 3, 2, 1, 0, 1, 2, 3, 4}));
  // Past the end, index i maps to 2 · (5 - 1) - i: 5 gives 3 and 6 gives 2.
  EXPECT_EQ(g::mirror(5, 5), 3u);
  EXPECT_EQ(g::mirror(6, 5), 2u);

  g::RgbGrid column;
  column.width = 1, column.height = 3;
  column.cells = {{100, 50, 0}, {100, 50, 0}, {100, 50, 0}};
  std::vector<g::Cell> row(1);
  g::blur_row_pass(g::kBlurKernel, column, 1, row);
  const float sum = std::accumulate(g::kBlurKernel.begin(), g::kBlurKernel.end(), 0.0f);
  // The weights add up to just under 1 in float, so a constant column comes out as sum · 100 and
  // not as exactly 100.
  EXPECT_EQ(sum, 0.99999994f);
  EXPECT_EQ(row[0][0], sum * 100.0f);
  const auto blurred = g::gaussian_blur(column);
  EXPECT_FLOAT_EQ(blurred[2][1], 50.0f);
}

TEST(RegionGrid, BicubicTapsAndCellBytes) {
  const auto t = enl::bicubic_taps_x4(5, 0, 20);
  ASSERT_EQ(t.size(), 20u);
  // Output o samples the source at (o + 0.5) / 4 - 0.5. For o = 0 that is -0.375, whose taps -2,
  // -1, 0, 1 clamp to 0, 0, 0, 1. For o = 19 it is 4.375, and 3, 4, 5, 6 clamp to 3, 4, 4, 4.
  EXPECT_EQ(t[0].index, (std::array<std::uint64_t, 4>{0, 0, 0, 1}));
  EXPECT_EQ(t[2].index, (std::array<std::uint64_t, 4>{0, 0, 1, 2}));
  EXPECT_EQ(t[19].index, (std::array<std::uint64_t, 4>{3, 4, 4, 4}));
  for (const auto& e : t) EXPECT_NEAR(e.weight[0] + e.weight[1] + e.weight[2] + e.weight[3], 1.0f, 1e-6f);
  // t = 0.625 at index 0: the inner weight W(0.625).
  EXPECT_FLOAT_EQ(t[0].weight[1], (1.25f * 0.625f - 2.25f) * 0.625f * 0.625f + 1.0f);

  // The cells' bytes go between the given head and tail. 0.5 · 255 = 127.5 rounds up to 128,
  // values outside 0 to 1 are clamped, and NaN becomes 0.
  EXPECT_EQ(enl::cells_to_rgb_bytes({7}, {{1.0f, 0.0f, 0.5f}, {1.2f, -0.3f, NAN}}, {9}),
            (std::vector<std::uint8_t>{7, 255, 0, 128, 255, 0, 0, 9}));
  EXPECT_EQ(enl::bytes_to_f32(std::vector<std::uint8_t>(10, 0)).size(), 2u);
  EXPECT_EQ(trace_regions::dml::bytes_to_f32({0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, 1}), (std::vector<float>{1.0f, -2.0f}));
}

}  // namespace
