// Band merging: the regions' own fits, then rounds of candidate unions ranked by their gain.
#include "tracer/scrivet-trace/gradient/bands.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/gradient/checks.hpp"
#include "tracer/scrivet-trace/gradient/debug.hpp"
#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_trace::gradient::bands {

std::atomic<std::uint64_t> BAND_FIT_COUNT{0};
std::atomic<std::uint64_t> BAND_FIT_PIXELS{0};

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;
using Clock = std::chrono::steady_clock;
constexpr double kHalfLevel = 1.0 / 510.0;

std::uint64_t ns_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

std::vector<std::size_t> joined(const regions::BandRegions& rg, std::uint32_t a, std::uint32_t b) {
  std::vector<std::size_t> out = rg.region_pixels.at(a);
  const auto& pb = rg.region_pixels.at(b);
  out.insert(out.end(), pb.begin(), pb.end());
  return out;
}

std::string whole(double v) { return tl::num::fixed(v, 0); }

bool past(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

struct Box {
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Box box_of(const std::vector<std::size_t>& pixels, std::size_t width) {
  Box b{std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max(), 0, 0};
  for (std::size_t p : pixels) {
    b.x0 = std::min(b.x0, p % width), b.x1 = std::max(b.x1, p % width);
    b.y0 = std::min(b.y0, p / width), b.y1 = std::max(b.y1, p / width);
  }
  return b;
}

// More than four pixels apart: what two small parts add to a union under one fill (samples within
// two pixels, whose strict interior and blend partners reach two further) is then independent.
bool apart(const Box& a, const Box& b) {
  return a.x1 + 4 < b.x0 || b.x1 + 4 < a.x0 || a.y1 + 4 < b.y0 || b.y1 + 4 < a.y0;
}

// How many pixels strided_above_cap keeps of a set above 65,536 pixels.
std::size_t strided_above_cap_size(std::size_t n) {
  const std::size_t step = n / kWholeFitPixels;
  return (n + step - 1) / step;
}

// Every (n / 65536)-th pixel of a set above 65,536 pixels, else none (the whole set is fitted).
std::vector<std::size_t> strided_above_cap(const std::vector<std::size_t>& pixels) {
  std::vector<std::size_t> out;
  const std::size_t n = pixels.size();
  if (n <= kWholeFitPixels) return out;
  const std::size_t step = n / kWholeFitPixels;
  for (std::size_t k = 0; k < n; k += step) out.push_back(pixels[k]);
  return out;
}

// A fill scored on m of a set's n pixels, its misfit scaled up to the whole set.
void scale_to_set(ScoredFill& f, std::size_t n, std::size_t m) {
  if (m >= n) return;
  const double scaled = static_cast<double>(n) / static_cast<double>(m) * f.chi2;
  f.cost = f.cost - f.chi2 / 2 + scaled / 2;
  f.chi2 = scaled;
}

constexpr std::size_t kParallelPixels = 4096;

// std::sort of a list of pixels: distinct ones that lie close enough go through a bit per pixel
// between the least and the greatest, which costs less than the sort (a large region's strided
// samples come in flood order).
void sort_pixels(std::vector<std::size_t>& pixels) {
  if (pixels.empty()) return;
  const auto [lo_it, hi_it] = std::minmax_element(pixels.begin(), pixels.end());
  const std::size_t lo = *lo_it, hi = *hi_it;
  if ((hi - lo) / 64 > 8 * pixels.size()) {
    std::sort(pixels.begin(), pixels.end());
    return;
  }
  std::vector<std::uint64_t> bits((hi - lo) / 64 + 1, 0);
  for (std::size_t p : pixels) {
    std::uint64_t& word = bits[(p - lo) / 64];
    const std::uint64_t bit = std::uint64_t{1} << ((p - lo) % 64);
    if (word & bit) {
      // A pixel twice: the sort keeps both.
      std::sort(pixels.begin(), pixels.end());
      return;
    }
    word |= bit;
  }
  std::size_t at = 0;
  for (std::size_t j = 0; j < bits.size(); ++j)
    for (std::uint64_t v = bits[j]; v != 0; v &= v - 1)
      pixels[at++] = lo + j * 64 + static_cast<std::size_t>(std::countr_zero(v));
}

// The pixels of `list` (distinct) that gather_samples keeps for the pair (a, b) with strict interior,
// ascending: tested without the type-erased tests, and put in order through a bit per pixel between
// the least and the greatest kept, which costs less than sorting a list in flood order.
std::vector<std::size_t> pair_samples(const FitContext& ctx, std::span<const std::size_t> list, std::uint32_t a,
                                      std::uint32_t b, bool use_blends) {
  const std::vector<std::uint32_t>& region_of = ctx.regions->region_of;
  const std::size_t w = ctx.width, h = ctx.height;
  const UsablePixel usable = pair_usable(ctx, a, b, use_blends);
  auto in = [&](std::size_t q) { return region_of[q] == a || region_of[q] == b; };
  auto keep = [&](std::size_t p) {
    const std::size_t x = p % w;
    if (x == 0 || p < w || x + 1 >= w || p / w + 1 >= h) return false;
    return in(p - 1) && in(p + 1) && in(p - w) && in(p + w) && usable(p);
  };
  const std::size_t n = list.size();
  std::vector<std::uint8_t> flags(n);
  auto test = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) flags[k] = keep(list[k]) ? 1 : 0;
  };
  if (n < kParallelPixels) {
    test(0, n);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) { test(r.begin(), r.end()); });
  }
  std::size_t lo = std::numeric_limits<std::size_t>::max(), hi = 0, count = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (flags[k]) lo = std::min(lo, list[k]), hi = std::max(hi, list[k]), ++count;
  std::vector<std::size_t> out;
  if (count == 0) return out;
  out.reserve(count);
  // Kept pixels spread thin over a large picture are sorted instead.
  if ((hi - lo) / 64 > 8 * count) {
    for (std::size_t k = 0; k < n; ++k)
      if (flags[k]) out.push_back(list[k]);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::uint64_t> bits((hi - lo) / 64 + 1, 0);
  for (std::size_t k = 0; k < n; ++k)
    if (flags[k]) bits[(list[k] - lo) / 64] |= std::uint64_t{1} << ((list[k] - lo) % 64);
  for (std::size_t j = 0; j < bits.size(); ++j)
    for (std::uint64_t v = bits[j]; v != 0; v &= v - 1)
      out.push_back(lo + j * 64 + static_cast<std::size_t>(std::countr_zero(v)));
  return out;
}

