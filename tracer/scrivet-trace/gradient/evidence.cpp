// What the region fits read: blend partners, strict-interior samples and the fit memo.
#include "tracer/scrivet-trace/gradient/evidence.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/gradient/checks.hpp"

namespace scrivet_trace::gradient {

namespace {

// Sets from this size on are filtered and copied in parallel blocks; smaller ones pay less in one loop.
constexpr std::size_t kParallelPixels = 4096;

// Gathers the pixels a fit may read and finds, for a pixel off its label's colour, which nearby
// labels it could be a mix with. The fits run through region_candidates, which takes samples from
// gather_samples, passes them to fill_candidates and can reuse results held in a FitMemo. The
// blend functions share one cheap first test and one window search, whether they return partners
// or a mask. Large pixel sets are filtered, sorted and copied in parallel, so the pixel tests
// passed in must bear calls from several threads at once; the output order does not depend on the
// scheduling.
std::vector<std::size_t> filter_ordered(std::span<const std::size_t> pixels, const std::function<bool(std::size_t)>& keep) {
  std::vector<std::size_t> out;
  out.reserve(pixels.size());
  if (pixels.size() < kParallelPixels) {
    for (std::size_t p : pixels)
      if (keep(p)) out.push_back(p);
    return out;
  }
  // Whole bytes rather than vector<bool>, whose packed bits would make neighbouring writes from
  // different threads collide. The serial pass afterwards keeps the input order.
  std::vector<std::uint8_t> flags(pixels.size());
  tbb::parallel_for(std::size_t{0}, pixels.size(), [&](std::size_t k) { flags[k] = keep(pixels[k]) ? 1 : 0; });
  for (std::size_t k = 0; k < pixels.size(); ++k)
    if (flags[k]) out.push_back(pixels[k]);
  return out;
}

// Ascending order. A merged region's list is the ascending lists of its parts one after the other:
// merging those runs pairwise gives what the sort gives at a fraction of its work. Lists of many
// short runs are sorted.
void sort_pixels(std::vector<std::size_t>& idx) {
  const std::size_t n = idx.size();
  // Holds the index where each ascending run begins; a new one starts wherever a value is smaller
  // than the one before, so equal neighbours stay in one run.
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < n; ++k)
    if (idx[k] < idx[k - 1]) starts.push_back(k);
  // One run means the list is in order already; an empty list leaves here too.
  if (starts.size() == 1) return;
  // Sorts when the runs average fewer than 64 entries: 6400 pixels are merged with up to 100 runs
  // and sorted from 101 on. Below 64 pixels the limit is 0, so an unordered short list is sorted.
  if (starts.size() > n / 64) {
    tbb::parallel_sort(idx.begin(), idx.end());
    return;
  }
  // The end is added as a sentinel, so run r spans starts[r] to starts[r + 1] and two entries mean
  // a single run is left.
  starts.push_back(n);
  std::vector<std::size_t> buf(n);
  std::vector<std::size_t>* src = &idx;
  std::vector<std::size_t>* dst = &buf;
  while (starts.size() > 2) {
    const std::size_t runs = starts.size() - 1;
    // Merges runs 2r and 2r + 1 into the same positions of the other buffer, so pairs touch
    // separate ranges and can run in parallel. With an odd count the last run has no partner: for
    // three runs and r = 1, mid and hi are both the end, and the run is merged with nothing. That
    // copy is needed, because the buffers change places after the pass.
    auto merge_pair = [&](std::size_t r) {
      auto first = src->begin();
      const auto lo = static_cast<std::ptrdiff_t>(starts[2 * r]);
      const auto mid = static_cast<std::ptrdiff_t>(starts[std::min(2 * r + 1, runs)]);
      const auto hi = static_cast<std::ptrdiff_t>(starts[std::min(2 * r + 2, runs)]);
      std::merge(first + lo, first + mid, first + mid, first + hi, dst->begin() + lo);
    };
    const std::size_t pairs = (runs + 1) / 2;
    if (n >= kParallelPixels && pairs > 1) {
      tbb::parallel_for(std::size_t{0}, pairs, merge_pair);
    } else {
      for (std::size_t r = 0; r < pairs; ++r) merge_pair(r);
    }
    // Built aside and moved in after the merges, which read `starts` by reference. Keeping every
    // second start turns 0, 40, 90, n into 0, 90, n.
    std::vector<std::size_t> next;
    next.reserve(pairs + 1);
    for (std::size_t r = 0; r < runs; r += 2) next.push_back(starts[r]);
    next.push_back(n);
    starts = std::move(next);
    std::swap(src, dst);
  }
  // After an odd number of passes the result lies in `buf` and has to be handed back to the
  // caller's vector.
  if (src != &idx) idx.swap(buf);
}

// srgb_to_linear through a table of its own values at the byte levels, where picture colours lie;
// any other value (or another spelling of one, such as -0) is passed on to it.
class ByteDecoder {
 public:
  ByteDecoder() {
    for (std::size_t k = 0; k < 256; ++k) {
      const float v = static_cast<float>(k) / 255.0f;
      bits_[k] = std::bit_cast<std::uint32_t>(v);
      linear_[k] = srgb_to_linear(v);
    }
  }
  float operator()(float c) const {
    const float scaled = c * 255.0f;
    // The range test comes before the conversion, since converting a negative or too large float
    // to an integer is undefined; NaN fails it as well. The largest accepted value, 255, gives
    // index 255 after rounding.
    if (scaled >= 0.0f && scaled <= 255.0f) {
      const auto k = static_cast<std::size_t>(scaled + 0.5f);
      if (bits_[k] == std::bit_cast<std::uint32_t>(c)) return linear_[k];
    }
    return srgb_to_linear(c);
  }

