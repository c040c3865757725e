#pragma once
// Interior stops for a fitted two-colour ramp: the seed is gated, then refined greedily with up to
// two knots whose colours come from a robust (Huber) least-squares fit.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/gradient.hpp"

namespace scrivet_trace::gradient::stops {

struct StopJob {
  const std::vector<Colour64>* colours = nullptr;  // working colours of the seed's space
  InterpSpace interp = InterpSpace::Srgb;
  const RegionFill* seed = nullptr;
};

struct StopContext {
  const RegionSamples* samples = nullptr;
  Rgb median{};        // the region's median flat colour
  double tau = 0;      // least colour span of a ramp
  ScoreContext score;  // for score_fill
};

struct StopFit {
  double cost = 0;
  std::vector<Colour64> colours;  // one per knot of 0, knots..., 1
};

// Empty when the seed is refused; else the seed's record, then the one- and two-stop versions kept.
std::vector<ScoredFill> refine_stops(const StopContext& ctx, const StopJob& job);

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

struct KnotSearch {
  const std::vector<double>* knots = nullptr;
  const std::vector<Colour64>* samples = nullptr;
  const std::vector<double>* ts = nullptr;
  const std::vector<double>* weights = nullptr;
  double delta = 0;
  // `samples` packed once for the many probes of one search; null packs them on every probe.
  const std::vector<PackedColour>* packed = nullptr;
};
double knot_cost(const KnotSearch& state, double t);

// For every t: the index of the knot that ends its segment and the fraction within the segment.
std::vector<std::pair<std::size_t, double>> locate_segments(const std::vector<double>& ts,
                                                            const std::vector<double>& full_knots);
std::vector<std::vector<double>> dense_rows(const std::vector<double>& diag, const std::vector<double>& off);

std::vector<double> sample_params(const RegionFill& seed, const RegionSamples& samples,
                                  const std::vector<std::size_t>& positions);
std::vector<Colour64> sample_colors(const std::vector<Colour64>& colours,
                                    const std::vector<std::size_t>& positions);
std::vector<double> sample_residuals(const RegionFill& seed, const RegionSamples& samples,
                                     const std::vector<Colour64>& colours,
                                     const std::vector<std::size_t>& positions, InterpSpace interp);
std::vector<GradientStop> mid_stops(const std::vector<double>& knots, const std::vector<Colour64>& fitted,
                                    InterpSpace interp);

}  // namespace scrivet_trace::gradient::stops
