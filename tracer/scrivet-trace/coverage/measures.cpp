// Edge width, ringing, noise and pixel-enlargement measures of an image.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/coverage/rgb_lanes.hpp"

namespace scrivet_trace::coverage {
namespace {

float mean3(const Rgb& c) { return (c[0] + c[1] + c[2]) / 3.0f; }

std::size_t nearest_index(double v) { return static_cast<std::size_t>(std::round(v)); }

}  // namespace

double edge_width(std::span<const Rgb> rgb, std::size_t count, std::size_t width, std::size_t height,
                  std::span<const float> given_mean) {
  if (width < 3 || height < 3 || count < width * height || rgb.size() < width * height) return 1.0;
  std::vector<double> ratios;
  const float min_step = 2.0f / 255.0f;
  // Each pixel's mean is read by up to six triples.
  std::vector<float> own;
  if (given_mean.size() < width * height) {
    own.resize(width * height);
    for (std::size_t i = 0; i < own.size(); ++i) own[i] = mean3(rgb[i]);
  }
  const std::span<const float> mean = own.empty() ? given_mean.first(width * height) : std::span<const float>(own);
  auto take = [&](float m0, float m1, float m2) {
    const float d1 = m1 - m0, d2 = m2 - m1;
    const float a1 = std::fabs(d1), a2 = std::fabs(d2);
    // Most triples of flat art have no step: their larger step is not worked out. Past this test one
    // of the two is a number, and the step is what std::fmax gives.
    if (!(a1 > min_step) && !(a2 > min_step)) return;
    const float step = std::isnan(a1) ? a2 : std::isnan(a2) ? a1 : std::max(a1, a2);
    const float curvature = std::fabs(d2 - d1);
    if (!(curvature > 1e-6f)) return;
    const double r = static_cast<double>(step / curvature);
    if (std::isfinite(r)) ratios.push_back(std::clamp(r, 0.25, 64.0));
  };
  // Which neighbours step by more than min_step, a row at a time in vector lanes: a triple with neither
  // step is passed over without a call, and the others are taken in their order.
  // The flags past a row's own stay 0: the rows' flags are read 8 at a time, and a run of 8 triples
  // with no step is passed over at once.
  std::vector<std::uint8_t> steps(width + 16, 0), next_steps(width + 16, 0);
  auto step_flags = [&](const float* a, const float* b, std::size_t count, std::uint8_t* out) {
    for (std::size_t x = 0; x < count; ++x) out[x] = std::fabs(b[x] - a[x]) > min_step;
  };
  // The triples x in [0, count) with a step at a[x] or b[x], in order.
  auto each_stepped = [](const std::uint8_t* a, const std::uint8_t* b, std::size_t count, auto&& at) {
    for (std::size_t x0 = 0; x0 < count; x0 += 8) {
      std::uint64_t wa, wb;
      std::memcpy(&wa, a + x0, 8);
      std::memcpy(&wb, b + x0, 8);
      if ((wa | wb) == 0) continue;
      for (std::size_t x = x0; x < std::min(x0 + 8, count); ++x)
        if (a[x] | b[x]) at(x);
    }
  };
  scrivet_core::progress::checkpoint();  // these passes run over the whole image
  for (std::size_t y = 0; y < height; ++y) {
    const float* row = mean.data() + y * width;
    step_flags(row, row + 1, width - 1, steps.data());
    each_stepped(steps.data(), steps.data() + 1, width - 2,
                 [&](std::size_t x) { take(row[x], row[x + 1], row[x + 2]); });
  }
  scrivet_core::progress::checkpoint();  // these passes run over the whole image
  // Row by row: only the middle ratio is read, which no order of them changes.
  step_flags(mean.data(), mean.data() + width, width, next_steps.data());
  for (std::size_t y = 0; y + 2 < height; ++y) {
    std::swap(steps, next_steps);
    const float* row = mean.data() + y * width;
    step_flags(row + width, row + 2 * width, width, next_steps.data());
    each_stepped(steps.data(), next_steps.data(), width,
                 [&](std::size_t x) { take(row[x], row[x + width], row[x + 2 * width]); });
  }
  if (ratios.size() < 16) return 1.0;
  auto mid = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  std::nth_element(ratios.begin(), mid, ratios.end());
  return std::max(*mid, 1.0);
}

double ringing(std::span<const Rgb> rgb, std::size_t count, std::size_t width, std::size_t height,
               std::span<const float> luma) {
  if (width <= 8 || height <= 8 || count < width * height || rgb.size() < width * height) return 0.0;
  const std::size_t n = width * height;
  std::vector<float> own;
  if (luma.size() < n) own = luma_plane(rgb.first(n));
  const std::span<const float> L = own.empty() ? luma.first(n) : std::span<const float>(own);
  // Only distances up to 21 are read, and the sweeps take least values of sums: started from kFar, each
  // distance is the least of kFar and its own, and a sum of one and a step stays within 16 signed bits
  // (whose least values SSE2 takes in lanes).
  constexpr std::int16_t kFar = 32000;
  std::vector<std::int16_t> dist(n, kFar);
  constexpr float edge_t = 24.0f / 255.0f;
  // The root rounds correctly, so it never falls as its argument grows: it is over the edge's step
  // just where the argument is over the largest float whose root is not, found from the step's square
  // in a few steps of a float. The test goes in vector lanes.
  float edge_square = edge_t * edge_t;
  while (std::sqrt(edge_square) > edge_t) edge_square = std::nextafter(edge_square, 0.0f);
  while (!(std::sqrt(std::nextafter(edge_square, 1.0f)) > edge_t)) edge_square = std::nextafter(edge_square, 1.0f);
  std::uint32_t any = 0;
  std::vector<std::uint32_t> far(width);  // as wide as a float, for the lanes
  scrivet_core::progress::checkpoint();  // these passes run over the whole image
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const float* __restrict row = L.data() + y * width;
    const float* __restrict up = row - width;  // by their own pointers: x - width would wrap round
    const float* __restrict down = row + width;
    std::uint32_t* __restrict f = far.data();
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const float gx = row[x + 1] - row[x - 1], gy = down[x] - up[x];
      f[x] = !(gx * gx + gy * gy > edge_square);
    }
    std::int16_t* __restrict out = dist.data() + y * width;
    for (std::size_t x = 1; x + 1 < width; ++x) {
      out[x] = static_cast<std::int16_t>(kFar * static_cast<std::int32_t>(f[x]));
      any |= f[x] ^ 1u;
    }
  }
  if (!any) return 0.0;
  // A chamfer distance (3 along, 4 across) in two sweeps; each pixel takes the least over its
  // neighbours swept before it.
  auto sweep_row = [&](std::size_t y, std::ptrdiff_t along, std::ptrdiff_t across) {
    const std::size_t row = y * width;
    const std::size_t first = along > 0 ? 0 : width - 1;
    const bool has_prev_row = along > 0 ? y > 0 : y + 1 < height;
    auto at = [&](std::size_t x) {
      const std::size_t i = row + x;
      int d = dist[i];
      if (x != first) d = std::min(d, dist[i - static_cast<std::size_t>(along)] + 3);
      if (has_prev_row) {
        const std::size_t j = i - static_cast<std::size_t>(across);
        d = std::min(d, dist[j] + 3);
        if (x > 0) d = std::min(d, dist[j - 1] + 4);
        if (x + 1 < width) d = std::min(d, dist[j + 1] + 4);
      }
      dist[i] = static_cast<std::int16_t>(d);
    };
    // The row's two ends as above; between them every neighbour is there (the same least values).
    if (!has_prev_row) {
      for (std::size_t k = 0; k < width; ++k) at(along > 0 ? k : width - 1 - k);
      return;
    }
    at(first);
    std::int16_t* __restrict here = dist.data() + row;
    const std::int16_t* __restrict prev = dist.data() + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(row) - across);
    auto plus = [](std::int16_t v, std::int16_t w) { return static_cast<std::int16_t>(v + w); };
    // The least over the swept row is taken first for the whole row, in vector lanes; only the chain
    // along the row is left in order (a least value is the same in any grouping).
    for (std::size_t x = 1; x + 1 < width; ++x)
      here[x] = std::min({here[x], plus(prev[x], 3), plus(prev[x - 1], 4), plus(prev[x + 1], 4)});
    if (along > 0) {
      int left = here[0];
      for (std::size_t x = 1; x + 1 < width; ++x) {
        const int d = std::min(static_cast<int>(here[x]), left + 3);
        here[x] = static_cast<std::int16_t>(d);
        left = d;
      }
    } else {
      int right = here[width - 1];
      for (std::size_t x = width - 2; x > 0; --x) {
        const int d = std::min(static_cast<int>(here[x]), right + 3);
        here[x] = static_cast<std::int16_t>(d);
        right = d;
      }
    }
    at(along > 0 ? width - 1 : 0);
  };
  scrivet_core::progress::checkpoint();  // these passes run over the whole image
  for (std::size_t y = 0; y < height; ++y) sweep_row(y, 1, static_cast<std::ptrdiff_t>(width));
  scrivet_core::progress::checkpoint();  // these passes run over the whole image
  for (std::size_t y = height; y-- > 0;) sweep_row(y, -1, -static_cast<std::ptrdiff_t>(width));
  std::vector<double> edge_set, ring_set;
  std::vector<std::size_t> ring_px;
  std::vector<float> lap(n, 0.0f);
  scrivet_core::progress::checkpoint();  // these passes run over the whole image
  // The Laplacian a row at a time in vector lanes (the same terms in the same order), then sorted out.
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const float* __restrict p = L.data() + y * width;
    // The rows above and below by their own pointers: x - width would wrap round before it is added.
    const float* __restrict up = p - width;
    const float* __restrict down = p + width;
    float* __restrict out = lap.data() + y * width;
    for (std::size_t x = 1; x + 1 < width; ++x) out[x] = 4.0f * p[x] - p[x - 1] - p[x + 1] - up[x] - down[x];
  }
  // Most pixels are in neither set: which of a row's are is found in vector lanes (the distances are
  // 0 to kFar), and those are taken in order, 8 flags at a time.
  std::vector<std::int16_t> in_set(width + 8, 0);
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const std::int16_t* __restrict row = dist.data() + y * width;
    std::int16_t* __restrict flag = in_set.data();
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::int16_t d = row[x];
      flag[x] = static_cast<std::int16_t>((d <= 3) | ((d >= 10) & (d <= 21)));
    }
    for (std::size_t x0 = 1; x0 + 1 < width; x0 += 8) {
      std::uint64_t word[2];
      std::memcpy(word, flag + x0, sizeof word);
      if ((word[0] | word[1]) == 0) continue;
      for (std::size_t x = x0; x < std::min(x0 + 8, width - 1); ++x) {
        if (!flag[x]) continue;
        const std::size_t i = y * width + x;
        const float l = lap[i];
        if (dist[i] <= 3) edge_set.push_back(std::fabs(l));
        else {
          ring_set.push_back(std::fabs(l));
          ring_px.push_back(i);
        }
      }
    }
  }
  if (edge_set.size() < 64 || ring_set.size() < 64) return 0.0;
  // Three ranks are read: partial sorts find the same values as a full sort.
  auto rank = [](std::vector<double>& v, std::size_t k) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
  };
  std::vector<double> ring_sorted = ring_set;
  const double nr = static_cast<double>(ring_sorted.size() - 1), ne = static_cast<double>(edge_set.size() - 1);
  const std::size_t k90 = nearest_index(0.9 * nr), k60 = nearest_index(0.6 * nr);
  const double p90 = rank(ring_sorted, k90);
  // After the first partial sort the k90 smallest lie before it, so the second sorts only those.
  double p60 = p90;
  if (k60 < k90) {
    const auto at = ring_sorted.begin() + static_cast<std::ptrdiff_t>(k60);
    std::nth_element(ring_sorted.begin(), at, ring_sorted.begin() + static_cast<std::ptrdiff_t>(k90));
    p60 = *at;
  }
  const double med = rank(edge_set, nearest_index(0.5 * ne));
  const double r = p90 / std::max(med, 1e-9);
  if (!(r > 0)) return 0.0;
  std::vector<std::uint8_t> marked(n, 0);
  const double cut = std::max(p60, 1e-9);
  for (std::size_t k = 0; k < ring_px.size(); ++k)
    if (ring_set[k] > cut) marked[ring_px[k]] = 1;
  std::uint64_t pairs = 0, changes = 0;
  for (std::size_t p : ring_px) {
    if (!marked[p]) continue;
    if (p + 1 < n && marked[p + 1]) {
      ++pairs;
      if (lap[p] * lap[p + 1] < 0) ++changes;
    }
    if (p + width < n && marked[p + width]) {
      ++pairs;
      if (lap[p] * lap[p + width] < 0) ++changes;
    }
  }
  if (pairs < 64) return 0.0;
  return r * static_cast<double>(changes) / static_cast<double>(pairs);
}

