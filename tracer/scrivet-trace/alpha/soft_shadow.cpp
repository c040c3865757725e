// The soft-shadow search: from each ground in turn, bands and casters tried, each blur judged by a cheap
// floor on its miss before it is made.
#include "tracer/scrivet-trace/alpha/soft_shadow.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <array>
#include <cmath>
#include <cstring>
#include <bit>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-trace/alpha/shadow_kernels.hpp"
#include "tracer/scrivet-trace/parallel.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"

namespace scrivet_trace::alpha {
namespace {

using Rgb = gradient::Rgb;
using namespace shadow_kernels;



// A channel's 8-bit level, std::lround(v * 255) held to 0..255, without the library call where v is a
// colour's (rounding half away from zero, as lround does).
std::size_t level_of(double v) {
  const double l = v * 255.0;
  if (!(l > -1e9 && l < 1e9)) return static_cast<std::size_t>(std::clamp(std::lround(l), 0L, 255L));
  const auto t = static_cast<long>(l);
  const double f = l - static_cast<double>(t);  // exact
  const long r = f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
  return static_cast<std::size_t>(std::clamp(r, 0L, 255L));
}

// A set of faces as marks in a table over all faces: emptied at once by moving to a new mark. A
// busy picture walks thousands of faces from each of thousands of grounds.
class FaceMarks {
 public:
  explicit FaceMarks(std::size_t faces) : at_(faces, 0) {}
  void clear() { ++now_; }
  bool insert(std::size_t f) {
    if (at_[f] == now_) return false;
    at_[f] = now_;
    return true;
  }
  bool contains(std::size_t f) const { return at_[f] == now_; }

 private:
  std::vector<std::uint64_t> at_;
  std::uint64_t now_ = 1;
};

// Pixels [x0, x1) of a row.
struct Span {
  std::uint32_t x0 = 0, x1 = 0;
};

// The picture's rows as their runs of one label, found once for all the candidates' windows and grids,
// which read them again and again.
struct LabelRuns {
  std::vector<Span> spans;
  std::vector<std::uint16_t> labels;
  std::vector<std::size_t> row;  // row y's runs are [row[y], row[y + 1])
  // The first of row y's runs that ends past x.
  std::size_t first_past(std::size_t y, std::size_t x) const {
    return static_cast<std::size_t>(
        std::partition_point(spans.begin() + static_cast<std::ptrdiff_t>(row[y]),
                             spans.begin() + static_cast<std::ptrdiff_t>(row[y + 1]),
                             [&](const Span& r) { return r.x1 <= x; }) -
        spans.begin());
  }
};

// How many of the n line states from p equal v, up to the first that does not: eight at a time, as a
// run of one line state mostly goes on for many.
std::size_t same_run(const std::uint8_t* p, std::size_t n, std::uint8_t v) {
  const std::uint64_t all = 0x0101010101010101ull * v;
  std::size_t i = 0;
  for (std::uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (w != all) break;
  }
  while (i < n && p[i] == v) ++i;
  return i;
}

struct FaceStats {
  std::size_t count = 0;
  V3 sum{0, 0, 0};
  bool opaque = true;
  float max_alpha = 0;
  std::size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0;  // bounds of its pixels
  V3 mean() const { return count ? V3{sum[0] / count, sum[1] / count, sum[2] / count} : V3{0, 0, 0}; }
};

// A buffer that is not filled when made (every cell is written before it is read), kept from one use
// to the next.
template <class T>
struct Scratch {
  std::unique_ptr<T[]> cells;
  std::size_t size = 0;
  T* get(std::size_t n) {
    if (n > size) {
      // The old cells first: their pages go to the new ones (whose values are made afresh anyway).
      cells.reset();
      cells.reset(new T[n]);
      size = n;
      scrivet_core::advise_huge_pages(cells.get(), n * sizeof(T));
    }
    return cells.get();
  }
};

// The caster mask on a window of the image.
struct Grid {
  long x0 = 0, y0 = 0;
  std::size_t w = 0, h = 0;
  std::vector<float> values;
  // Which caster set it shows, so that a blur of it is made once: the mask of one caster set is the
  // same on any grid in the picture's places, and so is its blur over the same window there.
  std::uint64_t serial = 0;
  // Each row's count of caster cells, and the first and last of them.
  std::vector<std::size_t> row_cells, row_x0, row_x1;
  // The caster cells again as bits, `words` a row (the last always 0), for the Gaussians' row sums.
  std::vector<std::uint64_t> bits;
  std::size_t words = 0;
  std::vector<std::size_t> casters;  // the caster set, ascending
};

// A grid's caster cells as bits, row by row: cell x of a row at bit x % 64 of its word x / 64, with
// a word to spare past the row's end.
struct RowBits {
  const std::uint64_t* words = nullptr;  // the mask's first row
  std::size_t stride = 0;                // words a row
};

// A blur of the mask over a window of it, kept as the floats it is read as (it is worked in doubles),
// inside a border of zeros one cell wide, so that a bilinear read checks its place once.
struct Blurred {
  long x0 = 0, y0 = 0;
  std::size_t w = 0, h = 0;
  Scratch<float> values;  // (w + 2) x (h + 2)
  std::uint64_t mask = 0;     // the serial of the mask blurred, 0 for none
  double sigma = 0;
  // The row pass's results (in column strips) and the caster set blurred, for a patch to start from.
  Scratch<double> rows;
  bool rows_kept = false;
  // Per strip of columns and row, the mask's cells under the row sums there (a Gaussian's over zeros
  // and ones), when every row has them: rows of one strip with the same are summed to the same values.
  Scratch<std::uint32_t> marks;
  bool marks_kept = false;
  std::vector<std::size_t> casters;
  const float* cell(std::size_t x, std::size_t y) const { return &values.cells[(y + 1) * (w + 2) + x + 1]; }
  // Bilinear, zero outside.
  double at(double x, double y) const {
    const double gx = x - static_cast<double>(x0), gy = y - static_cast<double>(y0);
    const double fx = std::floor(gx), fy = std::floor(gy);
    const long ix = static_cast<long>(fx), iy = static_cast<long>(fy);
    const double tx = gx - fx, ty = gy - fy;
    if (ix < -1 || iy < -1 || ix >= static_cast<long>(w) || iy >= static_cast<long>(h)) return 0.0;
    const float* p = &values.cells[static_cast<std::size_t>(iy + 1) * (w + 2) + static_cast<std::size_t>(ix + 1)];
    const double v00 = p[0], v10 = p[1], v01 = p[w + 2], v11 = p[w + 3];
    return (v00 * (1 - tx) + v10 * tx) * (1 - ty) + (v01 * (1 - tx) + v11 * tx) * ty;
  }
};

// A pixel the fit reads: its position, the shadow strength it shows and what the bands draw there.
struct Sample {
  double x = 0, y = 0;
  double alpha = 0;
  double drawn = 0;
  bool band = false;
};

struct Fit {
  double error = 0;
  double opacity = 0;
  double dx = 0, dy = 0;
  double sigma = 0;
};

// Samples with the sum of their squared strengths, which every score of them takes, and their whole
// pixel places and strengths side by side, as the shift search reads them thousands of times.
struct Samples {
  std::vector<Sample> list;
  double saa = 0;
  std::vector<long> xs, ys;
  std::vector<double> alphas;
  explicit Samples(std::vector<Sample> s) : list(std::move(s)) {
    xs.reserve(list.size()), ys.reserve(list.size()), alphas.reserve(list.size());
    for (const Sample& x : list) {
      saa += x.alpha * x.alpha;
      xs.push_back(static_cast<long>(x.x)), ys.push_back(static_cast<long>(x.y)), alphas.push_back(x.alpha);
    }
  }
};

// A shift as a whole number of eighths of a pixel, when it is one.
std::optional<std::int32_t> in_eighths(double d) {
  const double e = d * 8.0;
  if (!(std::fabs(e) < 1e9) || e != std::floor(e)) return std::nullopt;
  return static_cast<std::int32_t>(e);
}


// Squared error of the blurred mask moved by (dx, dy) against the samples, with the best opacity.
Fit score(const Blurred& blurred, const Samples& samples, double dx, double dy) {
  double sab = 0, sbb = 0;
  auto add = [&](const Sample& s, double b) {
    sab += s.alpha * b;
    sbb += b * b;
  };
  // Samples lie on whole pixels and the shift search moves in eighths, so every sample falls at the
  // same place within its cell: the read is worked out once (exactly as at() would) for all of them.
  if (in_eighths(dx) && in_eighths(dy)) {
    const double fx = std::floor(-dx), fy = std::floor(-dy);
    const double tx = -dx - fx, ty = -dy - fy;
    const long ox = static_cast<long>(fx) - blurred.x0, oy = static_cast<long>(fy) - blurred.y0;
    const long w = static_cast<long>(blurred.w), h = static_cast<long>(blurred.h), stride = w + 2;
    const float* v = blurred.values.cells.get();
    const long* xs = samples.xs.data();
    const long* ys = samples.ys.data();
    const double* alphas = samples.alphas.data();
    const std::size_t m = samples.alphas.size();
    auto each = [&](auto&& read) {
      for (std::size_t i = 0; i < m; ++i) {
        // -1 <= ix < w and -1 <= iy < h, or nothing there.
        const long ix = xs[i] + ox, iy = ys[i] + oy;
        double b = 0.0;
        if (static_cast<unsigned long>(ix + 1) <= static_cast<unsigned long>(w) &&
            static_cast<unsigned long>(iy + 1) <= static_cast<unsigned long>(h))
          b = read(v + (iy + 1) * stride + ix + 1);
        sab += alphas[i] * b;
        sbb += b * b;
      }
    };
    // A weight of 0 drops its cells' terms: the sum is the same number (a zero's sign aside, which the
    // sums never show), so whole-pixel shifts, the search's long first walks, read fewer cells.
#ifdef SHADOW_AVX2
    if (scrivet_core::cpu::has_avx2()) {
      eighth_sums_avx2(v, w, h, stride, ox, oy, tx, ty, xs, ys, alphas, m, sab, sbb);
    } else
#endif
    if (tx == 0 && ty == 0) {
      each([](const float* p) { return static_cast<double>(p[0]); });
    } else if (tx == 0) {
      each([&](const float* p) { return static_cast<double>(p[0]) * (1 - ty) + static_cast<double>(p[stride]) * ty; });
    } else if (ty == 0) {
      each([&](const float* p) { return static_cast<double>(p[0]) * (1 - tx) + static_cast<double>(p[1]) * tx; });
    } else {
      each([&](const float* p) {
        const double v00 = p[0], v10 = p[1], v01 = p[stride], v11 = p[stride + 1];
        return (v00 * (1 - tx) + v10 * tx) * (1 - ty) + (v01 * (1 - tx) + v11 * tx) * ty;
      });
    }
  } else {
    for (const Sample& s : samples.list) add(s, blurred.at(s.x - dx, s.y - dy));
  }
  const double o = sbb > 1e-12 ? std::clamp(sab / sbb, 0.0, 1.0) : 0.0;
  return Fit{std::max(samples.saa - 2 * o * sab + o * o * sbb, 0.0), o, dx, dy, 0};
}

// A shift search stops starting rounds after this many scores; its last round adds at most 8 more.
constexpr int kShiftScores = 240;

// The scores of one search's shifts by key, in a table on the stack (open addressing): a search makes
// at most kShiftScores + 8 of them, and a map's node for each cost as much as the lookups saved. A
// score's error and opacity are kept; its sigma is 0, and the shift is the caller's.
class ShiftScores {
 public:
  std::optional<Fit> find(std::uint64_t key) const {
    for (std::size_t at = slot(key);; at = (at + 1) % kSlots) {
      if (!used_[at]) return std::nullopt;
      if (keys_[at] == key) return Fit{errors_[at], opacities_[at], 0, 0, 0};
    }
  }
  void put(std::uint64_t key, const Fit& fit) {
    std::size_t at = slot(key);
    while (used_[at] && keys_[at] != key) at = (at + 1) % kSlots;
    used_[at] = true, keys_[at] = key, errors_[at] = fit.error, opacities_[at] = fit.opacity;
  }

