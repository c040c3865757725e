#include "tracer/scrivet-trace/gradient.hpp"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-fit/golden.hpp"
#include "tracer/scrivet-trace/gradient/evidence.hpp"
#include "tracer/scrivet-trace/gradient/lookahead.hpp"
#include "tracer/scrivet-trace/gradient/stops.hpp"
#include "tracer/scrivet-trace/gradient_native.hpp"

namespace scrivet_trace::gradient {

std::atomic<bool> GRADIENT_TRACE_ACTIVE{false};

namespace {

constexpr double kHalfLevel = 1.0 / 510.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
// From this many samples a fit runs its independent parts side by side.
constexpr std::size_t kLargeSet = 4096;

double effective_sigma(double sigma) { return sigma > 0 ? sigma : kHalfLevel; }

// Orders f32 values totally (negative NaN < -inf < ... < -0 < +0 < ... < inf < NaN).
std::int32_t total_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

Rgb store_colour(const Colour64& c, InterpSpace interp) {
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    double v = clamp01(c[k]);
    out[k] = interp == InterpSpace::Srgb ? static_cast<float>(v) : linear_to_srgb(v);
  }
  return out;
}

std::uint64_t since_ns(std::chrono::steady_clock::time_point t0) {
  auto d = std::chrono::steady_clock::now() - t0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

std::vector<std::size_t> strided(std::size_t n, std::size_t step) {
  std::vector<std::size_t> out;
  out.reserve(n / step + 1);
  for (std::size_t i = 0; i < n; i += step) out.push_back(i);
  return out;
}

struct Box {
  double x0, x1, y0, y1;
  Point2 clamp(Point2 p) const { return {std::clamp(p.x, x0, x1), std::clamp(p.y, y0, y1)}; }
};

Box search_box(const RegionSamples& s) {
  const std::size_t n = std::min(s.xs.size(), s.ys.size());
  double xmin = kInf, xmax = -kInf, ymin = kInf, ymax = -kInf;
  auto scan = [&](std::size_t from) {
    for (std::size_t i = from; i < n; ++i) {
      xmin = std::min(xmin, s.xs[i]);
      xmax = std::max(xmax, s.xs[i]);
      ymin = std::min(ymin, s.ys[i]);
      ymax = std::max(ymax, s.ys[i]);
    }
  };
  // Two samples a step, each lane choosing as std::min and std::max do (a NaN never wins): the lanes'
  // extremes are the scan's, unless one is a zero, whose sign the scan's order decides.
  using V = double __attribute__((vector_size(16)));
  std::size_t i = 0;
  V lx{kInf, kInf}, hx{-kInf, -kInf}, ly{kInf, kInf}, hy{-kInf, -kInf};
  for (; i + 2 <= n; i += 2) {
    V x, y;
    std::memcpy(&x, &s.xs[i], sizeof x);
    std::memcpy(&y, &s.ys[i], sizeof y);
    lx = x < lx ? x : lx;
    hx = hx < x ? x : hx;
    ly = y < ly ? y : ly;
    hy = hy < y ? y : hy;
  }
  for (int k = 0; k < 2; ++k) {
    xmin = std::min(xmin, lx[k]);
    xmax = std::max(xmax, hx[k]);
    ymin = std::min(ymin, ly[k]);
    ymax = std::max(ymax, hy[k]);
  }
  scan(i);
  if (xmin == 0 || xmax == 0 || ymin == 0 || ymax == 0) {
    xmin = kInf, xmax = -kInf, ymin = kInf, ymax = -kInf;
    scan(0);
  }
  double mx = std::max(xmax - xmin, 4.0);
  double my = std::max(ymax - ymin, 4.0);
  return {xmin - mx, xmax + mx, ymin - my, ymax + my};
}

double elliptic_r(double px, double py, Point2 c, double ct, double st, double a) {
  double dx = px - c.x;
  double dy = py - c.y;
  double u = dx * ct + dy * st;
  double v = dy * ct - dx * st;
  double av = a * v;
  return std::sqrt(u * u + av * av);
}

// Two trials side by side, one a lane; every lane works out exactly what the one-trial code does.
using Pair = double __attribute__((vector_size(16)));

// Correctly rounded square roots without the errno check.
inline Pair root(Pair v) {
#if defined(__SSE2__)
  return _mm_sqrt_pd(v);
#else
  return Pair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

std::string fmt1(double v) {
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return tl::num::fixed(v, 1);
}

}  // namespace

void RegionSamples::push(std::size_t pixel, double x, double y, Rgb colour) {
  pixels.push_back(pixel);
  xs.push_back(x);
  ys.push_back(y);
  srgb.push_back(colour);
  linear.push_back({srgb_to_linear(colour[0]), srgb_to_linear(colour[1]), srgb_to_linear(colour[2])});
}

FitTimers& fit_timers() {
  static FitTimers timers;
  return timers;
}

std::size_t sample_step(std::size_t n) { return std::max<std::size_t>(1, n / 4096); }

double complexity_of(const RegionFill& fill) {
  double k = static_cast<double>(fill.stop_count());
  if (fill.as_linear()) return 10 + 4 * k;
  if (const auto* r = fill.as_radial()) return (r->aspect == 1 ? 9 : 11) + 4 * k;
  return 3;
}

std::vector<Rgb> sampled_colours(const RegionFill& fill, const RegionSamples& s) {
  std::vector<Rgb> out;
  const std::size_t n = s.size();
  if (n == 0) return out;
  const std::size_t step = sample_step(n);
  out.reserve((n - 1) / step + 1);
  FillEvaluator ev(fill);
  for (std::size_t i = 0; i < n; i += step) out.push_back(ev.color_at(s.xs[i], s.ys[i]));
  return out;
}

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
  out.chi2 = count > 0 ? (static_cast<double>(n) / static_cast<double>(count)) * sum / (sigma * sigma) : 0.0;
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
    const Rgb& c = srgb_at(k * step);
    for (int ch = 0; ch < 3; ++ch) {
      double e = static_cast<double>(std::fabs(c[ch] - p[ch]));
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
  std::array<std::vector<std::int32_t>, 3> keys;
  for (auto& k : keys) k.reserve((n - 1) / step + 1);
  for (std::size_t i = 0; i < n; i += step) {
    const Rgb& c = srgb_at(i);
    for (int ch = 0; ch < 3; ++ch) keys[ch].push_back(total_key(c[ch]));
  }
  Rgb out;
  for (int c = 0; c < 3; ++c) {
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
    bool alike = !std::isnan(first[0]) && !std::isnan(first[1]) && !std::isnan(first[2]);
    for (std::size_t i = step; alike && i < n; i += step) {
      const Rgb& c = srgb_at(i);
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
  if (places.empty() || !fill.mids().empty()) return kInf;
  double lo = kInf, hi = -kInf;
  for (double t : places) {
    if (std::isnan(t)) return kInf;
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  const FillEvaluator ev(fill);
  const Rgb a = ev.color_at_param(lo), b = ev.color_at_param(hi);
  double span = 0;
  for (int c = 0; c < 3; ++c) span = std::max(span, static_cast<double>(std::fabs(b[c] - a[c])));
  return span;
}

double colour_span(const RegionFill& fill, const RegionSamples& s) { return colour_span_of(sampled_colours(fill, s)); }

std::vector<std::string> weighted_point_labels(const std::vector<float>& weights, const std::vector<double>& xs,
                                               const std::vector<double>& ys, std::size_t first,
                                               std::size_t last, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = first; i < last && out.size() < limit; ++i) {
    float w = weights.at(i);
    if (!(w > 0.1f)) continue;
    out.push_back("(" + tl::num::plain(xs.at(i)) + "," + tl::num::plain(ys.at(i)) + ":" +
                  tl::num::fixed(static_cast<double>(w), 2) + ")");
  }
  return out;
}

// ---- fits ----

ColourMoments colour_moments(const std::vector<Colour64>& colours) {
  ColourMoments m;
  const std::size_t n = colours.size();
  m.count = n;
  if (n == 0) return m;
  const double dn = static_cast<double>(n);
  for (const auto& c : colours)
    for (int k = 0; k < 3; ++k) m.mean[k] += c[k];
  for (int k = 0; k < 3; ++k) m.mean[k] /= dn;
  for (const auto& c : colours) {
    const double d[3] = {c[0] - m.mean[0], c[1] - m.mean[1], c[2] - m.mean[2]};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) m.cross[r][k] += d[r] * d[k];
    for (int k = 0; k < 3; ++k) m.total += d[k] * d[k];
  }
  return m;
}

ColourLine colour_line(const std::vector<Colour64>& colours, const std::vector<double>& params,
                       const ColourMoments* moments) {
  std::size_t n = std::min(colours.size(), params.size());
  if (!moments || n == 0 || moments->count != n) return colour_line(colours, params);
  // The colours' own sums are the moments'; only the sums with the params are taken here.
  ColourLine out;
  double sbar = 0;
  for (std::size_t i = 0; i < n; ++i) sbar += params[i];
  const double dn = static_cast<double>(n);
  sbar /= dn;
  const Colour64& cbar = moments->mean;
  double sss = 0;
  Colour64 ssc{};
  for (std::size_t i = 0; i < n; ++i) {
    double ds = params[i] - sbar;
    sss += ds * ds;
    for (int c = 0; c < 3; ++c) ssc[c] += ds * (colours[i][c] - cbar[c]);
  }
  for (int c = 0; c < 3; ++c) {
    out.slope[c] = sss > 1e-12 ? ssc[c] / sss : 0.0;
    out.residual += std::max(moments->cross[c][c] - out.slope[c] * out.slope[c] * sss, 0.0);
    out.intercept[c] = cbar[c] - out.slope[c] * sbar;
  }
  return out;
}

ColourLine colour_line(const std::vector<Colour64>& colours, const std::vector<double>& params) {
  std::size_t n = std::min(colours.size(), params.size());
  ColourLine out;
  if (n == 0) return out;
  double sbar = 0;
  Colour64 cbar{};
  for (std::size_t i = 0; i < n; ++i) {
    sbar += params[i];
    for (int c = 0; c < 3; ++c) cbar[c] += colours[i][c];
  }
  double dn = static_cast<double>(n);
  sbar /= dn;
  for (int c = 0; c < 3; ++c) cbar[c] /= dn;
  double sss = 0;
  Colour64 ssc{}, ss{};
  for (std::size_t i = 0; i < n; ++i) {
    double ds = params[i] - sbar;
    sss += ds * ds;
    for (int c = 0; c < 3; ++c) {
      double dc = colours[i][c] - cbar[c];
      ssc[c] += ds * dc;
      ss[c] += dc * dc;
    }
  }
  for (int c = 0; c < 3; ++c) {
    out.slope[c] = sss > 1e-12 ? ssc[c] / sss : 0.0;
    out.residual += std::max(ss[c] - out.slope[c] * out.slope[c] * sss, 0.0);
    out.intercept[c] = cbar[c] - out.slope[c] * sbar;
  }
  return out;
}

RadiusScratch::RadiusScratch(const RegionSamples& samples, const std::vector<std::size_t>& subsample,
                             const std::vector<Colour64>& all_colours) {
  xs.reserve(subsample.size());
  ys.reserve(subsample.size());
  colours.reserve(subsample.size());
  for (std::size_t i : subsample) {
    xs.push_back(samples.xs.at(i));
    ys.push_back(samples.ys.at(i));
    colours.push_back(all_colours.at(i));
  }
  if (colours.empty()) return;
  for (const auto& c : colours)
    for (int k = 0; k < 3; ++k) mean[k] += c[k];
  for (int k = 0; k < 3; ++k) mean[k] /= static_cast<double>(colours.size());
  for (const auto& c : colours)
    for (int k = 0; k < 3; ++k) sum_sq[k] += (c[k] - mean[k]) * (c[k] - mean[k]);
  centred.reserve(colours.size());
  for (const auto& c : colours) centred.push_back({c[0] - mean[0], c[1] - mean[1], c[2] - mean[2]});
  params.assign(colours.size(), 0.0);
}

namespace {

// The colour line's residual over one trial's radii, from the radii's spread and their sums with
// the centred colours.
double line_residual(const RadiusScratch& s, double sss, double s0, double s1, double s2) {
  if (sss <= 1e-12) return s.sum_sq[0] + s.sum_sq[1] + s.sum_sq[2];
  const double ssc[3] = {s0, s1, s2};
  double res = 0;
  for (int c = 0; c < 3; ++c) {
    double slope = ssc[c] / sss;
    res += std::max(s.sum_sq[c] - slope * slope * sss, 0.0);
  }
  return res;
}

}  // namespace

double RadiusScratch::residual() const {
  const std::size_t n = params.size();
  if (n == 0) return 0;
  double sum = 0;
  for (double r : params) sum += r;
  const double sbar = sum / static_cast<double>(n);
  double sss = 0, s0 = 0, s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double ds = params[i] - sbar;
    sss += ds * ds;
    s0 += ds * centred[i][0];
    s1 += ds * centred[i][1];
    s2 += ds * centred[i][2];
  }
  return line_residual(*this, sss, s0, s1, s2);
}

namespace {

// Four trial centres (and, when turned, angles' cosines and sines and aspects), one a lane.
struct Trials4 {
  std::array<double, 4> cx{}, cy{}, ct{}, st{}, a{};
  bool turned = false;
};

#if defined(__x86_64__) || defined(__i386__)
using Quad = double __attribute__((vector_size(32)));

// PairScorer::score over four trials, a lane each, the sums in sample order: each lane's bits are the
// two-lane code's. `params` holds 4 per sample.
__attribute__((target("avx"))) void score_quad(const RadiusScratch& s, const Trials4& t, double* params,
                                               std::array<double, 4>& out) {
  const std::size_t n = s.xs.size();
  if (n == 0) {
    out = {0, 0, 0, 0};
    return;
  }
  Quad cx, cy, ct, st, a;
  std::memcpy(&cx, t.cx.data(), sizeof cx);
  std::memcpy(&cy, t.cy.data(), sizeof cy);
  std::memcpy(&ct, t.ct.data(), sizeof ct);
  std::memcpy(&st, t.st.data(), sizeof st);
  std::memcpy(&a, t.a.data(), sizeof a);
  Quad sum{0, 0, 0, 0};
  // Plain pointers, which the stores through `params` cannot move, and loops unrolled: each lane's
  // sums still run in sample order.
  const double* __restrict xs = s.xs.data();
  const double* __restrict ys = s.ys.data();
  double* __restrict rs = params;
  if (t.turned) {
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      const Quad dx = xs[i] - cx, dy = ys[i] - cy;
      const Quad u = dx * ct + dy * st;
      const Quad v = dy * ct - dx * st;
      const Quad av = a * v;
      const Quad r = _mm256_sqrt_pd(u * u + av * av);
      std::memcpy(rs + 4 * i, &r, sizeof r);
      sum += r;
    }
  } else {
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      const Quad dx = xs[i] - cx, dy = ys[i] - cy;
      const Quad r = _mm256_sqrt_pd(dx * dx + dy * dy);
      std::memcpy(rs + 4 * i, &r, sizeof r);
      sum += r;
    }
  }
  const double dn = static_cast<double>(n);
  const Quad sbar = sum / Quad{dn, dn, dn, dn};
  Quad sss{0, 0, 0, 0}, s0{0, 0, 0, 0}, s1{0, 0, 0, 0}, s2{0, 0, 0, 0};
  const Colour64* __restrict centred = s.centred.data();
#pragma GCC unroll 4
  for (std::size_t i = 0; i < n; ++i) {
    Quad r;
    std::memcpy(&r, rs + 4 * i, sizeof r);
    const Quad ds = r - sbar;
    const Colour64& c = centred[i];
    sss += ds * ds;
    s0 += ds * c[0];
    s1 += ds * c[1];
    s2 += ds * c[2];
  }
  for (int l = 0; l < 4; ++l) out[static_cast<std::size_t>(l)] = line_residual(s, sss[l], s0[l], s1[l], s2[l]);
}
#endif

// Scores two trial radius sets of one scratch at once: each lane is the colour line's residual over its
// own radii, with every sum taken in sample order, so both come out bit for bit as one at a time.
class PairScorer {
 public:
  explicit PairScorer(const RadiusScratch& scratch) : s_(scratch), params_(scratch.xs.size()) {}

