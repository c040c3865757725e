// Scores of candidate fills against a region's samples, the flat median candidate, and the colour
// spans and outlier shares the candidate gates read.
#include "tracer/scrivet-trace/gradient.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "common/numbers.hpp"
#include "tracer/scrivet-trace/gradient/fit_shared.hpp"

namespace scrivet_trace::gradient {

using namespace detail;

// Weighs candidate fills by lambda times complexity plus half of chi2, the misfit against a
// region's samples. Large regions are thinned: colour lists hold one entry per sample_step(n)-th
// sample, so entry k belongs to sample k * step, and code that builds or reads such a list must
// use the same step. Flat fills skip the list and repeat one colour. The span and outlier
// functions work on the same thinned colours or on gradient parameters. Samples are parallel
// arrays, which push extends together so that one index fits them all.
void RegionSamples::push(std::size_t pixel, double x, double y, Rgb colour) {
  pixels.push_back(pixel);
  xs.push_back(x);
  ys.push_back(y);
  srgb.push_back(colour);
  linear.push_back({srgb_to_linear(colour[0]), srgb_to_linear(colour[1]), srgb_to_linear(colour[2])});
}

// One instance, built on the first call and shared by every caller through the reference; the
// static guards its construction, not later writes to it.
FitTimers& fit_timers() {
  static FitTimers timers;
  return timers;
}

// The division rounds down, so thinning starts at 8,192 samples, where step 2 reads 4,096. With
// 8,191 the step is still 1 and all are read, the most any n gives.
std::size_t sample_step(std::size_t n) { return std::max<std::size_t>(1, n / 4096); }

double complexity_of(const RegionFill& fill) {
  // With a stop count of 2, a linear fill comes to 18, a radial one to 17 at an aspect of exactly
  // 1 and to 19 otherwise. A flat fill is 3 whatever its stop count.
  double k = static_cast<double>(fill.stop_count());
  if (fill.as_linear()) return 10 + 4 * k;
  if (const auto* r = fill.as_radial()) return (r->aspect == 1 ? 9 : 11) + 4 * k;
  return 3;
}

std::vector<Rgb> sampled_colours(const RegionFill& fill, const RegionSamples& s) {
  std::vector<Rgb> out;
  const std::size_t n = s.size();
  // Returning here also keeps n - 1 below from wrapping round.
  if (n == 0) return out;
  const std::size_t step = sample_step(n);
  out.reserve((n - 1) / step + 1);
  FillEvaluator ev(fill);
  for (std::size_t i = 0; i < n; i += step) out.push_back(ev.color_at(s.xs[i], s.ys[i]));
  return out;
}

// Takes gradient parameters instead of positions. If the result goes to score_sampled, the places
// must be those of every sample_step(n)-th sample, in order.
std::vector<Rgb> sampled_colours_at(const RegionFill& fill, const std::vector<double>& places) {
  return FillEvaluator(fill).colours_at_params(places);
}

namespace {

// score_sampled's misfit, the sample at entry i read by `srgb_at`, and median_flat's colour: shared
// by the scores over samples and over the picture's pixels.
// The score of a misfit `sum` over `count` of n samples.
ScoredFill scored_by_sum(RegionFill fill, double sum, std::size_t n, std::size_t count, double ctx_sigma,
                         double lambda) {
  double sigma = effective_sigma(ctx_sigma);
  ScoredFill out;
  // Scales the thinned sum up to the whole region: with n = 10,000 the step is 2 and count 5,000,
  // so the sum doubles. With nothing counted chi2 is 0 and the cost is complexity alone.
  out.chi2 = count > 0 ? (static_cast<double>(n) / static_cast<double>(count)) * sum / (sigma * sigma) : 0.0;
  // Read before the fill is moved out below.
  out.complexity = complexity_of(fill);
  out.cost = lambda * out.complexity + 0.5 * out.chi2;
  out.fill = std::move(fill);
  return out;
}

template <class Colours, class SrgbAt>
ScoredFill score_sampled_by(RegionFill fill, const Colours& colours, std::size_t n, SrgbAt srgb_at,
                            double ctx_sigma, double lambda) {
  double sum = 0;
  const std::size_t step = sample_step(n);
  const std::size_t count = colours.size();
  for (std::size_t k = 0; k < count; ++k) {
    const Rgb& p = colours[k];
    // The list may not be longer than the thinned sample count, or this reads past the samples.
    const Rgb& c = srgb_at(k * step);
    for (int ch = 0; ch < 3; ++ch) {
      double e = static_cast<double>(std::fabs(c[ch] - p[ch]));
      // A channel difference up to kHalfLevel costs nothing, and beyond it only the excess is
      // squared: a difference of 3 * kHalfLevel adds 4 * kHalfLevel squared.
      double r = std::max(e - kHalfLevel, 0.0);
      sum += r * r;
    }
  }
  return scored_by_sum(std::move(fill), sum, n, count, ctx_sigma, lambda);
}

// One colour for each of `count` samples, in score_sampled_by's place of a list.
struct SameColour {
  Rgb colour;
  std::size_t count;
  std::size_t size() const { return count; }
  const Rgb& operator[](std::size_t) const { return colour; }
};

template <class SrgbAt>
RegionFill median_flat_by(std::size_t n, SrgbAt srgb_at) {
  if (n == 0) return RegionFill::flat({0, 0, 0});
  // Each channel's middle value in the total order, read in one pass as the order's keys: total_key is
  // one to one and its own inverse, so the middle key gives back the middle value's bits.
  const std::size_t step = sample_step(n);
  // Channels are ranked separately, so the result can be a colour no sample has: (1,0,0), (0,1,0)
  // and (0,0,1) give (0,0,0).
  std::array<std::vector<std::int32_t>, 3> keys;
  for (auto& k : keys) k.reserve((n - 1) / step + 1);
  for (std::size_t i = 0; i < n; i += step) {
    const Rgb& c = srgb_at(i);
    for (int ch = 0; ch < 3; ++ch) keys[ch].push_back(total_key(c[ch]));
  }
  Rgb out;
  for (int c = 0; c < 3; ++c) {
    // An even count takes the upper of the two middle values: of 4 keys, index 2.
    auto mid = keys[c].begin() + static_cast<std::ptrdiff_t>(keys[c].size() / 2);
    std::nth_element(keys[c].begin(), mid, keys[c].end());
    out[c] = std::bit_cast<float>(total_key(std::bit_cast<float>(*mid)));
  }
  return RegionFill::flat(out);
}

}  // namespace

ScoredFill score_sampled(RegionFill fill, const std::vector<Rgb>& colours, const ScoreContext& ctx) {
  const RegionSamples& s = *ctx.samples;
  return score_sampled_by(
      std::move(fill), colours, s.size(), [&](std::size_t i) -> const Rgb& { return s.srgb[i]; }, ctx.sigma,
      ctx.lambda);
}

ScoredFill score_fill(RegionFill fill, const ScoreContext& ctx) {
  // A flat fill's colour at every sample is its colour.
  if (const FlatFill* flat = fill.as_flat()) {
    const RegionSamples& s = *ctx.samples;
    const std::size_t n = s.size();
    // The colour is copied here because `flat` points into `fill`, which is moved from in the call
    // below.
    const SameColour colours{flat->colour, n == 0 ? 0 : (n - 1) / sample_step(n) + 1};
    return score_sampled_by(
        std::move(fill), colours, n, [&](std::size_t i) -> const Rgb& { return s.srgb[i]; }, ctx.sigma, ctx.lambda);
  }
  std::vector<Rgb> colours = sampled_colours(fill, *ctx.samples);
  return score_sampled(std::move(fill), colours, ctx);
}

RegionFill median_flat(const RegionSamples& s) {
  return median_flat_by(s.size(), [&](std::size_t i) -> const Rgb& { return s.srgb[i]; });
}

// Scores the median flat fill straight from the picture, without building RegionSamples. Entries
// of `ascending` index `image` and must lie inside it.
ScoredFill flat_candidate_at(std::span<const Rgb> image, std::span<const std::size_t> ascending, double sigma,
                             double lambda) {
  auto srgb_at = [&](std::size_t i) -> const Rgb& { return image[ascending[i]]; };
  const std::size_t n = ascending.size();
  if (n > 0) {
    // Every sampled colour with the first one's bits, not NaN (a flat region of flat art): that is the
    // median, and each misfit term is max(0 - half level, 0) = +0, so the sum stays +0.
    const std::size_t step = sample_step(n);
    const Rgb& first = srgb_at(0);
    auto bits = [](const Rgb& c, int ch) { return std::bit_cast<std::uint32_t>(c[ch]); };
    // NaN is ruled out because its misfit would not be zero, even between identical bits.
    bool alike = !std::isnan(first[0]) && !std::isnan(first[1]) && !std::isnan(first[2]);
    for (std::size_t i = step; alike && i < n; i += step) {
      const Rgb& c = srgb_at(i);
      // Comparing bits keeps 0.0 and -0.0 apart; such a mix goes through the full median below.
      alike = bits(c, 0) == bits(first, 0) && bits(c, 1) == bits(first, 1) && bits(c, 2) == bits(first, 2);
    }
    if (alike)
      return scored_by_sum(RegionFill::flat(first), 0.0, n, (n - 1) / step + 1, effective_sigma(sigma), lambda);
  }
  RegionFill flat = median_flat_by(n, srgb_at);
  const SameColour colours{flat.as_flat()->colour, n == 0 ? 0 : (n - 1) / sample_step(n) + 1};
  return score_sampled_by(std::move(flat), colours, n, srgb_at, effective_sigma(sigma), lambda);
}

double outlier_fraction_of(const std::vector<Rgb>& colours, const Rgb& q, double span) {
  if (colours.empty()) return 0;
  // A colour is an outlier when its distance from q over all three channels exceeds a quarter of
  // the span. With span 0.4 the limit is 0.1, so 0.08 off in two channels counts: 0.0128 > 0.01.
  float th = static_cast<float>(span / 4);
  float th2 = th * th;
  std::size_t hits = 0;
  for (const Rgb& p : colours) {
    float d2 = 0;
    for (int c = 0; c < 3; ++c) d2 += (p[c] - q[c]) * (p[c] - q[c]);
    if (d2 > th2) ++hits;
  }
  return static_cast<double>(hits) / static_cast<double>(colours.size());
}

double outlier_fraction(const RegionFill& fill, const RegionSamples& s, const Rgb& q, double span) {
  return outlier_fraction_of(sampled_colours(fill, s), q, span);
}

// The widest single-channel range, not a distance between colours: red over 0.2..0.5 and green
// over 0.1..0.2 give 0.3. An empty list gives 0, where two_colour_span gives infinity.
double colour_span_of(const std::vector<Rgb>& colours) {
  if (colours.empty()) return 0;
  Rgb lo = colours.front(), hi = colours.front();
  for (const Rgb& p : colours)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], p[c]);
      hi[c] = std::max(hi[c], p[c]);
    }
  double best = 0;
  for (int c = 0; c < 3; ++c) best = std::max(best, static_cast<double>(hi[c] - lo[c]));
  return best;
}

