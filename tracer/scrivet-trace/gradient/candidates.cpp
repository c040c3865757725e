// A region's candidate fills: the flat median, the linear, radial and elliptic fits in sRGB and
// linear light, their stops refined side by side, and the cheapest by cost.
#include "tracer/scrivet-trace/gradient.hpp"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tracer/scrivet-trace/gradient/evidence.hpp"
#include "tracer/scrivet-trace/gradient/fit_shared.hpp"
#include "tracer/scrivet-trace/gradient/lookahead.hpp"
#include "tracer/scrivet-trace/gradient/stops.hpp"

namespace scrivet_trace::gradient {

// Set while a region's fit is traced (gradient/debug), read by the candidate search and the stops.
std::atomic<bool> GRADIENT_TRACE_ACTIVE{false};

using namespace detail;

namespace {

// A seed's places at the samples refine_stops reads, as it works them out.
std::vector<double> seed_places(const RegionSamples& s, const RegionFill& seed) {
  const std::size_t n = s.size();
  const std::size_t step = sample_step(n);
  std::vector<double> places;
  places.reserve(n == 0 ? 0 : (n - 1) / step + 1);
  const FillEvaluator ev(seed);
  for (std::size_t i = 0; i < n; i += step) places.push_back(ev.param_at(s.xs[i], s.ys[i]));
  return places;
}

// Each listed sample's position on `axis` from `mu`, averaged over its 3x3 neighbours among the samples
// (ascending pixels of an image `width` wide).
std::vector<double> neighbour_projections(const RegionSamples& s, std::size_t width, const Colour64& mu,
                                          const Colour64& axis) {
  auto at = [&](std::size_t j) {
    const Rgb& c = s.srgb[j];
    return (c[0] - mu[0]) * axis[0] + (c[1] - mu[1]) * axis[1] + (c[2] - mu[2]) * axis[2];
  };
  const std::size_t n = s.size();
  const std::size_t step = sample_step(n);
  std::vector<double> out;
  out.reserve(n == 0 ? 0 : (n - 1) / step + 1);
  // The pixels ascend, so each neighbour row's lookups only move forward: a cursor per row keeps
  // where its first lookup landed (everything before it lies below any later lookup in that row),
  // and a lookup walks a few places before it falls back to halving. Each finds what a search of
  // the whole list would.
  using It = std::vector<std::size_t>::const_iterator;
  const It end = s.pixels.end();
  auto seek = [&](It from, std::size_t q) {
    for (int k = 0; k < 4; ++k, ++from)
      if (from == end || *from >= q) return from;
    return std::lower_bound(from, end, q);
  };
  It rows[3] = {s.pixels.begin(), s.pixels.begin(), s.pixels.begin()};
  for (std::size_t i = 0; i < n; i += step) {
    const std::size_t p = s.pixels[i], x = p % width;
    double sum = 0;
    int count = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      It& row = rows[dy + 1];
      bool first = true;
      It it = row;
      for (int dx = -1; dx <= 1; ++dx) {
        if ((dx < 0 && x == 0) || (dx > 0 && x + 1 >= width) || (dy < 0 && p < width)) continue;
        const std::size_t q = p + static_cast<std::size_t>(dx) + static_cast<std::size_t>(dy) * width;
        it = seek(it, q);
        if (first) row = it, first = false;
        if (it == end || *it != q) continue;
        sum += at(static_cast<std::size_t>(it - s.pixels.begin()));
        ++count;
      }
    }
    out.push_back(sum / count);
  }
  return out;
}

}  // namespace

