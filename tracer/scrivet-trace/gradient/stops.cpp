#include "tracer/scrivet-trace/gradient/stops.hpp"

#include <tbb/parallel_for.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-fit/golden.hpp"
#include "tracer/scrivet-trace/gradient_alpha.hpp"

namespace scrivet_trace::gradient::stops {

namespace {

constexpr double kMaxCost = std::numeric_limits<double>::max();
constexpr std::size_t kAheadSamples = 4096;

std::int64_t total_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
void sort_total(std::vector<double>& v) {
  std::sort(v.begin(), v.end(), [](double a, double b) { return total_key(a) < total_key(b); });
}

double dist3(const Colour64& a, const Colour64& b) {
  double s = 0;
  for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
  return std::sqrt(s);
}

// Element at position len / 2 in increasing order (0 for an empty list).
template <class T>
T middle(std::vector<T> v) {
  if (v.empty()) return T(0);
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

double data_range(const RegionSamples& s) {
  double best = 0;
  for (int c = 0; c < 3; ++c) {
    float hi = 0, lo = 1;
    for (const Rgb& p : s.srgb) {
      if (std::isnan(p[c])) continue;
      hi = std::max(hi, p[c]);
      lo = std::min(lo, p[c]);
    }
    best = std::max(best, static_cast<double>(hi - lo));
  }
  return best;
}

bool solve(std::vector<std::vector<double>> a, std::vector<Colour64> rhs, std::vector<Colour64>& out) {
  std::size_t n = a.size();
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t piv = col;
    double best = -1;
    for (std::size_t r = col; r < n; ++r) {
      double v = std::fabs(a[r][col]);
      if (v >= best) best = v, piv = r;
    }
    if (!(best >= 1e-12)) return false;
    std::swap(a[piv], a[col]);
    std::swap(rhs[piv], rhs[col]);
    for (std::size_t r = col + 1; r < n; ++r) {
      double f = a[r][col] / a[col][col];
      if (f == 0) continue;
      for (std::size_t c = col; c < n; ++c) a[r][c] -= f * a[col][c];
      for (int ch = 0; ch < 3; ++ch) rhs[r][ch] -= f * rhs[col][ch];
    }
  }
  out.assign(n, Colour64{});
  for (std::size_t i = n; i-- > 0;) {
    for (int ch = 0; ch < 3; ++ch) {
      double acc = rhs[i][ch];
      for (std::size_t c = i + 1; c < n; ++c) acc -= a[i][c] * out[c][ch];
      out[i][ch] = acc / a[i][i];
    }
  }
  return true;
}

}  // namespace

namespace {

// The segment of knot list K (ends included) holding t, and t's place along it.
// K holds at most a few knots: a forward scan finds what lower_bound finds on the sorted list.
inline std::pair<std::size_t, double> segment_of(double t, const std::vector<double>& K) {
  const std::size_t last = K.size() - 1;
  std::size_t c = 0;
  while (c <= last && K[c] < t) ++c;
  std::size_t j = c == 0 ? 1 : std::min(c, last);
  double lo = K[j - 1], hi = K[j];
  double s = hi > lo ? std::clamp((t - lo) / (hi - lo), 0.0, 1.0) : 1.0;
  return {j, s};
}

}  // namespace

std::vector<std::pair<std::size_t, double>> locate_segments(const std::vector<double>& ts,
                                                            const std::vector<double>& K) {
  std::vector<std::pair<std::size_t, double>> out;
  out.reserve(ts.size());
  for (double t : ts) out.push_back(segment_of(t, K));
  return out;
}

std::vector<std::vector<double>> dense_rows(const std::vector<double>& diag, const std::vector<double>& off) {
  std::size_t n = diag.size();
  std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    rows[i][i] = diag[i] + 1e-9;
    if (i > 0) rows[i][i - 1] = off[i];
    if (i + 1 < n) rows[i][i + 1] = off[i + 1];
  }
  return rows;
}