double two_colour_span(const RegionFill& fill, const std::vector<double>& places) {
  // Infinity means the shortcut does not apply, not that the span was measured. Middle stops rule
  // it out because a colour between the two ends could then lie outside their range.
  if (places.empty() || !fill.mids().empty()) return kInf;
  double lo = kInf, hi = -kInf;
  for (double t : places) {
    // Checked by hand, since std::min and std::max as called here would pass over a NaN unnoticed.
    if (std::isnan(t)) return kInf;
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  const FillEvaluator ev(fill);
  const Rgb a = ev.color_at_param(lo), b = ev.color_at_param(hi);
  double span = 0;
  // The difference is taken without its sign, as a channel may fall while the parameter rises.
  for (int c = 0; c < 3; ++c) span = std::max(span, static_cast<double>(std::fabs(b[c] - a[c])));
  return span;
}

double colour_span(const RegionFill& fill, const RegionSamples& s) { return colour_span_of(sampled_colours(fill, s)); }

std::vector<std::string> weighted_point_labels(const std::vector<float>& weights, const std::vector<double>& xs,
                                               const std::vector<double>& ys, std::size_t first,
                                               std::size_t last, std::size_t limit) {
  std::vector<std::string> out;
  // `limit` caps the labels written, not the entries looked at, so skipped weights do not use it
  // up. A `last` beyond the lists can make at() throw.
  for (std::size_t i = first; i < last && out.size() < limit; ++i) {
    float w = weights.at(i);
    // Written as a negation so that a NaN weight is skipped too.
    if (!(w > 0.1f)) continue;
    out.push_back("(" + tl::num::plain(xs.at(i)) + "," + tl::num::plain(ys.at(i)) + ":" +
                  tl::num::fixed(static_cast<double>(w), 2) + ")");
  }
  return out;
}

}  // namespace scrivet_trace::gradient