 private:
  static constexpr std::size_t kSlots = 512;
  static_assert(kShiftScores + 8 < kSlots, "the table must never fill, or a probe would not end");
  static std::size_t slot(std::uint64_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 55); }
  std::array<bool, kSlots> used_{};
  std::array<std::uint64_t, kSlots> keys_;
  std::array<double, kSlots> errors_, opacities_;
};

// Compass search of the shift, each coordinate within +-limit. A shift met again (the one just left,
// or one clamped onto the limit) scores as it did, so its score is looked up rather than worked again.
// With `farthest`, the largest coordinate of a shift tried, before its clamping, is kept there: a search
// whose shifts all lay within another limit goes the same way there.
Fit search_shift(const Blurred& blurred, const Samples& samples, Fit best, double limit, double step,
                 double* farthest = nullptr) {
  static constexpr int kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  ShiftScores seen;
  auto key = [](double dx, double dy) -> std::optional<std::uint64_t> {
    const auto ex = in_eighths(dx), ey = in_eighths(dy);
    if (!ex || !ey) return std::nullopt;
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*ex)) << 32) | static_cast<std::uint32_t>(*ey);
  };
  int evals = 0;
  while (step >= 0.125 && evals < kShiftScores) {
    bool moved = false;
    for (const auto& d : kDirs) {
      const double ux = best.dx + step * d[0], uy = best.dy + step * d[1];
      if (farthest) *farthest = std::max({*farthest, std::fabs(ux), std::fabs(uy)});
      const double nx = std::clamp(ux, -limit, limit);
      const double ny = std::clamp(uy, -limit, limit);
      const auto k = key(nx, ny);
      Fit f;
      if (const std::optional<Fit> known = k ? seen.find(*k) : std::nullopt) {
        f = *known;
        f.dx = nx, f.dy = ny;
      } else {
        f = score(blurred, samples, nx, ny);
        if (k) seen.put(*k, f);
      }
      ++evals;
      if (f.error < best.error - 1e-12) {
        f.sigma = best.sigma;
        best = f;
        moved = true;
        break;
      }
    }
    if (!moved) step /= 2;
  }
  return best;
}


// Lines [0, n) in parallel chunks, each chunk with its own scratch of `scratch` doubles.
template <class F>
void par_lines(std::size_t n, std::size_t grain, std::size_t scratch, F&& body) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
    const std::unique_ptr<double[]> buffer(new double[scratch]);
    for (std::size_t i = r.begin(); i != r.end(); ++i) body(i, buffer.get());
  });
}

// The cells of a mask that are not zero, inclusive; empty when x0 > x1.
struct Support {
  std::size_t x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// Where a blurred mask is kept: the part of it the blur can reach from the cells that are not zero.
// Beyond it every cell comes out exactly zero, as the sums there hold only zeros, so the work is
// bounded by the shape's size rather than the mask's; inside, the values are those of blurring the
// whole mask.
struct Window {
  std::size_t x0 = 0, y0 = 0, w = 0, h = 0;
};

// A sampled Gaussian's row sums over a mask of zeros and ones, by the pattern of ones under its taps:
// bit q of a pattern stands for tap q - r. A tap over a zero adds k * 0 = +0, which leaves the sum as
// it was, so the sum over a row is that of the taps over ones alone, taken in the same order: built
// here from the pattern without its last tap, bit for bit the number the taps' loop makes.
struct PatternSums {
  long r = 0;
  std::vector<double> sums;  // 2^(2r + 1) of them
  PatternSums(const std::vector<double>& k, long radius) : r(radius), sums(std::size_t{1} << (2 * radius + 1)) {
    sums[0] = 0.0;
    for (std::size_t p = 1; p < sums.size(); ++p) {
      const int top = std::bit_width(p) - 1;
      sums[p] = sums[p ^ (std::size_t{1} << top)] + k[static_cast<std::size_t>(top)];
    }
  }
};

// Whether every value is +0 or 1 (bit for bit), so that the pattern sums above apply.
bool zeros_and_ones(std::span<const float> mask) {
  return std::all_of(mask.begin(), mask.end(), [](float v) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    return b == 0 || b == std::bit_cast<std::uint32_t>(1.0f);
  });
}

// One row of zeros and ones summed by `taps` into the column strips, as band_in, gauss_lines and
// band_out leave it (zero past the window), a strip of kStrip sums at a time: the cells under a
// strip's taps are taken as bits at once, and where they are all 0 or all 1 (most strips of a shape's
// mask) the strip's sums are one number. `scratch` holds cw / 64 + 2 words. Those bits (at most 24)
// are the strip's mark in `marks`.
void pattern_row(const float* row, std::size_t cw, std::size_t ch, std::size_t y, const PatternSums& taps,
                 std::uint64_t* scratch, double* rows, std::uint32_t* marks, const std::uint64_t* given = nullptr,
                 std::size_t offset = 0) {
  // With `given` (the window row's bits, from `offset` on, 0 past the window) they need no making.
  const std::uint64_t* words = given;
  if (!given) {
    std::uint64_t* made = scratch;
    std::fill(made, made + cw / 64 + 2, std::uint64_t{0});
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    // Four at a time: i is a multiple of 4, so their bits stay in one word.
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= cw; i += 4)
      made[i >> 6] |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(row + i), zero)))
                      << (i & 63);
#endif
    for (; i < cw; ++i) made[i >> 6] |= static_cast<std::uint64_t>(row[i] != 0.0f) << (i & 63);
    words = made, offset = 0;
  }
  const long r = taps.r;
  const std::size_t len = kStrip + 2 * static_cast<std::size_t>(r);
  const std::uint64_t all = (std::uint64_t{1} << len) - 1, tap_mask = (std::uint64_t{1} << (2 * r + 1)) - 1;
  const double* sums = taps.sums.data();
  const double full = sums[tap_mask];
  // The bits of cells from `pos` on; none before the row.
  auto bits_at = [&](long pos) {
    pos += static_cast<long>(offset);
    if (pos < 0) return words[0] << static_cast<unsigned>(-pos);
    const std::size_t at = static_cast<std::size_t>(pos), idx = at >> 6, off = at & 63;
    std::uint64_t v = words[idx] >> off;
    if (off) v |= words[idx + 1] << (64 - off);
    return v;
  };
  const std::size_t strips = (cw + kStrip - 1) / kStrip;
  for (std::size_t s = 0; s < strips; ++s) {
    const std::size_t x = s * kStrip;
    // Bit t is the cell x - r + t: bits q..q + 2r are the taps of the sum at x + q.
    const std::uint64_t v = bits_at(static_cast<long>(x) - r) & all;
    marks[s * ch + y] = static_cast<std::uint32_t>(v);
    double* to = rows + (s * ch + y) * kStrip;
    if (v == 0) {
      std::fill_n(to, kStrip, 0.0);
    } else if (v == all) {  // cells past the row are 0, so all these sums lie on it
      std::fill_n(to, kStrip, full);
    } else if (x + kStrip <= cw) {  // a whole strip on the row
      for (std::size_t q = 0; q < kStrip; ++q) to[q] = sums[(v >> q) & tap_mask];
    } else {
      for (std::size_t q = 0; q < kStrip; ++q) to[q] = x + q < cw ? sums[(v >> q) & tap_mask] : 0.0;
    }
  }
}

// Blurs the rows of a mask window along themselves and leaves them in column strips (strip by strip,
// row by row, kStrip columns each, zero past the window) for the column passes. A row that repeats the
// one above it, or is all zero, blurs to what that row (or zero) does, so only the others are worked,
// kStrip at a time side by side: `blur` takes them in line[x * kStrip + c] and scratch of `extra`
// doubles, and returns where it left them. With `wanted`, only the rows it marks are written; the
// others hold their blur already. With `taps` (a Gaussian over zeros and ones) the rows are summed
// by pattern_row instead, which marks them in `marks` (strips x ch), from `bits` where given.
template <class F>
void blur_rows(const float* from, std::size_t w, std::size_t x0, std::size_t y0, std::size_t cw, std::size_t ch,
               double* rows, std::size_t extra, const std::uint8_t* wanted, F&& blur,
               const PatternSums* taps = nullptr, std::uint32_t* marks = nullptr, RowBits bits = {}) {
  const std::size_t strips = (cw + kStrip - 1) / kStrip;
  constexpr std::size_t kZero = SIZE_MAX, kKept = SIZE_MAX - 1;
  std::vector<std::size_t> source(ch), fresh;
  for (std::size_t y = 0; y < ch; ++y) {
    const float* row = from + (y0 + y) * w + x0;
    if (wanted && !wanted[y]) {
      source[y] = kKept;
    } else if (y > 0 && std::memcmp(row, row - w, cw * sizeof(float)) == 0) {
      source[y] = source[y - 1] == kKept ? y - 1 : source[y - 1];
    } else if (std::all_of(row, row + cw, [](float v) { return std::bit_cast<std::uint32_t>(v) == 0; })) {
      source[y] = kZero;
    } else {
      source[y] = y;
      fresh.push_back(y);
    }
  }
  if (taps) {
    using Range = tbb::blocked_range<std::size_t>;
    tbb::parallel_for(Range(0, fresh.size(), 8), [&](const Range& q) {
      std::vector<std::uint64_t> words(cw / 64 + 2);
      for (std::size_t i = q.begin(); i != q.end(); ++i)
        pattern_row(from + (y0 + fresh[i]) * w + x0, cw, ch, fresh[i], *taps, words.data(), rows, marks,
                    bits.words ? bits.words + (y0 + fresh[i]) * bits.stride : nullptr, x0);
    });
  } else {
    par_lines((fresh.size() + kStrip - 1) / kStrip, 1, cw * kStrip + extra, [&](std::size_t band, double* scratch) {
      const std::size_t* ys = &fresh[band * kStrip];
      const std::size_t sh = std::min(kStrip, fresh.size() - band * kStrip);
      double* line = scratch;
      std::size_t offsets[kStrip];
      for (std::size_t c = 0; c < sh; ++c) offsets[c] = (y0 + ys[c]) * w + x0;
      band_in(from, offsets, sh, cw, line);
      const double* done = blur(line, scratch + cw * kStrip);
      band_out(done, ys, sh, cw, ch, rows);
    });
  }
  par_for(ch, 64, [&](std::size_t y) {
    if (source[y] == y || source[y] == kKept) return;
    for (std::size_t strip = 0; strip < strips; ++strip) {
      double* to = rows + (strip * ch + y) * kStrip;
      if (source[y] == kZero) std::fill_n(to, kStrip, 0.0);
      else std::copy_n(rows + (strip * ch + source[y]) * kStrip, kStrip, to);
      if (taps) marks[strip * ch + y] = source[y] == kZero ? 0 : marks[strip * ch + source[y]];
    }
  });
}

// The passes of one blur: below sigma 2 a sampled Gaussian of radius r, from 2 on three box passes.
struct BlurPlan {
  Boxes boxes{};  // (lo, hi) of each box pass
  long r = 0;
  long reach_lo = 0, reach_hi = 0;  // how far the passes together carry a value down and up the axis
};
BlurPlan blur_plan(double sigma) {
  BlurPlan p;
  if (sigma >= 2.0) {
    const long d = static_cast<long>(std::floor(sigma * 3.0 * std::sqrt(2.0 * 3.141592653589793) / 4.0 + 0.5));
    if (d % 2 == 1)
      p.boxes = {{{(d - 1) / 2, (d - 1) / 2}, {(d - 1) / 2, (d - 1) / 2}, {(d - 1) / 2, (d - 1) / 2}}};
    else
      p.boxes = {{{d / 2, d / 2 - 1}, {d / 2 - 1, d / 2}, {d / 2, d / 2}}};
    for (const auto& [lo, hi] : p.boxes) p.reach_lo += hi, p.reach_hi += lo;
  } else {
    p.r = std::max<long>(1, static_cast<long>(std::ceil(3.0 * sigma)));
    p.reach_lo = p.reach_hi = p.r;
  }
  return p;
}