double sigma_noise(std::span<const float> plane, std::size_t count, std::size_t width, std::size_t height) {
  if (width < 3 || height < 3 || count < width * height || plane.size() < width * height) return kSigmaDefault;
  std::vector<float> v;
  const std::size_t inner = width - 2;
  scrivet_core::reserve_big(v, inner * (height - 2));
  v.resize(inner * (height - 2));
  scrivet_core::progress::checkpoint();  // these passes run over the whole image
  // A row at a time in vector lanes: the same terms in the same order, in the same places.
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const float* __restrict p = plane.data() + y * width;
    const float* __restrict up = p - width;  // by their own pointers: x - width would wrap round
    const float* __restrict down = p + width;
    float* __restrict out = v.data() + (y - 1) * inner;
    for (std::size_t x = 1; x + 1 < width; ++x)
      out[x - 1] = std::fabs(4.0f * p[x] - p[x - 1] - p[x + 1] - up[x] - down[x]);
  }
  // Only the tenth percentile is read: a partial sort finds the same value. Flat art's are mostly
  // exactly zero, and the least value of all: past the percentile's rank in zeros it is zero.
  const std::size_t k = static_cast<std::size_t>(std::floor(0.1 * static_cast<double>(v.size())));
  std::size_t zeros = 0;
  for (const float a : v) zeros += a == 0.0f;
  float tenth = 0.0f;
  if (zeros <= k) {
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(v.begin(), at, v.end());
    tenth = *at;
  }
  const double q = static_cast<double>(tenth);
  const double sigma = q / 0.12566 / 4.47213595499958;
  return std::max(sigma, kSigmaFloor);
}