  // `radius(i)` gives sample i's two radii; the two residuals come back in lane order.
  template <class Radius>
  std::array<double, 2> score(Radius radius) {
    const std::size_t n = params_.size();
    if (n == 0) return {0, 0};
    Pair sum{0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      const Pair r = radius(i);
      params_[i] = r;
      sum += r;
    }
    const double dn = static_cast<double>(n);
    const Pair sbar = sum / Pair{dn, dn};
    Pair sss{0, 0}, s0{0, 0}, s1{0, 0}, s2{0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      const Pair ds = params_[i] - sbar;
      const Colour64& c = s_.centred[i];
      sss += ds * ds;
      s0 += ds * c[0];
      s1 += ds * c[1];
      s2 += ds * c[2];
    }
    std::array<double, 2> out{};
    for (int l = 0; l < 2; ++l) out[l] = line_residual(s_, sss[l], s0[l], s1[l], s2[l]);
    return out;
  }

  // Four trials at once where the processor has AVX, each lane as score's; false (nothing scored)
  // elsewhere.
  bool score4(const Trials4& t, std::array<double, 4>& out) {
#if defined(__x86_64__) || defined(__i386__)
    if (!scrivet_core::cpu::has_avx()) return false;
    if (quad_params_.size() < 4 * params_.size()) quad_params_.resize(4 * params_.size());
    score_quad(s_, t, quad_params_.data(), out);
    return true;
#else
    (void)t, (void)out;
    return false;
#endif
  }