// The window a blur of a w x h mask reaches from its cells `on` (not empty), within the mask.
Window blur_span(std::size_t w, std::size_t h, Support on, const BlurPlan& plan) {
  auto span = [](std::size_t a, std::size_t b, long down, long up, std::size_t len) {
    const std::size_t lo = a > static_cast<std::size_t>(down) ? a - static_cast<std::size_t>(down) : 0;
    const std::size_t hi = std::min(len - 1, b + static_cast<std::size_t>(up));
    return std::pair<std::size_t, std::size_t>{lo, hi};
  };
  const auto [x0, x1] = span(on.x0, on.x1, plan.reach_lo, plan.reach_hi, w);
  const auto [y0, y1] = span(on.y0, on.y1, plan.reach_lo, plan.reach_hi, h);
  return Window{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Below 2 a sampled Gaussian; from 2 on the three box averages that SVG renderers draw a Gaussian
// blur with, so the fit sees what will be drawn. Rows are blurred into `out.rows`, columns from there
// into `out.values`; both buffers are kept from one blur to the next, as a fresh buffer the size of a
// picture costs a page fault for each of its pages. The rows stay as their pass left them, so that a
// later blur of a mask that differs from this one in a few places (`patch`) works only the rows it
// changes and the strips of columns those reach.
struct Patch {
  const std::uint8_t* rows = nullptr;    // per window row, whether its mask row may differ
  const std::uint8_t* strips = nullptr;  // per strip of columns, whether a changed row reaches it
};
Window blur_window(std::span<const float> mask, std::size_t w, std::size_t h, double sigma, Support on, Blurred& out,
                   bool binary, const Patch* patch = nullptr, RowBits bits = {}) {
  if (!patch) {
    out.w = out.h = 0;
    std::fill(out.values.get(4), out.values.get(4) + 4, 0.0f);
  }
  if (on.empty()) return Window{};
  const BlurPlan plan = blur_plan(sigma);
  // Plain names, not structured bindings: lambdas below capture them.
  const Boxes boxes = plan.boxes;
  const long r = plan.r;
  const Window win = blur_span(w, h, on, plan);
  const std::size_t x0 = win.x0, y0 = win.y0, cw = win.w, ch = win.h;
  const std::size_t strips = (cw + kStrip - 1) / kStrip;
  double* rows = out.rows.get(strips * kStrip * ch);
  out.w = cw, out.h = ch;
  const std::size_t stride = cw + 2;
  float* into = out.values.get(stride * (ch + 2));
  if (!patch) {
    // The border stays zero.
    std::fill(into, into + stride, 0.0f);
    std::fill(into + stride * (ch + 1), into + stride * (ch + 2), 0.0f);
    for (std::size_t y = 1; y <= ch; ++y) into[y * stride] = into[y * stride + cw + 1] = 0.0f;
  }
  const float* from = mask.data();
  const std::uint8_t* rows_wanted = patch ? patch->rows : nullptr;
  auto strip_wanted = [&](std::size_t strip) { return !patch || patch->strips[strip]; };
  if (sigma >= 2.0) {
    out.marks_kept = false;
    blur_rows(from, w, x0, y0, cw, ch, rows, (cw + 1) * kStrip, rows_wanted, [&](double* line, double* prefix) {
      box_passes(line, line, cw, boxes, prefix);
      return line;
    });
    par_lines(strips, 1, (2 * ch + 1) * kStrip, [&](std::size_t strip, double* scratch) {
      if (!strip_wanted(strip)) return;
      const std::size_t sx = strip * kStrip, sw = std::min(kStrip, cw - sx);
      double* column = scratch + (ch + 1) * kStrip;
      box_passes(rows + strip * ch * kStrip, column, ch, boxes, scratch);
      strip_to_floats(column, ch, sw, into + stride + sx + 1, stride);
    });
    return win;
  }
  std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
  double total = 0;
  for (long j = -r; j <= r; ++j)
    total += k[static_cast<std::size_t>(j + r)] = std::exp(-0.5 * static_cast<double>(j * j) / (sigma * sigma));
  for (double& x : k) x /= total;
  // Each sum taken in order, kStrip rows side by side as for the box averages.
  // Over zeros and ones (the caster masks) each row sum is looked up by the pattern under its taps.
  std::optional<PatternSums> taps;
  if (binary && r <= 8) taps.emplace(k, r);
  // A patch keeps the other rows' marks with their sums; a blur's marks stand only if all rows have them.
  out.marks_kept = taps && (!patch || out.marks_kept);
  std::uint32_t* marks = taps ? out.marks.get(strips * ch) : nullptr;
  blur_rows(
      from, w, x0, y0, cw, ch, rows, cw * kStrip, rows_wanted,
      [&](const double* line, double* out) {
        gauss_lines(line, cw, k.data(), r, out);
        return static_cast<const double*>(out);
      },
      taps ? &*taps : nullptr, marks, bits);
  const std::uint32_t* column_marks = out.marks_kept ? marks : nullptr;
  // A sum reads only the r values either side of its own, so a patch sums only the rows within r of
  // a changed one, each from the strip's part its taps reach: the same taps in the same order.
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [a, b) of the rows to sum
  if (!patch) {
    spans.emplace_back(0, ch);
  } else {
    const std::size_t reach = static_cast<std::size_t>(r);
    for (std::size_t y = 0; y < ch; ++y) {
      if (!patch->rows[y]) continue;
      const std::size_t a = y > reach ? y - reach : 0, b = std::min(ch, y + reach + 1);
      if (!spans.empty() && spans.back().second >= a) spans.back().second = b;
      else spans.emplace_back(a, b);
    }
  }
  par_lines(strips, 1, ch * kStrip, [&](std::size_t strip, double* sums) {
    if (!strip_wanted(strip)) return;
    const std::size_t sx = strip * kStrip, sw = std::min(kStrip, cw - sx), reach = static_cast<std::size_t>(r);
    const double* column = rows + strip * ch * kStrip;
    for (const auto& [a, b] : spans) {
      const std::size_t from = a > reach ? a - reach : 0, to = std::min(ch, b + reach);
      gauss_lines(column + from * kStrip, to - from, k.data(), r, sums,
                  column_marks ? column_marks + strip * ch + from : nullptr);
      strip_to_floats(sums + (a - from) * kStrip, b - a, sw, into + stride * (a + 1) + sx + 1, stride);
    }
  });
  return win;
}

// Whether `b` is the blur of the caster mask by `sigma`: of the same caster set, over the same window
// of the picture.
bool holds(const Blurred& b, const Grid& mask, Support on, double sigma) {
  if (mask.serial == 0 || b.mask != mask.serial || b.sigma != sigma) return false;
  const Window win = blur_span(mask.w, mask.h, on, blur_plan(sigma));
  return b.x0 == mask.x0 + static_cast<long>(win.x0) && b.y0 == mask.y0 + static_cast<long>(win.y0) && b.w == win.w &&
         b.h == win.h;
}

// Marks what a patch must work again where the mask may change inside the box x0..x1 x y0..y1 (window
// cells, inclusive, perhaps reaching past it) of a w x h window: its rows, and the strips of columns
// their row blurs change. A row's blur at x reads the mask from x - reach_hi to x + reach_lo; the box
// averages take running sums along the row, whose rounding a change carries to the row's end.
void mark_change(const BlurPlan& plan, std::size_t w, std::size_t h, long x0, long y0, long x1, long y1,
                 std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& strips) {
  const long ya = std::max<long>(y0, 0), yb = std::min<long>(y1, static_cast<long>(h) - 1);
  if (ya > yb) return;
  for (long y = ya; y <= yb; ++y) rows[static_cast<std::size_t>(y)] = 1;
  const long xa = std::max<long>(x0 - plan.reach_lo, 0);
  const long xb = plan.r == 0 ? static_cast<long>(w) - 1 : std::min<long>(x1 + plan.reach_hi, static_cast<long>(w) - 1);
  for (long x = xa; x <= xb; x += static_cast<long>(kStrip)) strips[static_cast<std::size_t>(x) / kStrip] = 1;
  if (xa <= xb) strips[static_cast<std::size_t>(xb) / kStrip] = 1;
}

// Row buffers past this many doubles are let go after their blur rather than kept for a patch.
constexpr std::size_t kMaxKeptRows = std::size_t{1} << 19;

// The caster mask (`on` not empty) of the faces `casters` blurred into `into`, kept only over the
// window the blur reaches. Where `into` holds the blur of another caster set by the same sigma over the
// same window of the picture, the mask differs only inside the boxes (`boxes`: each face's x0, y0, x1,
// y1 in the picture) of the faces in one set and not the other, so only those rows, and the strips
// their blur reaches, are worked again: each from the same values as a whole blur would take.
const Blurred& blurred_grid(const Grid& mask, Support on, double sigma, std::span<const std::size_t> casters,
                            std::span<const std::array<std::size_t, 4>> boxes, Blurred& into) {
  if (holds(into, mask, on, sigma)) return into;
  const BlurPlan plan = blur_plan(sigma);
  const Window win = blur_span(mask.w, mask.h, on, plan);
  const long wx0 = mask.x0 + static_cast<long>(win.x0), wy0 = mask.y0 + static_cast<long>(win.y0);
  std::vector<std::uint8_t> rows_wanted, strips_wanted;
  Patch patch;
  if (into.rows_kept && into.mask != 0 && into.sigma == sigma && into.x0 == wx0 && into.y0 == wy0 &&
      into.w == win.w && into.h == win.h) {
    std::vector<std::size_t> changed;
    std::set_symmetric_difference(into.casters.begin(), into.casters.end(), casters.begin(), casters.end(),
                                  std::back_inserter(changed));
    rows_wanted.assign(win.h, 0), strips_wanted.assign((win.w + kStrip - 1) / kStrip, 0);
    for (std::size_t f : changed) {
      const auto& [fx0, fy0, fx1, fy1] = boxes[f];
      if (fx0 > fx1) continue;  // no pixels
      mark_change(plan, win.w, win.h, static_cast<long>(fx0) - wx0, static_cast<long>(fy0) - wy0,
                  static_cast<long>(fx1) - wx0, static_cast<long>(fy1) - wy0, rows_wanted, strips_wanted);
    }
    patch = Patch{rows_wanted.data(), strips_wanted.data()};
  }
  into.mask = mask.serial;
  into.sigma = sigma;
  into.casters.assign(casters.begin(), casters.end());
  // The caster's cells are 1 and the rest 0.
  blur_window(mask.values, mask.w, mask.h, sigma, on, into, true, patch.rows ? &patch : nullptr,
              RowBits{mask.bits.data(), mask.words});
  into.x0 = wx0, into.y0 = wy0;
  into.rows_kept = into.rows.size <= kMaxKeptRows;
  if (!into.rows_kept) into.rows = Scratch<double>{};
  return into;
}

}  // namespace

// Along a row the blur is a kernel k run over zeros and ones (the column pass averages such rows,
// its weights summing to 1): from one cell to the next it changes by sum_t (k[t + 1] - k[t]) m[t],
// which for a kernel that rises to its peak and falls is at most its largest weight. The sampled
// Gaussian's is its middle weight; the three boxes' is the largest count of ways to sum to one
// place, over the product of their sizes.
double blur_step(double sigma) {
  const BlurPlan plan = blur_plan(sigma);
  if (sigma < 2.0) {
    const long r = plan.r;
    double total = 0;
    for (long j = -r; j <= r; ++j) total += std::exp(-0.5 * static_cast<double>(j * j) / (sigma * sigma));
    return 1.0 / total;
  }
  std::vector<std::uint64_t> ways{1};
  std::uint64_t sizes = 1;
  for (const auto& [lo, hi] : plan.boxes) {
    const std::size_t size = static_cast<std::size_t>(lo + hi + 1);
    std::vector<std::uint64_t> next(ways.size() + size - 1, 0);
    for (std::size_t i = 0; i < ways.size(); ++i)
      for (std::size_t j = 0; j < size; ++j) next[i + j] += ways[i];
    ways = std::move(next);
    sizes *= size;
  }
  return static_cast<double>(*std::max_element(ways.begin(), ways.end())) / static_cast<double>(sizes);
}

// Two reads d cells apart (along rows and columns together, as both move alike) differ by at most
// step * d + 2 slack, so their misses r_i, r_j differ by at least g = |a_i - a_j| - that, with the
// strengths first brought into [-slack, 1 + slack], where the reads lie (each miss falls by that
// much, as from a point outside an interval to one inside): r_i^2 + r_j^2 >= g^2 / 2. Over pairs
// that share no sample these add up. Each sample's two best partners among its near ones are offered,
// and the pairs taken greediest first; only partners within d < (largest - smallest strength) / step
// count at all.
double miss_floor(std::span<const long> xs, std::span<const long> ys, std::span<const double> alphas, double step,
                  double slack, double enough) {
  const std::size_t m = alphas.size();
  if (xs.size() != m || ys.size() != m || !(step > 0) || !(slack >= 0) || m > UINT32_MAX) return 0;
  // In reading order, so that a row's samples lie together, left to right.
  std::vector<std::uint32_t> order(m);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  auto before = [&](std::uint32_t i, std::uint32_t j) { return ys[i] != ys[j] ? ys[i] < ys[j] : xs[i] < xs[j]; };
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
  double floor = 0, lo = 1 + slack, hi = -slack;
  std::vector<double> a(m), x(m);
  std::vector<std::uint32_t> row_at;  // where each row with samples starts, and m
  for (std::size_t p = 0; p < m; ++p) {
    const std::size_t i = order[p];
    a[p] = std::clamp(alphas[i], -slack, 1 + slack);
    floor += (alphas[i] - a[p]) * (alphas[i] - a[p]);
    x[p] = static_cast<double>(xs[i]);
    lo = std::min(lo, a[p]), hi = std::max(hi, a[p]);
    if (p == 0 || ys[i] != ys[order[p - 1]]) row_at.push_back(static_cast<std::uint32_t>(p));
  }
  row_at.push_back(static_cast<std::uint32_t>(m));
  if (floor >= enough) return floor;
  const double far = (hi - lo - 2 * slack) / step;
  if (!(far > 1)) return floor;
  struct Best {
    double gain[2] = {0, 0};
    std::uint32_t with[2] = {0, 0};
    void offer(double g, std::uint32_t q) {
      if (g > gain[1]) {
        if (g > gain[0]) gain[1] = gain[0], with[1] = with[0], gain[0] = g, with[0] = q;
        else gain[1] = g, with[1] = q;
      }
    }
  };
  std::vector<Best> best(m);
  auto offer = [&](std::size_t p, std::size_t q, double d) {
    const double g = std::fabs(a[p] - a[q]) - 2 * slack - step * d;
    if (g > 0) best[p].offer(g, static_cast<std::uint32_t>(q)), best[q].offer(g, static_cast<std::uint32_t>(p));
  };
  // Partners: the next in the row, and in each of the next rows within kRows the nearest on either
  // side (a walk along both rows together).
  constexpr long kRows = 4;
  const std::size_t rows = row_at.size() - 1;
  for (std::size_t r = 0; r < rows; ++r) {
    const long yr = ys[order[row_at[r]]];
    for (std::size_t p = row_at[r]; p + 1 < row_at[r + 1]; ++p) offer(p, p + 1, x[p + 1] - x[p]);
    for (std::size_t s = r + 1; s < rows; ++s) {
      const double dy = static_cast<double>(ys[order[row_at[s]]] - yr);
      if (dy > static_cast<double>(kRows) || !(dy < far)) break;
      std::size_t q = row_at[s];
      for (std::size_t p = row_at[r]; p < row_at[r + 1]; ++p) {
        while (q < row_at[s + 1] && x[q] < x[p]) ++q;
        if (q < row_at[s + 1]) offer(p, q, dy + x[q] - x[p]);
        if (q > row_at[s]) offer(p, q - 1, dy + x[p] - x[q - 1]);
      }
    }
  }
  // A pair's gain is at most either sample's best, so the pairs together give at most a quarter of
  // the best gains' squares: when that falls short, so would they.
  double most = floor;
  for (const Best& b : best) most += 0.25 * b.gain[0] * b.gain[0];
  if (most < enough) return floor;
  struct Pair {
    double g;
    std::uint32_t p, q;
  };
  std::vector<Pair> pairs;
  for (std::size_t p = 0; p < m; ++p)
    for (int k = 0; k < 2; ++k)
      if (best[p].gain[k] > 0) pairs.push_back({best[p].gain[k], static_cast<std::uint32_t>(p), best[p].with[k]});
  std::sort(pairs.begin(), pairs.end(), [](const Pair& u, const Pair& v) {
    return u.g != v.g ? u.g > v.g : u.p != v.p ? u.p < v.p : u.q < v.q;
  });
  std::vector<std::uint8_t> used(m, 0);
  for (const Pair& pr : pairs) {
    if (used[pr.p] || used[pr.q]) continue;
    used[pr.p] = used[pr.q] = 1;
    floor += 0.5 * pr.g * pr.g;
    if (floor >= enough) break;
  }
  return floor;
}

std::vector<float> blur_patched(std::span<const float> before, std::span<const float> mask, std::size_t w,
                                std::size_t h, double sigma) {
  if (mask.size() != w * h || before.size() != w * h || w == 0 || h == 0) return {};
  // The whole mask as the window, for both.
  const Support on{0, 0, w - 1, h - 1};
  Blurred b;
  blur_window(before, w, h, sigma, on, b, zeros_and_ones(before));
  const BlurPlan plan = blur_plan(sigma);
  std::vector<std::uint8_t> rows(h, 0), strips((w + kStrip - 1) / kStrip, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if (std::bit_cast<std::uint32_t>(before[y * w + x]) != std::bit_cast<std::uint32_t>(mask[y * w + x]))
        mark_change(plan, w, h, static_cast<long>(x), static_cast<long>(y), static_cast<long>(x), static_cast<long>(y),
                    rows, strips);
  const Patch patch{rows.data(), strips.data()};
  blur_window(mask, w, h, sigma, on, b, zeros_and_ones(mask), &patch);
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y) std::copy(b.cell(0, y), b.cell(0, y) + w, &out[y * w]);
  return out;
}

std::vector<float> blur_mask(std::span<const float> mask, std::size_t w, std::size_t h, double sigma) {
  if (mask.size() != w * h || w == 0 || h == 0) return {};
  Support on{w, h, 0, 0};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if (mask[y * w + x] != 0.0f)
        on.x0 = std::min(on.x0, x), on.y0 = std::min(on.y0, y), on.x1 = std::max(on.x1, x), on.y1 = std::max(on.y1, y);
  std::vector<float> out(w * h, 0.0f);
  Blurred b;
  const Window win = blur_window(mask, w, h, sigma, on, b, zeros_and_ones(mask));
  for (std::size_t y = 0; y < win.h; ++y)
    std::copy(b.cell(0, y), b.cell(0, y) + win.w, &out[(win.y0 + y) * w + win.x0]);
  return out;
}

namespace {

// Bounds on the work a busy picture (a photo) can cause: faces followed from one ground, shadows
// looked at and fitted, cells of one blur grid.
constexpr std::size_t kMaxDark = 512, kMaxLooks = 64, kMaxFits = 24, kMaxCells = 2'000'000;
// Scans of fewer samples than this are not tried on a quarter of them first.
constexpr std::size_t kThinScan = 400;
constexpr std::size_t kKnownScans = 64;
// A ground drawn as a gradient (its fill took up the shadow's faint tail) is judged by its median
// colour; a few hundred such faces at most.
constexpr std::size_t kMaxRampGrounds = 256;

// A pixel's colour over white (worked out where read: a picture's worth would be large).
V3 colour_over_white(const coverage::FloatImage& image, std::size_t i) {
  const float* p = &image.data[4 * i];
  const double a = std::clamp<double>(p[3], 0.0, 1.0);
  return V3{p[0] * a + (1 - a), p[1] * a + (1 - a), p[2] * a + (1 - a)};
}

// The picture's faces as the search reads them: statistics, the pixel sides each faces another label
// or the edge with, and each face's neighbours (ascending) with the sides shared with each.
struct FaceTable {
  std::vector<FaceStats> stats;
  std::vector<std::size_t> face_cracks;
  std::vector<std::vector<std::size_t>> next, shared_sides;
};

FaceTable face_table(const coverage::FloatImage& image, std::span<const std::uint16_t> labels, std::size_t faces) {
  const std::size_t W = image.width, H = image.height;
  auto over_white = [&](std::size_t i) { return colour_over_white(image, i); };
  // One pass over the rows' runs of one label: the statistics take each pixel (in scan order, as the
  // sums' rounding depends on it), the rest only a run's ends and the pixels whose label changes below.
  // Each face's pixel sides that face another label or the picture's edge are counted, and each pair
  // of touching faces once with the sides they share (a repeat of the pair just met is added to it).
  std::vector<FaceStats> stats(faces);
  std::vector<std::size_t> face_cracks(faces, 0);
  struct Touch {
    std::uint64_t key;
    std::size_t sides;
  };
  std::vector<Touch> touches;
  {
    std::size_t last_right = SIZE_MAX, last_down = SIZE_MAX;
    auto side = [&](std::size_t a, std::size_t b, std::size_t& last) {
      if (a < faces) ++face_cracks[a];
      if (b < faces) ++face_cracks[b];
      if (a >= faces || b >= faces) return;
      const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
      if (last != SIZE_MAX && touches[last].key == key) {
        ++touches[last].sides;
        return;
      }
      last = touches.size();
      touches.push_back({key, 1});
    };
    for (std::size_t y = 0; y < H; ++y) {
      const std::uint16_t* row = &labels[y * W];
      const std::uint16_t* below = y + 1 < H ? &labels[(y + 1) * W] : nullptr;
      for (std::size_t x = 0; x < W;) {
        const std::size_t f = row[x];
        std::size_t e = x + 1;
        while (e < W && row[e] == f) ++e;
        if (f < faces) {
          FaceStats& s = stats[f];
          for (std::size_t k = x; k < e; ++k) {
            const std::size_t i = y * W + k;
            const float* p = &image.data[4 * i];
            // Opaque, the colour over white is the colour itself (most pixels of most pictures).
            if (p[3] >= 1.0f) {
              for (int q = 0; q < 3; ++q) s.sum[q] += static_cast<double>(p[q]);
              s.max_alpha = std::max(s.max_alpha, 1.0f);
              continue;
            }
            const double a = std::clamp<double>(p[3], 0.0, 1.0);
            const V3 c = over_white(i);
            for (int q = 0; q < 3; ++q) s.sum[q] += c[q];
            if (a < 0.996) s.opaque = false;
            s.max_alpha = std::max(s.max_alpha, static_cast<float>(a));
          }
          s.count += e - x;
          s.x0 = std::min(s.x0, x), s.y0 = std::min(s.y0, y), s.x1 = std::max(s.x1, e - 1), s.y1 = std::max(s.y1, y);
          face_cracks[f] += (x == 0) + (e == W) + ((y == 0) + (y + 1 == H)) * (e - x);
        }
        if (e < W) side(f, row[e], last_right);
        if (below)
          for (std::size_t k = x; k < e; ++k)
            if (below[k] != f) side(f, below[k], last_down);
        x = e;
      }
    }
    std::sort(touches.begin(), touches.end(), [](const Touch& p, const Touch& q) { return p.key < q.key; });
  }
  // Face adjacency, each list ascending (the pairs come in key order, so each face's neighbours below
  // it come first, then those above it, both ascending), and alongside it the sides shared with each.
  std::vector<std::vector<std::size_t>> next(faces), shared_sides(faces);
  for (std::size_t t = 0; t < touches.size();) {
    const std::uint64_t key = touches[t].key;
    std::size_t sides = 0;
    for (; t < touches.size() && touches[t].key == key; ++t) sides += touches[t].sides;
    const std::size_t a = static_cast<std::size_t>(key >> 32), b = static_cast<std::size_t>(key & 0xFFFFFFFFu);
    next[a].push_back(b);
    next[b].push_back(a);
    shared_sides[a].push_back(sides);
    shared_sides[b].push_back(sides);
  }
  return FaceTable{std::move(stats), std::move(face_cracks), std::move(next), std::move(shared_sides)};
}

// The colour histograms of the grounds drawn as gradients, for their median colours.
struct GroundMedians {
  std::vector<std::size_t> ramp_slot;  // a face's histogram, SIZE_MAX for none
  std::vector<std::uint32_t> histogram;

  Rgb median(std::size_t f, const std::vector<FaceStats>& stats) const {
      Rgb m{};
      for (int c = 0; c < 3; ++c) {
        std::size_t seen = 0, bin = 0;
        const std::uint32_t* h = &histogram[ramp_slot[f] * 768 + 256 * c];
        while (bin < 255 && 2 * (seen + h[bin]) <= stats[f].count) seen += h[bin++];
        m[c] = static_cast<float>(bin / 255.0);
      }
      return m;
  }
};

GroundMedians ground_medians(const coverage::FloatImage& image, std::span<const std::uint16_t> labels,
                             std::span<const gradient::RegionFill> fills, const std::vector<FaceStats>& stats) {
  const std::size_t n = image.width * image.height, faces = fills.size();
  auto over_white = [&](std::size_t i) { return colour_over_white(image, i); };
  std::vector<std::size_t> ramp_slot(faces, SIZE_MAX);
  std::size_t ramps = 0;
  for (std::size_t f = 0; f < faces && ramps < kMaxRampGrounds; ++f)
    if (!fills[f].is_flat() && stats[f].count >= 64 && stats[f].opaque) ramp_slot[f] = ramps++;
  std::vector<std::uint32_t> histogram(ramps * 768, 0);
  for (std::size_t i = 0; i < n && ramps; ++i) {
    const std::size_t f = labels[i];
    if (f >= faces || ramp_slot[f] == SIZE_MAX) continue;
    const V3 colour = over_white(i);
    for (int c = 0; c < 3; ++c)
      ++histogram[ramp_slot[f] * 768 + 256 * c + level_of(colour[c])];
  }
  return GroundMedians{std::move(ramp_slot), std::move(histogram)};
}

// The floors' verdicts on one quarter's samples judged (per sigma: 0 not judged, 1 short, 2 settled).
struct FloorVerdicts {
  std::vector<long> xs, ys;
  std::vector<double> alphas;
  double bar = 0, slack = 0;
  std::vector<std::uint8_t> of;
  std::uint64_t used = 0;
};

// A shift search made on one sample set, by blur, and the sample sets' memos of them.
struct KnownScan {
  std::uint64_t mask = 0;  // the caster set's serial
  double sigma = 0;
  long x0 = 0, y0 = 0;  // the blur's window in the picture
  std::size_t w = 0, h = 0;
  double limit = 0, farthest = 0;
  Fit fit;
};

struct ScanMemo {
  std::vector<long> xs, ys;
  std::vector<double> alphas;
  std::vector<KnownScan> known;
  std::uint64_t used = 0;
  long x1 = 0, y1 = 0;  // the samples' largest coordinates
};

// Per pixel for one ground colour, shade direction and clearness: 0 not yet looked at, 1 off the
// shadow's line, 2 on it.
struct LineMarks {
  V3 ground{-1, -1, -1}, u{0, 0, 0};
  bool clear = false;
  std::vector<std::uint8_t> state;
  std::uint64_t used = 0;
};

// The search's state from one ground to the next: its inputs and face table, what the candidates keep
// for later ones (the mask and blurs, the floor and scan memos, the line marks, the label runs), the
// faces claimed and marked, the work done against its bounds, and the shadows found.
struct ShadowSearch {
  ShadowSearch(const coverage::FloatImage& image_, std::span<const std::uint16_t> labels_,
               std::span<const gradient::RegionFill> fills_)
      : image(image_),
        labels(labels_),
        fills(fills_),
        W(image_.width),
        H(image_.height),
        n(W * H),
        faces(fills_.size()),
        table(face_table(image_, labels_, faces)),
        medians(ground_medians(image_, labels_, fills_, table.stats)),
        face_boxes(faces),
        claimed(faces, false),
        seen(faces),
        tried(faces),
        bandish(faces),
        done(faces),
        cast(faces) {
    for (std::size_t f = 0; f < faces; ++f)
      face_boxes[f] = {table.stats[f].x0, table.stats[f].y0, table.stats[f].x1, table.stats[f].y1};
  }

  // The label runs, found when the first candidate needs them.
  const LabelRuns& runs_of_labels() {
    if (!label_runs.row.empty()) return label_runs;
    label_runs.row.assign(H + 1, 0);
    for (std::size_t y = 0; y < H; ++y) {
      const std::uint16_t* row = &labels[y * W];
      for (std::size_t x = 0; x < W;) {
        const std::uint16_t f = row[x];
        const std::size_t e = regions::label_run_end(row, x, W);
        label_runs.spans.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(e)});
        label_runs.labels.push_back(f);
        x = e;
      }
      label_runs.row[y + 1] = label_runs.spans.size();
    }
    return label_runs;
  }

  const coverage::FloatImage& image;
  std::span<const std::uint16_t> labels;
  std::span<const gradient::RegionFill> fills;
  std::size_t W, H, n, faces;
  FaceTable table;
  GroundMedians medians;
  Grid mask;  // kept from one candidate to the next, like the blur's buffers
  // Candidates of one ground and bands with other casters judge the same samples again.
  std::array<FloorVerdicts, 4> floor_verdicts;
  std::uint64_t verdicts_clock = 0;
  // The scans' shift searches made on the last sample sets, by blur: grounds cut apart by the same lines
  // (a map's seas and lands between its coasts and graticule) mostly meet the same bands, casters and
  // samples, and a search of the same blur from the same start ends where it did. It ends there under
  // another limit too when none of its shifts reached past either limit, as then none was clamped; and
  // on another grid, whose edge cuts the caster elsewhere, when its window starts at the same place and
  // every cell it read lies short of either window's end by more than the blur's reach: a blur's cell
  // is made from the mask's cells from the window's start to that far past it (the box passes' running
  // sums from the start, the Gaussians' taps), which are the same there.
  std::array<ScanMemo, 8> scan_memos;
  std::uint64_t memo_clock = 0;
  std::vector<std::vector<Span>> row_spans;  // each window row's sample spans, for the candidate at hand
  LabelRuns label_runs;
  // The caster sets met, with their serials: grounds that share a caster (the stars of a flag, the
  // levels of a contour map, a map's neighbouring countries) cast their shadows on the same mask.
  std::vector<std::pair<std::vector<std::size_t>, std::uint64_t>> caster_sets;
  std::uint64_t caster_serials = 0;
  // The scan's blurs, one per sigma, kept too. Keeping more, for caster sets met again later, cost
  // more in page faults for their fresh buffers (a few microseconds a page here) than it saved.
  std::vector<Blurred> scan_blurs;
  Blurred blurred;
  // Each face's box, for the blurs patched from another caster set's.
  std::vector<std::array<std::size_t, 4>> face_boxes;
  std::array<LineMarks, 4> line_marks;
  std::uint64_t marks_clock = 0;
  std::size_t looks = 0, fits_done = 0;
  std::vector<bool> claimed;
  FaceMarks seen, tried, bandish, done, cast;
  std::vector<SoftShadow> out;
};

