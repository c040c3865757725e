#pragma once
// Gradient tracing: choosing each traced region's fill (flat or a fitted ramp), scoring candidates,
// and the small lookups the colour drivers share.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace::gradient {

// The pixels of one region, ascending pixel index; all five lists are equally long, but that `linear`
// may be left empty for fill_candidates (see samples_at).
struct RegionSamples {
  std::vector<std::size_t> pixels;  // y * width + x
  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<Rgb> srgb;
  std::vector<std::array<double, 3>> linear;

  std::size_t size() const { return pixels.size(); }
  // Appends one pixel; `linear` is decoded from `colour`.
  void push(std::size_t pixel, double x, double y, Rgb colour);
};

// A fill with its misfit (chi2 over the samples at the noise), parameter count and cost
// (lambda × complexity + chi2 / 2): lower cost is better.
struct ScoredFill {
  RegionFill fill;
  double chi2 = 0;
  double complexity = 0;
  double cost = 0;
};

// The samples (borrowed), the noise and the cost of a parameter a score reads.
struct ScoreContext {
  const RegionSamples* samples = nullptr;
  double sigma = 0;
  double lambda = 0;
};

// Process-wide wall-time counters of the fits, in nanoseconds; never reset.
struct FitTimers {
  std::atomic<std::uint64_t> collect_ns{0};
  std::atomic<std::uint64_t> flat_ns{0};
  std::atomic<std::uint64_t> linear_ns{0};
  std::atomic<std::uint64_t> radial_ns{0};
  std::atomic<std::uint64_t> elliptic_ns{0};
};
FitTimers& fit_timers();

// Raised while the gradient debug report refits its selected region (relaxed loads and stores).
extern std::atomic<bool> GRADIENT_TRACE_ACTIVE;

// Sampling step for scoring and statistics: max(1, n / 4096).
std::size_t sample_step(std::size_t n);

// A fill's parameter count: 3 flat, 10 linear, 9 circular, 11 elliptic, plus 4 per interior stop.
double complexity_of(const RegionFill& fill);
// The fill scored over every sample_step-th sample, misfits within half a level counting 0, scaled up
// to all samples; a noise ≤ 0 reads as half a level.
ScoredFill score_fill(RegionFill fill, const ScoreContext& ctx);
// The flat fill of each channel's median over the sampled entries; black without samples.
RegionFill median_flat(const RegionSamples& samples);
// The share of sampled entries whose colour under the fill lies farther than span / 4 from `colour`.
double outlier_fraction(const RegionFill& fill, const RegionSamples& samples, const Rgb& colour,
                        double span);
// The largest channel range of the fill's colours at the sampled entries.
double colour_span(const RegionFill& fill, const RegionSamples& samples);
// A fill's colours at the sampled entries (positions 0, step, 2 step, ...), evaluated once and read by
// the three measures below, which give what score_fill, outlier_fraction and colour_span give.
std::vector<Rgb> sampled_colours(const RegionFill& fill, const RegionSamples& samples);
// The same colours from the fill's places at those samples, worked out already (by param_at):
// fills of one geometry share them.
std::vector<Rgb> sampled_colours_at(const RegionFill& fill, const std::vector<double>& places);
ScoredFill score_sampled(RegionFill fill, const std::vector<Rgb>& colours, const ScoreContext& ctx);
double outlier_fraction_of(const std::vector<Rgb>& colours, const Rgb& colour, double span);
double colour_span_of(const std::vector<Rgb>& colours);
// colour_span_of the colours of a fill without interior stops at these places, from the two at the least
// and the greatest place: each channel runs one way along the place, to within 3e-8 (where the sRGB
// curve's two pieces meet). +inf on a NaN place, no places or interior stops.
double two_colour_span(const RegionFill& fill, const std::vector<double>& places);
// "(x,y:w)" for entries first..last-1 whose weight passes 0.1, at most `limit`, for the fit trace.
std::vector<std::string> weighted_point_labels(const std::vector<float>& weights,
                                               const std::vector<double>& xs,
                                               const std::vector<double>& ys, std::size_t first,
                                               std::size_t last, std::size_t limit);

// ---- two-colour ramp fits ----

using Colour64 = std::array<double, 3>;

// A colour line: colour = intercept + slope × place, and its summed squared residual.
struct ColourLine {
  double residual = 0;
  Colour64 intercept{};
  Colour64 slope{};
  Colour64 at(double s) const {
    return {intercept[0] + slope[0] * s, intercept[1] + slope[1] * s, intercept[2] + slope[2] * s};
  }
};
// Least squares over the pairs both lists have; a zero line for none, a flat one when the places don't vary.
ColourLine colour_line(const std::vector<Colour64>& colours, const std::vector<double>& params);