 private:
  const RadiusScratch& s_;
  std::vector<Pair> params_;
  std::vector<double> quad_params_;
};

}  // namespace

std::vector<Colour64> working_colours(const RegionSamples& s, InterpSpace interp) {
  if (interp == InterpSpace::LinearRgb) return s.linear;
  std::vector<Colour64> out;
  out.reserve(s.size());
  for (const Rgb& c : s.srgb) out.push_back({c[0], c[1], c[2]});
  return out;
}

std::optional<RegionFill> fit_linear(const RegionSamples& s, const std::vector<Colour64>& col,
                                     InterpSpace interp, const ColourMoments* moments) {
  std::size_t n = s.size();
  if (n < 16) return std::nullopt;
  double dn = static_cast<double>(n);
  double mx = 0, my = 0;
  Colour64 mc{};
  const bool known = moments && moments->count == n && col.size() == n;
  if (known) {
    for (std::size_t i = 0; i < n; ++i) {
      mx += s.xs[i];
      my += s.ys[i];
    }
    mc = moments->mean;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      mx += s.xs[i];
      my += s.ys[i];
      for (int c = 0; c < 3; ++c) mc[c] += col[i][c];
    }
    for (int c = 0; c < 3; ++c) mc[c] /= dn;
  }
  mx /= dn;
  my /= dn;
  double sxx = 0, syy = 0, sxy = 0, ss = 0;
  Colour64 sxc{}, syc{};
  // With the moments known the colour's own sum is theirs; a loop a case, so neither tests it a sample.
  auto centred_sums = [&](auto colour_sum) {
    for (std::size_t i = 0; i < n; ++i) {
      double dx = s.xs[i] - mx, dy = s.ys[i] - my;
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
      for (int c = 0; c < 3; ++c) {
        double dc = col[i][c] - mc[c];
        sxc[c] += dx * dc;
        syc[c] += dy * dc;
        if constexpr (decltype(colour_sum)::value) ss += dc * dc;
      }
    }
  };
  if (known) {
    centred_sums(std::false_type{});
    ss = moments->total;
  } else {
    centred_sums(std::true_type{});
  }
  double det = sxx * syy - sxy * sxy;
  if ((sxx + syy) * (sxx + syy) * 1e-9 >= det) return std::nullopt;
  double sgg = 0, sgx2 = 0, sgy2 = 0;
  for (int c = 0; c < 3; ++c) {
    double gx = (syy * sxc[c] - sxy * syc[c]) / det;
    double gy = (sxx * syc[c] - sxy * sxc[c]) / det;
    sgg += gx * gy;
    sgx2 += gx * gx;
    sgy2 += gy * gy;
  }
  double theta0 = 0.5 * std::atan2(2 * sgg, sgx2 - sgy2);
  auto score = [&](double th) {
    double ct = std::cos(th), st = std::sin(th);
    double stt = ct * ct * sxx + 2 * ct * st * sxy + st * st * syy;
    if (stt <= 1e-12) return std::numeric_limits<double>::max();
    double acc = 0;
    for (int c = 0; c < 3; ++c) {
      double stc = ct * sxc[c] + st * syc[c];
      acc += stc * stc;
    }
    return ss - acc / stt;
  };
  constexpr double kDeg = std::numbers::pi / 180.0;
  double best = theta0, best_s = score(theta0);
  for (int k = -45; k <= 45; ++k) {
    double th = theta0 + static_cast<double>(k) * kDeg;
    double sc = score(th);
    if (sc < best_s) best = th, best_s = sc;
  }
  const auto bracket = scrivet_fit::golden_section(score, best - kDeg, best + kDeg, 40);
  double theta = (bracket.lo + bracket.hi) / 2;
  double ct = std::cos(theta), st = std::sin(theta);
  std::vector<double> ts(n);
  double tmin = kInf, tmax = -kInf;
  for (std::size_t i = 0; i < n; ++i) {
    ts[i] = (s.xs[i] - mx) * ct + (s.ys[i] - my) * st;
    if (std::isnan(ts[i])) continue;
    tmin = std::min(tmin, ts[i]);
    tmax = std::max(tmax, ts[i]);
  }
  if (!(tmax - tmin >= 1e-6)) return std::nullopt;
  ColourLine line = colour_line(col, ts, moments);
  LinearFill f;
  f.c0 = store_colour(line.at(tmin), interp);
  f.c1 = store_colour(line.at(tmax), interp);
  f.p0 = {mx + tmin * ct, my + tmin * st};
  f.p1 = {mx + tmax * ct, my + tmax * st};
  f.interp = interp;
  return RegionFill(std::move(f));
}