// One ground: the faces darker than it reached through one another, each set of them that darkens
// the same way a candidate shadow, looked at and fitted against the blurred casters around it.
void search_from_ground(ShadowSearch& search, std::size_t g) {
  [[maybe_unused]] const std::size_t W = search.W, H = search.H, n = search.n, faces = search.faces;
  const coverage::FloatImage& image = search.image;
  [[maybe_unused]] const std::span<const std::uint16_t> labels = search.labels;
  const std::span<const gradient::RegionFill> fills = search.fills;
  std::vector<FaceStats>& stats = search.table.stats;
  [[maybe_unused]] std::vector<std::size_t>& face_cracks = search.table.face_cracks;
  std::vector<std::vector<std::size_t>>& next = search.table.next;
  [[maybe_unused]] std::vector<std::vector<std::size_t>>& shared_sides = search.table.shared_sides;
  const std::vector<std::size_t>& ramp_slot = search.medians.ramp_slot;
  auto median = [&](std::size_t f) { return search.medians.median(f, stats); };
  [[maybe_unused]] auto over_white = [&](std::size_t i) { return colour_over_white(image, i); };
  [[maybe_unused]] auto runs_of_labels = [&]() -> const LabelRuns& { return search.runs_of_labels(); };
  Grid& mask = search.mask;
  auto& floor_verdicts = search.floor_verdicts;
  std::uint64_t& verdicts_clock = search.verdicts_clock;
  auto& scan_memos = search.scan_memos;
  std::uint64_t& memo_clock = search.memo_clock;
  auto& row_spans = search.row_spans;
  auto& caster_sets = search.caster_sets;
  std::uint64_t& caster_serials = search.caster_serials;
  auto& scan_blurs = search.scan_blurs;
  Blurred& blurred = search.blurred;
  auto& face_boxes = search.face_boxes;
  auto& line_marks = search.line_marks;
  std::uint64_t& marks_clock = search.marks_clock;
  std::size_t& looks = search.looks;
  std::size_t& fits_done = search.fits_done;
  std::vector<bool>& claimed = search.claimed;
  FaceMarks &seen = search.seen, &tried = search.tried, &bandish = search.bandish, &done = search.done,
            &cast = search.cast;
  std::vector<SoftShadow>& out = search.out;

  // A transparent ground is seen over white, as the colours are: its shadow is one on white.
  const bool clear = stats[g].count >= 64 && stats[g].max_alpha < 0.02f;
  const auto* flat = fills[g].as_flat();
  if (claimed[g] || stats[g].count < 64) return;
  if (!clear && ((!flat && ramp_slot[g] == SIZE_MAX) || !stats[g].opaque)) return;
  const Rgb ground_rgb = clear ? Rgb{1, 1, 1} : flat ? flat->colour : median(g);
  const V3 ground{ground_rgb[0], ground_rgb[1], ground_rgb[2]};
  // Faces darker than the ground in every channel, reached from it through one another.
  auto darkening = [&](std::size_t f) -> std::optional<V3> {
    if (f == g || claimed[f] || (!clear && !stats[f].opaque) || stats[f].count == 0) return std::nullopt;
    const V3 m = stats[f].mean();
    const V3 d{ground[0] - m[0], ground[1] - m[1], ground[2] - m[2]};
    if (std::min({d[0], d[1], d[2]}) < -0.02 || norm(d) < 0.012) return std::nullopt;
    return d;
  };
  std::vector<std::size_t> dark;
  {
    seen.clear();
    seen.insert(g);
    std::vector<std::size_t> stack(next[g].rbegin(), next[g].rend());
    while (!stack.empty()) {
      const std::size_t f = stack.back();
      stack.pop_back();
      if (dark.size() >= kMaxDark || !seen.insert(f) || !darkening(f)) continue;
      dark.push_back(f);
      // A face's neighbours in one insertion: pushed one by one, each push was a call here.
      stack.insert(stack.end(), next[f].rbegin(), next[f].rend());
    }
  }
  if (dark.empty()) return;
  std::sort(dark.begin(), dark.end());
  // Faces darkened the same way form one candidate; the shade lies along that direction, as far as
  // the first channel reaching 0.
  tried.clear();
  for (std::size_t seed : dark) {
    if (tried.contains(seed)) continue;
    const V3 sd = *darkening(seed);
    V3 u{0, 0, 0};
    std::vector<std::size_t> group;
    for (std::size_t f : dark) {
      const V3 d = *darkening(f);
      if (off_line(d, sd) > 0.025 + 0.1 * norm(d)) continue;
      group.push_back(f);
      tried.insert(f);
      const double l = norm(d);
      for (int c = 0; c < 3; ++c) u[c] += static_cast<double>(stats[f].count) * d[c] / l;
    }
    const double ul = norm(u);
    if (!(ul > 0)) continue;
    for (double& c : u) c /= ul;
    double reach = 1e300;
    for (int c = 0; c < 3; ++c)
      if (u[c] > 1e-4) reach = std::min(reach, ground[c] / u[c]);
    if (!(reach > 0.05) || reach > 1e299) continue;
    // Ascending, as `group` is.
    std::vector<std::size_t> bands_of;
    bandish.clear();
    for (std::size_t f : group) {
      const V3 d = *darkening(f);
      const double strength = dot(d, u) / reach;
      if (off_line(d, u) <= 0.025 + 0.1 * norm(d) && strength >= 0.01 && strength <= 0.9 && bandish.insert(f))
        bands_of.push_back(f);
    }
    // Each connected group of bands touching the ground, with its caster: the faces that touch the
    // bands, and every face they touch in turn, short of the ground and of anything like shadow.
    struct Candidate {
      std::vector<std::size_t> bands, casters;
    };
    std::vector<Candidate> found;
    done.clear();
    for (std::size_t start : bands_of) {
      if (done.contains(start) || !std::binary_search(next[g].begin(), next[g].end(), start)) continue;
      Candidate cand;
      std::vector<std::size_t> stack{start};
      while (!stack.empty()) {
        const std::size_t f = stack.back();
        stack.pop_back();
        if (!bandish.contains(f) || !done.insert(f)) continue;
        cand.bands.push_back(f);
        stack.insert(stack.end(), next[f].begin(), next[f].end());
      }
      cast.clear();
      std::vector<std::size_t>& cast_list = cand.casters;
      for (std::size_t f : cand.bands) stack.insert(stack.end(), next[f].begin(), next[f].end());
      while (!stack.empty()) {
        const std::size_t f = stack.back();
        stack.pop_back();
        if (f == g || bandish.contains(f) || !cast.insert(f)) continue;
        cast_list.push_back(f);
        stack.insert(stack.end(), next[f].begin(), next[f].end());
      }
      std::sort(cast_list.begin(), cast_list.end());
      if (!cand.casters.empty()) found.push_back(std::move(cand));
    }
    // Pieces of one shadow cast by one shape are fitted together.
    for (std::size_t i = 0; i < found.size(); ++i)
      for (std::size_t j = i + 1; j < found.size();) {
        std::vector<std::size_t> common;
        std::set_intersection(found[i].casters.begin(), found[i].casters.end(), found[j].casters.begin(),
                              found[j].casters.end(), std::back_inserter(common));
        if (common.empty()) {
          ++j;
          continue;
        }
        found[i].bands.insert(found[i].bands.end(), found[j].bands.begin(), found[j].bands.end());
        std::vector<std::size_t> both;
        std::set_union(found[i].casters.begin(), found[i].casters.end(), found[j].casters.begin(),
                       found[j].casters.end(), std::back_inserter(both));
        found[i].casters = std::move(both);
        found.erase(found.begin() + static_cast<std::ptrdiff_t>(j));
        j = i + 1;
      }
    for (Candidate& cand : found) {
      if (looks >= kMaxLooks || fits_done >= kMaxFits) break;
      ++looks;
      std::vector<std::size_t>& bands = cand.bands;
      const std::vector<std::size_t>& casters = cand.casters;
      std::sort(bands.begin(), bands.end());
      // Bytes rather than bits: the scans below read them at every pixel.
      std::vector<std::uint8_t> is_band(faces, 0);
      for (std::size_t f : bands) is_band[f] = 1;

      // The bands' extent and thickness set the window and the largest blur tried: their pixels, and
      // the sides of those that face no band pixel (the picture's edge included).
      std::size_t bx0 = W, by0 = H, bx1 = 0, by1 = 0, area = 0, cracks = 0;
      for (std::size_t f : bands) {
        if (stats[f].count == 0) continue;
        area += stats[f].count;
        bx0 = std::min(bx0, stats[f].x0), by0 = std::min(by0, stats[f].y0), bx1 = std::max(bx1, stats[f].x1),
        by1 = std::max(by1, stats[f].y1);
        cracks += face_cracks[f];
        for (std::size_t q = 0; q < next[f].size(); ++q)
          if (is_band[next[f][q]]) cracks -= shared_sides[f][q];
      }
      if (area < 32 || cracks == 0) continue;
      const double thick = 2.0 * static_cast<double>(area) / static_cast<double>(cracks);
      // Bands about a pixel thick are lines drawn beside the ground (a hairline map's coasts round
      // each land face), not a blur's tail: fitting their blurs doubled a fast trace's time there.
      if (thick < 1.5) continue;
      // The palette leaves the faint tail to the ground, so the blur may reach past the bands.
      const double sigma_max = std::clamp(2.0 * thick, 3.0, 24.0);
      const long D = static_cast<long>(std::clamp(std::ceil(2.5 * sigma_max), 8.0, 64.0));
      const long wx0 = std::max<long>(0, static_cast<long>(bx0) - D);
      const long wy0 = std::max<long>(0, static_cast<long>(by0) - D);
      const long wx1 = std::min<long>(static_cast<long>(W) - 1, static_cast<long>(bx1) + D);
      const long wy1 = std::min<long>(static_cast<long>(H) - 1, static_cast<long>(by1) + D);

      // The samples: ground and band pixels in the window whose colour lies on the shadow's line. A
      // large band gives hundreds of thousands, so they are visited in order rather than kept, and what
      // the bands draw at one is only worked out for the samples read.
      // Which pixels lie on the line is the same for every candidate of one ground colour and shade
      // (a map's many grounds share them), so it is kept for the last few.
      LineMarks* marks = &line_marks[0];
      for (LineMarks& m : line_marks)
        if (m.ground == ground && m.u == u && m.clear == clear) marks = &m;
      if (marks->ground != ground || marks->u != u || marks->clear != clear) {
        for (LineMarks& m : line_marks)
          if (m.used < marks->used) marks = &m;
        *marks = LineMarks{ground, u, clear, std::vector<std::uint8_t>(n, 0), 0};
      }
      marks->used = ++marks_clock;
      // Whether pixel i, of the ground or a band, shows a colour on the line (opaque where it must be).
      std::uint8_t* const line_state = marks->state.data();
      auto on_line = [&](std::size_t i) {
        std::uint8_t& at = line_state[i];
        if (at == 0) at = on_shadow_line(&image.data[4 * i], ground, u, clear) ? 2 : 1;
        return at == 2;
      };
      // One pixel of the window, of the ground or a band; `band_pixels` counts the band pixels, on the
      // line or not.
      auto pixel_sample = [&](long x, long y, std::size_t& band_pixels, auto&& take) {
        const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
        const std::size_t f = labels[i];
        if (f >= faces || (f != g && !is_band[f])) return;
        if (is_band[f]) ++band_pixels;
        if (!on_line(i)) return;
        const V3 colour = over_white(i);
        const V3 d{ground[0] - colour[0], ground[1] - colour[1], ground[2] - colour[2]};
        take(Sample{static_cast<double>(x), static_cast<double>(y), dot(d, u) / reach, 0.0, is_band[f] != 0}, f);
      };
      // One row of the window.
      auto row_samples = [&](long y, std::size_t& band_pixels, auto&& take) {
        for (long x = wx0; x <= wx1; ++x) pixel_sample(x, y, band_pixels, take);
      };
      auto each_sample = [&](auto&& take) {
        std::size_t band_pixels = 0;
        for (long y = wy0; y <= wy1; ++y) row_samples(y, band_pixels, take);
      };
      auto with_drawn = [&](Sample s, std::size_t f) {
        // A transparent ground draws nothing: white, seen over white.
        const Rgb c = clear && f == g ? Rgb{1, 1, 1} : fills[f].color_at(s.x, s.y);
        const V3 dd{ground[0] - c[0], ground[1] - c[1], ground[2] - c[2]};
        s.drawn = dot(dd, u) / reach;
        return s;
      };
      // Runs of one label at least this long are searched a word at a time.
      constexpr std::size_t kLongRun = 16;
      // Counted row by row in parallel: where each row's samples start in the order they are read,
      // and which pixels they are (as spans of a row), so that the scan's few are found without
      // looking at the others. A row is taken a run of one label at a time, and a run's line states
      // a span of one value at a time.
      const std::size_t rows = static_cast<std::size_t>(wy1 - wy0 + 1);
      // Each face's part: 1 the ground, 2 a band, 0 neither (and past the faces).
      std::vector<std::uint8_t> face_kind(faces + 1, 0);
      for (std::size_t f : bands) face_kind[f] = 2;
      face_kind[g] = 1;
      std::vector<std::size_t> row_start(rows + 1, 0), row_kept(rows, 0), row_band(rows, 0);
      // Kept from one candidate to the next, with their buffers: made afresh, a map's many candidates
      // allocated and freed one for each window row.
      if (row_spans.size() < rows) row_spans.resize(rows);
      // Each chunk of rows keeps its buffers from one row to the next: made afresh for every row, their
      // allocations cost more than the rest of the row's work.
      using RowRange = tbb::blocked_range<std::size_t>;
      const LabelRuns& picture_runs = runs_of_labels();
      tbb::parallel_for(RowRange(0, rows, 8), [&](const RowRange& chunk) {
        std::vector<Span> runs;
        std::vector<std::uint8_t> run_kind;
        std::vector<std::size_t> fresh;
        for (std::size_t r = chunk.begin(); r != chunk.end(); ++r) {
          // Locals, as the stores below could otherwise reach what the loop reads.
          const std::size_t y = static_cast<std::size_t>(wy0) + r, start = y * W, face_count = faces;
          const std::uint8_t* kind = face_kind.data();
          std::uint8_t* state = line_state + start;
          // The ground's and bands' runs, and their pixels not yet looked at, worked out together.
          runs.clear(), run_kind.clear(), fresh.clear();
          std::size_t seen_band = 0;
          // The row's runs of one label, cut to the window.
          const auto begin = static_cast<std::size_t>(wx0), end = static_cast<std::size_t>(wx1) + 1;
          for (std::size_t q = picture_runs.first_past(y, begin), last = picture_runs.row[y + 1];
               q < last && picture_runs.spans[q].x0 < end; ++q) {
            const std::size_t x = std::max<std::size_t>(picture_runs.spans[q].x0, begin);
            const std::size_t e = std::min<std::size_t>(picture_runs.spans[q].x1, end);
            const std::uint16_t f = picture_runs.labels[q];
            const std::uint8_t k = kind[std::min<std::size_t>(f, face_count)];
            if (k != 0) {
              if (k == 2) seen_band += e - x;
              runs.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(e)});
              run_kind.push_back(k);
              // A long run is found free of pixels not yet looked at in one search; a short one (noisy
              // art's) is looked through pixel by pixel.
              std::size_t from = x;
              if (e - x >= kLongRun) {
                const void* z = std::memchr(state + x, 0, e - x);
                from = z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - state) : e;
                // Grown by doubling: reserving just enough made each long run copy the list again.
                if (fresh.capacity() < fresh.size() + (e - from))
                  fresh.reserve(std::max(2 * fresh.capacity(), fresh.size() + (e - from)));
              }
              for (std::size_t i = from; i < e; ++i)
                if (state[i] == 0) fresh.push_back(start + i);
            }
          }
          line_states(image.data.data(), fresh.data(), fresh.size(), ground, u, clear, line_state);
          // Those on the line are kept, in order: each run without its pixels off the line (every
          // state is 1 or 2 now), as spans, one across neighbouring runs where they meet.
          std::vector<Span>& spans = row_spans[r];
          spans.clear();
          spans.reserve(runs.size());  // mostly enough: spans meet across runs, and few runs have gaps
          auto take = [&](std::size_t a, std::size_t b) {
            if (!spans.empty() && spans.back().x1 == a) spans.back().x1 = static_cast<std::uint32_t>(b);
            else spans.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
          };
          std::size_t count = 0, kept = 0;
          for (std::size_t q = 0; q < runs.size(); ++q) {
            const std::size_t x0 = runs[q].x0, x1 = runs[q].x1;
            std::size_t on_run = 0;
            if (x1 - x0 < kLongRun) {
              for (std::size_t i = x0; i < x1; ++i)
                if (state[i] == 2) take(i, i + 1), ++on_run;
            } else {
              for (std::size_t a = x0; a < x1;) {
                a += same_run(state + a, x1 - a, 1);
                const std::size_t on = same_run(state + a, x1 - a, 2);
                if (on == 0) {
                  a += a < x1;  // the run's end (a state other than 1 or 2 is not left here)
                  continue;
                }
                take(a, a + on);
                on_run += on;
                a += on;
              }
            }
            count += on_run;
            if (run_kind[q] == 2) kept += on_run;
          }
          row_start[r + 1] = count, row_kept[r] = kept, row_band[r] = seen_band;
        }
      });
      std::size_t band_pixels = 0, band_kept = 0;
      for (std::size_t r = 0; r < rows; ++r) {
        row_start[r + 1] += row_start[r];
        band_kept += row_kept[r];
        band_pixels += row_band[r];
      }
      const std::size_t sample_count = row_start[rows];
      if (band_kept < 24 || 10 * band_kept < 7 * band_pixels) continue;

      // The caster's mask on a grid wide enough for the largest blur and shift.
      const long margin = static_cast<long>(std::ceil(3.0 * sigma_max)) + D + 2;
      const long mx0 = wx0 - margin, my0 = wy0 - margin;
      const auto gw = static_cast<std::size_t>(wx1 - wx0 + 1 + 2 * margin);
      const auto gh = static_cast<std::size_t>(wy1 - wy0 + 1 + 2 * margin);
      if (gw * gh > kMaxCells) continue;
      std::uint64_t serial = 0;
      for (const auto& [set, id] : caster_sets)
        if (set == casters) serial = id;
      if (serial == 0) {
        if (caster_sets.size() >= 32) caster_sets.erase(caster_sets.begin());
        caster_sets.emplace_back(casters, serial = ++caster_serials);
      }
      // The same caster set on the same grid is the same mask.
      const bool same_grid = mask.serial != 0 && mx0 == mask.x0 && my0 == mask.y0 && gw == mask.w && gh == mask.h;
      if (serial != mask.serial || !same_grid) {
        // The rows to write: on the grid of another caster set, a cell changes only where its face is
        // in one set and not the other, so only those faces' rows; on another grid, every row.
        std::vector<std::size_t> redo;
        if (same_grid) {
          std::vector<std::size_t> changed;
          std::set_symmetric_difference(mask.casters.begin(), mask.casters.end(), casters.begin(), casters.end(),
                                        std::back_inserter(changed));
          std::vector<std::uint8_t> marked(gh, 0);
          for (std::size_t f : changed) {
            if (stats[f].count == 0) continue;
            const long ya = std::max<long>(static_cast<long>(stats[f].y0) - my0, 0);
            const long yb = std::min<long>(static_cast<long>(stats[f].y1) - my0, static_cast<long>(gh) - 1);
            for (long gy = ya; gy <= yb; ++gy) marked[static_cast<std::size_t>(gy)] = 1;
          }
          for (std::size_t gy = 0; gy < gh; ++gy)
            if (marked[gy]) redo.push_back(gy);
        } else {
          redo.resize(gh);
          std::iota(redo.begin(), redo.end(), std::size_t{0});
        }
        mask.serial = serial, mask.x0 = mx0, mask.y0 = my0, mask.w = gw, mask.h = gh;
        mask.casters.assign(casters.begin(), casters.end());
        // Every cell of a row is written below, the caster's and the rest: zeroing the grid first cost
        // as much.
        mask.values.resize(gw * gh);
        // Row by row in parallel; each row's count and extent are then taken in order.
        std::vector<std::size_t>& row_cells = mask.row_cells, &row_x0 = mask.row_x0, &row_x1 = mask.row_x1;
        row_cells.resize(gh), row_x0.resize(gh), row_x1.resize(gh);
        mask.words = gw / 64 + 2;
        mask.bits.resize(gh * mask.words);
        // Each face's cell value, and 0 past the faces: read once a cell, with no branch.
        std::vector<float> cell_of(faces + 1, 0.0f);
        for (std::size_t f : casters) cell_of[f] = 1.0f;
        // The grid's columns inside the picture, the same for every row.
        const auto gx0 = static_cast<std::size_t>(std::max<long>(0, -mx0));
        const auto gx1 =
            static_cast<std::size_t>(std::clamp<long>(static_cast<long>(W) - mx0, 0, static_cast<long>(gw)));
        const LabelRuns& grid_runs = runs_of_labels();
        par_for(redo.size(), 16, [&](std::size_t i) {
          const std::size_t gy = redo[i];
          const long y = my0 + static_cast<long>(gy);
          float* into = &mask.values[gy * gw];
          std::uint64_t* bits = &mask.bits[gy * mask.words];
          std::fill(bits, bits + mask.words, std::uint64_t{0});
          row_cells[gy] = 0, row_x0[gy] = gw, row_x1[gy] = 0;
          if (y < 0 || y >= static_cast<long>(H) || gx0 >= gx1) {
            std::fill(into, into + gw, 0.0f);
            return;
          }
          std::fill(into, into + gx0, 0.0f);
          std::fill(into + gx1, into + gw, 0.0f);
          // A run of one label at a time (the picture row's, cut to the grid): its cells, and the
          // caster's count and extent.
          std::size_t cells = 0, first = gw, last = 0;
          const auto py = static_cast<std::size_t>(y);
          const auto px0 = static_cast<std::size_t>(mx0 + static_cast<long>(gx0));
          const auto px1 = static_cast<std::size_t>(mx0 + static_cast<long>(gx1));
          for (std::size_t q = grid_runs.first_past(py, px0), end = grid_runs.row[py + 1];
               q < end && grid_runs.spans[q].x0 < px1; ++q) {
            const std::size_t gx = std::max<std::size_t>(grid_runs.spans[q].x0, px0) - px0 + gx0;
            const std::size_t e = std::min<std::size_t>(grid_runs.spans[q].x1, px1) - px0 + gx0;
            const std::uint16_t f = grid_runs.labels[q];
            const float v = cell_of[std::min<std::size_t>(f, faces)];
            std::fill(into + gx, into + e, v);
            if (v == 1.0f) {
              cells += e - gx, first = std::min(first, gx), last = e - 1;
              for (std::size_t x = gx; x < e;) {  // bits gx..e - 1, a word's part at a time
                const std::size_t off = x & 63, n = std::min<std::size_t>(64 - off, e - x);
                bits[x >> 6] |= (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << off;
                x += n;
              }
            }
          }
          row_cells[gy] = cells;
          if (cells) row_x0[gy] = first, row_x1[gy] = last;
        });
      }
      const std::vector<std::size_t>& row_cells = mask.row_cells, &row_x0 = mask.row_x0, &row_x1 = mask.row_x1;
      std::size_t caster_cells = 0;
      Support on{mask.w, mask.h, 0, 0};
      for (std::size_t gy = 0; gy < mask.h; ++gy) {
        if (row_cells[gy] == 0) continue;
        caster_cells += row_cells[gy];
        on.x0 = std::min(on.x0, row_x0[gy]), on.y0 = std::min(on.y0, gy), on.x1 = std::max(on.x1, row_x1[gy]),
        on.y1 = std::max(on.y1, gy);
      }
      if (caster_cells < 16) continue;

      ++fits_done;
      // Blur: a coarse scan, each with its best shift, then a golden-section refinement.
      // The scan reads at most about 1500 samples, the refinement 6000; the verdict reads them all.
      // Every stride-th sample in reading order, with what the bands draw there.
      // With `faces`, what the bands draw is left for later and each sample's face kept there.
      // Every span pixel is a sample (a ground or band pixel on the line), so a row's samples are the
      // stride's multiples from its start to the next row's: their places in the list are known, and
      // each row writes its own.
      auto every = [&](std::size_t stride, std::vector<std::size_t>* faces = nullptr) {
        auto multiples_below = [&](std::size_t at) { return (at + stride - 1) / stride; };
        std::vector<Sample> list(multiples_below(row_start[rows]));
        const std::size_t base = faces ? faces->size() : 0;
        if (faces) faces->resize(base + list.size());
        par_for(rows, 8, [&](std::size_t r) {
          std::size_t k = row_start[r], unused = 0, at = multiples_below(row_start[r]);
          // Past the row's last multiple its spans give no more.
          const std::size_t stop = multiples_below(row_start[r + 1]);
          for (const Span& span : row_spans[r]) {
            if (at == stop) break;
            // The span's samples whose place in reading order is a multiple of the stride.
            const std::size_t len = span.x1 - span.x0;
            for (std::size_t q = (stride - k % stride) % stride; q < len; q += stride)
              pixel_sample(static_cast<long>(span.x0 + q), wy0 + static_cast<long>(r), unused,
                           [&](const Sample& s, std::size_t f) {
                             if (faces) {
                               list[at] = s;
                               (*faces)[base + at] = f;
                             } else {
                               list[at] = with_drawn(s, f);
                             }
                             ++at;
                           });
            k += len;
          }
        });
        return Samples(std::move(list));
      };
      // What the bands draw at a coarse sample is worked out when first read: with a gradient fill
      // it is most of the sampling's cost, and most candidates end having read a quarter of them.
      // The coarse samples themselves are made only when more than that quarter is read.
      const std::size_t coarse_stride = sample_count / 1500 + 1;
      const std::size_t coarse_count = (sample_count + coarse_stride - 1) / coarse_stride;
      std::vector<std::size_t> coarse_faces;
      Samples coarse{std::vector<Sample>{}};
      std::vector<std::uint8_t> coarse_drawn;
      bool coarse_made = false;
      // Every fourth coarse sample, for the quarter-sample test below: those at the multiples of four
      // strides in reading order, with what the bands draw there.
      std::optional<Samples> thin;
      auto make_coarse = [&] {
        if (coarse_made) return;
        coarse = every(coarse_stride, &coarse_faces);
        coarse_drawn.assign(coarse.list.size(), 0);
        // The quarter's samples are these, what the bands draw there worked out already.
        if (thin)
          for (std::size_t i = 0; i < thin->list.size(); ++i) coarse.list[4 * i] = thin->list[i], coarse_drawn[4 * i] = 1;
        coarse_made = true;
      };
      auto drawn_at = [&](std::size_t i) -> const Sample& {
        if (!coarse_drawn[i]) coarse.list[i] = with_drawn(coarse.list[i], coarse_faces[i]), coarse_drawn[i] = 1;
        return coarse.list[i];
      };
      // What the bands already miss: a shadow must draw the samples at least twice as well, so where
      // the bands draw them exactly (flat art's strokes and text beside a ground) no blur is tried.
      // Their sum of squared misses is above zero just when one of them is, so a miss among the
      // quarter is one among them all.
      bool bands_miss = false;
      if (coarse_count >= kThinScan) {
        std::vector<std::size_t> thin_faces;
        thin.emplace(every(4 * coarse_stride, &thin_faces));
        for (std::size_t i = 0; i < thin->list.size(); ++i) {
          Sample& s = thin->list[i];
          s = with_drawn(s, thin_faces[i]);
          bands_miss = bands_miss || (s.alpha - s.drawn) * (s.alpha - s.drawn) > 0;
        }
      }
      if (!bands_miss) {
        make_coarse();
        for (std::size_t i = 0; i < coarse.list.size() && !bands_miss; ++i) {
          const Sample& s = drawn_at(i);
          bands_miss = (s.alpha - s.drawn) * (s.alpha - s.drawn) > 0;
        }
      }
      if (!bands_miss) continue;
      std::vector<double> sigmas;
      for (double s = 0.8; s <= sigma_max + 1e-9; s *= 1.4) sigmas.push_back(s);
      std::vector<Fit> scan(sigmas.size());
      if (scan_blurs.size() < sigmas.size()) scan_blurs.resize(sigmas.size());
      auto scan_one = [&](std::size_t k, const Samples& on_samples, double* farthest) {
        const Blurred& b = blurred_grid(mask, on, sigmas[k], casters, face_boxes, scan_blurs[k]);
        Fit f = score(b, on_samples, 0, 0);
        f.sigma = sigmas[k];
        f = search_shift(b, on_samples, f, static_cast<double>(D), 2.0, farthest);
        f.sigma = sigmas[k];
        return f;
      };
      // scan_one of the sigmas `ks` into `into`, side by side, those met before looked up (as blurred_grid
      // would hold them: the blur of one caster set over one window of the picture is the same blur).
      auto scan_these = [&](const Samples& on_samples, const std::vector<std::size_t>& ks, std::vector<Fit>& into) {
        ScanMemo* memo = nullptr;
        for (ScanMemo& m : scan_memos)
          if (m.xs == on_samples.xs && m.ys == on_samples.ys && m.alphas == on_samples.alphas) memo = &m;
        if (!memo) {
          memo = &scan_memos[0];
          for (ScanMemo& m : scan_memos)
            if (m.used < memo->used) memo = &m;
          memo->xs = on_samples.xs, memo->ys = on_samples.ys, memo->alphas = on_samples.alphas;
          memo->known.clear();
          memo->x1 = memo->xs.empty() ? 0 : *std::max_element(memo->xs.begin(), memo->xs.end());
          memo->y1 = memo->ys.empty() ? 0 : *std::max_element(memo->ys.begin(), memo->ys.end());
        }
        memo->used = ++memo_clock;
        const double limit = static_cast<double>(D);
        auto key = [&](std::size_t k) {
          const Window win = blur_span(mask.w, mask.h, on, blur_plan(sigmas[k]));
          return KnownScan{mask.serial, sigmas[k], mask.x0 + static_cast<long>(win.x0),
                           mask.y0 + static_cast<long>(win.y0), win.w, win.h, limit, 0, Fit{}};
        };
        std::vector<std::size_t> todo;
        for (std::size_t k : ks) {
          const KnownScan want = key(k);
          const BlurPlan plan = blur_plan(sigmas[k]);
          const double reach = static_cast<double>(std::max(plan.reach_lo, plan.reach_hi));
          auto same = [&](const KnownScan& s) {
            if (s.mask != want.mask || s.sigma != want.sigma || s.x0 != want.x0 || s.y0 != want.y0) return false;
            if (!(s.limit == limit || (s.farthest <= s.limit && s.farthest <= limit))) return false;
            if (s.w == want.w && s.h == want.h) return true;
            // A read at a shift of at most `farthest` takes cells up to farthest + 1 past a sample.
            const double w = static_cast<double>(std::min(s.w, want.w)), h = static_cast<double>(std::min(s.h, want.h));
            return static_cast<double>(memo->x1 - s.x0) + s.farthest + 1 < w - reach &&
                   static_cast<double>(memo->y1 - s.y0) + s.farthest + 1 < h - reach;
          };
          const auto found = std::find_if(memo->known.begin(), memo->known.end(), same);
          if (found != memo->known.end()) into[k] = found->fit;
          else todo.push_back(k);
        }
        std::vector<double> farthest(todo.size(), 0.0);
        par_for(todo.size(), 1, [&](std::size_t q) { into[todo[q]] = scan_one(todo[q], on_samples, &farthest[q]); });
        for (std::size_t q = 0; q < todo.size(); ++q) {
          if (memo->known.size() >= kKnownScans) memo->known.erase(memo->known.begin());
          KnownScan s = key(todo[q]);
          s.farthest = farthest[q], s.fit = into[todo[q]];
          memo->known.push_back(s);
        }
      };
      // Which blurs cannot miss the samples by less than `bar`, found without blurring: a blur of
      // reach R moved by at most D is exactly zero at a sample farther than D + R + 1 from the caster
      // (a bilinear read's second cell, Chebyshev distance), so each of those adds its whole strength
      // squared to the miss. The distance is taken to each grid row's first and last caster cell,
      // never more than the true one and found at once (the cells themselves cost as much to walk
      // as the blurs saved). A hundred-millionth of the strengths' squares covers the sums' rounding.
      auto hopeless = [&](const Samples& on_samples, double bar) {
        std::vector<bool> out(sigmas.size(), false);
        if (on_samples.saa - 1e-8 * on_samples.saa < bar) return out;
        std::vector<long> far(sigmas.size());
        for (std::size_t k = 0; k < sigmas.size(); ++k) {
          const BlurPlan plan = blur_plan(sigmas[k]);
          far[k] = D + std::max(plan.reach_lo, plan.reach_hi) + 1;
        }
        // Distances past the largest of these need not be told apart.
        const long cap = *std::max_element(far.begin(), far.end()) + 1;
        std::vector<long> gap(on_samples.list.size());
        const long rows_in = static_cast<long>(mask.h);
        for (std::size_t i = 0; i < gap.size(); ++i) {
          const long gx = on_samples.xs[i] - mask.x0, gy = on_samples.ys[i] - mask.y0;
          long best = cap;
          // Rows outward from the sample's, as far as one could still come closer.
          for (long d = 0; d < best && (gy - d >= 0 || gy + d < rows_in); ++d)
            for (const long gr : {gy - d, gy + d}) {
              if (gr < 0 || gr >= rows_in) continue;
              const std::size_t r = static_cast<std::size_t>(gr);
              if (row_cells[r] == 0) continue;
              const long a = static_cast<long>(row_x0[r]), b = static_cast<long>(row_x1[r]);
              best = std::min(best, std::max(d, gx < a ? a - gx : gx > b ? gx - b : 0));
            }
          gap[i] = best;
        }
        for (std::size_t k = 0; k < sigmas.size(); ++k) {
          double missed = 0;
          for (std::size_t i = 0; i < gap.size(); ++i)
            if (gap[i] > far[k]) missed += on_samples.alphas[i] * on_samples.alphas[i];
          out[k] = missed - 1e-8 * on_samples.saa >= bar;
        }
        return out;
      };
      // Which more blurs cannot miss by less than `bar` either, from the largest down (a smaller
      // blur changes faster, so its floor is mostly lower: the first that is not settled ends it),
      // every `each`-th sigma from `first`. The floor holds for the reads of a shift in eighths (the
      // only ones the search makes: every sample's reads share their fractions), of cells farther
      // from the grid's edge than the blur reaches (the margin sees to that), where the blur is the
      // whole mask's. Each such cell is within `slack` of that blur: the float's rounding, 2^-24 of
      // values up to about 1, and the doubles', at most 3 * 2^-53 n^2 for each of the six box passes
      // over n cells (running sums up to n, each rounded, then a difference and a division; the
      // Gaussians' few taps round far less). A score's o is in [0, 1] and each of its three terms
      // is at most saa, so it comes within 5 (m + 3) 2^-53 saa of the exact sum of squares of its
      // m reads, and the floor's own sum, at most 2 saa, within 2 m 2^-53 saa: a hundred-millionth
      // of saa covers both, as in hopeless.
      const double n_cells = static_cast<double>(std::max(mask.w, mask.h));
      const double slack = 0x1p-23 + 32 * 0x1p-53 * n_cells * n_cells + 1e-12;
      // With `kept`, the verdicts are looked up there first and kept.
      auto settle = [&](const Samples& on_samples, double bar, std::size_t first, std::size_t each,
                        std::vector<bool>& out, bool kept) {
        FloorVerdicts* v = nullptr;
        if (kept) {
          for (FloorVerdicts& f : floor_verdicts)
            if (f.bar == bar && f.slack == slack && f.of.size() == sigmas.size() && f.xs == on_samples.xs &&
                f.ys == on_samples.ys && f.alphas == on_samples.alphas)
              v = &f;
          if (!v) {
            v = &floor_verdicts[0];
            for (FloorVerdicts& f : floor_verdicts)
              if (f.used < v->used) v = &f;
            v->xs = on_samples.xs, v->ys = on_samples.ys, v->alphas = on_samples.alphas;
            v->bar = bar, v->slack = slack;
            v->of.assign(sigmas.size(), 0);
          }
          v->used = ++verdicts_clock;
        }
        const double need = bar + 1e-8 * on_samples.saa;
        for (std::size_t k = sigmas.size(); k-- > first;) {
          if ((k - first) % each || out[k]) continue;
          std::uint8_t verdict = v ? v->of[k] : 0;
          if (verdict == 0) {
            const double step = blur_step(sigmas[k]) * (1 + 1e-9);
            verdict = miss_floor(on_samples.xs, on_samples.ys, on_samples.alphas, step, slack, need) >= need ? 2 : 1;
            if (v) v->of[k] = verdict;
          }
          if (verdict == 1) break;
          out[k] = true;
        }
      };
      constexpr double kNever = std::numeric_limits<double>::infinity();
      // The blurs are scanned side by side, each in its sigma's buffer of `scan_blurs`; a hopeless
      // one counts as missing by everything, which is never the best.
      std::vector<bool> coarse_hopeless;
      auto scan_every_other = [&](std::size_t first) {
        std::vector<std::size_t> ks;
        for (std::size_t k = first; k < sigmas.size(); k += 2)
          if (coarse_hopeless[k]) scan[k] = Fit{kNever, 0, 0, 0, sigmas[k]};
          else ks.push_back(k);
        scan_these(coarse, ks, scan);
      };
      // Every other blur first: where none of them draws the samples even as well as the bands, the
      // ones between (a step of 1.4 in sigma from one of them) would not draw them twice as well, as
      // a shadow must. Most pictures have no shadow, and their candidates end here.
      // That is tried on every fourth sample before all of them: there a shadow's blurs miss by a
      // tenth to a half of what its bands miss, flat art's by more than its bands, and each of
      // these shift searches reads a quarter of the samples. The blurs stay for the full scan.
      // Where the quarter's floors settled no blur, the coarse samples' rarely do: they are not tried.
      bool settle_coarse = true;
      if (thin) {
        double drawn_thin = 0;
        for (const Sample& s : thin->list) drawn_thin += (s.alpha - s.drawn) * (s.alpha - s.drawn);
        if (drawn_thin > 0) {
          std::vector<bool> thin_hopeless = hopeless(*thin, drawn_thin);
          const std::vector<bool> far_off = thin_hopeless;
          settle(*thin, drawn_thin, 0, 2, thin_hopeless, true);
          settle_coarse = thin_hopeless != far_off;
          std::vector<double> misses((sigmas.size() + 1) / 2);
          std::vector<std::size_t> ks;
          for (std::size_t q = 0; q < misses.size(); ++q)
            if (!thin_hopeless[2 * q]) ks.push_back(2 * q);
          std::vector<Fit> thin_scan(sigmas.size());
          scan_these(*thin, ks, thin_scan);
          for (std::size_t q = 0; q < misses.size(); ++q)
            misses[q] = thin_hopeless[2 * q] ? kNever : thin_scan[2 * q].error;
          if (!(*std::min_element(misses.begin(), misses.end()) < drawn_thin)) continue;
        }
      }
      make_coarse();
      par_for(coarse.list.size(), 64, [&](std::size_t i) { drawn_at(i); });
      double drawn_coarse = 0;
      for (const Sample& s : coarse.list) drawn_coarse += (s.alpha - s.drawn) * (s.alpha - s.drawn);
      // Those past the bands' own miss would not be the best that must beat it.
      coarse_hopeless = hopeless(coarse, drawn_coarse);
      if (settle_coarse) settle(coarse, drawn_coarse, 0, 1, coarse_hopeless, false);
      scan_every_other(0);
      double even_best = scan[0].error;
      for (std::size_t k = 2; k < scan.size(); k += 2) even_best = std::min(even_best, scan[k].error);
      if (!(even_best < drawn_coarse)) continue;
      scan_every_other(1);
      std::size_t best = 0;
      for (std::size_t k = 1; k < scan.size(); ++k)
        if (scan[k].error < scan[best].error) best = k;
      if (!(scan[best].error < 0.5 * drawn_coarse)) continue;
      // Made only here, as most candidates end before.
      const Samples sparse = every(sample_count / 6000 + 1);
      Fit fit = score(blurred_grid(mask, on, scan[best].sigma, casters, face_boxes, blurred), sparse, scan[best].dx,
                      scan[best].dy);
      fit.sigma = scan[best].sigma;
      {
        double a = sigmas[best > 0 ? best - 1 : 0], b = sigmas[std::min(best + 1, sigmas.size() - 1)];
        constexpr double phi = 0.6180339887498949;
        auto at = [&](double s) {
          Fit f = score(blurred_grid(mask, on, s, casters, face_boxes, blurred), sparse, fit.dx, fit.dy);
          f.sigma = s;
          return f;
        };
        double c = b - phi * (b - a), d = a + phi * (b - a);
        Fit fc = at(c), fd = at(d);
        for (int it = 0; it < 10 && b - a > 0.02; ++it) {
          if (fc.error < fd.error) {
            b = d, d = c, fd = fc, c = b - phi * (b - a), fc = at(c);
          } else {
            a = c, c = d, fc = fd, d = a + phi * (b - a), fd = at(d);
          }
        }
        const Fit& g2 = fc.error < fd.error ? fc : fd;
        if (g2.error < fit.error) fit = g2;
        const double sigma = fit.sigma;
        fit = search_shift(blurred_grid(mask, on, sigma, casters, face_boxes, blurred), sparse, fit,
                           static_cast<double>(D), 0.5);
        fit.sigma = sigma;
      }

      // Kept only when it explains the pixels far better than the bands, and well in its own right.
      const Blurred& bl = blurred_grid(mask, on, fit.sigma, casters, face_boxes, blurred);
      double model = 0, drawn = 0, band_model = 0;
      std::size_t nb = 0;
      each_sample([&](const Sample& raw, std::size_t f) {
        const Sample s = with_drawn(raw, f);
        const double e = s.alpha - fit.opacity * bl.at(s.x - fit.dx, s.y - fit.dy);
        model += e * e;
        drawn += (s.alpha - s.drawn) * (s.alpha - s.drawn);
        if (s.band) band_model += e * e, ++nb;
      });
      const double misfit = std::sqrt(band_model / static_cast<double>(std::max<std::size_t>(nb, 1))) * reach * 255.0;
      if (!(model < 0.25 * drawn) || !(misfit <= 8.0) || fit.opacity < 0.03) continue;
      if (!flat && !clear) {
        // Away from the shadow the flat ground must draw the ground's pixels about as well as its ramp.
        double flat_error = 0, ramp_error = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const long x = static_cast<long>(i % W), y = static_cast<long>(i / W);
          if (labels[i] != g || (x >= wx0 && x <= wx1 && y >= wy0 && y <= wy1)) continue;
          const Rgb c = fills[g].color_at(static_cast<double>(x), static_cast<double>(y));
          const V3 colour = over_white(i);
          for (int k = 0; k < 3; ++k) {
            flat_error += (colour[k] - ground[k]) * (colour[k] - ground[k]);
            ramp_error += (colour[k] - c[k]) * (colour[k] - c[k]);
          }
          ++count;
        }
        const double m = static_cast<double>(std::max<std::size_t>(3 * count, 1));
        if (std::sqrt(flat_error / m) > std::sqrt(ramp_error / m) + 1.0 / 255.0) continue;
      }

      SoftShadow s;
      s.ground = g;
      s.clear_ground = clear;
      s.bands.assign(bands.begin(), bands.end());
      s.casters.assign(casters.begin(), casters.end());
      s.ground_colour = ground_rgb;
      for (int c = 0; c < 3; ++c) s.shade[c] = static_cast<float>(std::clamp(ground[c] - reach * u[c], 0.0, 1.0));
      s.opacity = fit.opacity;
      s.sigma = fit.sigma;
      s.dx = fit.dx;
      s.dy = fit.dy;
      s.misfit = misfit;
      for (std::size_t f : bands) claimed[f] = true;
      out.push_back(std::move(s));
    }
  }
}

}  // namespace

std::vector<SoftShadow> find_soft_shadows(const coverage::FloatImage& image, std::span<const std::uint16_t> labels,
                                          std::span<const gradient::RegionFill> fills) {
  const std::size_t W = image.width, H = image.height, n = W * H, faces = fills.size();
  if (W < 8 || H < 8 || labels.size() != n || image.data.size() != 4 * n || faces < 3) return {};
  ShadowSearch search(image, labels, fills);
  for (std::size_t g = 0; g < faces && search.looks < kMaxLooks && search.fits_done < kMaxFits; ++g)
    search_from_ground(search, g);
  return std::move(search.out);
}

}  // namespace scrivet_trace::alpha