// Candidates for the pair's samples among `list` whose best is fit_region's best, from the same samples
// and the same memo, gathered by pair_samples.
std::vector<ScoredFill> pair_candidates(const FitContext& ctx, std::span<const std::size_t> list, std::uint32_t a,
                                        std::uint32_t b, bool use_blends, bool rough) {
  auto t0 = Clock::now();
  if (list.empty() || scrivet_core::env_flag("SCRIVET_EVDBG"))
    return fit_region(ctx.image, ctx.width, ctx.height, list, label_eq_either(ctx.regions->region_of, a, b),
                      pair_usable(ctx, a, b, use_blends), ctx.sigma, ctx.lambda, rough, ctx.grain, ctx.memo);
  std::vector<std::size_t> kept = pair_samples(ctx, list, a, b, use_blends);
  if (kept.empty()) {
    // Without strict samples only the flat fill is fitted, on the usable pixels or else on all of them.
    const UsablePixel usable = pair_usable(ctx, a, b, use_blends);
    for (std::size_t p : list)
      if (usable(p)) kept.push_back(p);
    if (kept.empty()) kept.assign(list.begin(), list.end());
    // fill_candidates' one candidate without gradients is this, on the samples in pixel order.
    std::sort(kept.begin(), kept.end());
    return {flat_candidate_at(ctx.image, kept, ctx.sigma, ctx.lambda)};
  }
  // Only fill_candidates reads these, which decodes the linear-light colours if it needs them.
  RegionSamples strict = samples_at(ctx.image, ctx.width, std::move(kept), false);
  fit_timers().collect_ns.fetch_add(ns_since(t0));
  if (!ctx.memo) return fill_candidates(strict, ctx.width, true, ctx.sigma, ctx.lambda, rough, ctx.grain, true);
  if (auto fits = ctx.memo->find(strict, rough, ctx.grain)) return std::move(*fits);
  std::vector<ScoredFill> fits = fill_candidates(strict, ctx.width, true, ctx.sigma, ctx.lambda, rough, ctx.grain, true);
  ctx.memo->keep(strict, rough, ctx.grain, fits);
  return fits;
}

}  // namespace

LabelEq label_eq(std::span<const std::uint16_t> labels, std::size_t target) { return {labels, target}; }

LabelEqEither label_eq_either(const std::vector<std::uint32_t>& band, std::uint32_t a, std::uint32_t b) {
  return {&band, a, b};
}

std::vector<std::size_t> block_thinned(const std::vector<std::size_t>& pixels, std::size_t width, std::size_t cap) {
  std::size_t n = pixels.size();
  if (cap == 0 || n <= cap || width == 0) return pixels;
  auto k = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n) / static_cast<double>(cap))));
  std::vector<std::size_t> out;
  out.reserve(n / (k * k) + 9);
  for (std::size_t p : pixels)
    if ((p % width / 3) % k == 0 && (p / width / 3) % k == 0) out.push_back(p);
  return out.size() >= 16 ? out : pixels;
}

ScoredFill fit_pixel_set(const FitContext& ctx, const std::vector<std::size_t>& pixels, std::uint32_t a,
                         std::uint32_t b, bool use_blends, std::size_t cap) {
  BAND_FIT_COUNT.fetch_add(1);
  std::size_t n = pixels.size();
  std::vector<std::size_t> thinned;
  const std::vector<std::size_t>* list = &pixels;
  bool rough = cap > 0;
  if (rough && n > cap) {
    thinned = block_thinned(pixels, ctx.width, cap);
    list = &thinned;
  } else if (n > kWholeFitPixels) {
    thinned = strided_above_cap(pixels);
    list = &thinned;
  }
  std::size_t m = list->size();
  BAND_FIT_PIXELS.fetch_add(m);
  ScoredFill best = best_candidate(pair_candidates(ctx, *list, a, b, use_blends, rough));
  scale_to_set(best, n, m);
  return best;
}

