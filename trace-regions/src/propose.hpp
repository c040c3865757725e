/*
 * Declares the smoothing filter and the steps that collect palette colours. Smoothing is described
 * in chunks of work, while the palette side counts colours into a histogram and looks for peaks in
 * a density indexed by bin.
 */
#pragma once
// The propose stage: smooth the image by mean shift, then suggest a palette from the smoothed colours.
#include <cstdint>
#include <vector>

#include "trace-regions/src/grid.hpp"

namespace trace_regions::propose {

using grid::Cell;
using grid::RgbGrid;

// Sums and count together give the mean colour of a bin. An empty bin has a count of 0 and so no
// mean, which a division must guard against.
struct ColourBin {
  double sum_red = 0, sum_green = 0, sum_blue = 0;
  std::uint64_t count = 0;
};
using Histogram = std::vector<ColourBin>;  // 32,768 bins
inline constexpr std::size_t kBins = 32768;

// The pointers do not own their data, so both buffers must outlive the work on the chunk. They
// start as null and have to be set first.
struct ShiftChunk {
  Cell* first = nullptr;
  std::uint64_t length = 0;
  const std::vector<std::array<std::int64_t, 3>>* colours = nullptr;
  std::uint64_t band = 0, rows_per_band = 0, width = 0, radius = 0, height = 0;
  std::int64_t colour_radius_sq = 0;
};

RgbGrid mean_shift_filter(const RgbGrid& grid, std::uint64_t spatial_radius, std::int64_t colour_radius);
void mean_shift_chunk(const ShiftChunk& chunk);
// Workers used for `height` rows on `processors` logical processors (0: unknown).
std::uint64_t mean_shift_workers(std::uint64_t height, std::uint64_t processors);

std::uint32_t bin_index(const Cell& c);
std::vector<std::uint32_t> bin_neighbours(std::uint32_t bin);
std::vector<std::uint32_t> occupied_bins(const Histogram& h);
Histogram histogram(const std::vector<Cell>& colours);
bool is_density_peak(std::uint32_t bin, const std::vector<std::uint64_t>& density);
std::vector<std::uint32_t> density_peaks(const std::vector<std::uint32_t>& occupied,
                                         const std::vector<std::uint64_t>& density);

Cell border_median(const RgbGrid& grid);
bool is_flat(const RgbGrid& grid, std::uint64_t index);
std::vector<Cell> flat_colours(const RgbGrid& grid);
// The palette is passed by reference and extended in place, so the order of the two adding calls
// can matter.
void add_frequent_colours(std::uint64_t n, const std::vector<Cell>& colours, float min_support, std::vector<Cell>& palette);
void add_density_peaks(std::uint64_t n, const std::vector<Cell>& cells, float min_density, std::vector<Cell>& palette);

std::vector<Cell> run(const RgbGrid& grid, std::uint64_t colour_count);

}  // namespace trace_regions::propose