namespace {

// std::round inline for the values of a level plane: from 0 up to 2^23 a float's whole part is its
// truncation and the rest is exact, so half and over rounds up as std::round does; others take it.
float round_level(float v) {
  if (!(v >= 0.0f && v < 8388608.0f)) return std::round(v);
  const float whole = static_cast<float>(static_cast<std::int32_t>(v));
  return v - whole >= 0.5f ? whole + 1.0f : whole;
}

// Small steps only: the edges of the art are far larger and fall anywhere.
constexpr float kSmallStep = 24.0f / 255.0f;

// A pixel is busy when a channel differs from one of its 4-neighbours by a level or more. The tests
// are flags OR-ed together: a row's channels are compared as one run of floats, which goes in vector
// lanes, the step across in bit 0 and the step down in bit 1, and each pixel's three flags are joined
// once for both.
std::vector<std::uint8_t> busy_pixels(std::span<const Rgb> rgb, std::size_t width, std::size_t height) {
  constexpr float kLevel = 0.5f / 255.0f;
  std::vector<std::uint8_t> busy = scrivet_core::big_vector<std::uint8_t>(width * height, 0);
  std::vector<std::uint32_t> flags(3 * width);
  std::vector<std::uint8_t> joined(width);
  const float* all = rgb.data()->data();
  const std::size_t n3 = 3 * width;
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t row = y * width;
    const float* __restrict f = all + 3 * row;
    std::uint32_t* __restrict fl = flags.data();
    std::uint8_t* __restrict j = joined.data();
    std::uint8_t* __restrict here = busy.data() + row;
    // The last pixel has no step across, nor the last row down.
    const bool down = y + 1 < height;
    const std::size_t last = n3 - 3;
    if (down) {
      const float* __restrict g = f + n3;
      for (std::size_t k = 0; k < last; ++k)
        fl[k] = static_cast<std::uint32_t>(std::fabs(f[k] - f[k + 3]) > kLevel) |
                static_cast<std::uint32_t>(std::fabs(f[k] - g[k]) > kLevel) << 1;
      for (std::size_t k = last; k < n3; ++k) fl[k] = static_cast<std::uint32_t>(std::fabs(f[k] - g[k]) > kLevel) << 1;
    } else {
      for (std::size_t k = 0; k < last; ++k) fl[k] = std::fabs(f[k] - f[k + 3]) > kLevel;
      for (std::size_t k = last; k < n3; ++k) fl[k] = 0;
    }
    for (std::size_t x = 0; x < width; ++x) j[x] = static_cast<std::uint8_t>(fl[3 * x] | fl[3 * x + 1] | fl[3 * x + 2]);
    here[0] |= static_cast<std::uint8_t>((j[0] & 1) | (j[0] >> 1));
    for (std::size_t x = 1; x < width; ++x)
      here[x] |= static_cast<std::uint8_t>((j[x] & 1) | (j[x - 1] & 1) | (j[x] >> 1));
    if (down) {
      std::uint8_t* __restrict below = here + width;
      for (std::size_t x = 0; x < width; ++x) below[x] |= static_cast<std::uint8_t>(j[x] >> 1);
    }
  }
  return busy;
}

// The position in the block cycle of a step that crosses a border, across and down.
struct Phase {
  std::size_t x = 7, y = 7;
};

// Votes of the picture's 64-pixel tiles for the position of the 8-cycle, across (`across`) or down, where
// `value` (summed, over `weight`) stands out by a fifth over every other; a tile where none does gives
// none. A copy cut off its block grid keeps its blocks in every tile with art in it, while the few
// straight edges of clean art fall in a few tiles only.
struct Votes {
  std::size_t at[8] = {};
  std::size_t tiles = 0;
};

// A tile's vote: the position whose mean (`sum` over `count`) stands out by a fifth over every other.
void tile_vote(Votes& votes, const double (&sum)[8], const double (&count)[8]) {
  double best = 0, second = 0;
  std::size_t at = 0;
  for (std::size_t p = 0; p < 8; ++p) {
    const double m = count[p] > 0 ? sum[p] / count[p] : 0.0;
    if (m > best) {
      second = best;
      best = m;
      at = p;
    } else if (m > second) {
      second = m;
    }
  }
  if (!(best > 0) || best < 1.2 * second) return;
  ++votes.tiles;
  ++votes.at[at];
}