std::vector<std::vector<std::size_t>> own_fit_samples(const FitContext& ctx) {
  const regions::BandRegions& rg = *ctx.regions;
  const std::vector<std::uint32_t>& region_of = rg.region_of;
  const std::vector<std::uint8_t>& pure = *ctx.pure_mask;
  const std::size_t w = ctx.width, h = ctx.height;
  // A pure pixel is usable without the call.
  auto sample = [&](std::size_t i, std::uint32_t r, const UsablePixel& usable) {
    const std::size_t x = i % w, y = i / w;
    if (x == 0 || y == 0 || x + 1 >= w || y + 1 >= h) return false;
    if (region_of[i - 1] != r || region_of[i + 1] != r || region_of[i - w] != r || region_of[i + w] != r) return false;
    return pure[i] != 0 || usable(i);
  };
  std::vector<std::vector<std::size_t>> out(rg.size());
  // Interior pixels found row by row in parallel, then tested for use and listed in pixel order.
  std::vector<std::uint8_t> keep(w * h, 0), whole(rg.size(), 0);
  // Below twice the cap the stride is 1: the samples are all of the region's, as for a smaller one (in
  // pixel order here, which is the order fit_samples sorts them into).
  for (std::uint32_t r = 0; r < rg.size(); ++r) whole[r] = rg.region_pixels[r].size() / kWholeFitPixels <= 1;
  // Inside the picture's border only the neighbours and the usable test are left of `sample`. The
  // neighbours are compared here without branches, so that the loop vectorises.
  tbb::parallel_for(std::size_t{1}, h > 1 ? h - 1 : 1, [&](std::size_t y) {
    const std::uint32_t* row = region_of.data() + y * w;
    const std::uint32_t* up = row - w;
    const std::uint32_t* down = row + w;
    std::uint8_t* in = keep.data() + y * w;
    const std::size_t end = w > 0 ? w - 1 : 0;  // a local bound: the stores cannot reach it
    for (std::size_t x = 1; x < end; ++x) {
      const std::uint32_t r = row[x];
      in[x] = static_cast<std::uint8_t>((row[x - 1] == r) & (row[x + 1] == r) & (up[x] == r) & (down[x] == r));
    }
  });
  // Each list reserved at its region's size, which bounds it: no list grows by copying.
  for (std::uint32_t r = 0; r < rg.size(); ++r)
    if (whole[r]) out[r].reserve(rg.region_pixels[r].size());
  for (std::size_t i = 0; i < w * h; ++i) {
    if (!keep[i]) continue;
    const std::uint32_t r = region_of[i];
    if (r < out.size() && whole[r] && (pure[i] != 0 || pair_usable(ctx, r, r, ctx.grad_regions)(i)))
      out[r].push_back(i);
  }
  // A larger region's samples come from its stride (strided_above_cap's pixels, read in place), which
  // follows its list.
  for (std::uint32_t r = 0; r < out.size(); ++r) {
    const std::vector<std::size_t>& pixels = rg.region_pixels[r];
    if (whole[r]) continue;
    const UsablePixel usable = pair_usable(ctx, r, r, ctx.grad_regions);
    const std::size_t step = pixels.size() / kWholeFitPixels;
    for (std::size_t k = 0; k < pixels.size(); k += step)
      if (sample(pixels[k], r, usable)) out[r].push_back(pixels[k]);
  }
  return out;
}

ScoredFill fit_samples(const FitContext& ctx, std::vector<std::size_t> samples, std::size_t set_size) {
  BAND_FIT_COUNT.fetch_add(1);
  const std::size_t m = set_size > kWholeFitPixels ? strided_above_cap_size(set_size) : set_size;
  BAND_FIT_PIXELS.fetch_add(m);
  // A flat region is told by the flat candidate alone, before the samples the ramps need are made (as
  // fill_candidates stops there).
  if (!std::is_sorted(samples.begin(), samples.end())) sort_pixels(samples);
  ScoredFill best = flat_candidate_at(ctx.image, samples, ctx.sigma, ctx.lambda);
  if (samples.size() >= 16 && !(best.cost <= 9 * ctx.lambda))
    best = best_candidate(fill_candidates(samples_at(ctx.image, ctx.width, std::move(samples), false), ctx.width, true,
                                          ctx.sigma, ctx.lambda, false, ctx.grain, true, &best));
  scale_to_set(best, set_size, m);
  return best;
}

std::pair<Pair, CachedUnion> fit_candidate_union(const FitContext& ctx,
                                                 const scrivet_core::progress::ProgressHandle& progress, Pair pair,
                                                 std::size_t cap) {
  scrivet_core::progress::check_cancelled(progress);
  auto [a, b] = pair;
  bool use_blends = ctx.grad_regions && regions::mostly_smooth(*ctx.regions, a, b);
  return {pair, CachedUnion{fit_pixel_set(ctx, joined(*ctx.regions, a, b), a, b, use_blends, cap), cap > 0}};
}

ScoredFill fit_union_of(const FitContext& ctx, std::uint32_t i, std::uint32_t j) {
  return fit_pixel_set(ctx, joined(*ctx.regions, i, j), i, j, true);
}

double evidence_gain(const FitContext& ctx, const RegionFill& fill_a, const RegionFill& fill_b,
                     const RegionFill& fill_union, std::uint32_t a, std::uint32_t b) {
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  // Only every stride-th sample is read, so only those are made.
  const std::vector<std::size_t> kept = pair_samples(ctx, joined(*ctx.regions, a, b), a, b, true);
  std::size_t n = kept.size();
  if (n == 0) return kNegInf;
  FillEvaluator ea(fill_a), eb(fill_b), eu(fill_union);
  std::size_t stride = std::max<std::size_t>(n / 4096, 1);
  double S = 0;
  std::size_t m = 0;
  for (std::size_t k = 0; k < n; k += stride, ++m) {
    const std::size_t p = kept[k];
    const auto x = static_cast<double>(p % ctx.width), y = static_cast<double>(p / ctx.width);
    const FillEvaluator& sep = ctx.regions->region_of.at(p) == a ? ea : eb;
    Rgb sc = sep.color_at(x, y);
    Rgb uc = eu.color_at(x, y);
    const Rgb& c = ctx.image[p];
    for (int ch = 0; ch < 3; ++ch) {
      double ds = std::max(static_cast<double>(std::fabs(c[ch] - sc[ch])) - kHalfLevel, 0.0);
      double du = std::max(static_cast<double>(std::fabs(c[ch] - uc[ch])) - kHalfLevel, 0.0);
      S += ds * ds - du * du;
    }
  }
  double gain = ctx.lambda * (complexity_of(fill_a) + complexity_of(fill_b) - complexity_of(fill_union)) +
                static_cast<double>(n) * (S / 2 / (ctx.sigma * ctx.sigma)) / static_cast<double>(m);
  return std::isfinite(gain) ? gain : kNegInf;
}

