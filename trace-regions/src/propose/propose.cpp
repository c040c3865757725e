/*
 * Picks a palette of colours for an image grid. The grid is first smoothed by a mean shift that
 * runs on row bands in parallel, and the smoothed grid then feeds all later steps. The palette
 * starts with the median border colour and grows by three passes: frequent colours among flat
 * pixels, frequent colours among all pixels, then density peaks in a coarse colour histogram. The
 * passes append to one shared vector and reject colours too near its entries, so their order
 * decides which colours win.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include "trace-regions/src/propose.hpp"
#include "trace-regions/src/stage_trace.hpp"

namespace trace_regions::propose {

namespace {

// Casting a NaN or an out-of-range float to an integer is undefined, so both are handled before
// the cast. The bound is 2^63, which a float holds exactly while the largest int64 is not
// representable; hence the test is >= rather than >.
std::int64_t truncate_sat(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int64_t round_even_sat(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A share of the count with a lower bound: 10000 pixels at 0.0008 need 8, while 1000 pixels would
// need 0.8 and are raised to the floor of 4.
float threshold(std::uint64_t count, float factor, float floor_value) {
  return std::max(static_cast<float>(count) * factor, floor_value);
}

// Pools sums and counts before dividing, so a bin weighs by its pixels. At least one listed bin
// must be occupied, or the division is 0/0 and gives NaN; callers pass an occupied bin or its
// neighbourhood.
Cell bin_mean(const Histogram& h, const std::vector<std::uint32_t>& bins) {
  double r = 0, g = 0, b = 0;
  std::uint64_t n = 0;
  for (auto i : bins) {
    r += h[i].sum_red;
    g += h[i].sum_green;
    b += h[i].sum_blue;
    n += h[i].count;
  }
  const auto d = static_cast<double>(n);
  return {static_cast<float>(r / d), static_cast<float>(g / d), static_cast<float>(b / d)};
}

// An empty palette gives infinity, which passes a minimum-distance test.
float nearest(const Cell& m, const std::vector<Cell>& palette) {
  float d = std::numeric_limits<float>::infinity();
  for (const auto& p : palette) d = std::min(d, grid::distance(m, p));
  return d;
}

}  // namespace

// Counts the bands that mean_shift_filter's splitting yields for the same height and processor
// count. Rounding up the rows per band can leave fewer bands than processors: height 9 on 8
// processors gives 2 rows per band and 5 bands. Height 0 gives 0.
std::uint64_t mean_shift_workers(std::uint64_t height, std::uint64_t processors) {
  const std::uint64_t t = processors == 0 ? 4 : std::min<std::uint64_t>(processors, 16);
  const std::uint64_t q = std::max<std::uint64_t>((height + t - 1) / t, 1);
  return (height + q - 1) / q;
}

// Reads the shared integer colours and writes its own band of the output, so bands can run at the
// same time without locks. Output is indexed from the band start, input from the image start.
void mean_shift_chunk(const ShiftChunk& k) {
  const auto& src = *k.colours;
  const std::uint64_t first_cell = k.band * k.rows_per_band * k.width;
  const auto d = static_cast<std::int64_t>(k.radius);
  const auto w = static_cast<std::int64_t>(k.width), h = static_cast<std::int64_t>(k.height);
  for (std::uint64_t i = 0; i < k.length; ++i) {
    const std::uint64_t cell = first_cell + i;
    std::int64_t x = static_cast<std::int64_t>(cell % k.width), y = static_cast<std::int64_t>(cell / k.width);
    std::int64_t r0 = src[cell][0], g0 = src[cell][1], b0 = src[cell][2];
    // At most five passes. The window follows the mean position, while the colour test follows the
    // mean colour of the previous pass.
    for (int passes = 0; passes < 5;) {
      const std::int64_t xa = std::max<std::int64_t>(x - d, 0), xb = std::min(x + d, w - 1);
      const std::int64_t ya = std::max<std::int64_t>(y - d, 0), yb = std::min(y + d, h - 1);
      ++passes;
      std::int64_t sx = 0, sy = 0, sr = 0, sg = 0, sb = 0, n = 0;
      for (std::int64_t py = ya; py <= yb; ++py)
        for (std::int64_t px = xa; px <= xb; ++px) {
          const auto& c = src[static_cast<std::uint64_t>(py * w + px)];
          const std::int64_t dr = c[0] - r0, dg = c[1] - g0, db = c[2] - b0;
          if (dr * dr + dg * dg + db * db <= k.colour_radius_sq) {
            sx += px, sy += py, sr += c[0], sg += c[1], sb += c[2];
            ++n;
          }
        }
      // The averaged colour may match no pixel in the moved window; the last colour is then kept
      // and a division by zero avoided.
      if (n == 0) break;
      const auto nd = static_cast<double>(n);
      const std::int64_t mx = round_even_sat(static_cast<double>(sx) / nd), my = round_even_sat(static_cast<double>(sy) / nd);
      const std::int64_t mr = round_even_sat(static_cast<double>(sr) / nd), mg = round_even_sat(static_cast<double>(sg) / nd),
                         mb = round_even_sat(static_cast<double>(sb) / nd);
      // A centre that stays put ends the search, but the new mean colour is still taken.
      if (mx == x && my == y) {
        r0 = mr, g0 = mg, b0 = mb;
        break;
      }
      // Squared colour change plus the absolute move in x and y; a total of 0 or 1 counts as
      // settled.
      const std::int64_t s = (mr - r0) * (mr - r0) + (mg - g0) * (mg - g0) + (mb - b0) * (mb - b0) + std::abs(mx - x) +
                             std::abs(my - y);
      x = mx, y = my, r0 = mr, g0 = mg, b0 = mb;
      if (s <= 1) break;
    }
    k.first[i] = {static_cast<float>(r0), static_cast<float>(g0), static_cast<float>(b0)};
  }
}

RgbGrid mean_shift_filter(const RgbGrid& grid, std::uint64_t d, std::int64_t c) {
  const std::uint64_t w = grid.width, h = grid.height, n = w * h;
  std::vector<std::array<std::int64_t, 3>> ints(n);
  for (std::uint64_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) ints[i][k] = truncate_sat(grid.cells[i][k]);
  RgbGrid out;
  out.width = w;
  out.height = h;
  out.scale = grid.scale;
  out.cells.assign(n, Cell{0.0f, 0.0f, 0.0f});
  // An empty grid returns before any worker is started.
  if (n == 0) return out;
  const std::uint64_t hw = std::thread::hardware_concurrency();
  const std::uint64_t t = hw == 0 ? 4 : std::min<std::uint64_t>(hw, 16);
  const std::uint64_t q = std::max<std::uint64_t>((h + t - 1) / t, 1);
  std::vector<std::jthread> workers;
  // The last band takes the rows left over: 9 rows at 2 per band give 2, 2, 2, 2 and 1.
  for (std::uint64_t j = 0; j * q < h; ++j) {
    ShiftChunk k;
    k.first = out.cells.data() + j * q * w;
    k.length = std::min(q, h - j * q) * w;
    k.colours = &ints;
    k.band = j, k.rows_per_band = q, k.width = w, k.radius = d, k.height = h, k.colour_radius_sq = c * c;
    // The chunk is copied into the lambda because k dies at the end of the iteration; the buffers
    // it points to live until the workers are joined.
    workers.emplace_back([k] { mean_shift_chunk(k); });
  }
  workers.clear();  // joins every worker
  return out;
}

// Bins are 8 units wide with 32 per channel. Colour (200, 16, 7) falls in 25, 2, 0, giving 25 *
// 1024 + 2 * 32 + 0 = 25664. The negated test sends NaN and negatives to 0, and large values are
// capped before the cast.
std::uint32_t bin_index(const Cell& c) {
  const auto q = [](float v) -> std::uint32_t {
    const float f = std::floor(v * 0.125f);
    if (!(f > 0.0f)) return 0;
    return std::min<std::uint32_t>(f >= 31.0f ? 31u : static_cast<std::uint32_t>(f), 31u);
  };
  return q(c[0]) * 1024 + q(c[1]) * 32 + q(c[2]);
}

// Includes the bin itself: 27 bins inside the cube, 8 at a corner. Steps past an edge are dropped,
// as the flat index would otherwise wrap into another row.
std::vector<std::uint32_t> bin_neighbours(std::uint32_t bin) {
  const int r = static_cast<int>(bin / 1024), g = static_cast<int>(bin / 32 % 32), b = static_cast<int>(bin % 32);
  std::vector<std::uint32_t> out;
  for (int dr = -1; dr <= 1; ++dr)
    for (int dg = -1; dg <= 1; ++dg)
      for (int db = -1; db <= 1; ++db) {
        const int R = r + dr, G = g + dg, B = b + db;
        if (R < 0 || R > 31 || G < 0 || G > 31 || B < 0 || B > 31) continue;
        out.push_back(static_cast<std::uint32_t>(R * 1024 + G * 32 + B));
      }
  return out;
}

Histogram histogram(const std::vector<Cell>& colours) {
  Histogram h(kBins);
  for (const auto& c : colours) {
    auto& b = h[bin_index(c)];
    b.sum_red += static_cast<double>(c[0]);
    b.sum_green += static_cast<double>(c[1]);
    b.sum_blue += static_cast<double>(c[2]);
    b.count += 1;
  }
  return h;
}

std::vector<std::uint32_t> occupied_bins(const Histogram& h) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < h.size(); ++i)
    if (h[i].count != 0) out.push_back(i);
  return out;
}

// On equal density the lower index wins, so two adjacent equal bins cannot both be peaks.
bool is_density_peak(std::uint32_t bin, const std::vector<std::uint64_t>& density) {
  for (auto n : bin_neighbours(bin)) {
    if (n == bin) continue;
    if (density[n] > density[bin]) return false;
    if (density[n] == density[bin] && n < bin) return false;
  }
  return true;
}

std::vector<std::uint32_t> density_peaks(const std::vector<std::uint32_t>& occupied,
                                         const std::vector<std::uint64_t>& density) {
  std::vector<std::uint32_t> out;
  for (auto b : occupied)
    if (is_density_peak(b, density)) out.push_back(b);
  return out;
}

// Needs at least one row and one column, because h - 1 and w - 1 are unsigned. Corners are taken
// twice, and the channels get separate medians.
Cell border_median(const RgbGrid& g) {
  const std::uint64_t w = g.width, h = g.height;
  std::array<std::vector<float>, 3> ch;
  const auto take = [&](std::uint64_t x, std::uint64_t y) {
    for (int k = 0; k < 3; ++k) ch[k].push_back(g.cells[y * w + x][k]);
  };
  for (std::uint64_t x = 0; x < w; ++x) take(x, 0);
  for (std::uint64_t x = 0; x < w; ++x) take(x, h - 1);
  for (std::uint64_t y = 0; y < h; ++y) take(0, y);
  for (std::uint64_t y = 0; y < h; ++y) take(w - 1, y);
  return {grid::median(ch[0]), grid::median(ch[1]), grid::median(ch[2])};
}

// Flat means no channel differs by more than 10 from any direct neighbour; a difference of 12 in
// blue alone fails.
bool is_flat(const RgbGrid& g, std::uint64_t i) {
  const std::uint64_t w = g.width, h = g.height, x = i % w, y = i / w;
  float d = 0.0f;
  const auto look = [&](std::uint64_t j) {
    for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(g.cells[i][k] - g.cells[j][k]));
  };
  if (x > 0) look(i - 1);
  if (x + 1 < w) look(i + 1);
  if (y > 0) look(i - w);
  if (y + 1 < h) look(i + w);
  return d <= 10.0f;
}

std::vector<Cell> flat_colours(const RgbGrid& g) {
  std::vector<Cell> out;
  for (std::uint64_t i = 0; i < g.cells.size(); ++i)
    if (is_flat(g, i)) out.push_back(g.cells[i]);
  return out;
}

// Bins come in falling count, so the first one under the support ends the pass. The limit n
// includes colours already in the palette.
void add_frequent_colours(std::uint64_t n, const std::vector<Cell>& colours, float min_support, std::vector<Cell>& palette) {
  const auto h = histogram(colours);
  auto bins = occupied_bins(h);
  std::stable_sort(bins.begin(), bins.end(), [&](auto a, auto b) { return h[a].count > h[b].count; });
  for (auto b : bins) {
    if (static_cast<float>(h[b].count) < min_support) return;
    if (palette.size() >= n) return;
    const Cell m = bin_mean(h, {b});
    if (palette.empty() || nearest(m, palette) > 22.0f) palette.push_back(m);
  }
}

void add_density_peaks(std::uint64_t n, const std::vector<Cell>& cells, float min_density, std::vector<Cell>& palette) {
  const auto h = histogram(cells);
  const auto occupied = occupied_bins(h);
  std::vector<std::uint64_t> density(kBins, 0);
  // Occupied bins spread their count over their neighbourhood, so density is a 3 by 3 by 3 box
  // sum, and empty bins can hold some too.
  for (auto b : occupied)
    for (auto nb : bin_neighbours(b)) density[nb] += h[b].count;
  auto peaks = density_peaks(occupied, density);
  std::stable_sort(peaks.begin(), peaks.end(), [&](auto a, auto b) { return density[a] > density[b]; });
  for (auto b : peaks) {
    if (static_cast<float>(density[b]) < min_density) return;
    if (palette.size() >= n) return;
    const Cell m = bin_mean(h, bin_neighbours(b));
    if (nearest(m, palette) < 50.0f) continue;
    float s = std::numeric_limits<float>::infinity();
    // Skips a colour within 25 of the line between two palette colours, as it is likely a blend of
    // them. With fewer than two entries s stays infinite and nothing is skipped.
    for (std::size_t i = 0; i < palette.size(); ++i)
      for (std::size_t j = i + 1; j < palette.size(); ++j) s = std::min(s, grid::segment_distance(m, palette[i], palette[j]));
    if (s < 25.0f) continue;
    palette.push_back(m);
  }
}

std::vector<Cell> run(const RgbGrid& grid, std::uint64_t n) {
  StageTrace trace("propose");
  const auto smooth = mean_shift_filter(grid, 4, 24);
  trace.step("mean shift");
  const auto flats = flat_colours(smooth);
  std::vector<Cell> palette{border_median(smooth)};
  const std::uint64_t pixels = grid.width * grid.height;
  // Flat pixels go first so that solid areas claim palette slots before edge colours; under 64 of
  // them the pass is left out.
  if (flats.size() >= 64) add_frequent_colours(n, flats, threshold(flats.size(), 0.0003f, 4.0f), palette);
  add_frequent_colours(n, smooth.cells, threshold(pixels, 0.0008f, 4.0f), palette);
  add_density_peaks(n, smooth.cells, threshold(pixels, 0.00012f, 8.0f), palette);
  return palette;
}

}  // namespace trace_regions::propose