namespace {

// The fill centred at c whose radius reaches the farthest sample (radii `rs`), its colours read off the
// colour line over the radii; nothing below half a pixel.
std::optional<RegionFill> radial_through(Point2 c, const std::vector<double>& rs, const std::vector<Colour64>& col,
                                         InterpSpace interp, double aspect, double angle,
                                         const ColourMoments* moments) {
  double R = 0;
  for (double r : rs) R = std::max(R, r);
  if (R < 0.5) return std::nullopt;
  ColourLine line = colour_line(col, rs, moments);
  RadialFill f;
  f.c = c;
  f.r = R;
  f.c0 = store_colour(line.intercept, interp);
  f.c1 = store_colour(line.at(R), interp);
  f.interp = interp;
  f.aspect = aspect;
  f.angle = angle;
  return RegionFill(std::move(f));
}

}  // namespace

std::optional<RegionFill> fit_radial(const RegionSamples& s, const std::vector<Colour64>& col,
                                     InterpSpace interp, std::size_t width, const ColourMoments* moments,
                                     std::optional<RadiusScratch>* fine) {
  std::size_t n = s.size();
  if (n < 16) return std::nullopt;
  double dn = static_cast<double>(n);
  double sm[3][3] = {};
  if (moments && moments->count == n && col.size() == n) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) sm[r][c] = moments->cross[r][c];
  } else {
    Colour64 mu{};
    for (const auto& c : col)
      for (int k = 0; k < 3; ++k) mu[k] += c[k];
    for (int k = 0; k < 3; ++k) mu[k] /= dn;
    for (std::size_t i = 0; i < n; ++i) {
      double d[3] = {col[i][0] - mu[0], col[i][1] - mu[1], col[i][2] - mu[2]};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sm[r][c] += d[r] * d[c];
    }
  }
  if (sm[0][0] + sm[1][1] + sm[2][2] <= 1e-12) return std::nullopt;
  double v[3] = {0.5773502691896258, 0.5773502691896258, 0.5773502691896258};
  for (int round = 0; round < 30; ++round) {
    double w[3];
    for (int r = 0; r < 3; ++r) w[r] = sm[r][0] * v[0] + sm[r][1] * v[1] + sm[r][2] * v[2];
    double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (norm <= 1e-15) return std::nullopt;
    for (int r = 0; r < 3; ++r) v[r] = w[r] / norm;
  }
  // Each colour's place along the axis. Past 8,191 samples only the neighbours of every step-th sample
  // are read, so there each is worked out where it is read, by the same expression.
  const std::size_t step = sample_step(n);
  auto place = [&](std::size_t i) { return v[0] * col[i][0] + v[1] * col[i][1] + v[2] * col[i][2]; };
  std::vector<double> q;
  if (step == 1) {
    q.resize(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = place(i);
  }
  auto q_at = [&](std::size_t i) { return step == 1 ? q[i] : place(i); };

  // Binary search for a pixel among list positions [first, last).
  auto find_in = [&](std::size_t pixel, std::size_t first, std::size_t last) -> std::optional<std::size_t> {
    auto end = s.pixels.begin() + static_cast<std::ptrdiff_t>(last);
    auto it = std::lower_bound(s.pixels.begin() + static_cast<std::ptrdiff_t>(first), end, pixel);
    if (it == end || *it != pixel) return std::nullopt;
    return static_cast<std::size_t>(it - s.pixels.begin());
  };
  auto find = [&](std::size_t pixel) { return find_in(pixel, 0, n); };
  // In a strictly ascending list a neighbour lies next to the entry or at most a row away from it, so
  // the search narrows to those positions and finds what the whole-list search finds.
  const bool ascending = std::adjacent_find(s.pixels.begin(), s.pixels.end(),
                                            [](std::size_t a, std::size_t b) { return a >= b; }) == s.pixels.end();
  // The rows above and below are met in ascending order too: two cursors walk forward to them.
  std::size_t up_at = 0, down_at = 0;
  auto walk_to = [&](std::size_t& at, std::size_t pixel) -> std::optional<std::size_t> {
    while (at < n && s.pixels[at] < pixel) ++at;
    if (at == n || s.pixels[at] != pixel) return std::nullopt;
    return at;
  };
  auto neighbours = [&](std::size_t i, std::size_t L) {
    std::array<std::optional<std::size_t>, 4> out;
    if (!ascending) return std::array{find(L - 1), find(L + 1), find(L - width), find(L + width)};
    if (i > 0 && s.pixels[i - 1] == L - 1) out[0] = i - 1;
    if (i + 1 < n && s.pixels[i + 1] == L + 1) out[1] = i + 1;
    out[2] = walk_to(up_at, L - width);
    out[3] = walk_to(down_at, L + width);
    return out;
  };
  double a00 = 0, a01 = 0, a11 = 0, b0 = 0, b1 = 0;
  for (std::size_t i = 0; i < n && width > 0; i += step) {
    std::size_t L = s.pixels[i];
    if (L < width || L % width == 0 || L % width == width - 1) continue;
    auto [l, r, up, dw] = neighbours(i, L);
    if (!l || !r || !up || !dw) continue;
    double gx = (q_at(*r) - q_at(*l)) / 2, gy = (q_at(*dw) - q_at(*up)) / 2;
    double g = std::sqrt(gx * gx + gy * gy);
    if (g <= 1e-9) continue;
    double m0 = -gy / g, m1 = gx / g;
    double mp = m0 * s.xs[i] + m1 * s.ys[i];
    a00 += g * m0 * m0;
    a01 += g * m0 * m1;
    a11 += g * m1 * m1;
    b0 += g * m0 * mp;
    b1 += g * m1 * mp;
  }
  Point2 estimate;
  double adet = a00 * a11 - a01 * a01;
  double atr = a00 + a11;
  if (adet > 1e-9 * atr * atr) {
    estimate = {(a11 * b0 - a01 * b1) / adet, (a00 * b1 - a01 * b0) / adet};
  } else {
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) mx += s.xs[i], my += s.ys[i];
    estimate = {mx / dn, my / dn};
  }
  Box box = search_box(s);
  std::optional<RadiusScratch> own;
  const RadiusScratch& scratch = (fine ? *fine : own).emplace(s, strided(n, std::max<std::size_t>(1, n / 1024)), col);
  PairScorer scorer(scratch);
  auto score2 = [&](Point2 a, Point2 b) {
    const Pair cx{a.x, b.x}, cy{a.y, b.y};
    return scorer.score([&](std::size_t i) {
      const Pair dx = scratch.xs[i] - cx, dy = scratch.ys[i] - cy;
      return root(dx * dx + dy * dy);
    });
  };
  static constexpr double kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  // Compass search: the first of the eight directions that improves is taken and the list restarts;
  // when none does, the step halves.
  struct Walk {
    Point2 c;
    double best = 0;
  };
  Walk st{box.clamp(estimate)};
  st.best = score2(st.c, st.c)[0];
  double stride = 4.0;
  int evals = 0;
  while (true) {
    bool improved = false;
    for (const auto& d : kDirs) {
      const Point2 cand = box.clamp({st.c.x + stride * d[0], st.c.y + stride * d[1]});
      ++evals;
      const double sc = score2(cand, cand)[0];
      if (!(st.best - 1e-12 > sc)) continue;
      st.c = cand;
      st.best = sc;
      improved = true;
      break;
    }
    if (!improved) stride /= 2;
    if (!(stride > 0.03 && evals < 600)) break;
  }
  const Point2 c = st.c;
  std::vector<double> rs(n);
  for (std::size_t i = 0; i < n; ++i)
    rs[i] = std::sqrt((s.xs[i] - c.x) * (s.xs[i] - c.x) + (s.ys[i] - c.y) * (s.ys[i] - c.y));
  return radial_through(c, rs, col, interp, 1, 0, moments);
}