AbsorbedUnion absorb_union(const FitContext& ctx, std::uint32_t large, std::uint32_t small, const ScoredFill& large_fill,
                           const ScoredFill& small_fill) {
  const std::vector<std::uint32_t>& region_of = ctx.regions->region_of;
  const std::vector<std::size_t>& part = ctx.regions->region_pixels.at(small);
  const std::size_t w = ctx.width, h = ctx.height;
  std::vector<std::size_t> near;
  for (std::size_t p : part) {
    std::size_t x = p % w, y = p / w;
    for (std::size_t yy = y >= 2 ? y - 2 : 0; yy <= std::min(y + 2, h - 1); ++yy)
      for (std::size_t xx = x >= 2 ? x - 2 : 0; xx <= std::min(x + 2, w - 1); ++xx)
        if (region_of[yy * w + xx] == large) near.push_back(yy * w + xx);
  }
  std::sort(near.begin(), near.end());
  near.erase(std::unique(near.begin(), near.end()), near.end());
  const PixelTest in_union = label_eq_either(region_of, large, small);
  const PixelTest in_large = label_eq_either(region_of, large, large);
  const UsablePixel use_union = pair_usable(ctx, large, small, ctx.grad_regions);
  const UsablePixel use_large = pair_usable(ctx, large, large, ctx.grad_regions);
  const UsablePixel use_evidence = pair_usable(ctx, large, small, true);
  const bool evidence = ctx.grad_regions && regions::mostly_smooth(*ctx.regions, large, small);
  FillEvaluator kept(large_fill.fill), own(small_fill.fill);
  auto misfit = [&](const FillEvaluator& e, std::size_t p) {
    const Rgb& c = ctx.image[p];
    Rgb m = e.color_at(static_cast<double>(p % w), static_cast<double>(p / w));
    double s = 0;
    for (int ch = 0; ch < 3; ++ch) {
      double r = std::max(static_cast<double>(std::fabs(c[ch] - m[ch])) - kHalfLevel, 0.0);
      s += r * r;
    }
    return s;
  };
  double delta = 0, saved = 0;
  for (std::size_t p : near) {
    bool u = use_union(p) && is_strict_interior(p, w, h, in_union);
    bool l = use_large(p) && is_strict_interior(p, w, h, in_large);
    if (u != l) delta += (u ? 1.0 : -1.0) * misfit(kept, p);
  }
  for (std::size_t p : part) {
    if (!is_strict_interior(p, w, h, in_union)) continue;
    if (use_union(p)) delta += misfit(kept, p);
    if (evidence && use_evidence(p)) saved += misfit(own, p) - misfit(kept, p);
  }
  const double sg = ctx.sigma > 0 ? ctx.sigma : kHalfLevel;
  AbsorbedUnion out{large_fill, -std::numeric_limits<double>::infinity()};
  out.fit.chi2 += delta / (sg * sg);
  out.fit.cost += delta / (sg * sg) / 2;
  if (evidence) {
    double gain = ctx.lambda * complexity_of(small_fill.fill) + saved / 2 / (ctx.sigma * ctx.sigma);
    if (std::isfinite(gain)) out.evidence = gain;
  }
  return out;
}

namespace {

// A fill scored on the samples that fit_pixel_set would fit for region r.
ScoredFill rescore_fill(const FitContext& ctx, const std::vector<std::size_t>& pixels, std::uint32_t r, RegionFill fill) {
  const std::vector<std::size_t> thinned = strided_above_cap(pixels);
  const std::vector<std::size_t>* list = thinned.empty() ? &pixels : &thinned;
  RegionSamples s = samples_at(ctx.image, ctx.width, pair_samples(ctx, *list, r, r, ctx.grad_regions));
  ScoredFill out = score_fill(std::move(fill), ScoreContext{&s, ctx.sigma > 0 ? ctx.sigma : kHalfLevel, ctx.lambda});
  scale_to_set(out, pixels.size(), list->size());
  return out;
}

}  // namespace

std::vector<ScoredFill> flat_fills(std::span<const Rgb> palette, std::size_t first, std::size_t last,
                                      double lambda) {
  std::vector<ScoredFill> out;
  for (std::size_t l = first; l < last; ++l)
    out.push_back({RegionFill::flat(l < palette.size() ? palette[l] : Rgb{0, 0, 0}), 0, 3, 3 * lambda});
  return out;
}