 private:
  std::array<std::uint32_t, 256> bits_{};
  std::array<float, 256> linear_{};
};

const ByteDecoder& byte_decoder() {
  // Built at the first call; the language has concurrent first callers wait until the table is
  // complete.
  static const ByteDecoder decode;
  return decode;
}

// Takes the index list by value, sorts it and hands it over as the samples' `pixels`, so entry k
// of each filled array belongs to pixels[k]. The indices must lie inside the image, as they are
// not checked here. Without with_linear, `linear` stays empty.
RegionSamples build_samples(std::span<const Rgb> image, std::size_t width, std::vector<std::size_t> idx,
                            bool with_linear = true) {
  const ByteDecoder& decode = byte_decoder();
  sort_pixels(idx);
  RegionSamples s;
  std::size_t n = idx.size();
  s.xs.resize(n);
  s.ys.resize(n);
  s.srgb.resize(n);
  if (with_linear) s.linear.resize(n);
  // The pixels ascend, so a span's rows are followed from its first pixel's without a division each.
  auto fill = [&](std::size_t from, std::size_t to) {
    if (from >= to) return;
    std::size_t y = idx[from] / width, row = y * width;
    for (std::size_t k = from; k < to; ++k) {
      // A loop rather than a single step, as whole rows may be missing from the list. At width 10,
      // going from pixel 8 to 23 moves row from 0 to 10 to 20, which gives x = 3 and y = 2. The
      // subtraction cannot wrap because the indices ascend.
      while (idx[k] - row >= width) {
        row += width;
        ++y;
      }
      s.xs[k] = static_cast<double>(idx[k] - row);
      s.ys[k] = static_cast<double>(y);
      const Rgb& c = image[idx[k]];
      s.srgb[k] = c;
      if (with_linear) s.linear[k] = {decode(c[0]), decode(c[1]), decode(c[2])};
    }
  };
  if (n < kParallelPixels) {
    fill(0, n);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
  }
  // Moved last, because the fill above reads `idx`.
  s.pixels = std::move(idx);
  return s;
}

// Writes to stderr and returns nothing. It fits the samples a second time just for the report, so
// turning it on costs time but leaves the caller's candidates alone.
void diagnostics(std::span<const std::size_t> pixels, std::size_t width, std::size_t height,
                 const PixelTest& same_region, const RegionSamples& s, double sigma, double lambda) {
  // Counted without the caller's `select`, while the samples passed it too, so the report can show
  // more interior pixels than evidence.
  auto interior = filter_ordered(pixels, [&](std::size_t i) { return is_strict_interior(i, width, height, same_region); });
  std::size_t n = s.size();
  std::vector<ScoredFill> cands;
  ScoredFill chosen{RegionFill::flat({0, 0, 0}), 0, 3, 3 * lambda};
  if (n > 0) {
    cands = fill_candidates(s, width, true, sigma, lambda);
    chosen = best_candidate(cands);
  }
  Rgb flat = median_flat(s).as_flat()->colour;
  float lmin = 1.0f, lmax = 0.0f, lsum = 0.0f;
  std::size_t light = 0;
  std::vector<float> lum(n);
  for (std::size_t k = 0; k < n; ++k) {
    float l = (s.srgb[k][0] + s.srgb[k][1] + s.srgb[k][2]) / 3.0f;
    lum[k] = l;
    if (l < lmin) lmin = l;
    if (l > lmax) lmax = l;
    lsum += l;
    if (l > 0.1f) ++light;
  }
  float mean = n > 0 ? lsum / static_cast<float>(n) : -0.0f;
  auto f3 = [](double v) { return tl::num::fixed(v, 3); };
  std::string line1 = "  [ev]   samples lum min " + f3(lmin) + " mean " + f3(mean) + " max " + f3(lmax) +
                      ", >0.1: " + std::to_string(light) + "/" + std::to_string(n) + ", flat [" +
                      debug_number(flat[0]) + ", " + debug_number(flat[1]) + ", " + debug_number(flat[2]) + "]\n";
  std::fputs(line1.c_str(), stderr);
  std::string list;
  for (const auto& l : weighted_point_labels(lum, s.xs, s.ys, 0, n, 40)) {
    if (!list.empty()) list += ' ';
    list += l;
  }
  std::string line2 = "  [ev]   light samples: " + list + "\n";
  std::fputs(line2.c_str(), stderr);
  std::string model = "flat";
  if (!chosen.fill.is_flat()) model = chosen.fill.describe().substr(0, 100);
  double contrast = colour_span(chosen.fill, s);
  double support = outlier_fraction(chosen.fill, s, flat, contrast);
  // The flat candidate comes first in the list, which gives the chi2 the chosen fill is set
  // against.
  double flat_chi2 = cands.empty() ? 0.0 : cands[0].chi2;
  std::string line3 = "  [ev] fit: " + std::to_string(pixels.size()) + " pixels, " + std::to_string(interior.size()) +
                      " strict interior, " + std::to_string(n) + " of them evidence -> " + model + " (cands " +
                      std::to_string(cands.size()) + ") contrast " + f3(contrast) + " support " + f3(support) +
                      " chi2 " + tl::num::fixed(chosen.chi2, 1) + " vs flat " + tl::num::fixed(flat_chi2, 1) +
                      " sigma " + tl::num::fixed(sigma, 4) + "\n";
  std::fputs(line3.c_str(), stderr);
}

}  // namespace