std::optional<RegionFill> fit_ellipse(const RegionSamples& s, const std::vector<Colour64>& col,
                                      InterpSpace interp, const RegionFill& radial, const ColourMoments* moments,
                                      const RadiusScratch* given_fine) {
  const RadialFill* rf = radial.as_radial();
  std::size_t n = s.size();
  if (!rf || n < 32) return std::nullopt;
  Box box = search_box(s);
  std::optional<RadiusScratch> own_fine;
  const RadiusScratch& fine =
      given_fine ? *given_fine : own_fine.emplace(s, strided(n, std::max<std::size_t>(1, n / 1024)), col);
  PairScorer scorer(fine);
  auto score = [&](Point2 c, double th, double a) {
    const Pair cx{c.x, c.x}, cy{c.y, c.y};
    const double cp = std::cos(th), sp = std::sin(th);
    const Pair ct{cp, cp}, st{sp, sp}, aa{a, a};
    return scorer.score([&](std::size_t i) {
      const Pair dx = fine.xs[i] - cx, dy = fine.ys[i] - cy;
      const Pair u = dx * ct + dy * st;
      const Pair v = dy * ct - dx * st;
      const Pair av = aa * v;
      return root(u * u + av * av);
    })[0];
  };
  constexpr double kLn2 = 0.6931471805599453;
  constexpr double kLn3 = 1.0986122886681098;
  constexpr double kLn8 = 2.0794415416798357;
  Point2 centre = rf->c;
  double theta = 0, ell = 0;
  double best = score(centre, 0, 1);
  for (int k = 0; k < 12; ++k) {
    const double th = static_cast<double>(15 * k) * (std::numbers::pi / 180.0);
    // Aspect 2 as such, aspect 3 as e^(ln 3) (3.0000000000000004).
    for (const auto& [aspect, l] : {std::pair{2.0, kLn2}, std::pair{std::exp(kLn3), kLn3}}) {
      const Point2 cc = box.clamp(centre);
      const double sc = score(cc, th, aspect);
      if (best - 1e-12 > sc) centre = cc, theta = th, ell = l, best = sc;
    }
  }
  std::array<double, 4> vec = {centre.x, centre.y, theta, ell};
  const std::array<double, 4> base = {1, 1, 0.17453292519943295, 0.25};
  auto clamp_vec = [&](std::array<double, 4> t) {
    Point2 cc = box.clamp({t[0], t[1]});
    t[0] = cc.x;
    t[1] = cc.y;
    t[3] = std::clamp(t[3], 0.0, kLn8);
    return t;
  };
  // Pattern search over (cx, cy, angle, ln aspect): each component up, then down; an acceptance
  // restarts at the first component, a round without one halves the scale.
  double scale = 4;
  int counter = 0;
  while (scale > 0.03 && counter < 800) {
    bool improved = false;
    for (std::size_t i = 0; i < 4 && !improved; ++i)
      for (const int dir : {1, -1}) {
        auto t = vec;
        t[i] += dir * base[i] * scale;
        t = clamp_vec(t);
        const double sc = score({t[0], t[1]}, t[2], std::exp(t[3]));
        if (!(best - 1e-12 > sc)) continue;
        vec = t;
        best = sc;
        counter += dir > 0 ? 1 : 2;
        improved = true;
        break;
      }
    if (!improved) {
      scale /= 2;
      counter += 8;
    }
  }
  double a = std::exp(vec[3]);
  if (a < 1.02) return std::nullopt;
  Point2 c{vec[0], vec[1]};
  double ct = std::cos(vec[2]), st = std::sin(vec[2]);
  std::vector<double> rs(n);
  for (std::size_t i = 0; i < n; ++i) rs[i] = elliptic_r(s.xs[i], s.ys[i], c, ct, st, a);
  return radial_through(c, rs, col, interp, a, vec[2], moments);
}