std::vector<PackedColour> pack_colours(const std::vector<Colour64>& colours) {
  std::vector<PackedColour> out(colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i) out[i] = {Lanes{colours[i][0], colours[i][1]}, colours[i][2]};
  return out;
}

namespace {

// Per-sample room a fit reuses from one call to the next (one owner at a time).
struct FitBuffers {
  std::vector<std::uint32_t> seg_j;
  std::vector<double> seg_s;
  std::vector<double> w;
};

// Correctly rounded square root without the errno check, which keeps the loop's running sums in memory.
inline double root(double v) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
  return std::sqrt(v);
#endif
}

std::optional<StopFit> fit_packed(const std::vector<PackedColour>& x, const std::vector<double>& ts,
                                  const std::vector<double>& knots, const std::vector<double>& weights,
                                  double delta, int iterations, FitBuffers& buf) {
  std::vector<double> K;
  K.reserve(knots.size() + 2);
  K.push_back(0.0);
  K.insert(K.end(), knots.begin(), knots.end());
  K.push_back(1.0);
  const std::size_t nk = K.size();
  const std::size_t m = std::min({x.size(), ts.size(), weights.size()});
  // Every pass reads the same segments: they are looked up once per fit, index and place apart so the
  // passes stream them. Red and green share one two-lane operation; the sums keep the per-sample
  // order, so the fit is the same to the bit.
  if (buf.seg_j.size() < m) buf.seg_j.resize(m), buf.seg_s.resize(m);
  std::uint32_t* seg_j = buf.seg_j.data();
  double* seg_s = buf.seg_s.data();
  // On ascending knots the scan's stopping place is the count of knots below t, which takes no
  // data-dependent branches.
  bool ascending = true;
  for (std::size_t k = 0; k < nk; ++k)
    if (std::isnan(K[k]) || (k > 0 && K[k] < K[k - 1])) ascending = false;
  if (ascending) {
    const std::size_t last = nk - 1;
    for (std::size_t i = 0; i < m; ++i) {
      const double t = ts[i];
      std::size_t c = 0;
      for (std::size_t k = 0; k < nk; ++k) c += K[k] < t ? 1 : 0;
      const std::size_t j = c == 0 ? 1 : std::min(c, last);
      const double lo = K[j - 1], hi = K[j];
      const double f = std::clamp((t - lo) / (hi - lo), 0.0, 1.0);
      seg_j[i] = static_cast<std::uint32_t>(j);
      seg_s[i] = hi > lo ? f : 1.0;
    }
  } else {
    for (std::size_t i = 0; i < m; ++i) {
      auto [j, s] = segment_of(ts[i], K);
      seg_j[i] = static_cast<std::uint32_t>(j);
      seg_s[i] = s;
    }
  }
  // The weights are only rewritten by the reweighting passes; a single pass reads the caller's.
  if (iterations > 0) buf.w.assign(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(m));
  double* w = iterations > 0 ? buf.w.data() : nullptr;
  const double* wr = iterations > 0 ? buf.w.data() : weights.data();
  std::vector<Colour64> C;
  std::vector<PackedColour> Cp(nk);
  // Distance of sample i to the fitted colour at its place.
  auto residual = [&](std::size_t i) {
    const std::size_t j = seg_j[i];
    const double s = seg_s[i];
    const double u = 1 - s;
    const PackedColour& lo = Cp[j - 1];
    const PackedColour& hi = Cp[j];
    const Lanes d = x[i].rg - (Lanes{u, u} * lo.rg + Lanes{s, s} * hi.rg);
    const double db = x[i].b - (u * lo.b + s * hi.b);
    const Lanes q = d * d;
    double d2 = 0;
    d2 += q[0];
    d2 += q[1];
    d2 += db * db;
    return root(d2);
  };
  std::vector<double> diag(nk), off(nk);
  std::vector<PackedColour> rp(nk);
  std::vector<Colour64> rhs(nk);
  for (int it = 0; it <= iterations; ++it) {
    if (it > 0)
      for (std::size_t i = 0; i < m; ++i) {
        const double r = residual(i);
        w[i] = r > delta ? delta / r : 1.0;
      }
    std::fill(diag.begin(), diag.end(), 0.0);
    std::fill(off.begin(), off.end(), 0.0);
    std::fill(rp.begin(), rp.end(), PackedColour{Lanes{0.0, 0.0}, 0.0});
    // Neighbouring samples mostly share a segment: its sums stay in registers over the run and go back
    // to their slots when the segment changes, each sum still taking its samples in order.
    for (std::size_t i = 0; i < m;) {
      const std::size_t j = seg_j[i];
      double d_lo = diag[j - 1], d_hi = diag[j], o = off[j];
      Lanes rg_lo = rp[j - 1].rg, rg_hi = rp[j].rg;
      double b_lo = rp[j - 1].b, b_hi = rp[j].b;
      for (; i < m && seg_j[i] == j; ++i) {
        const double s = seg_s[i];
        const double u = 1 - s;
        const double a = wr[i] * u, b = wr[i] * s;
        d_lo += a * u;
        d_hi += b * s;
        o += b * u;
        rg_lo += Lanes{a, a} * x[i].rg;
        b_lo += a * x[i].b;
        rg_hi += Lanes{b, b} * x[i].rg;
        b_hi += b * x[i].b;
      }
      diag[j - 1] = d_lo;
      diag[j] = d_hi;
      off[j] = o;
      rp[j - 1] = {rg_lo, b_lo};
      rp[j] = {rg_hi, b_hi};
    }
    for (std::size_t k = 0; k < nk; ++k) rhs[k] = {rp[k].rg[0], rp[k].rg[1], rp[k].b};
    if (!solve(dense_rows(diag, off), rhs, C)) return std::nullopt;
    for (std::size_t k = 0; k < nk; ++k) Cp[k] = {Lanes{C[k][0], C[k][1]}, C[k][2]};
  }
  double cost = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const double r = residual(i);
    cost += r <= delta ? r * r : delta * (2 * r - delta);
  }
  return StopFit{cost, std::move(C)};
}

}  // namespace