// A colour list's mean and centred cross sums: the same for every fit over the list, so a region's
// fits can share one pass. `cross[r][c]` sums (c_r - mean_r)(c_c - mean_c) sample by sample;
// `total` sums the three squares sample by sample, then channel by channel.
struct ColourMoments {
  Colour64 mean{};
  double cross[3][3] = {};
  double total = 0;
  std::size_t count = 0;
};
ColourMoments colour_moments(const std::vector<Colour64>& colours);
// colour_line with the colours' moments at hand (taken when they cover the params' count).
ColourLine colour_line(const std::vector<Colour64>& colours, const std::vector<double>& params,
                       const ColourMoments* moments);

// The subsample a centre search scores its trial radii on.
struct RadiusScratch {
  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<Colour64> colours;
  Colour64 mean{};
  Colour64 sum_sq{};
  std::vector<Colour64> centred;  // colours minus mean, the same for every trial
  std::vector<double> params;     // each subsample pixel's ramp parameter under the trial geometry

  RadiusScratch(const RegionSamples& samples, const std::vector<std::size_t>& subsample,
                const std::vector<Colour64>& colours);
  // The colour line's residual over `params`.
  double residual() const;
};

// The working colours of a space: `linear`, or `srgb` widened.
std::vector<Colour64> working_colours(const RegionSamples& samples, InterpSpace interp);

// `moments`, when given, are colour_moments(colours); the fits come out the same either way.
// None for fewer than 16 samples, colours without a direction, or a ramp of no length.
std::optional<RegionFill> fit_linear(const RegionSamples& samples, const std::vector<Colour64>& colours,
                                     InterpSpace interp, const ColourMoments* moments = nullptr);
// `fine`, when given, keeps fit_radial's centre-search subsample, which fit_ellipse's last steps read
// too: handed to fit_ellipse of the same samples and colours, it is not made again.
// None for fewer than 16 samples, colours that don't vary, or a fit that gives no usable centre or radius.
std::optional<RegionFill> fit_radial(const RegionSamples& samples, const std::vector<Colour64>& colours,
                                     InterpSpace interp, std::size_t image_width,
                                     const ColourMoments* moments = nullptr,
                                     std::optional<RadiusScratch>* fine = nullptr);
// None when the radial fit is not one, for fewer than 32 samples, or an aspect under 1.02.
std::optional<RegionFill> fit_ellipse(const RegionSamples& samples, const std::vector<Colour64>& colours,
                                      InterpSpace interp, const RegionFill& radial,
                                      const ColourMoments* moments = nullptr, const RadiusScratch* fine = nullptr);

// ---- candidates ----

// The flat candidate first, then every stopped ramp of both spaces; never empty. A `rough` fit, for
// ranking only, leaves the elliptic ramps out. `grain`: the picture's own noise, see two_flats_chi2; a
// ramp's colour span then passes at half the gate. `best_only`: only best_candidate of the list is
// wanted, and candidates that cannot be it may be left out. `flat`, if given, is the flat candidate
// as flat_candidate_at gives it for these samples.
std::vector<ScoredFill> fill_candidates(const RegionSamples& samples, std::size_t image_width,
                                        bool allow_gradients, double sigma, double lambda, bool rough = false,
                                        bool grain = false, bool best_only = false,
                                        const ScoredFill* flat = nullptr);
// fill_candidates' flat candidate of the samples at these ascending pixels, read from the picture at
// the few samples it scores rather than from samples made of every pixel.
ScoredFill flat_candidate_at(std::span<const Rgb> image, std::span<const std::size_t> ascending, double sigma,
                             double lambda);
// The earliest candidate of least cost. The list must not be empty.
ScoredFill best_candidate(std::vector<ScoredFill> candidates);
// How well two flat colours split along the main colour axis explain the region (+inf if n/a). With
// `grain_width`, the width of a grainy picture, each sample is sided by its 3x3 neighbours' mean.
double two_flats_chi2(const RegionSamples& samples, double sigma, std::size_t grain_width = 0);

// ---- lookups for the colour drivers' split stage ----

// Per source region its fitted fill, else a flat fill of its palette colour (else `fallback`), cost 0.
std::vector<ScoredFill> fills_for_sources(const std::vector<std::size_t>& sources,
                                          const std::vector<ScoredFill>& fitted,
                                          const std::vector<Rgb>& palette, Rgb fallback);
// Per source region its fade; none past the list.
std::vector<std::optional<FadePair>> fades_for_sources(const std::vector<std::size_t>& sources,
                                                       const std::vector<std::optional<FadePair>>& fades);

// ---- fades ----

// A fade drawn over white as one opaque fill: each stop's colour mixed with white by the stop's opacity.
RegionFill fade_over_white(const FadePair& fade);
// Each opacity stop's colour-stop colour over white (the last colour stop past the list; opacities clamped).
std::vector<Rgb> fade_stop_colours(const std::vector<GradientStop>& opacity_stops,
                                   const std::vector<GradientStop>& colour_stops);

}  // namespace scrivet_trace::gradient