constexpr std::size_t kTile = 64;

// The votes by the small steps of `luma` (each step's size, over the small steps). A position's sum is
// added up in the order of the pixels, row by row, as before; the counts are whole. A row's steps go
// in vector lanes first, for every tile of the row: which are small (counted in any order) and which
// of them are not 0. Only those are added, in order: a sum starts at +0 and takes no negative step, so
// adding 0 leaves it as it is.
void step_votes(Votes& votes, std::span<const float> luma, std::size_t width, std::size_t height, bool across) {
  const std::size_t wx = across ? width - 1 : width, hy = across ? height : height - 1;
  const std::size_t step = across ? 1 : width;
  std::size_t tiles = 0;
  for (std::size_t tx = 0; tx + kTile / 2 < wx; tx += kTile) ++tiles;
  if (tiles == 0) return;
  const std::size_t cover = std::min(tiles * kTile, wx);  // the columns the tiles read
  std::vector<float> steps(cover);
  std::vector<std::uint32_t> small(cover);  // as wide as a float, for the lanes
  std::vector<std::uint8_t> adds(cover + 8, 0);
  std::vector<std::array<double, 8>> sums(tiles);
  std::vector<std::array<std::uint32_t, 8>> counts(tiles);
  for (std::size_t ty = 0; ty + kTile / 2 < hy; ty += kTile) {
    std::fill(sums.begin(), sums.end(), std::array<double, 8>{});
    std::fill(counts.begin(), counts.end(), std::array<std::uint32_t, 8>{});
    for (std::size_t y = ty; y < std::min(ty + kTile, hy); ++y) {
      const float* __restrict row = luma.data() + y * width;
      const float* __restrict next = row + step;
      float* __restrict d = steps.data();
      std::uint32_t* __restrict t = small.data();
      std::uint8_t* __restrict nz = adds.data();
      for (std::size_t x = 0; x < cover; ++x) {
        d[x] = std::fabs(row[x] - next[x]);
        t[x] = d[x] < kSmallStep;
        nz[x] = static_cast<std::uint8_t>(t[x] & static_cast<std::uint32_t>(d[x] != 0.0f));
      }
      for (std::size_t i = 0; i < tiles; ++i) {
        const std::size_t tx = i * kTile, x_end = std::min(tx + kTile, wx);
        double* sum = sums[i].data();
        std::uint32_t* count = counts[i].data();
        // A tile starts on the 8-cycle: its columns' positions are their places in each 8.
        if (across) {
          std::uint32_t lanes[8] = {};
          std::size_t x = tx;
          for (; x + 8 <= x_end; x += 8)
            for (std::size_t k = 0; k < 8; ++k) lanes[k] += t[x + k];
          for (std::size_t k = 0; x + k < x_end; ++k) lanes[k] += t[x + k];
          for (std::size_t k = 0; k < 8; ++k) count[k] += lanes[k];
        } else {
          std::uint32_t in_row = 0;
          for (std::size_t x = tx; x < x_end; ++x) in_row += t[x];
          count[y % 8] += in_row;
        }
        for (std::size_t x0 = tx; x0 < x_end; x0 += 8) {
          std::uint64_t word;
          std::memcpy(&word, nz + x0, 8);
          if (word == 0) continue;
          for (std::size_t x = x0; x < std::min(x0 + 8, x_end); ++x)
            if (nz[x]) sum[(across ? x : y) % 8] += static_cast<double>(d[x]);
        }
      }
    }
    for (std::size_t i = 0; i < tiles; ++i) {
      double sum[8], count[8];
      for (std::size_t p = 0; p < 8; ++p) {
        sum[p] = sums[i][p];
        count[p] = static_cast<double>(counts[i][p]);
      }
      tile_vote(votes, sum, count);
    }
  }
}

// The votes by the busy pixels' ends (an end's share of the places): whole counts, read as the doubles
// they were summed in.
void end_votes(Votes& votes, std::span<const std::uint8_t> busy, std::size_t width, std::size_t height, bool across) {
  const std::size_t wx = across ? width - 1 : width, hy = across ? height : height - 1;
  const std::size_t step = across ? 1 : width;
  std::uint32_t column[kTile];
  for (std::size_t ty = 0; ty + kTile / 2 < hy; ty += kTile)
    for (std::size_t tx = 0; tx + kTile / 2 < wx; tx += kTile) {
      std::uint64_t ends[8] = {}, places[8] = {};
      const std::size_t span = std::min(tx + kTile, wx) - tx;
      std::fill(column, column + kTile, 0u);
      for (std::size_t y = ty; y < std::min(ty + kTile, hy); ++y) {
        const std::uint8_t* __restrict here = busy.data() + y * width + tx;
        const std::uint8_t* __restrict next = here + step;
        if (across) {
          for (std::size_t x = 0; x < span; ++x) column[x] += here[x] != next[x];
        } else {
          std::uint32_t row = 0;
          for (std::size_t x = 0; x < span; ++x) row += here[x] != next[x];
          ends[y % 8] += row;
          places[y % 8] += span;
        }
      }
      if (across) {
        const std::size_t rows = std::min(ty + kTile, hy) - ty;
        for (std::size_t x = 0; x < span; ++x) {
          ends[(tx + x) % 8] += column[x];
          places[(tx + x) % 8] += rows;
        }
      }
      double sum[8], count[8];
      for (std::size_t p = 0; p < 8; ++p) {
        sum[p] = static_cast<double>(ends[p]);
        count[p] = static_cast<double>(places[p]);
      }
      tile_vote(votes, sum, count);
    }
}

// The position at least `share` of three or more votes, and two at least, agree on.
std::optional<std::size_t> agreed(const Votes& v, double share) {
  const std::size_t top = static_cast<std::size_t>(std::max_element(v.at, v.at + 8) - v.at);
  if (v.tiles < 3 || v.at[top] < 2 || static_cast<double>(v.at[top]) < share * static_cast<double>(v.tiles)) return std::nullopt;
  return top;
}