double two_flats_chi2(const RegionSamples& s, double sigma, std::size_t grain_width) {
  double sg = effective_sigma(sigma);
  std::size_t n = s.size();
  std::vector<Colour64> cs;
  for (std::size_t i = 0; i < n; i += sample_step(n)) cs.push_back({s.srgb[i][0], s.srgb[i][1], s.srgb[i][2]});
  std::size_t m = cs.size();
  if (m <= 3) return kInf;
  Colour64 mu{};
  for (const auto& c : cs)
    for (int k = 0; k < 3; ++k) mu[k] += c[k];
  for (int k = 0; k < 3; ++k) mu[k] /= static_cast<double>(m);
  // A round that gives back its own axis, bit for bit, would give it every round after: the rounds stop.
  auto same_bits = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  Colour64 v = {1, 1, 1};
  for (int round = 0; round < 8; ++round) {
    Colour64 w{};
    for (const auto& c : cs) {
      double d[3] = {c[0] - mu[0], c[1] - mu[1], c[2] - mu[2]};
      double p = d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
      for (int k = 0; k < 3; ++k) w[k] += p * d[k];
    }
    double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (norm < 1e-12) return kInf;
    Colour64 next;
    for (int k = 0; k < 3; ++k) next[k] = w[k] / norm;
    const bool fixed = same_bits(next[0], v[0]) && same_bits(next[1], v[1]) && same_bits(next[2], v[2]);
    v = next;
    if (fixed) break;
  }
  std::vector<double> u(m);
  // In grain the split along the axis parts the noise too, which no ramp follows: two flats then beat
  // every ramp of a shaded region. There a sample takes its side from its neighbours' mean.
  if (grain_width > 0 && std::is_sorted(s.pixels.begin(), s.pixels.end())) {
    u = neighbour_projections(s, grain_width, mu, v);
  } else {
    for (std::size_t i = 0; i < m; ++i)
      u[i] = (cs[i][0] - mu[0]) * v[0] + (cs[i][1] - mu[1]) * v[1] + (cs[i][2] - mu[2]) * v[2];
  }
  double umin = kInf, umax = -kInf;
  for (double x : u) {
    umin = std::min(umin, x);
    umax = std::max(umax, x);
  }
  if (!(umax - umin >= 1e-12)) return kInf;
  double y = (umax + umin) / 2;
  // Likewise a split point given back bit for bit splits alike from then on.
  for (int it = 0; it < 24; ++it) {
    double sb = 0, sa = 0;
    std::size_t nb = 0, na = 0;
    for (double x : u) {
      if (x < y) sb += x, ++nb;
      else sa += x, ++na;
    }
    if (nb == 0 || na == 0) return kInf;
    const double next = (sb / static_cast<double>(nb) + sa / static_cast<double>(na)) / 2;
    const bool fixed = same_bits(next, y);
    y = next;
    if (fixed) break;
  }
  Colour64 mb{}, ma{};
  std::size_t nb = 0, na = 0;
  for (std::size_t i = 0; i < m; ++i) {
    Colour64& acc = u[i] < y ? mb : ma;
    (u[i] < y ? nb : na)++;
    for (int k = 0; k < 3; ++k) acc[k] += cs[i][k];
  }
  if (nb == 0 || na == 0) return kInf;
  for (int k = 0; k < 3; ++k) mb[k] /= static_cast<double>(nb), ma[k] /= static_cast<double>(na);
  double err = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const Colour64& mean = u[i] < y ? mb : ma;
    for (int k = 0; k < 3; ++k) {
      double r = std::max(std::fabs(cs[i][k] - mean[k]) - kHalfLevel, 0.0);
      err += r * r;
    }
  }
  return err / (sg * sg) * (static_cast<double>(n) / static_cast<double>(m));
}