// Asks about the four direct neighbours and not about pixel i itself. At width 5 and height 4,
// pixel 7 lies at (2, 1) and asks about 6, 8, 2 and 12. Pixels on the image border are refused
// before `same_region` is called, so it gets no index outside the image and none that wraps to the
// next row.
bool is_strict_interior(std::size_t i, std::size_t width, std::size_t height, const PixelTest& same_region) {
  if (width == 0) return false;
  std::size_t x = i % width;
  std::size_t y = i / width;
  if (x == 0 || i < width || x + 1 >= width || y + 1 >= height) return false;
  return same_region(i - 1) && same_region(i + 1) && same_region(i - width) && same_region(i + width);
}

// Checks sizes and indices first and throws on a mismatch, since the tests and the sampling below
// index the image directly. `same_region` is consulted only with strict_interior set.
RegionSamples gather_samples(std::span<const Rgb> image, std::size_t width, std::size_t height,
                             std::span<const std::size_t> pixels, const PixelTest& same_region,
                             const PixelTest& select, bool strict_interior) {
  checks::require_len(image.size(), width * height, "gather_samples: image");
  for (std::size_t i : pixels)
    if (i >= width * height) throw std::out_of_range("gather_samples: pixel " + std::to_string(i) + " outside the image");
  auto kept = filter_ordered(pixels, [&](std::size_t i) {
    // An empty `select` accepts each pixel; a given one is asked first, so refused pixels skip the
    // neighbour lookups.
    if (select && !select(i)) return false;
    return !strict_interior || is_strict_interior(i, width, height, same_region);
  });
  return build_samples(image, width, std::move(kept));
}