std::optional<StopFit> fit_stop_colors(const std::vector<Colour64>& samples, const std::vector<double>& ts,
                                       const std::vector<double>& knots, const std::vector<double>& weights,
                                       double delta, int iterations) {
  FitBuffers buf;
  return fit_packed(pack_colours(samples), ts, knots, weights, delta, iterations, buf);
}

namespace {

double probe_cost(const KnotSearch& st, double t, FitBuffers& buf) {
  std::vector<double> knots = *st.knots;
  knots.push_back(t);
  sort_total(knots);
  auto fit = st.packed ? fit_packed(*st.packed, *st.ts, knots, *st.weights, st.delta, 0, buf)
                       : fit_packed(pack_colours(*st.samples), *st.ts, knots, *st.weights, st.delta, 0, buf);
  return fit ? fit->cost : kMaxCost;
}

}  // namespace

double knot_cost(const KnotSearch& st, double t) {
  FitBuffers buf;
  return probe_cost(st, t, buf);
}

std::vector<double> sample_params(const RegionFill& seed, const RegionSamples& s,
                                  const std::vector<std::size_t>& positions) {
  std::vector<double> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(seed.param_at(s.xs.at(p), s.ys.at(p)));
  return out;
}

std::vector<Colour64> sample_colors(const std::vector<Colour64>& colours, const std::vector<std::size_t>& positions) {
  std::vector<Colour64> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(colours.at(p));
  return out;
}