double blockiness_at(std::span<const float> luma, std::size_t width, std::size_t height, Phase at) {
  double sums[2] = {0, 0};  // [0] inside the 8 x 8 blocks, [1] across their borders
  std::uint64_t count[2] = {0, 0};  // whole, read as the doubles they were counted in (exact below 2^53)
  // A row's steps in vector lanes: which are small (those the sums take; a NaN step is taken, as it is
  // not at least kSmallStep), counted in any order, and which of them are not 0. Only those are added,
  // in order: a sum starts at +0 and takes no negative step, so adding 0 leaves it as it is.
  std::vector<float> steps(width);
  std::vector<std::uint32_t> taken(width);  // as wide as a float, for the lanes
  std::vector<std::uint8_t> adds(width + 8, 0);
  auto row_steps = [&](const float* __restrict a, const float* __restrict b, std::size_t count_in_row) {
    float* __restrict d = steps.data();
    std::uint32_t* __restrict t = taken.data();
    std::uint8_t* __restrict nz = adds.data();
    for (std::size_t x = 0; x < count_in_row; ++x) {
      d[x] = std::fabs(a[x] - b[x]);
      t[x] = !(d[x] >= kSmallStep);
      nz[x] = static_cast<std::uint8_t>(t[x] & static_cast<std::uint32_t>(d[x] != 0.0f));
    }
  };
  // The steps not 0 of a row, in order, 8 flags at a time.
  auto each_added = [&](std::size_t count_in_row, auto&& add) {
    for (std::size_t x0 = 0; x0 < count_in_row; x0 += 8) {
      std::uint64_t word;
      std::memcpy(&word, adds.data() + x0, 8);
      if (word == 0) continue;
      for (std::size_t x = x0; x < std::min(x0 + 8, count_in_row); ++x)
        if (adds[x]) add(x);
    }
  };
  if (width > 1)
    for (std::size_t y = 0; y < height; ++y) {
      const float* row = luma.data() + y * width;
      const std::size_t m = width - 1;
      row_steps(row, row + 1, m);
      std::uint32_t in_row = 0, on_border = 0;
      for (std::size_t x = 0; x < m; ++x) in_row += taken[x];
      for (std::size_t x = at.x; x < m; x += 8) on_border += taken[x];
      count[1] += on_border;
      count[0] += in_row - on_border;
      each_added(m, [&](std::size_t x) { sums[x % 8 == at.x] += steps[x]; });
    }
  for (std::size_t y = 0; y + 1 < height; ++y) {
    const float* row = luma.data() + y * width;
    row_steps(row, row + width, width);
    std::uint32_t in_row = 0;
    for (std::size_t x = 0; x < width; ++x) in_row += taken[x];
    const bool border = y % 8 == at.y;
    count[border] += in_row;
    each_added(width, [&](std::size_t x) { sums[border] += steps[x]; });
  }
  if (count[0] < 1 || count[1] < 1) return 1.0;
  const double inside = sums[0] / static_cast<double>(count[0]), border = sums[1] / static_cast<double>(count[1]);
  // Steps of a level or less are what rounding leaves: clean art has no blocks to find.
  if (border < 0.5 / 255.0) return 1.0;
  return border / std::max(inside, 0.25 / 255.0);
}

// Where busy pixels give way to still ones, by position in the block ([7] is across a border), against
// the other positions: across and down together, and each alone.
struct BlockEnds {
  double both = 1.0, across = 1.0, down = 1.0;
};

// The busy pixels' ends and the places they could be, by position in the 8-cycle of the column (across)
// or the row (down). A grid at any phase reads the same counts under a rotation of the positions, so one
// pass serves every phase.
struct EndCounts {
  std::uint64_t ends[2][8] = {}, places[2][8] = {};  // [0] across, [1] down
};

EndCounts end_counts(std::span<const std::uint8_t> busy, std::size_t width, std::size_t height) {
  EndCounts out;
  std::vector<std::uint32_t> column(width, 0);  // each column's ends across, over the rows
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* __restrict here = busy.data() + y * width;
    std::uint32_t* __restrict col = column.data();
    for (std::size_t x = 0; x + 1 < width; ++x) col[x] += here[x] != here[x + 1];
    if (y + 1 < height) {
      const std::uint8_t* __restrict below = here + width;
      std::uint64_t down = 0;
      for (std::size_t x = 0; x < width; ++x) down += here[x] != below[x];
      out.ends[1][y % 8] += down;
      out.places[1][y % 8] += width;
    }
  }
  for (std::size_t x = 0; x + 1 < width; ++x) {
    out.ends[0][x % 8] += column[x];
    out.places[0][x % 8] += height;
  }
  return out;
}

BlockEnds block_ends_at(const EndCounts& raw, Phase at) {
  // Counted whole, then read as the doubles they were summed in (exact so far below 2^53).
  std::uint64_t end_count[2][8] = {}, place_count[2][8] = {};  // [0] across, [1] down
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t px = (k + 8 - at.x + 7) % 8, py = (k + 8 - at.y + 7) % 8;
    end_count[0][px] = raw.ends[0][k];
    place_count[0][px] = raw.places[0][k];
    end_count[1][py] = raw.ends[1][k];
    place_count[1][py] = raw.places[1][k];
  }
  double ends[2][8], places[2][8];
  std::size_t total = 0;
  for (int d = 0; d < 2; ++d)
    for (int k = 0; k < 8; ++k) {
      ends[d][k] = static_cast<double>(end_count[d][k]);
      places[d][k] = static_cast<double>(place_count[d][k]);
      total += end_count[d][k];
    }
  // Noise leaves no still pixels, so no ends to count.
  if (total < 256) return {};
  auto ratio = [](const double* e, const double* n) {
    double others = 0;
    for (int k = 0; k < 7; ++k) others += e[k] / n[k];
    others /= 7.0;
    const double border = e[7] / n[7];
    return others > 0 ? border / others : border > 0 ? 64.0 : 1.0;
  };
  double e[8], n[8];
  for (int k = 0; k < 8; ++k) {
    e[k] = ends[0][k] + ends[1][k];
    n[k] = places[0][k] + places[1][k];
  }
  return {ratio(e, n), ratio(ends[0], places[0]), ratio(ends[1], places[1])};
}