std::vector<std::uint64_t> parse_window(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = text.find(',', pos);
    std::string_view piece = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    auto v = scrivet_core::parse_plain_u64(scrivet_core::trim_unicode_space(piece));
    if (!v) break;
    out.push_back(*v);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::string slowest_waves(const std::vector<MergeWave>& waves) {
  std::vector<MergeWave> sorted = waves;
  std::stable_sort(sorted.begin(), sorted.end(), [](const MergeWave& x, const MergeWave& y) { return x.ms > y.ms; });
  std::string out = "[";
  for (std::size_t k = 0; k < sorted.size() && k < 5; ++k) {
    if (k) out += ", ";
    double r = std::round(sorted[k].ms);
    out += "(" + std::to_string(sorted[k].candidates) + ", " +
           std::to_string(r > 0 ? static_cast<std::uint64_t>(r) : 0) + ")";
  }
  return out + "]";
}

bool pick_better(const std::optional<Pair>& best, double best_gain, Pair pair, double gain) {
  if (!best) return gain > 0;
  return gain > best_gain || (gain == best_gain && pair < *best);
}

void RankedPairs::put(Pair pair, double gain, bool stale) {
  drop(pair);
  if (!pick_better(std::nullopt, 0, pair, gain)) return;
  gain_of_.emplace(pair, std::make_pair(gain, stale));
  all_.insert({gain, pair});
  if (stale) stale_.insert({gain, pair});
}

void RankedPairs::drop(Pair pair) {
  auto it = gain_of_.find(pair);
  if (it == gain_of_.end()) return;
  all_.erase({it->second.first, pair});
  if (it->second.second) stale_.erase({it->second.first, pair});
  gain_of_.erase(it);
}

std::optional<RankedPairs::Pair> RankedPairs::best() const {
  if (all_.empty()) return std::nullopt;
  return all_.begin()->pair;
}

std::vector<RankedPairs::Pair> RankedPairs::best_stale(std::size_t count) const {
  std::vector<Pair> out;
  for (auto it = stale_.begin(); it != stale_.end() && out.size() < count; ++it) out.push_back(it->pair);
  return out;
}

MergedBands merge_bands(std::span<std::uint16_t> labels, std::span<const Rgb> image, std::size_t width,
                        std::size_t height, std::span<const Rgb> palette, double sigma, double lambda,
                        Deadline deadline, const regions::PairFilter& pair_filter, bool grad_regions,
                        bool grain) {
  std::size_t total = width * height;
  checks::require_len(labels.size(), total, "merge_bands: label map");
  checks::require_len(image.size(), total, "merge_bands: image");
  std::size_t nlab = palette.size();
  // The largest label in 16 bits, a loop that vectorises.
  std::uint16_t top = 0;
  for (std::size_t i = 0; i < total; ++i) top = std::max(top, labels[i]);
  if (total > 0) nlab = std::max(nlab, static_cast<std::size_t>(top) + 1);
  std::vector<Rgb> label_colour(nlab, Rgb{0, 0, 0});
  for (std::size_t l = 0; l < palette.size(); ++l) label_colour[l] = palette[l];

  regions::BandRegions rg = regions::label_regions(labels, width, height);
  regions::count_adjacency(rg, image, width, height, pair_filter, grad_regions);
  std::size_t n = rg.size();
  std::vector<std::uint8_t> pure;
  auto table = evidence::blend_partners(image, width, height, labels, label_colour, sigma, grad_regions, pure);

  FitMemo memo;
  FitContext ctx{image, width, height, &pure, &table, &rg, sigma, lambda, grad_regions, grain, &memo};
  auto progress = scrivet_core::progress::current();
  scrivet_core::progress::set_work("regions fitted", 0, n);
  std::vector<ScoredFill> fill(n);
  std::vector<std::vector<std::size_t>> own_samples = own_fit_samples(ctx);
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t r) {
    auto id = static_cast<std::uint32_t>(r);
    if (own_samples[r].empty())
      fill[r] = fit_pixel_set(ctx, rg.region_pixels[r], id, id, grad_regions);
    else
      fill[r] = fit_samples(ctx, std::move(own_samples[r]), rg.region_pixels[r].size());
    scrivet_core::progress::tick(progress);
  });

  bool mergedbg = scrivet_core::env_flag("SCRIVET_MERGEDBG");
  bool timing = scrivet_core::env_flag("SCRIVET_TIMING");
  std::vector<bool> alive(n, true);
  std::map<Pair, CachedUnion> union_cache;
  std::map<Pair, double> gain_cache;
  RankedPairs ranked;
  // Full fits of stale pairs made before their turn; dropped when one of their regions changes.
  std::map<Pair, CachedUnion> ahead;
  // Cached unions that keep their large part's fill (never stale).
  std::set<Pair> absorbed;
  // Regions that took a small part in under their old fill.
  std::vector<std::uint8_t> took_in(n, 0);
  std::uint64_t rounds = 0, waves = 0, refits = 0;
  std::uint64_t scan_ns = 0, wave_ns = 0, pick_ns = 0, book_ns = 0;
  std::vector<MergeWave> wave_list;
  const std::size_t coarse_cap = n >= kCoarseRankingRegions ? kCoarseFitPixels : 0;

  auto flat_pair_ok = [&](std::uint32_t a, std::uint32_t b) {
    if (!fill[a].fill.is_flat() || !fill[b].fill.is_flat()) return true;
    return grad_regions && regions::mostly_smooth(rg, a, b) &&
           color::delta_e2000(label_colour[rg.region_label[a]], label_colour[rg.region_label[b]]) < 15.0f;
  };
  auto evidence_scored = [&](Pair p) { return grad_regions && regions::mostly_smooth(rg, p.first, p.second); };
  // (large, small) when the pair's union keeps the large part's fill; only where unions are ranked
  // roughly, so that smaller images keep their fits.
  auto absorbable = [&](Pair p) -> std::optional<Pair> {
    if (coarse_cap == 0) return std::nullopt;
    auto [a, b] = p;
    std::size_t na = rg.region_pixels[a].size(), nb = rg.region_pixels[b].size();
    Pair lg = na >= nb ? Pair{a, b} : Pair{b, a};
    if (std::min(na, nb) * kAbsorbRatio > std::max(na, nb) || fill[lg.first].fill.is_flat()) return std::nullopt;
    return lg;
  };
  auto forget = [&](Pair p) {
    if (union_cache.erase(p) > 0) ranked.drop(p);
    gain_cache.erase(p);
    ahead.erase(p);
    absorbed.erase(p);
  };
  // The gain of a cached pair; an evidence gain must be in `gain_cache` already.
  auto gain_of = [&](Pair p, const ScoredFill& u) {
    if (evidence_scored(p)) return gain_cache.at(p);
    return fill[p.first].cost + fill[p.second].cost - u.cost;
  };
  // Brings the ranking of these pairs up to date with the cache, working out the missing evidence
  // gains (a sample gather over the whole union each) in parallel first.
  // A cached union the pick may take: flat unions and turned-down flat pairs are never merged.
  auto rankable = [&](Pair p, std::map<Pair, CachedUnion>::const_iterator it) {
    return it != union_cache.end() && !it->second.fit.fill.is_flat() && flat_pair_ok(p.first, p.second);
  };
  auto rerank = [&](const std::vector<Pair>& pairs) {
    std::vector<Pair> need;
    for (Pair p : pairs)
      if (rankable(p, union_cache.find(p)) && evidence_scored(p) && !gain_cache.contains(p)) need.push_back(p);
    std::vector<double> gains(need.size());
    tbb::parallel_for(std::size_t{0}, need.size(), [&](std::size_t k) {
      auto [a, b] = need[k];
      gains[k] = evidence_gain(ctx, fill[a].fill, fill[b].fill, union_cache.at(need[k]).fit.fill, a, b);
    });
    for (std::size_t k = 0; k < need.size(); ++k) gain_cache.emplace(need[k], gains[k]);
    for (Pair p : pairs) {
      auto it = union_cache.find(p);
      if (!rankable(p, it)) {
        ranked.drop(p);
        continue;
      }
      ranked.put(p, gain_of(p, it->second.fit), coarse_cap > 0 && it->second.stale);
    }
  };
  // The pick's diagnostic lines, one per cached pair in scan order.
  auto print_pick_lines = [&] {
    for (std::uint32_t a = 0; a < n; ++a) {
      if (!alive[a]) continue;
      for (auto [b, len] : upper_neighbours(rg, a)) {
        if (!flat_pair_ok(a, b)) continue;
        auto it = union_cache.find({a, b});
        if (it == union_cache.end()) continue;
        const ScoredFill& u = it->second.fit;
        std::size_t na = rg.region_pixels[a].size(), nb = rg.region_pixels[b].size();
        if (na + nb <= 200) continue;
        std::string line;
        if (u.fill.is_flat()) {
          line = "merge: a=" + std::to_string(a) + "(" + std::to_string(na) + ") " + std::string(fill[a].fill.label()) +
                 " | b=" + std::to_string(b) + "(" + std::to_string(nb) + ") " + std::string(fill[b].fill.label()) +
                 " | union FLAT chi2 " + whole(u.chi2) + " cost " + whole(u.cost) + "\n";
        } else {
          line = "merge: a=" + std::to_string(a) + "(" + std::to_string(na) + ") " + std::string(fill[a].fill.label()) +
                 " cost " + whole(fill[a].cost) + " | b=" + std::to_string(b) + "(" + std::to_string(nb) + ") " +
                 std::string(fill[b].fill.label()) + " cost " + whole(fill[b].cost) + " | union " +
                 std::string(u.fill.label()) + " chi2 " + whole(u.chi2) + " cost " + whole(u.cost) + " | gain " +
                 whole(gain_of({a, b}, u)) + "\n";
        }
        std::fputs(line.c_str(), stderr);
      }
    }
  };

  // After the first round only the pairs of the region that grew can be new candidates: every
  // other pair is cached already or was turned down on fills and boundaries that did not change.
  std::optional<std::uint32_t> grown;
  while (true) {
    scrivet_core::progress::set_work("merge rounds", rounds, 0);
    ++rounds;
    auto t_scan = Clock::now();
    if (past(deadline)) {
      if (mergedbg) std::fputs("  merge: stopped at the time budget\n", stderr);
      break;
    }
    std::vector<Pair> candidates;
    auto consider = [&](std::uint32_t a, std::uint32_t b, std::uint32_t len) {
      if (len < 3) return;
      Pair p{std::min(a, b), std::max(a, b)};
      if (!flat_pair_ok(p.first, p.second)) return;
      if (union_cache.contains(p)) return;
      candidates.push_back(p);
    };
    if (grown) {
      for (auto [b, len] : rg.boundary[*grown]) consider(*grown, b, len);
    } else {
      for (std::uint32_t a = 0; a < n; ++a) {
        if (!alive[a]) continue;
        for (auto [b, len] : rg.boundary[a])
          if (b > a) consider(a, b, len);
      }
    }
    if (timing) scan_ns += ns_since(t_scan);
    auto t_wave = Clock::now();
    if (!candidates.empty()) {
      ++waves;
      std::sort(candidates.begin(), candidates.end());
      std::vector<std::pair<Pair, CachedUnion>> results(candidates.size());
      std::vector<std::uint8_t> kept_fill(candidates.size(), 0);
      std::vector<double> evidence(candidates.size(), 0);
      tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t k) {
        if (auto lg = absorbable(candidates[k])) {
          scrivet_core::progress::check_cancelled(progress);
          AbsorbedUnion u = absorb_union(ctx, lg->first, lg->second, fill[lg->first], fill[lg->second]);
          results[k] = {candidates[k], CachedUnion{std::move(u.fit), false}};
          evidence[k] = u.evidence;
          kept_fill[k] = 1;
        } else {
          results[k] = fit_candidate_union(ctx, progress, candidates[k], coarse_cap);
        }
      });
      for (std::size_t k = 0; k < results.size(); ++k) {
        Pair p = results[k].first;
        gain_cache.erase(p);
        union_cache.insert_or_assign(p, std::move(results[k].second));
        if (!kept_fill[k]) {
          absorbed.erase(p);
          continue;
        }
        absorbed.insert(p);
        if (evidence_scored(p)) gain_cache.emplace(p, evidence[k]);
      }
      rerank(candidates);
    }
    if (timing) {
      std::uint64_t ns = ns_since(t_wave);
      wave_ns += ns;
      if (!candidates.empty()) wave_list.push_back({candidates.size(), static_cast<double>(ns) / 1e9 * 1000.0});
    }
    auto t_pick = Clock::now();
    std::optional<Pair> best;
    std::size_t ahead_width = kFullRefitBatch;
    while (true) {
      if (mergedbg) print_pick_lines();
      best = ranked.best();
      if (!best) break;
      if (!union_cache.at(*best).stale) break;
      scrivet_core::progress::checkpoint();
      // With rough ranking the few best rough unions are fitted in full at once: the winner is
      // usually among them. Otherwise only the best pair is refitted.
      std::vector<Pair> batch = coarse_cap > 0 ? ranked.best_stale(kFullRefitBatch) : std::vector<Pair>{*best};
      if (std::any_of(batch.begin(), batch.end(), [&](Pair p) { return !ahead.contains(p); })) {
        // A round that needs another batch often needs several: fit further down the stale ranking
        // as well, twice as far each time, so the batches after this one are mostly ready. A fit
        // made ahead is only used when its pair's turn comes, so the picks stay as they were.
        std::vector<Pair> wide = coarse_cap > 0 ? ranked.best_stale(ahead_width) : batch;
        std::erase_if(wide, [&](Pair p) { return ahead.contains(p); });
        std::vector<CachedUnion> fits(wide.size());
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, wide.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& r) {
              for (std::size_t k = r.begin(); k < r.end(); ++k)
                fits[k] = fit_candidate_union(ctx, progress, wide[k], 0).second;
            },
            tbb::simple_partitioner{});
        for (std::size_t k = 0; k < wide.size(); ++k) ahead.insert_or_assign(wide[k], std::move(fits[k]));
        // Under a time budget the batches stay small, so that a stop comes as soon as before.
        if (!deadline) ahead_width = std::min(2 * ahead_width, kFullRefitAheadMax);
      }
      for (Pair p : batch) {
        union_cache.insert_or_assign(p, std::move(ahead.extract(p).mapped()));
        gain_cache.erase(p);
        absorbed.erase(p);
      }
      rerank(batch);
      refits += batch.size();
    }
    if (timing) pick_ns += ns_since(t_pick);
    if (!best) break;
    auto t_book = Clock::now();
    const auto a = best->first;
    const auto b = best->second;
    // A small part taken in under the large part's fill leaves the large part's other unions nearly
    // as they were: they stay, marked stale, their misfit raised by what this merge added, and
    // pairs turned down as flat stay turned down.
    // Kept as a flag and a pair: g++ 12 reads the optional's pair as maybe uninitialised further down.
    const std::optional<Pair> absorbed_pair = absorbed.contains(*best) ? absorbable(*best) : std::nullopt;
    const bool small_in = absorbed_pair.has_value();
    const Pair small = absorbed_pair.value_or(Pair{});
    auto node = union_cache.extract(*best);
    ranked.drop(*best);
    gain_cache.erase(*best);
    ahead.erase(*best);
    absorbed.erase(*best);
    const double added_chi2 = small_in ? node.mapped().fit.chi2 - fill[small.first].chi2 : 0;
    const Box small_box = small_in ? box_of(rg.region_pixels[small.second], width) : Box{};
    fill[a] = std::move(node.mapped().fit);
    if (small_in) took_in[a] = 1;
    regions::merge_into(rg, a, b);
    alive[b] = false;
    // Every cached pair names two neighbours, and b's neighbours are a's now.
    std::vector<Pair> kept;
    for (const auto& nb : rg.boundary[a]) {
      std::uint32_t c = nb.first;
      Pair pa{std::min(a, c), std::max(a, c)}, pb{std::min(b, c), std::max(b, c)};
      if (small_in) {
        Pair from = small.first == a ? pa : pb;
        forget(from == pa ? pb : pa);
        ahead.erase(from);
        auto it = union_cache.find(from);
        if (it == union_cache.end()) {
          gain_cache.erase(from);
          continue;
        }
        // Another small part taken in under the same fill is scored as before unless the two lie
        // close enough to share samples or blend partners.
        const bool keep_fresh = absorbed.contains(from) && rg.region_pixels[c].size() < rg.region_pixels[a].size() &&
                                apart(small_box, box_of(rg.region_pixels[c], width));
        if (absorbed.contains(from) && !keep_fresh) {
          forget(from);
          continue;
        }
        if (from == pa && (keep_fresh || it->second.stale)) {
          // Both sides of the gain rose alike, and the ranking already holds the pair as it is.
          it->second.fit.chi2 += added_chi2;
          it->second.fit.cost += added_chi2 / 2;
          continue;
        }
        CachedUnion u = std::move(it->second);
        union_cache.erase(it);
        ranked.drop(from);
        absorbed.erase(from);
        if (keep_fresh) absorbed.insert(pa);
        u.stale = !keep_fresh;
        u.fit.chi2 += added_chi2;
        u.fit.cost += added_chi2 / 2;
        union_cache.insert_or_assign(pa, std::move(u));
        if (auto g = gain_cache.extract(from)) gain_cache.insert_or_assign(pa, g.mapped());
        kept.push_back(pa);
        continue;
      }
      absorbed.erase(pa);
      absorbed.erase(pb);
      gain_cache.erase(pa);
      gain_cache.erase(pb);
      if (union_cache.erase(pb) > 0) ranked.drop(pb);
      ahead.erase(pa);
      ahead.erase(pb);
      auto it = union_cache.find(pa);
      if (it == union_cache.end()) continue;
      if (it->second.fit.fill.is_flat() || grad_regions) {
        union_cache.erase(it);
        ranked.drop(pa);
      } else {
        it->second.stale = true;
        kept.push_back(pa);
      }
    }
    std::sort(kept.begin(), kept.end());
    rerank(kept);
    grown = a;
    if (timing) book_ns += ns_since(t_book);
  }
  // A fill kept through small parts taken in may no longer be the region's best: one fresh fit each,
  // taken when it costs less on the same samples.
  if (!past(deadline)) {
    std::vector<std::uint32_t> redo;
    for (std::uint32_t r = 0; r < n; ++r)
      if (alive[r] && took_in[r]) redo.push_back(r);
    std::vector<ScoredFill> fresh(redo.size());
    tbb::parallel_for(std::size_t{0}, redo.size(), [&](std::size_t k) {
      std::uint32_t r = redo[k];
      scrivet_core::progress::check_cancelled(progress);
      // A budget that runs out meanwhile leaves the remaining regions their kept fills.
      if (past(deadline)) {
        fresh[k] = fill[r];
        return;
      }
      ScoredFill kept = rescore_fill(ctx, rg.region_pixels[r], r, fill[r].fill);
      fresh[k] = fit_pixel_set(ctx, rg.region_pixels[r], r, r, grad_regions);
      if (fresh[k].fill.is_flat() || fresh[k].cost >= kept.cost) fresh[k] = std::move(kept);
    });
    for (std::size_t k = 0; k < redo.size(); ++k) fill[redo[k]] = std::move(fresh[k]);
  }
  if (timing) {
    std::size_t widest = 0, single = 0, few = 0, many = 0;
    double single_ms = -0.0, few_ms = -0.0, many_ms = -0.0;
    for (const auto& w : wave_list) {
      widest = std::max(widest, w.candidates);
      if (w.candidates == 1) ++single, single_ms += w.ms;
      else if (w.candidates <= 8) ++few, few_ms += w.ms;
      else ++many, many_ms += w.ms;
    }
    std::string l1 = "  [t] merge waves: widest " + std::to_string(widest) + "; " + std::to_string(single) +
                     " wave(s) of 1 fit (" + whole(single_ms) + " ms), " + std::to_string(few) + " of 2-8 (" +
                     whole(few_ms) + " ms), " + std::to_string(many) + " of 9+ (" + whole(many_ms) +
                     " ms); slowest five " + slowest_waves(wave_list) + "\n";
    std::string l2 = "  [t] merge rounds: " + std::to_string(rounds) + " (" + std::to_string(waves) +
                     " with a fit to do, " + std::to_string(refits) + " serial stale refits); wall ms: candidate scan " +
                     std::to_string(scan_ns / 1000000) + ", fit waves " + std::to_string(wave_ns / 1000000) +
                     ", pick+refit " + std::to_string(pick_ns / 1000000) + ", bookkeeping " +
                     std::to_string(book_ns / 1000000) + "\n";
    const FitTimers& ft = fit_timers();
    std::string l3 = "  [t] merge: " + std::to_string(n) + " components, " + std::to_string(BAND_FIT_COUNT.load()) +
                     " union fits over " + std::to_string(BAND_FIT_PIXELS.load()) +
                     " pixels total; fit ms (summed over threads): collect " +
                     std::to_string(ft.collect_ns.load() / 1000000) + " flat " +
                     std::to_string(ft.flat_ns.load() / 1000000) + " linear " +
                     std::to_string(ft.linear_ns.load() / 1000000) + " radial " +
                     std::to_string(ft.radial_ns.load() / 1000000) + " elliptic " +
                     std::to_string(ft.elliptic_ns.load() / 1000000) + "\n";
    std::fputs(l1.c_str(), stderr);
    std::fputs(l2.c_str(), stderr);
    std::fputs(l3.c_str(), stderr);
  }

  if (auto win = scrivet_core::env_str("SCRIVET_GRADDBG")) {
    auto nums = parse_window(*win);
    if (nums.size() == 4) {
      debug::ReportInput in;
      in.x0 = nums[0];
      in.y0 = nums[1];
      in.x1 = nums[2];
      in.y1 = nums[3];
      in.width = width;
      in.pixels = &rg.region_pixels;
      in.alive = &alive;
      in.fills = &fill;
      in.neighbours = &rg.boundary;
      in.image = image;
      in.union_fit = [&](std::uint32_t i, std::uint32_t j) { return fit_union_of(ctx, i, j); };
      debug::report_window(in);
    }
  }

  MergedBands out;
  out.fills = flat_fills(palette, 0, nlab, lambda);
  for (std::size_t l = 0; l < nlab; ++l) out.fill_labels.push_back(l);
  std::vector<std::uint16_t> pool_labels(total, 0xFFFF);
  std::vector<std::vector<std::size_t>> flat_pool(nlab);
  std::vector<bool> used(nlab, false);
  std::vector<std::uint32_t> pooled;
  for (std::uint32_t r = 0; r < n; ++r) {
    if (!alive[r]) continue;
    bool is_flat = fill[r].fill.is_flat();
    std::uint16_t lab = rg.region_label[r];
    bool own;
    if (!is_flat) {
      // A ramp region past the 16-bit label space falls back to its palette label like a small flat one.
      own = out.fills.size() <= 65535;
    } else {
      own = out.fills.size() <= 65534 &&
            interior_count(rg.region_pixels[r], width, height, rg.region_of, r, 16) >= 16;
    }
    if (own) {
      auto new_label = static_cast<std::uint16_t>(out.fills.size());
      for (std::size_t p : rg.region_pixels[r]) labels[p] = new_label;
      out.fills.push_back(fill[r]);
      out.fill_labels.push_back(lab);
    } else {
      used[lab] = true;
    }
    if (is_flat || !own) pooled.push_back(r);
  }
  // Only the pools of used labels are read (their pixels, and which pixels carry their label), so only
  // those are made, in region order as before.
  for (std::uint32_t r : pooled) {
    const std::uint16_t lab = rg.region_label[r];
    if (!used[lab]) continue;
    for (std::size_t p : rg.region_pixels[r]) pool_labels[p] = lab;
    flat_pool[lab].insert(flat_pool[lab].end(), rg.region_pixels[r].begin(), rg.region_pixels[r].end());
  }
  // The pure strict-interior pixels of each used pool, gathered for all of them in one pass in pixel
  // order: the samples fit_region takes from a pool, without a filter and a sort of each.
  std::vector<std::vector<std::size_t>> strict(nlab);
  // Written in place into lists of the pool's size, which bounds them, and cut to length after. The
  // purity and neighbour tests go first, row by row without branches (the loop vectorises).
  std::vector<std::size_t> strict_size(nlab, 0);
  for (std::size_t l = 0; l < nlab; ++l)
    if (used[l]) strict[l].resize(flat_pool[l].size());
  std::vector<std::uint8_t> inside(width);
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const std::uint16_t* row = pool_labels.data() + y * width;
    const std::uint16_t* up = row - width;
    const std::uint16_t* down = row + width;
    const std::uint8_t* pu = pure.data() + y * width;
    const std::size_t end = width > 0 ? width - 1 : 0;
    for (std::size_t x = 1; x < end; ++x) {
      const std::uint16_t l = row[x];
      inside[x] = static_cast<std::uint8_t>((pu[x] == 1) & (row[x - 1] == l) & (row[x + 1] == l) & (up[x] == l) &
                                            (down[x] == l));
    }
    for (std::size_t x = 1; x < end; ++x) {
      const std::uint16_t l = row[x];
      if (!inside[x] || l == 0xFFFF || !used[l]) continue;
      strict[l][strict_size[l]++] = y * width + x;
    }
  }
  for (std::size_t l = 0; l < nlab; ++l) strict[l].resize(strict_size[l]);
  std::span<const std::uint16_t> pool_view(pool_labels);
  for (std::size_t l = 0; l < nlab; ++l) {
    if (!used[l]) continue;
    if (!strict[l].empty()) {
      out.fills[l] = flat_candidate_at(image, strict[l], sigma, lambda);
      continue;
    }
    auto same = label_eq(pool_view, l);
    auto select = [&](std::size_t i) { return pure.at(i) == 1; };
    out.fills[l] = fit_region_flat(image, width, height, flat_pool[l], same, select, sigma, lambda);
  }
  return out;
}

}  // namespace scrivet_trace::gradient::bands