namespace {

// fit_region's candidates; without `gradients` only the first, the flat one, from the same samples.
std::vector<ScoredFill> region_candidates(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                          std::span<const std::size_t> pixels, const PixelTest& same_region,
                                          const PixelTest& select, double sigma, double lambda, bool rough,
                                          bool gradients, bool grain = false, FitMemo* memo = nullptr) {
  // With no pixels there is nothing to measure, so one flat black candidate comes back and callers
  // still find a first entry.
  if (pixels.empty()) return {ScoredFill{RegionFill::flat({0, 0, 0}), 0, 3, 3 * lambda}};
  // The timer covers the strict gathering alone; the fit and the fallbacks below are not counted
  // in collect_ns.
  auto t0 = std::chrono::steady_clock::now();
  RegionSamples strict = gather_samples(image, width, height, pixels, same_region, select, true);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  fit_timers().collect_ns.fetch_add(static_cast<std::uint64_t>(ns));
  if (scrivet_core::env_flag("SCRIVET_EVDBG")) diagnostics(pixels, width, height, same_region, strict, sigma, lambda);
  if (strict.size() > 0) {
    // Flat-only results must stay out of the memo: its key does not record `gradients`, so a later
    // gradient fit of the same pixels would get the shorter list.
    if (!memo || !gradients) return fill_candidates(strict, width, gradients, sigma, lambda, rough, grain);
    if (auto fits = memo->find(strict, rough, grain)) return std::move(*fits);
    // The fit runs without the memo's lock, so other threads can use the memo meanwhile. Two of
    // them may then fit the same samples and keep one entry each; find returns the first.
    std::vector<ScoredFill> fits = fill_candidates(strict, width, gradients, sigma, lambda, rough, grain);
    memo->keep(strict, rough, grain, fits);
    return fits;
  }
  // Reached when no selected pixel is strictly interior, as in a line one pixel wide. Border
  // pixels are accepted now, but just for a flat fit, as their colours may be mixed with a
  // neighbour's.
  RegionSamples loose = gather_samples(image, width, height, pixels, same_region, select, false);
  if (loose.size() > 0) return fill_candidates(loose, width, false, sigma, lambda);
  checks::require_len(image.size(), width * height, "fit_region: image");
  for (std::size_t i : pixels)
    if (i >= width * height) throw std::out_of_range("fit_region: pixel " + std::to_string(i) + " outside the image");
  // Last resort when `select` refuses the whole region: it is ignored, and the flat fit reads all
  // the pixels.
  RegionSamples all = build_samples(image, width, std::vector<std::size_t>(pixels.begin(), pixels.end()));
  return fill_candidates(all, width, false, sigma, lambda);
}

}  // namespace

// The hash depends on order, which works because samples hold their pixels ascending: the same set
// gives the same key however its list was put together. The count is shifted by two to leave the
// low bits to the two flags.
std::uint64_t FitMemo::key(const RegionSamples& samples, bool rough, bool grain) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (samples.pixels.size() << 2) ^ (rough ? 1 : 0) ^ (grain ? 2 : 0);
  for (const std::size_t p : samples.pixels) {
    h = (h ^ p) * 0x100000001B3ull;
    h ^= h >> 31;
  }
  return h;
}

// Different samples can share a key, so the pixels and flags are compared in full before an entry
// counts as a hit. The fits are copied out under the lock, and the caller's list stays valid when
// the memo grows.
std::optional<std::vector<ScoredFill>> FitMemo::find(const RegionSamples& samples, bool rough, bool grain) const {
  const std::lock_guard lock(mutex_);
  const auto it = entries_.find(key(samples, rough, grain));
  if (it == entries_.end()) return std::nullopt;
  for (const Entry& e : it->second)
    if (e.rough == rough && e.grain == grain && e.pixels == samples.pixels) return e.fits;
  return std::nullopt;
}

// Neither the key nor the entry records the image, sigma or lambda, so one memo may serve only
// calls that agree on them.
void FitMemo::keep(const RegionSamples& samples, bool rough, bool grain, const std::vector<ScoredFill>& fits) {
  const std::lock_guard lock(mutex_);
  entries_[key(samples, rough, grain)].push_back(Entry{samples.pixels, rough, grain, fits});
}

std::vector<ScoredFill> fit_region(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                   std::span<const std::size_t> pixels, const PixelTest& same_region,
                                   const PixelTest& select, double sigma, double lambda, bool rough, bool grain,
                                   FitMemo* memo) {
  return region_candidates(image, width, height, pixels, same_region, select, sigma, lambda, rough, true, grain,
                           memo);
}