// The runs of 8 pixels along the rows (or the columns, `down`) by the position of the 8-cycle they start
// at: all of them, those of small range (over 1 level, under 64) and those of small range that keep fine
// detail (one of the four finest cosine terms over 4 levels). `levels` is the JPEG's own luma in whole
// levels, which its halved colour planes leave alone.
struct FineDetail {
  double fine[8] = {}, small[8] = {}, runs[8] = {};
};

FineDetail fine_detail_runs(std::span<const float> levels, std::size_t width, std::size_t height, bool down) {
  const std::size_t length = down ? height : width, lines = down ? width : height;
  if (length < 16) return {};
  double basis[4][8];
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 8; ++i) basis[k][i] = 0.5 * std::cos(std::numbers::pi * (2 * i + 1) * (k + 4) / 16.0);
  // Counted whole: the counts are the doubles they were added up in, in any order.
  std::uint64_t fine_count[8] = {}, small_count[8] = {}, run_count[8] = {};
  // Every start is a run, on every line.
  for (std::size_t start = 0; start + 8 <= length; ++start) run_count[start % 8] += lines;
  auto examine = [&](std::size_t line, std::size_t start) {
    double v[8];
    double lo = 255, hi = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      v[i] = levels[down ? (start + i) * width + line : line * width + start + i];
      lo = std::min(lo, v[i]);
      hi = std::max(hi, v[i]);
    }
    const std::size_t p = start % 8;
    if (!(hi - lo > 1 && hi - lo < 64)) return;
    small_count[p] += 1;
    for (int k = 0; k < 4; ++k) {
      double c = 0;
      for (int i = 0; i < 8; ++i) c += basis[k][i] * v[i];
      if (std::fabs(c) > 4) {
        fine_count[p] += 1;
        break;
      }
    }
  };
  // How many equal levels end at each place: a run of 8 equal ones in range has no range to read
  // (most of flat art's runs).
  if (!down) {
    // A run is read when one of its last seven levels differs from the one before it (NaN differs from
    // all) or its last is out of range. Where a row's levels are all in range, the runs read are the
    // seven that start before each change: the changes are found in vector lanes, 8 flags at a time,
    // and their runs taken in order, each once. A row with a level out of range is read as before.
    const std::size_t starts = length - 7;
    std::vector<std::uint32_t> change(length + 8, 0);  // as wide as a float, for the lanes
    // A float is in [0, 255] when its bits are at most 255's, or it is -0 (NaN's are above).
    constexpr std::uint32_t k255 = std::bit_cast<std::uint32_t>(255.0f), kMinusZero = 0x80000000u;
    for (std::size_t line = 0; line < lines; ++line) {
      const float* __restrict row = levels.data() + line * width;
      std::uint32_t* __restrict ch = change.data();
      std::uint32_t outside = 0;
      for (std::size_t x = 7; x < length; ++x) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(row[x]);
        outside |= static_cast<std::uint32_t>(bits > k255) & static_cast<std::uint32_t>(bits != kMinusZero);
      }
      if (outside) {
        std::size_t equal = 1;
        for (std::size_t at = 1; at < 7; ++at) equal = row[at] == row[at - 1] ? equal + 1 : 1;
        for (std::size_t start = 0; start + 8 <= length; ++start) {
          const float last = row[start + 7];
          equal = last == row[start + 6] ? equal + 1 : 1;
          if (equal >= 8 && last >= 0 && last <= 255) continue;
          examine(line, start);
        }
        continue;
      }
      for (std::size_t x = 1; x < length; ++x) ch[x] = !(row[x] == row[x - 1]);
      std::size_t next = 0;  // the first run not yet read
      for (std::size_t x0 = 0; x0 < length; x0 += 8) {
        std::uint64_t word[4];
        std::memcpy(word, ch + x0, sizeof word);
        if ((word[0] | word[1] | word[2] | word[3]) == 0) continue;
        for (std::size_t x = std::max<std::size_t>(x0, 1); x < std::min(x0 + 8, length); ++x) {
          if (!ch[x]) continue;
          const std::size_t end = std::min(x, starts);
          for (std::size_t start = std::max(next, x >= 7 ? x - 7 : 0); start < end; ++start) examine(line, start);
          next = std::max(next, end);
        }
      }
    }
  } else {
    // Down the columns, a row of them at a time: each column keeps its own count.
    std::vector<std::uint32_t> equal(width, 1);
    for (std::size_t at = 1; at < 7; ++at) {
      const float* row = levels.data() + at * width;
      const float* above = row - width;  // by its own pointer: x - width would wrap round
      for (std::size_t x = 0; x < width; ++x) equal[x] = row[x] == above[x] ? equal[x] + 1 : 1;
    }
    for (std::size_t start = 0; start + 8 <= length; ++start) {
      const float* row = levels.data() + (start + 7) * width;
      const float* above = row - width;
      for (std::size_t x = 0; x < width; ++x) {
        const float last = row[x];
        equal[x] = last == above[x] ? equal[x] + 1 : 1;
        if (equal[x] >= 8 && last >= 0 && last <= 255) continue;
        examine(x, start);
      }
    }
  }
  FineDetail out;
  for (std::size_t p = 0; p < 8; ++p) {
    out.fine[p] = static_cast<double>(fine_count[p]);
    out.small[p] = static_cast<double>(small_count[p]);
    out.runs[p] = static_cast<double>(run_count[p]);
  }
  return out;
}

// Whether the runs that start at position `at` (the one keeping fine detail least often, when none is
// given) keep it under 0.8 times as often as the others, with runs of small range common there (a share
// `common` of its runs). Clean flat art has them only in the blends along its edges.
bool fewer_fine_at(const FineDetail& d, std::optional<std::size_t> at, double common) {
  constexpr double kFewer = 0.8;
  double share[8];
  std::size_t best = 0;
  for (std::size_t p = 0; p < 8; ++p) {
    share[p] = d.small[p] > 0 ? d.fine[p] / d.small[p] : 0.0;
    if (share[p] < share[best]) best = p;
  }
  if (at) best = *at;
  double others = 0;
  for (std::size_t p = 0; p < 8; ++p) others += p == best ? 0.0 : share[p] / 7.0;
  return others > 0 && share[best] < kFewer * others && d.small[best] >= common * d.runs[best];
}

}  // namespace