// ---- candidates ----

namespace {

// Seeds spanning under this part of the least ramp span tell a region whose ramps the stop gate
// refuses. An elliptic seed is only fitted when its radial seed spans more: over the corpus an
// ellipse never spans more than about 5.4 times such a radial seed. The linear-light seeds are only
// fitted when some sRGB seed spans more: over the corpus they never span more than 0.22 of the least
// ramp span beside such sRGB seeds.
constexpr double kNoiseSpanShare = 1.0 / 8.0;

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
          rad_places = seed_places(samples, *rad);
          if (two_colour_span(*rad, rad_places) < kNoiseSpanShare * tau) return;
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
  // The seeds whose places are known are read first; the places worked out here serve the stops too.
  bool srgb_noise = !spaces[1].seeds.empty();
  for (int known = 1; known >= 0 && srgb_noise; --known)
    for (std::size_t k = 0; k < spaces[1].seeds.size() && srgb_noise; ++k) {
      std::vector<double>& places = spaces[1].places[k];
      if (places.empty() != (known == 0)) continue;
      if (places.empty()) places = seed_places(samples, spaces[1].seeds[k]);
      srgb_noise = two_colour_span(spaces[1].seeds[k], places) < kNoiseSpanShare * tau;
    }
  // Samples made without their linear-light colours have them decoded only now that they are read.
  std::vector<Colour64> decoded;
  if (!srgb_noise) {
    if (samples.linear.size() != samples.size()) spaces[0].colours = &(decoded = linear_colours(samples.srgb));
    fit_space(spaces[0]);
  }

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

// ---- lookups ----

std::vector<ScoredFill> fills_for_sources(const std::vector<std::size_t>& sources,
                                          const std::vector<ScoredFill>& fitted, const std::vector<Rgb>& palette,
                                          Rgb fallback) {
  std::vector<ScoredFill> out;
  out.reserve(sources.size());
  for (std::size_t i : sources) {
    if (i < fitted.size()) {
      out.push_back(fitted[i]);
    } else {
      out.push_back({RegionFill::flat(i < palette.size() ? palette[i] : fallback), 0, 3, 0});
    }
  }
  return out;
}

std::vector<std::optional<FadePair>> fades_for_sources(const std::vector<std::size_t>& sources,
                                                       const std::vector<std::optional<FadePair>>& fades) {
  std::vector<std::optional<FadePair>> out;
  out.reserve(sources.size());
  for (std::size_t i : sources) out.push_back(i < fades.size() ? fades[i] : std::nullopt);
  return out;
}

// ---- fades ----

std::vector<Rgb> fade_stop_colours(const std::vector<GradientStop>& o, const std::vector<GradientStop>& c) {
  std::vector<Rgb> out;
  out.reserve(o.size());
  for (std::size_t k = 0; k < o.size(); ++k) {
    float a = std::min(std::max(o[k].colour[0], 0.0f), 1.0f);
    const Rgb& col = k < c.size() ? c[k].colour : c.back().colour;
    Rgb r;
    for (int ch = 0; ch < 3; ++ch) r[ch] = col[ch] * a + 1.0f - a;
    out.push_back(r);
  }
  return out;
}

RegionFill fade_over_white(const FadePair& fade) {
  std::vector<Rgb> cols = fade_stop_colours(native::fill_stop_list(fade.opacity), native::fill_stop_list(fade.colour));
  if (fade.opacity.is_flat()) return RegionFill::flat(cols.front());
  std::vector<GradientStop> mids = fade.opacity.mids();
  for (std::size_t j = 0; j < mids.size(); ++j) mids[j].colour = cols[j + 1];
  return fade.opacity.with_stops(cols.front(), std::move(mids), cols.back());
}

}  // namespace scrivet_trace::gradient
