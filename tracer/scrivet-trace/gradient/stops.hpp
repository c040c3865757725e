#pragma once
// Interior stops for a fitted two-colour ramp: the seed is gated, then refined greedily with up to
// two knots whose colours come from a robust (Huber) least-squares fit.
#include <tbb/parallel_for.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-fit/golden.hpp"
#include "tracer/scrivet-trace/gradient.hpp"

namespace scrivet_trace::gradient::stops {

// One stop search: the seed ramp and its samples' colours, all borrowed for the call.
struct StopJob {
  const std::vector<Colour64>* colours = nullptr;  // working colours of the seed's space
  InterpSpace interp = InterpSpace::Srgb;
  const RegionFill* seed = nullptr;
  const std::vector<double>* places = nullptr;  // the seed's sample_params at refine_stops' samples, if known
};

// What every stop search of a region shares, borrowed for the call.
struct StopContext {
  const RegionSamples* samples = nullptr;
  Rgb median{};        // the region's median flat colour
  double tau = 0;      // least colour span of a ramp
  ScoreContext score;  // for score_fill
  // Run the golden walks of a large set with the next probes evaluated ahead (the same fit, fewer
  // rounds, more work): worth it only when few stop fits run beside each other.
  bool walk_ahead = false;
};

// A fitted knot list's Huber cost and colours (working space).
struct StopFit {
  double cost = 0;
  std::vector<Colour64> colours;  // one per knot of 0, knots..., 1
};

// Empty when the seed is refused; else the seed's record, then the one- and two-stop versions kept.
std::vector<ScoredFill> refine_stops(const StopContext& ctx, const StopJob& job);

// The knot colours of a piecewise-linear colour line through the samples at places `ts`, weighted, then
// reweighted `iterations` more times by the Huber rule with `delta`; none when its system can't be solved.
std::optional<StopFit> fit_stop_colors(const std::vector<Colour64>& samples, const std::vector<double>& ts,
                                       const std::vector<double>& knots, const std::vector<double>& weights,
                                       double delta, int iterations);

// Two lanes of doubles; each lane rounds as the scalar operation would.
using Lanes = double __attribute__((vector_size(16)));

// A colour as red and green in two lanes and blue apart.
struct PackedColour {
  Lanes rg;
  double b;
};
std::vector<PackedColour> pack_colours(const std::vector<Colour64>& colours);

// One knot search's data, all borrowed for the search.
struct KnotSearch {
  const std::vector<double>* knots = nullptr;
  const std::vector<Colour64>* samples = nullptr;
  const std::vector<double>* ts = nullptr;
  const std::vector<double>* weights = nullptr;
  double delta = 0;
  // `samples` packed once for the many probes of one search; null packs them on every probe.
  const std::vector<PackedColour>* packed = nullptr;
};
// The cost of the knots with a new one at t (one pass, no reweighting); the largest double when the
// fit fails.
double knot_cost(const KnotSearch& state, double t);

// Arrays written in full before they are read.
using scrivet_core::UnsetAllocator;
using UnsetDoubles = std::vector<double, UnsetAllocator<double>>;

// The samples of one stop search in order of place, with running sums of the weighted moments that the
// normal equations of a knot list need: a probe's system then comes from the sums at its knots, and
// only its cost reads every sample. Not usable when a place is NaN.
struct OrderedSamples {
  UnsetDoubles t, r, g, b;  // by ascending place
  // Running sums from the first sample, one more entry than samples: w, w t, w t^2, w x and w t x per channel.
  UnsetDoubles w, wt, wtt;
  std::array<UnsetDoubles, 3> wx, wtx;
  bool usable = false;
};
OrderedSamples order_samples(const std::vector<Colour64>& colours, const std::vector<double>& ts,
                             const std::vector<double>& weights);
// One segment's fitted line, colour c0 + s dc at place s = (t - lo) inv, and the cost's Huber delta.
struct SegmentLine {
  double lo = 0, inv = 0, delta = 0;
  Colour64 c0{}, dc{};
};
// The Huber cost of `count` samples (a multiple of four) against the line, as ordered_knot_cost sums a
// segment's run: by the kernel this processor takes, or by the base one. The two give the same bits.
double line_run_cost(const double* t, const double* r, const double* g, const double* b, std::size_t count,
                     const SegmentLine& line, bool base_kernel);
// The cost a single pass of the robust fit leaves with `knots` (ascending, inside [0, 1]) and the probe
// at t: what knot_cost gives up to rounding. Empty when the ordered form cannot take it (unordered or
// NaN knots, unusable samples); the caller then asks knot_cost.
std::optional<double> ordered_knot_cost(const OrderedSamples& s, const std::vector<double>& knots, double t,
                                        double delta);

// For every t: the index of the knot that ends its segment and the fraction within the segment.
std::vector<std::pair<std::size_t, double>> locate_segments(const std::vector<double>& ts,
                                                            const std::vector<double>& full_knots);
// The dense rows of a tridiagonal system (`off[i]` links i - 1 and i), its diagonal raised by 1e-9.
std::vector<std::vector<double>> dense_rows(const std::vector<double>& diag, const std::vector<double>& off);

// Per listed sample: the seed's ramp place, its colour, and its distance to the seed's colour in
// `interp`'s space. A position outside the samples throws std::out_of_range.
std::vector<double> sample_params(const RegionFill& seed, const RegionSamples& samples,
                                  const std::vector<std::size_t>& positions);
std::vector<Colour64> sample_colors(const std::vector<Colour64>& colours,
                                    const std::vector<std::size_t>& positions);
std::vector<double> sample_residuals(const RegionFill& seed, const RegionSamples& samples,
                                     const std::vector<Colour64>& colours,
                                     const std::vector<std::size_t>& positions, InterpSpace interp);
// The interior knots as stops, their colours (`fitted`, ends included) back to sRGB.
std::vector<GradientStop> mid_stops(const std::vector<double>& knots, const std::vector<Colour64>& fitted,
                                    InterpSpace interp);

// The walk of golden_section over `steps` steps: `first(a, b)` gives the values at the two first
// probes, `next(t, k, lo, hi, a, b)` the value at step k's new probe t (bracket and probes as they stand
// after the step). Its last probe, which no comparison reads, is not evaluated.
template <class First, class Next>
std::pair<double, double> golden_walk(double lo, double hi, int steps, First&& first, Next&& next) {
  constexpr double ratio = scrivet_fit::kGoldenRatio;
  double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
  auto [fa, fb] = first(a, b);
  for (int k = 0; k < steps; ++k) {
    const bool last = k + 1 == steps;
    if (fa < fb) {
      hi = b;
      b = a;
      fb = fa;
      a = hi - ratio * (hi - lo);
      if (!last) fa = next(a, k, lo, hi, a, b);
    } else {
      lo = a;
      a = b;
      fa = fb;
      b = lo + ratio * (hi - lo);
      if (!last) fb = next(b, k, lo, hi, a, b);
    }
  }
  return {lo, hi};
}

// The bracket golden_section leaves after `steps` steps.
template <class F>
std::pair<double, double> golden_ends(F&& f, double lo, double hi, int steps) {
  return golden_walk(
      lo, hi, steps, [&](double a, double b) { return std::pair{f(a), f(b)}; },
      [&](double t, int, double, double, double, double) { return f(t); });
}

// golden_ends with the walk's next probes, under either outcome of the comparisons before them, evaluated
// side by side ahead of time: the walk then reads the very values it would compute, so it ends in the
// same bracket. `f` must be safe to call concurrently.
template <class F>
std::pair<double, double> golden_ends_ahead(F&& f, double lo, double hi, int steps) {
  constexpr double ratio = scrivet_fit::kGoldenRatio;
  constexpr int kLevels = 2;  // new probes planned per batch: 3 evaluations for 2 steps
  std::vector<std::pair<double, double>> known;  // probe, value
  std::vector<double> wanted;
  // The probes of steps k.. (at most `left` of them) from the bracket before step k's comparison.
  auto plan = [&](auto& self, double l, double h, double a, double b, int k, int left) -> void {
    if (left == 0 || k + 1 >= steps) return;
    const double below = b - ratio * (b - l);  // step k finds f(a) < f(b)
    wanted.push_back(below);
    self(self, l, b, below, a, k + 1, left - 1);
    const double above = a + ratio * (h - a);
    wanted.push_back(above);
    self(self, a, h, b, above, k + 1, left - 1);
  };
  auto evaluate_wanted = [&] {
    std::vector<double> values(wanted.size());
    tbb::parallel_for(std::size_t{0}, wanted.size(), [&](std::size_t i) { values[i] = f(wanted[i]); });
    for (std::size_t i = 0; i < wanted.size(); ++i) known.emplace_back(wanted[i], values[i]);
    wanted.clear();
  };
  auto lookup = [&](double t, double& v) {
    for (const auto& [p, fp] : known)
      if (std::bit_cast<std::uint64_t>(p) == std::bit_cast<std::uint64_t>(t)) return v = fp, true;
    return false;
  };
  auto first = [&](double a, double b) {
    wanted = {a, b};
    plan(plan, lo, hi, a, b, 0, kLevels - 1);
    evaluate_wanted();
    double fa = 0, fb = 0;
    if (!lookup(a, fa)) fa = f(a);
    if (!lookup(b, fb)) fb = f(b);
    return std::pair{fa, fb};
  };
  // The value at t, the probe of step k, planning the next steps' probes when it is not known yet.
  auto next = [&](double t, int k, double l, double h, double pa, double pb) {
    double v = 0;
    if (lookup(t, v)) return v;
    wanted = {t};
    plan(plan, l, h, pa, pb, k + 1, kLevels - 1);
    evaluate_wanted();
    return lookup(t, v) ? v : f(t);
  };
  return golden_walk(lo, hi, steps, first, next);
}

}  // namespace scrivet_trace::gradient::stops