double blockiness(std::span<const float> luma, std::size_t width, std::size_t height) {
  if (width < 32 || height < 32 || luma.size() < width * height) return 1.0;
  return blockiness_at(luma, width, height, Phase{});
}

double block_edges(std::span<const Rgb> rgb, std::size_t width, std::size_t height) {
  if (width < 32 || height < 32 || rgb.size() < width * height) return 1.0;
  return block_ends_at(end_counts(busy_pixels(rgb, width, height), width, height), Phase{}).both;
}

bool block_coded(std::span<const Rgb> rgb, std::span<const float> luma, std::size_t width, std::size_t height) {
  // Steps across the borders larger than inside the blocks (soft art whose blocks step in shade), or the
  // busy pixels of flat art ending at the borders (line art and flags on a flat ground, whose steps are
  // mostly 0). Clean art reads up to 1.5 on the second, JPEG copies at quality 30 from 2 to 40.
  constexpr double kBlocky = 1.15, kBlockEdges = 1.75;
  if (width < 32 || height < 32 || rgb.size() < width * height || luma.size() < width * height) return false;
  if (blockiness_at(luma, width, height, Phase{}) > kBlocky) return true;
  const std::vector<std::uint8_t> busy = busy_pixels(rgb, width, height);
  const EndCounts ends = end_counts(busy, width, height);
  // The blocks put the ends at their borders across and down alike. A few long edges of clean art in
  // line with the grid one way put them there that way only, and together they read over the gate
  // (a rectangle whose top and bottom lie on the grid, with a disc and lettering: 2.99 down, 0.49
  // across, 1.89 both). Each way is read at the plain gate, both together at `gate` (a hairline
  // drawing's copy cut off its grid reads 2.72 across, 3.65 down, 3.23 both on its grid).
  auto at_borders = [&](Phase at, double gate) {
    const BlockEnds e = block_ends_at(ends, at);
    return e.both > gate && e.across > kBlockEdges && e.down > kBlockEdges;
  };
  if (at_borders(Phase{}, kBlockEdges)) return true;
  // A copy cut after it was decoded has its grid anywhere. The picture's tiles vote for the grid across
  // and down by the small steps, and both measures are read on the grid they agree on; then by the busy
  // pixels' ends, and the ends' measure on their grid at a higher gate, as the grid is picked by the same
  // ends there (a clean flag's few straight edges can fall in line with some grid). Clean art whose
  // edges lie in line with a grid in one direction does not give the votes of the other.
  auto grid = [&](bool by_steps) -> std::optional<Phase> {
    Votes v[2];
    for (const bool ax : {true, false}) {
      if (by_steps) step_votes(v[ax], luma, width, height, ax);
      else end_votes(v[ax], busy, width, height, ax);
      if (!agreed(v[ax], by_steps ? 0.5 : 0.6)) return std::nullopt;
    }
    const Phase at{*agreed(v[1], by_steps ? 0.5 : 0.6), *agreed(v[0], by_steps ? 0.5 : 0.6)};
    if (at.x == 7 && at.y == 7) return std::nullopt;
    return at;
  };
  constexpr double kOffGridEdges = 2.75;
  if (const auto at = grid(true);
      at && (blockiness_at(luma, width, height, *at) > kBlocky || at_borders(*at, kBlockEdges)))
    return true;
  if (const auto at = grid(false); at && at_borders(*at, kOffGridEdges)) return true;
  // A cut copy saved again as a JPEG has the new blocks' faint noise over every step and end read above
  // (a diagram cut by (2, 5) and saved at quality 90 read 1.09 and 1.31 on its new grid, nothing on its
  // old one), but its old blocks still hold only the coarse terms the compression kept: runs of 8 pixels
  // on their grid keep fine detail less often than on any other, across and down (0.74 and 0.65 of the
  // rest; clean art's runs of small range are too few to count, its noisy copies read 0.85 and over).
  std::vector<float> levels(width * height);
  // round_level's rounding in [0, 2^23) without its branch: a level outside (none of a picture's
  // colours gives one) is marked, and rounded after as round_level rounds it. A float is in [0, 2^23)
  // when its bits are under 2^23's, or it is -0 (NaN's are above): a test of bits, which the lanes
  // take without a branch. The whole part is +0 or more, so adding 0 to it leaves it as it is.
  std::uint32_t outside = 0;
  {
    constexpr std::uint32_t kTop = std::bit_cast<std::uint32_t>(8388608.0f), kMinusZero = 0x80000000u;
    const float* __restrict px = rgb.data()->data();
    float* out = levels.data();
    const std::size_t n = levels.size();
    // The unrounded levels first, four pixels at once with their channels apart (the same products and
    // sums in the same order), then rounded in place.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 kr = _mm_set1_ps(0.299f), kg = _mm_set1_ps(0.587f), kb = _mm_set1_ps(0.114f);
    const __m128 k255 = _mm_set1_ps(255.0f);
    for (; i + 4 <= n; i += 4) {
      __m128 r, g, b;
      channels4(px + 3 * i, r, g, b);
      const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, r), _mm_mul_ps(kg, g)), _mm_mul_ps(kb, b));
      _mm_storeu_ps(out + i, _mm_mul_ps(sum, k255));
    }