// The list is put through sort_pixels all the same; one that really ascends costs a single pass
// there.
RegionSamples samples_at(std::span<const Rgb> image, std::size_t width, std::vector<std::size_t> ascending,
                         bool with_linear) {
  return build_samples(image, width, std::move(ascending), with_linear);
}

// Uses the same decoder as build_samples, so the values equal those in RegionSamples::linear for
// the same colours.
std::vector<std::array<double, 3>> linear_colours(std::span<const Rgb> srgb) {
  const ByteDecoder& decode = byte_decoder();
  std::vector<std::array<double, 3>> out;
  out.reserve(srgb.size());
  for (const Rgb& c : srgb) out.push_back({decode(c[0]), decode(c[1]), decode(c[2])});
  return out;
}

// Goes through the same choice of samples as fit_region, then takes the first candidate, which is
// the flat one.
ScoredFill fit_region_flat(std::span<const Rgb> image, std::size_t width, std::size_t height,
                           std::span<const std::size_t> pixels, const PixelTest& same_region, const PixelTest& select,
                           double sigma, double lambda) {
  return std::move(
      region_candidates(image, width, height, pixels, same_region, select, sigma, lambda, false, false).front());
}

// A label that does not occur gives an empty pixel list and so the flat black candidate of
// region_candidates. The empty braces stand for no `select`.
std::vector<ScoredFill> fit_label(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                  std::span<const std::uint16_t> labels, std::uint16_t target, double sigma,
                                  double lambda) {
  checks::require_len(labels.size(), width * height, "fit_label: label map");
  std::vector<std::size_t> pixels;
  for (std::size_t i = 0; i < width * height; ++i)
    if (labels[i] == target) pixels.push_back(i);
  auto same = [&](std::size_t i) { return labels[i] == target; };
  return fit_region(image, width, height, pixels, same, {}, sigma, lambda);
}

}  // namespace scrivet_trace::gradient