std::vector<double> sample_residuals(const RegionFill& seed, const RegionSamples& s,
                                     const std::vector<Colour64>& colours,
                                     const std::vector<std::size_t>& positions, InterpSpace interp) {
  FillEvaluator ev(seed);
  std::vector<double> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) {
    Rgb c = ev.color_at(s.xs.at(p), s.ys.at(p));
    Colour64 pred;
    for (int ch = 0; ch < 3; ++ch)
      pred[ch] = interp == InterpSpace::LinearRgb ? static_cast<double>(srgb_to_linear(c[ch])) : c[ch];
    out.push_back(dist3(colours.at(p), pred));
  }
  return out;
}

std::vector<GradientStop> mid_stops(const std::vector<double>& knots, const std::vector<Colour64>& fitted,
                                    InterpSpace interp) {
  std::vector<GradientStop> out;
  for (std::size_t i = 0; i < knots.size(); ++i)
    out.push_back({knots[i], alpha::working_to_srgb(fitted.at(i + 1), interp == InterpSpace::Srgb)});
  return out;
}

std::vector<ScoredFill> refine_stops(const StopContext& ctx, const StopJob& job) {
  const RegionSamples& s = *ctx.samples;
  const RegionFill& seed = *job.seed;
  std::size_t N = s.size();

  // The seed's and every version's colours at the samples are evaluated once: the gate, the residuals,
  // the acceptance and the scores all read them.
  const bool own_samples = ctx.score.samples == ctx.samples;
  const std::vector<Rgb> seed_colours = sampled_colours(seed, s);
  double span = colour_span_of(seed_colours);
  double support = outlier_fraction_of(seed_colours, ctx.median, span);
  if (0.1 > support || ctx.tau > span) {
    if (scrivet_core::env_flag("SCRIVET_EVDBG") || GRADIENT_TRACE_ACTIVE.load(std::memory_order_relaxed)) {
      std::string line = "  [ev]   refused " + std::string(seed.label()) + " over " + std::to_string(N) +
                         " px: contrast " + tl::num::fixed(span, 4) + " (min " + tl::num::fixed(ctx.tau, 4) +
                         ") support " + tl::num::fixed(support, 3) + " (min 0.10) data-range " +
                         tl::num::fixed(data_range(s), 4) + "\n";
      std::fputs(line.c_str(), stderr);
    }
    return {};
  }

  std::vector<ScoredFill> out;
  out.push_back(own_samples ? score_sampled(seed, seed_colours, ctx.score) : score_fill(seed, ctx.score));

  std::size_t stride = std::max<std::size_t>(N / 4096, 1);
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < N; i += stride) positions.push_back(i);
  std::size_t n = positions.size();
  if (n < 64) return out;

  std::vector<double> ts = sample_params(seed, s, positions);
  std::vector<Colour64> colours = sample_colors(*job.colours, positions);
  std::vector<double> residuals;
  residuals.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Rgb& c = seed_colours[i];
    Colour64 pred;
    for (int ch = 0; ch < 3; ++ch)
      pred[ch] = job.interp == InterpSpace::LinearRgb ? static_cast<double>(srgb_to_linear(c[ch])) : c[ch];
    residuals.push_back(dist3(job.colours->at(positions[i]), pred));
  }

  double delta = std::max(4.4478 * middle(residuals), 1.0 / 255.0);
  std::vector<double> weights(n);
  for (std::size_t i = 0; i < n; ++i) weights[i] = residuals[i] > delta ? delta / residuals[i] : 1.0;

  // Two order statistics of the places: a selection each gives what a full sort would.
  std::vector<double> order = ts;
  auto at_quantile = [&](double q) {
    auto pos = static_cast<std::size_t>(std::round(q * static_cast<double>(n - 1)));
    auto at = order.begin() + static_cast<std::ptrdiff_t>(std::min(pos, n - 1));
    std::nth_element(order.begin(), at, order.end(), [](double x, double y) { return total_key(x) < total_key(y); });
    return *at;
  };
  double lo = at_quantile(0.02), hi = at_quantile(0.98);
  if (!(hi - lo >= 0.1)) return out;
  double margin = 0.05 * (hi - lo);
  double a = lo + margin, b = hi - margin;
  double step = (b - a) / 16;
  std::size_t min_side = n / 10;

  const std::vector<PackedColour> packed = pack_colours(colours);
  std::vector<double> knots;
  std::vector<RegionFill> versions;
  std::vector<std::vector<Rgb>> version_colours;
  FitBuffers buf;
  // A large set's walk runs a few probes at a time when threads would otherwise idle; a small one's
  // would not repay the tasks.
  const bool ahead = ctx.walk_ahead && N >= kAheadSamples;
  for (int pass = 0; pass < 2; ++pass) {
    KnotSearch st{&knots, &colours, &ts, &weights, delta, &packed};
    std::array<double, 17> grid{};
    tbb::parallel_for(0, 17, [&](int k) { grid[static_cast<std::size_t>(k)] = knot_cost(st, a + k * step); });
    int best_k = -1;
    for (int k = 0; k < 17; ++k) {
      double c = grid[static_cast<std::size_t>(k)];
      if (std::isnan(c) || !(c < kMaxCost)) continue;
      if (best_k < 0 || c < grid[static_cast<std::size_t>(best_k)]) best_k = k;
    }
    if (best_k < 0) break;
    double tk = a + best_k * step;
    const double g0 = std::max(tk - step, a), g1 = std::min(tk + step, b);
    const auto [glo, ghi] = ahead ? golden_ends_ahead([&](double t) { return knot_cost(st, t); }, g0, g1, 16)
                                  : golden_ends([&](double t) { return probe_cost(st, t, buf); }, g0, g1, 16);
    double knot = (glo + ghi) / 2;
    if (std::isnan(knot)) break;
    bool crowded = false;
    for (double existing : knots)
      if (std::fabs(existing - knot) < margin) crowded = true;
    if (crowded) break;
    knots.push_back(knot);
    sort_total(knots);
    auto fit = fit_packed(packed, ts, knots, weights, delta, 2, buf);
    if (!fit) break;
    bool srgb = job.interp == InterpSpace::Srgb;
    RegionFill version = seed.with_stops(alpha::working_to_srgb(fit->colours.front(), srgb),
                                         mid_stops(knots, fit->colours, job.interp),
                                         alpha::working_to_srgb(fit->colours.back(), srgb));
    double prev = -std::numeric_limits<double>::infinity(), next = std::numeric_limits<double>::infinity();
    for (double kk : knots) {
      if (kk < knot) prev = kk;
      if (kk > knot && next == std::numeric_limits<double>::infinity()) next = kk;
    }
    std::vector<Rgb> vcols = sampled_colours(version, s);
    std::vector<float> left, right;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(prev <= ts[i] && ts[i] <= next)) continue;
      std::size_t p = positions[i];
      const Rgb& pc = vcols[i];
      float d2 = 0;
      for (int ch = 0; ch < 3; ++ch) d2 += (pc[ch] - s.srgb[p][ch]) * (pc[ch] - s.srgb[p][ch]);
      (ts[i] < knot ? left : right).push_back(std::sqrt(d2));
    }
    const auto& small = left.size() <= right.size() ? left : right;
    const auto& large = left.size() <= right.size() ? right : left;
    double small_med = middle(small);
    double threshold = 4 * std::max(static_cast<double>(middle(large)), 1.0 / 255.0);
    if (small.size() < min_side && small_med > threshold) break;
    versions.push_back(std::move(version));
    version_colours.push_back(std::move(vcols));
  }

  for (std::size_t k = 0; k < versions.size(); ++k) {
    const std::vector<Rgb>& vc = version_colours[k];
    double vspan = colour_span_of(vc);
    double vout = outlier_fraction_of(vc, ctx.median, vspan);
    if (vspan >= ctx.tau && vout >= 0.1)
      out.push_back(own_samples ? score_sampled(std::move(versions[k]), vc, ctx.score)
                                : score_fill(std::move(versions[k]), ctx.score));
  }
  return out;
}

}  // namespace scrivet_trace::gradient::stops