#endif
    for (; i < n; ++i) out[i] = (0.299f * px[3 * i] + 0.587f * px[3 * i + 1] + 0.114f * px[3 * i + 2]) * 255.0f;
    for (i = 0; i < n; ++i) {
      const float v = out[i];
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
      const std::uint32_t in = static_cast<std::uint32_t>(bits < kTop) | static_cast<std::uint32_t>(bits == kMinusZero);
      const float whole = static_cast<float>(static_cast<std::int32_t>(std::bit_cast<float>(bits & (0u - in))));
      out[i] = whole + static_cast<float>(static_cast<std::int32_t>(v - whole >= 0.5f));
      outside |= in ^ 1u;
    }
  }
  if (outside)
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const float v = (0.299f * rgb[i][0] + 0.587f * rgb[i][1] + 0.114f * rgb[i][2]) * 255.0f;
      if (!(v >= 0.0f && v < 8388608.0f)) levels[i] = round_level(v);
    }
  const FineDetail across = fine_detail_runs(levels, width, height, false);
  const FineDetail down = fine_detail_runs(levels, width, height, true);
  // On the picture's own grid (its runs that start at 0) a copy of flat art on a wide flat ground, whose
  // still blocks read no range, has runs of small range only round its art: a sign's copy at quality 30,
  // black letters on a yellow plate, reads 9.5 % and 10 % of its runs, 0.40 and 0.63 of the others. No
  // position is picked there, so fewer such runs tell: clean art reads under 7 % where it keeps fine
  // detail less often on the grid both ways (a flag's blends along its diagonals, 5.8 % and 6.9 %).
  // Anywhere else the grid is the position that keeps it least, and one of eight picked so falls short
  // of the others by chance more often: such runs must be common there (15 %: the ringing of the blocks;
  // a wallpaper's shading reads 41 % at 0.88).
  constexpr double kCommonOnGrid = 0.08, kCommonOffGrid = 0.15;
  if (fewer_fine_at(across, 0, kCommonOnGrid) && fewer_fine_at(down, 0, kCommonOnGrid)) return true;
  return fewer_fine_at(across, std::nullopt, kCommonOffGrid) && fewer_fine_at(down, std::nullopt, kCommonOffGrid);
}

std::size_t detect_upscale_factor(std::span<const Rgb> rgb, std::size_t count, std::size_t width,
                                  std::size_t height) {
  // The mean alone is no test on flat art: a flag's small lettering on a wide flat ground misses by 40
  // levels and more at a twentieth of its pixels, yet its mean stays under 3. A smooth enlargement at
  // its factor misses by that much at under 0.3 % (a wallpaper 0.1 %), so a picture whose detail the
  // reduction loses at more than 1 % of its pixels keeps its size.
  constexpr double kMissed = 32.0 / 255.0, kFewMissed = 0.01;
  if (width < 16 || height < 16 || count < width * height || rgb.size() < width * height) return 1;
  std::size_t result = 1;
  for (std::size_t n : {std::size_t{2}, std::size_t{4}, std::size_t{8}}) {
    const std::size_t sw = width / n, sh = height / n;
    if (sw < 8 || sh < 8) return result;
    // The reduction's rows are made as the comparison first reads them (in order): most factors fail
    // within the first rows. Each value sums its n x n pixels in the same order, a row of them at a
    // time.
    std::vector<Rgb> small(sw * sh);
    const double nn = static_cast<double>(n * n);
    std::vector<double> sums(3 * sw);
    std::size_t made = 0;  // rows of `small` made so far
    auto make_to = [&](std::size_t r) {
      for (; made <= r; ++made) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t dy = 0; dy < n; ++dy) {
          const Rgb* src = rgb.data() + (made * n + dy) * width;
          for (std::size_t dx = 0; dx < n; ++dx)
            for (std::size_t x = 0; x < sw; ++x)
              for (int c = 0; c < 3; ++c) sums[3 * x + static_cast<std::size_t>(c)] += src[x * n + dx][c];
        }
        for (std::size_t x = 0; x < sw; ++x)
          for (int c = 0; c < 3; ++c)
            small[made * sw + x][c] = static_cast<float>(sums[3 * x + static_cast<std::size_t>(c)] / nn);
      }
    };
    double sum = 0;
    std::size_t missed = 0;
    const double dn = static_cast<double>(n);
    // The columns' taps are the same on every row.
    struct Tap {
      std::size_t x0, x1;
      double t;
    };
    std::vector<Tap> taps(width);
    for (std::size_t x = 0; x < width; ++x) {
      const double fx = std::clamp((static_cast<double>(x) + 0.5) / dn - 0.5, 0.0, static_cast<double>(sw - 1));
      const std::size_t x0 = static_cast<std::size_t>(std::floor(fx));
      taps[x] = {x0, std::min(x0 + 1, sw - 1), fx - static_cast<double>(x0)};
    }
    // A small row read across at the picture's columns; n picture rows share each pair of them, so the
    // two in use are kept.
    std::vector<double> top_row(3 * width), bot_row(3 * width), miss(3 * width);
    std::size_t top_at = sh, bot_at = sh;
    auto across = [&](std::size_t r, std::vector<double>& out) {
      make_to(r);
      for (std::size_t x = 0; x < width; ++x) {
        const auto [x0, x1, tx] = taps[x];
        for (int c = 0; c < 3; ++c) {
          const double a = small[r * sw + x0][c], b = small[r * sw + x1][c];
          out[3 * x + static_cast<std::size_t>(c)] = a + (b - a) * tx;
        }
      }
    };
    for (std::size_t y = 0; y < height; ++y) {
      const double fy = std::clamp((static_cast<double>(y) + 0.5) / dn - 0.5, 0.0, static_cast<double>(sh - 1));
      const std::size_t y0 = static_cast<std::size_t>(std::floor(fy)), y1 = std::min(y0 + 1, sh - 1);
      const double ty = fy - static_cast<double>(y0);
      if (top_at != y0) {
        if (bot_at == y0) {
          std::swap(top_row, bot_row);
          std::swap(top_at, bot_at);
        } else {
          across(y0, top_row);
          top_at = y0;
        }
      }
      if (bot_at != y1) {
        across(y1, bot_row);
        bot_at = y1;
      }
      // The row's misses first, in vector lanes; then summed in order.
      {
        const float* __restrict px = rgb.data()[y * width].data();
        const double* __restrict top = top_row.data();
        const double* __restrict bot = bot_row.data();
        double* __restrict out = miss.data();
        for (std::size_t k = 0; k < 3 * width; ++k)
          out[k] = std::fabs(static_cast<double>(px[k]) - (top[k] + (bot[k] - top[k]) * ty));
      }
      for (std::size_t x = 0; x < width; ++x) {
        double worst = 0;
        for (int c = 0; c < 3; ++c) {
          const double e = miss[3 * x + static_cast<std::size_t>(c)];
          sum += e;
          worst = std::max(worst, e);
        }
        missed += worst > kMissed ? 1 : 0;
      }
      // The sum and the count only grow: once either is past its bound the factor fails.
      if (!(sum * 255.0 / static_cast<double>(width * height * 3) < 3.0) ||
          static_cast<double>(missed) > kFewMissed * static_cast<double>(width * height))
        return result;
    }
    result = n;
  }
  return 8;
}

}  // namespace scrivet_trace::coverage