namespace scrivet_trace::gradient::evidence {

namespace {
// The squared length; comparing it with a squared tolerance spares the root for each pixel.
float norm2(const Rgb& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
}  // namespace

namespace {

// The partners of pixel i, within `tol2` of its mix with each (slot 0 alone unless `multi`).
// Inlined in both loops: most pixels leave at the first test.
[[gnu::always_inline]] inline BlendPartners partners_of(std::span<const Rgb> image, std::size_t width,
                                                        std::size_t height, std::span<const std::uint16_t> labels,
                                                        std::span<const Rgb> palette, float tol2, bool multi,
                                                        std::size_t i) {
  BlendPartners rec;
  std::uint16_t l = labels[i];
  // Labels at or beyond the palette's size have no colour to compare with, so such pixels get no
  // partners.
  if (l >= palette.size()) return rec;
  const Rgb& own = palette[l];
  const Rgb& p = image[i];
  Rgb d{p[0] - own[0], p[1] - own[1], p[2] - own[2]};
  if (norm2(d) <= tol2) return rec;
  std::size_t x = i % width, y = i / width;
  // A window of up to 5 by 5 pixels around i, cut off at the image edges. At x = 1 and width 10 it
  // covers columns 0 to 3.
  std::size_t cx0 = x >= 2 ? x - 2 : 0, cx1 = std::min(x + 2, width - 1);
  std::size_t ry0 = y >= 2 ? y - 2 : 0, ry1 = std::min(y + 2, height - 1);
  std::uint16_t seen[8];
  std::size_t nseen = 0;
  std::size_t count = 0;
  for (std::size_t wy = ry0; wy <= ry1; ++wy) {
    for (std::size_t wx = cx0; wx <= cx1; ++wx) {
      std::size_t j = wy * width + wx;
      std::uint16_t m = labels[j];
      if (m == l || m >= palette.size()) continue;
      // The label last put in `seen` is the one most often met again.
      if (nseen > 0 && m == seen[nseen - 1]) continue;
      if (std::find(seen, seen + nseen, m) != seen + nseen) continue;
      if (nseen < 8) seen[nseen++] = m;
      // From here `e` is the step from the own colour to the other label's, and `d` the step to
      // the pixel. If they point the same way and `d` is the shorter, the pixel can be a mix of
      // the two.
      Rgb e{palette[m][0] - own[0], palette[m][1] - own[1], palette[m][2] - own[2]};
      float e2 = norm2(e);
      // Two labels of almost the same colour span no line to project on, and the division below
      // would blow up.
      if (e2 <= 1e-9f) continue;
      // The share of the other colour in the mix. With own black, the other white and a pixel of
      // 0.5 in each channel, the dot product is 1.5 and e2 is 3, so t = 0.5 and the remainder `r`
      // is zero.
      float t = (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / e2;
      // Written as a negation so that a NaN is refused too. At 0 or 1 and beyond, the pixel does
      // not lie between the colours.
      if (!(t > 0 && t < 1)) continue;
      Rgb r{d[0] - t * e[0], d[1] - t * e[1], d[2] - t * e[2]};
      if (norm2(r) > tol2) continue;
      // The slots hold three partners; a fourth match marks all of them ambiguous rather than
      // keeping whichever three came first. This can happen with `multi` alone.
      if (count == 3) {
        rec.slots = {AMBIGUOUS_BLEND, AMBIGUOUS_BLEND, AMBIGUOUS_BLEND};
        return rec;
      }
      // Stores the place of the pixel where the label was met, not the label. Slots fill in
      // reading order of the window, from its top left.
      rec.slots[count++] = static_cast<std::uint32_t>(j);
      if (!multi) return rec;
    }
  }
  return rec;
}

// Whether pixel i leaves partners_of at its first test, with no partners.
[[gnu::always_inline]] inline bool leaves_at_first(std::span<const Rgb> image, std::span<const std::uint16_t> labels,
                                                   std::span<const Rgb> palette, float tol2, std::size_t i) {
  // Has to stay the same test as the opening of partners_of: pixels it lets go are recorded as
  // having no partners without the search being run.
  const std::uint16_t l = labels[i];
  if (l >= palette.size()) return true;
  const Rgb& own = palette[l];
  const Rgb& p = image[i];
  Rgb d{p[0] - own[0], p[1] - own[1], p[2] - own[2]};
  return norm2(d) <= tol2;
}

// Pixel i has the label and the colour bits of the pixel before it, so the first test comes out as
// it did there (flat art's rows are long runs of one colour).
[[gnu::always_inline]] inline bool repeats_previous(std::span<const Rgb> image, std::span<const std::uint16_t> labels,
                                                    std::size_t i) {
  // Comparing bits is stricter than comparing values: 0 and -0 count as different, which merely
  // costs a fresh test, whereas equal bits are sure to repeat the result.
  if (i == 0 || labels[i] != labels[i - 1]) return false;
  // The colours' bits, the first two channels read as one word.
  std::uint64_t a01, b01;
  // Copies eight bytes, the first two of the three floats; the third channel is compared by itself
  // below. memcpy avoids reading floats through an integer pointer.
  std::memcpy(&a01, image[i].data(), sizeof a01);
  std::memcpy(&b01, image[i - 1].data(), sizeof b01);
  return a01 == b01 && std::bit_cast<std::uint32_t>(image[i][2]) == std::bit_cast<std::uint32_t>(image[i - 1][2]);
}

float blend_tolerance2(double sigma) {
  // The tolerance grows with sigma but has a floor: at sigma 0.001 the product is about 0.0052 and
  // the floor of about 0.0078 applies, while at 0.01 the product, about 0.052, does.
  float tol = static_cast<float>(std::max(5.196152422706632 * sigma, 0.00784313725490196));
  return tol * tol;
}

// blend_partners, and pure_bytes' values in `pure` (all 1 on entry) when it is given.
std::vector<BlendPartners> partners_table(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                          std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                          double sigma, bool multi, std::uint8_t* pure) {
  std::size_t total = width * height;
  checks::require_len(image.size(), total, "blend_partners: image");
  checks::require_len(labels.size(), total, "blend_partners: label map");
  std::vector<BlendPartners> table(total);
  const float tol2 = blend_tolerance2(sigma);
  bool first = false;
  for (std::size_t i = 0; i < total; ++i) {
    // Only a passed test is carried along a run. A pixel that repeats one which failed is tested
    // again and goes on to the search, as the neighbours that decide it differ from place to
    // place.
    first = (first && repeats_previous(image, labels, i)) || leaves_at_first(image, labels, palette, tol2, i);
    // The table starts with no partners, which is what the first test leaves.
    if (first) continue;
    table[i] = partners_of(image, width, height, labels, palette, tol2, multi, i);
    // Written just for pixels that reach the search; the others rely on the 1 they had on entry.
    if (pure) pure[i] = table[i].slots[0] == NO_PARTNER ? 1 : 0;
  }
  if (scrivet_core::env_flag("SCRIVET_EVDBG")) {
    std::map<std::uint16_t, std::pair<std::size_t, std::size_t>> counts;
    for (std::size_t i = 0; i < total; ++i) {
      auto& c = counts[labels[i]];
      ++c.first;
      if (table[i].slots[0] != NO_PARTNER) ++c.second;
    }
    for (const auto& [label, c] : counts) {
      std::string ink = "None";
      if (label < palette.size()) {
        ink = "Some([";
        for (int ch = 0; ch < 3; ++ch) {
          if (ch) ink += ", ";
          // Clamped to the byte range and then cut, not rounded, so 0.5 prints as 127.
          float v = std::clamp(palette[label][ch] * 255.0f, 0.0f, 255.0f);
          ink += std::to_string(static_cast<int>(v));
        }
        ink += "])";
      }
      std::string line = "  [ev] label " + std::to_string(label) + " ink " + ink + " pixels " +
                         std::to_string(c.first) + " blends " + std::to_string(c.second) + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  return table;
}

}  // namespace

std::vector<BlendPartners> blend_partners(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                          std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                          double sigma, bool multi) {
  return partners_table(image, width, height, labels, palette, sigma, multi, nullptr);
}

std::vector<BlendPartners> blend_partners(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                          std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                          double sigma, bool multi, std::vector<std::uint8_t>& pure) {
  // Sets the ones that partners_table expects on entry, whatever the vector held before.
  pure.assign(width * height, 1);
  return partners_table(image, width, height, labels, palette, sigma, multi, pure.data());
}

namespace {

// pure_pixels at the pixels `where` holds (all of them without it).
std::vector<std::uint8_t> pure_where(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                     std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                     double sigma, const std::uint8_t* where) {
  std::size_t total = width * height;
  checks::require_len(image.size(), total, "blend_partners: image");
  checks::require_len(labels.size(), total, "blend_partners: label map");
  std::vector<std::uint8_t> out = scrivet_core::big_vector<std::uint8_t>(total);
  const float tol2 = blend_tolerance2(sigma);
  // `first` is the previous pixel's first test, false where it was not made.
  bool first = false;
  for (std::size_t i = 0; i < total; ++i) {
    // A skipped pixel was not tested, so the flag is cleared; otherwise the next one could inherit
    // a result from before the gap.
    if (where && !where[i]) {
      first = false;
      continue;
    }
    first = (first && repeats_previous(image, labels, i)) || leaves_at_first(image, labels, palette, tol2, i);
    // The search runs without `multi` because the question is just whether a partner exists: it
    // can stop at the first match, and the `||` skips it for pixels that passed the first test.
    out[i] = first || partners_of(image, width, height, labels, palette, tol2, false, i).slots[0] == NO_PARTNER ? 1 : 0;
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> pure_pixels(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                      std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                      double sigma) {
  return pure_where(image, width, height, labels, palette, sigma, nullptr);
}

std::vector<std::uint8_t> pure_pixels_at(std::span<const Rgb> image, std::size_t width, std::size_t height,
                                         std::span<const std::uint16_t> labels, std::span<const Rgb> palette,
                                         double sigma, std::span<const std::uint8_t> where) {
  // pure_where reads the mask by plain pointer and cannot know its length, so the size is checked
  // here.
  checks::require_len(where.size(), width * height, "pure_pixels_at: mask");
  return pure_where(image, width, height, labels, palette, sigma, where.data());
}

// Derives the mask from a finished table by the same rule as the blend_partners overload that
// fills `pure` along the way.
std::vector<std::uint8_t> pure_bytes(const std::vector<BlendPartners>& table) {
  std::vector<std::uint8_t> out(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) out[i] = table[i].slots[0] == NO_PARTNER ? 1 : 0;
  return out;
}

}  // namespace scrivet_trace::gradient::evidence