std::vector<ScoredFill> fill_candidates(const RegionSamples& samples, std::size_t width, bool allow_gradients,
                                        double sigma, double lambda, bool rough, bool grain, bool best_only,
                                        const ScoredFill* flat_fit) {
  double sg = effective_sigma(sigma);
  ScoreContext ctx{&samples, sg, lambda};
  std::vector<ScoredFill> candidates;
  if (flat_fit) {
    candidates.push_back(*flat_fit);
  } else {
    auto t0 = std::chrono::steady_clock::now();
    RegionFill flat = median_flat(samples);
    fit_timers().flat_ns.fetch_add(since_ns(t0));
    candidates.push_back(score_fill(std::move(flat), ctx));
  }
  const Rgb median = candidates[0].fill.as_flat()->colour;
  if (!allow_gradients || samples.size() < 16 || candidates[0].cost <= 9 * lambda) return candidates;

  // A ramp whose colours span under three sigma is noise. In grain the span is read against half of
  // that: a ramp is fitted over a whole region, whose grain averages out, and at a pixel's own gate the
  // noisy wallpaper's shallow shading stayed flat (a span of 0.055 against 0.062 over 7,289 pixels).
  const double tau = std::max((grain ? 1.5 : 3.0) * sg, 3.0 / 510.0);
  struct Space {
    InterpSpace interp;
    const std::vector<Colour64>* colours;
    std::vector<RegionFill> seeds;
    std::vector<std::vector<double>> places;  // each seed's places, once worked out (else empty)
  };
  const std::vector<Colour64> srgb = working_colours(samples, InterpSpace::Srgb);
  Space spaces[2] = {{InterpSpace::LinearRgb, &samples.linear, {}, {}}, {InterpSpace::Srgb, &srgb, {}, {}}};
  auto fit_space = [&](Space& sp) {
    std::optional<RegionFill> lin, rad, ell;
    std::vector<double> rad_places;
    std::optional<RadiusScratch> fine;
    // The space's colour sums, which the three fits would each take again.
    const ColourMoments moments = colour_moments(*sp.colours);
    tbb::parallel_invoke(
        [&] {
          auto t = std::chrono::steady_clock::now();
          lin = fit_linear(samples, *sp.colours, sp.interp, &moments);
          fit_timers().linear_ns.fetch_add(since_ns(t));
        },
        [&] {
          auto t = std::chrono::steady_clock::now();
          rad = fit_radial(samples, *sp.colours, sp.interp, width, &moments, &fine);
          fit_timers().radial_ns.fetch_add(since_ns(t));
          if (!rad || rough) return;
          // The ellipse is fitted however little the circle spans: its aspect can find a ramp that
          // no circle holds.
          rad_places = seed_places(samples, *rad);
          t = std::chrono::steady_clock::now();
          ell = fit_ellipse(samples, *sp.colours, sp.interp, *rad, &moments, fine ? &*fine : nullptr);
          fit_timers().elliptic_ns.fetch_add(since_ns(t));
        });
    for (auto* f : {&lin, &rad, &ell})
      if (*f) {
        sp.seeds.push_back(std::move(**f));
        sp.places.push_back(f == &rad ? std::move(rad_places) : std::vector<double>{});
      }
  };
  // A large set's two-flat misfit is worked out beside the ramp fits, off the critical path; it is read
  // only when some ramp survives, so on one thread it waits for that.
  const bool large = samples.size() >= kLargeSet && tbb::this_task_arena::max_concurrency() > 1 &&
                     tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) > 1;
  std::optional<double> two_flats;
  tbb::parallel_invoke([&] { fit_space(spaces[1]); },
                       [&] {
                         if (large) two_flats = two_flats_chi2(samples, sg, grain ? width : 0);
                       });
  // The linear-light seeds are fitted whatever the sRGB seeds span: a region of fine dither beside
  // its own mean is level in sRGB yet a ramp in linear light.
  std::vector<Colour64> decoded;
  if (samples.linear.size() != samples.size()) spaces[0].colours = &(decoded = linear_colours(samples.srgb));
  fit_space(spaces[0]);

  stops::StopContext sctx{&samples, median, tau, ctx};
  std::vector<stops::StopJob> jobs;
  for (const Space& sp : spaces)
    for (std::size_t k = 0; k < sp.seeds.size(); ++k)
      jobs.push_back({sp.colours, sp.interp, &sp.seeds[k], sp.places[k].empty() ? nullptr : &sp.places[k]});
  // Three probes at a time per walk; the other threads would idle beside this few jobs.
  sctx.walk_ahead = jobs.size() * 3 <= static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())) &&
                    tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) >= jobs.size() * 3;
  std::vector<std::vector<ScoredFill>> results(jobs.size());
  tbb::parallel_for(std::size_t{0}, jobs.size(),
                    [&](std::size_t j) { results[j] = stops::refine_stops(sctx, jobs[j]); });
  for (auto& r : results)
    for (auto& c : r) candidates.push_back(std::move(c));

  const bool tracing = GRADIENT_TRACE_ACTIVE.load(std::memory_order_relaxed);
  if (candidates.size() > 1) {
    // The two-flat test below can only leave the flat candidate: when that is already the earliest
    // of least cost, it is the best either way.
    if (best_only && !tracing) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].cost < candidates[best].cost) best = i;
      if (best == 0) {
        candidates.resize(1);
        return candidates;
      }
    }
    double e = kInf;
    for (std::size_t i = 1; i < candidates.size(); ++i) e = std::min(e, candidates[i].chi2);
    double h = two_flats ? *two_flats : two_flats_chi2(samples, sg, grain ? width : 0);
    if (tracing) {
      std::string line = "[gd]      n=" + std::to_string(samples.size()) + " flat chi2 " +
                         fmt1(candidates[0].chi2) + " | two-flats " + fmt1(h) + " vs best grad " + fmt1(e) +
                         " | ";
      for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (i > 1) line += ", ";
        line += std::string(candidates[i].fill.label()) + " " + fmt1(candidates[i].chi2) + "/" +
                fmt1(candidates[i].cost);
      }
      line += "\n";
      std::fputs(line.c_str(), stderr);
    }
    if (std::isfinite(h) && std::isfinite(e) && h < 0.85 * e) candidates.resize(1);
  }
  return candidates;
}

ScoredFill best_candidate(std::vector<ScoredFill> candidates) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i)
    if (candidates[i].cost < candidates[best].cost) best = i;
  return std::move(candidates.at(best));
}

}  // namespace scrivet_trace::gradient
