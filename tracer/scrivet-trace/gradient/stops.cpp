// The interior-stop fit of a ramp: the robust colour fit at knots and the knot search.
#include "tracer/scrivet-trace/gradient/stops.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-fit/golden.hpp"
#include "tracer/scrivet-trace/alpha/colour_steps.hpp"
#include "tracer/scrivet-trace/gradient/stops_kernels.hpp"

namespace scrivet_trace::gradient::stops {

using namespace kernels;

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

// Gaussian elimination with partial pivoting on the first n rows of `a` and `rhs` (both taken apart),
// back substitution into out[0..n); false on a pivot below 1e-12.
template <class Matrix, class Rhs, class Out>
bool solve_rows(Matrix& a, Rhs& rhs, std::size_t n, Out& out) {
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
  for (std::size_t i = n; i-- > 0;) {
    for (int ch = 0; ch < 3; ++ch) {
      double acc = rhs[i][ch];
      for (std::size_t c = i + 1; c < n; ++c) acc -= a[i][c] * out[c][ch];
      out[i][ch] = acc / a[i][i];
    }
  }
  return true;
}

bool solve(std::vector<std::vector<double>> a, std::vector<Colour64> rhs, std::vector<Colour64>& out) {
  out.assign(a.size(), Colour64{});
  return solve_rows(a, rhs, a.size(), out);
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
// Left unset when made: a fit writes each sample's slot before it reads it, and a probe's fresh
// buffers were otherwise zeroed at every probe.
struct FitBuffers {
  std::unique_ptr<std::uint32_t[]> seg_j;
  std::unique_ptr<double[]> seg_s;
  std::size_t size = 0;
};

// Without `with_cost` the fit's cost is left at 0: the colours never read it.
std::optional<StopFit> fit_packed(const std::vector<PackedColour>& x, const std::vector<double>& ts,
                                  const std::vector<double>& knots, const std::vector<double>& weights,
                                  double delta, int iterations, FitBuffers& buf, bool with_cost = true) {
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
  if (buf.size < m) {
    buf.seg_j = std::make_unique_for_overwrite<std::uint32_t[]>(m);
    buf.seg_s = std::make_unique_for_overwrite<double[]>(m);
    buf.size = m;
  }
  std::uint32_t* seg_j = buf.seg_j.get();
  double* seg_s = buf.seg_s.get();
  // On ascending knots the scan's stopping place is the count of knots below t, which takes no
  // data-dependent branches.
  bool ascending = true;
  for (std::size_t k = 0; k < nk; ++k)
    if (std::isnan(K[k]) || (k > 0 && K[k] < K[k - 1])) ascending = false;
  // The count over a knot list of a size known when compiled (the ends and one or two stops) is
  // unrolled: the same count.
  auto locate_ascending = [&](auto size) {
    const std::size_t count = decltype(size)::value == 0 ? nk : decltype(size)::value;
    const std::size_t last = count - 1;
    const double* k_at = K.data();
    for (std::size_t i = 0; i < m; ++i) {
      const double t = ts[i];
      std::size_t c = 0;
      for (std::size_t k = 0; k < count; ++k) c += k_at[k] < t ? 1 : 0;
      const std::size_t j = c == 0 ? 1 : std::min(c, last);
      const double lo = k_at[j - 1], hi = k_at[j];
      const double f = std::clamp((t - lo) / (hi - lo), 0.0, 1.0);
      seg_j[i] = static_cast<std::uint32_t>(j);
      seg_s[i] = hi > lo ? f : 1.0;
    }
  };
  if (ascending && nk == 3) {
    locate_ascending(std::integral_constant<std::size_t, 3>{});
  } else if (ascending && nk == 4) {
    locate_ascending(std::integral_constant<std::size_t, 4>{});
  } else if (ascending) {
    locate_ascending(std::integral_constant<std::size_t, 0>{});
  } else {
    for (std::size_t i = 0; i < m; ++i) {
      auto [j, s] = segment_of(ts[i], K);
      seg_j[i] = static_cast<std::uint32_t>(j);
      seg_s[i] = s;
    }
  }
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
    std::fill(diag.begin(), diag.end(), 0.0);
    std::fill(off.begin(), off.end(), 0.0);
    std::fill(rp.begin(), rp.end(), PackedColour{Lanes{0.0, 0.0}, 0.0});
    // Neighbouring samples mostly share a segment: its sums stay in registers over the run and go back
    // to their slots when the segment changes, each sum still taking its samples in order. The first
    // pass reads the caller's weights; each later one reweights a sample from its residual to the fit
    // before as it reaches it (the fit is only replaced after the pass).
    // The samples, weights and the run's two fitted colours are read through locals, which the
    // slot stores cannot change: residual's operations on the same values.
    const PackedColour* xs = x.data();
    const double* ws = weights.data();
    auto accumulate = [&](auto reweighted) {
      for (std::size_t i = 0; i < m;) {
        const std::size_t j = seg_j[i];
        double d_lo = diag[j - 1], d_hi = diag[j], o = off[j];
        Lanes rg_lo = rp[j - 1].rg, rg_hi = rp[j].rg;
        double b_lo = rp[j - 1].b, b_hi = rp[j].b;
        const Lanes fit_lo = Cp[j - 1].rg, fit_hi = Cp[j].rg;
        const double fit_lo_b = Cp[j - 1].b, fit_hi_b = Cp[j].b;
        for (; i < m && seg_j[i] == j; ++i) {
          const double s = seg_s[i];
          const double u = 1 - s;
          const PackedColour xi = xs[i];
          double wi = ws[i];
          if constexpr (decltype(reweighted)::value) {
            const Lanes d = xi.rg - (Lanes{u, u} * fit_lo + Lanes{s, s} * fit_hi);
            const double db = xi.b - (u * fit_lo_b + s * fit_hi_b);
            const Lanes q = d * d;
            double d2 = 0;
            d2 += q[0];
            d2 += q[1];
            d2 += db * db;
            const double r = root(d2);
            wi = r > delta ? delta / r : 1.0;
          }
          const double a = wi * u, b = wi * s;
          d_lo += a * u;
          d_hi += b * s;
          o += b * u;
          rg_lo += Lanes{a, a} * xi.rg;
          b_lo += a * xi.b;
          rg_hi += Lanes{b, b} * xi.rg;
          b_hi += b * xi.b;
        }
        diag[j - 1] = d_lo;
        diag[j] = d_hi;
        off[j] = o;
        rp[j - 1] = {rg_lo, b_lo};
        rp[j] = {rg_hi, b_hi};
      }
    };
    if (it > 0)
      accumulate(std::true_type{});
    else
      accumulate(std::false_type{});
    for (std::size_t k = 0; k < nk; ++k) rhs[k] = {rp[k].rg[0], rp[k].rg[1], rp[k].b};
    if (!solve(dense_rows(diag, off), rhs, C)) return std::nullopt;
    for (std::size_t k = 0; k < nk; ++k) Cp[k] = {Lanes{C[k][0], C[k][1]}, C[k][2]};
  }
  double cost = 0;
  for (std::size_t i = 0; i < m && with_cost; ++i) {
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

double kernels::run_cost_base(const double* t, const double* r, const double* g, const double* b,
                              std::size_t count, const RunLine& L) {
  return run_cost_lanes(t, r, g, b, count, L);
}

namespace {

double run_cost(const double* t, const double* r, const double* g, const double* b, std::size_t count,
                const RunLine& L) {
#if defined(__x86_64__) || defined(__i386__)
  if (scrivet_core::cpu::has_avx2()) return run_cost_avx2(t, r, g, b, count, L);
#endif
  return run_cost_base(t, r, g, b, count, L);
}

}  // namespace

double line_run_cost(const double* t, const double* r, const double* g, const double* b, std::size_t count,
                     const SegmentLine& line, bool base_kernel) {
  const RunLine L{line.lo, line.inv, line.delta, {line.c0[0], line.c0[1], line.c0[2]},
                  {line.dc[0], line.dc[1], line.dc[2]}};
  return base_kernel ? run_cost_base(t, r, g, b, count, L) : run_cost(t, r, g, b, count, L);
}

namespace {

// The indices of the first n places (none NaN) by ascending place, equal places by index: the order a
// sort of (place, index) pairs gives, by a byte-wise radix sort of keys that order as the doubles do.
struct KeyedIndex {
  std::uint64_t first;
  std::uint32_t second;
};
std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>> place_order(const std::vector<double>& ts, std::size_t n) {
  auto key = [](double v) {
    if (v == 0) v = 0.0;  // -0 sorts with +0
    const auto u = std::bit_cast<std::uint64_t>(v);
    return (u >> 63) != 0 ? ~u : u | (std::uint64_t{1} << 63);
  };
  // Every entry is written before it is read: a in the first loop, b by each pass's scatter.
  std::vector<KeyedIndex, UnsetAllocator<KeyedIndex>> a(n), b(n);
  std::array<std::array<std::uint32_t, 256>, 8> count{};
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = {key(ts[i]), static_cast<std::uint32_t>(i)};
    for (int d = 0; d < 8; ++d) ++count[d][(a[i].first >> (8 * d)) & 0xFF];
  }
  for (int d = 0; d < 8; ++d) {
    // A byte every key shares leaves the order as it is.
    if (n == 0 || count[d][(a[0].first >> (8 * d)) & 0xFF] == n) continue;
    std::array<std::uint32_t, 256> at{};
    for (std::size_t v = 1; v < 256; ++v) at[v] = at[v - 1] + count[d][v - 1];
    for (const auto& e : a) b[at[(e.first >> (8 * d)) & 0xFF]++] = e;
    a.swap(b);
  }
  std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i].second;
  return out;
}

}  // namespace

OrderedSamples order_samples(const std::vector<Colour64>& colours, const std::vector<double>& ts,
                             const std::vector<double>& weights) {
  OrderedSamples o;
  const std::size_t n = std::min({colours.size(), ts.size(), weights.size()});
  for (std::size_t i = 0; i < n; ++i)
    if (std::isnan(ts[i])) return o;
  const auto order = place_order(ts, n);
  // Each array is written in full below: the sums from their first entry, 0.
  o.t.resize(n), o.r.resize(n), o.g.resize(n), o.b.resize(n);
  for (UnsetDoubles* v : {&o.w, &o.wt, &o.wtt, &o.wx[0], &o.wx[1], &o.wx[2], &o.wtx[0], &o.wtx[1], &o.wtx[2]})
    v->resize(n + 1), (*v)[0] = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = order[k];
    const double t = ts[i], w = weights[i];
    o.t[k] = t, o.r[k] = colours[i][0], o.g[k] = colours[i][1], o.b[k] = colours[i][2];
    o.w[k + 1] = o.w[k] + w;
    o.wt[k + 1] = o.wt[k] + w * t;
    o.wtt[k + 1] = o.wtt[k] + w * t * t;
    for (int c = 0; c < 3; ++c) {
      o.wx[c][k + 1] = o.wx[c][k] + w * colours[i][c];
      o.wtx[c][k + 1] = o.wtx[c][k] + w * t * colours[i][c];
    }
  }
  o.usable = true;
  return o;
}

std::optional<double> ordered_knot_cost(const OrderedSamples& s, const std::vector<double>& knots, double t,
                                        double delta) {
  // A probe's knot list is short (the ends, the stops kept so far, the probe): it lives on the stack.
  constexpr std::size_t kMaxKnots = 8;
  if (!s.usable || knots.size() + 3 > kMaxKnots) return std::nullopt;
  std::array<double, kMaxKnots> K{};
  std::size_t nk = 0;
  K[nk++] = 0.0;
  for (double k : knots) K[nk++] = k;
  K[nk++] = t;
  // At most six to order: an insertion sort (std::sort here draws a false bounds warning from g++ 12).
  for (std::size_t i = 2; i < nk; ++i) {
    const double v = K[i];
    std::size_t j = i;
    for (; j > 1 && total_key(v) < total_key(K[j - 1]); --j) K[j] = K[j - 1];
    K[j] = v;
  }
  K[nk++] = 1.0;
  for (std::size_t k = 1; k < nk; ++k)
    if (std::isnan(K[k]) || K[k] < K[k - 1]) return std::nullopt;
  const std::size_t last = nk - 1, n = s.t.size();
  // Segment j holds the samples in (K[j-1], K[j]]; the first also those at or below K[0], the last
  // those above K[last].
  std::array<std::size_t, kMaxKnots> end{};
  end[0] = 0;
  end[last] = n;
  for (std::size_t j = 1; j < last; ++j)
    end[j] = static_cast<std::size_t>(std::upper_bound(s.t.begin(), s.t.end(), K[j]) - s.t.begin());
  const std::size_t below = static_cast<std::size_t>(std::lower_bound(s.t.begin(), s.t.end(), K[0]) - s.t.begin());
  const std::size_t above = static_cast<std::size_t>(std::upper_bound(s.t.begin(), s.t.end(), K[last]) - s.t.begin());

  std::array<double, kMaxKnots> diag{}, off{};
  std::array<Colour64, kMaxKnots> rhs{};
  // Samples whose place along the segment is pinned at one end (clamped or on a zero-length segment).
  auto add_pinned = [&](std::size_t p, std::size_t q, std::size_t k) {
    if (q <= p) return;
    diag[k] += s.w[q] - s.w[p];
    for (int c = 0; c < 3; ++c) rhs[k][c] += s.wx[c][q] - s.wx[c][p];
  };
  for (std::size_t j = 1; j < nk; ++j) {
    std::size_t p = end[j - 1], q = end[j];
    const double lo = K[j - 1], hi = K[j];
    if (!(hi > lo)) {
      add_pinned(p, q, j);
      continue;
    }
    if (j == 1) add_pinned(p, std::max(p, std::min(below, q)), 0), p = std::max(p, std::min(below, q));
    if (j == last) add_pinned(std::max(p, std::min(above, q)), q, last), q = std::max(p, std::min(above, q));
    if (q <= p) continue;
    const double L = hi - lo;
    // Few samples or a narrow segment: summing them directly keeps the cancellation of the moment
    // form out of the system.
    if (q - p < 32 || L < 1.0 / 64) {
      for (std::size_t i = p; i < q; ++i) {
        const double sv = std::clamp((s.t[i] - lo) / L, 0.0, 1.0), u = 1 - sv;
        const double w = s.w[i + 1] - s.w[i];
        diag[j - 1] += w * u * u;
        diag[j] += w * sv * sv;
        off[j] += w * sv * u;
        const double x[3] = {s.r[i], s.g[i], s.b[i]};
        for (int c = 0; c < 3; ++c) rhs[j - 1][c] += w * u * x[c], rhs[j][c] += w * sv * x[c];
      }
      continue;
    }
    const double W = s.w[q] - s.w[p], T = s.wt[q] - s.wt[p], TT = s.wtt[q] - s.wtt[p];
    const double L2 = L * L;
    diag[j - 1] += (hi * hi * W - 2 * hi * T + TT) / L2;
    diag[j] += (TT - 2 * lo * T + lo * lo * W) / L2;
    off[j] += ((hi + lo) * T - TT - hi * lo * W) / L2;
    for (int c = 0; c < 3; ++c) {
      const double X = s.wx[c][q] - s.wx[c][p], TX = s.wtx[c][q] - s.wtx[c][p];
      rhs[j - 1][c] += (hi * X - TX) / L;
      rhs[j][c] += (TX - lo * X) / L;
    }
  }
  // The tridiagonal system with the same ridge, pivoting and refusal as the per-sample fit's solve.
  std::array<std::array<double, kMaxKnots>, kMaxKnots> A{};
  for (std::size_t i = 0; i < nk; ++i) {
    A[i][i] = diag[i] + 1e-9;
    if (i > 0) A[i][i - 1] = off[i];
    if (i + 1 < nk) A[i][i + 1] = off[i + 1];
  }
  std::array<Colour64, kMaxKnots> C{};
  if (!solve_rows(A, rhs, nk, C)) return kMaxCost;

  const double delta2 = delta * delta;
  double cost = 0;
  for (std::size_t j = 1; j < nk; ++j) {
    const std::size_t p = end[j - 1], q = end[j];
    const double lo = K[j - 1], hi = K[j];
    const bool pinned = !(hi > lo);
    const double inv = pinned ? 0.0 : 1.0 / (hi - lo);
    const Colour64& c0 = C[j - 1];
    const Colour64 dc{C[j][0] - c0[0], C[j][1] - c0[1], C[j][2] - c0[2]};
    auto one = [&](std::size_t i, double sv) {
      const double dr = s.r[i] - (c0[0] + sv * dc[0]);
      const double dg = s.g[i] - (c0[1] + sv * dc[1]);
      const double db = s.b[i] - (c0[2] + sv * dc[2]);
      const double r2 = dr * dr + dg * dg + db * db;
      cost += r2 <= delta2 ? r2 : delta * (2 * root(r2) - delta);
    };
    if (pinned) {
      for (std::size_t i = p; i < q; ++i) one(i, 1.0);
      continue;
    }
    // Only the first and last segments hold places beyond their ends; inside, a sample's place along
    // its segment needs no clamp.
    std::size_t a = p, z = q;
    if (j == 1)
      for (; a < z && s.t[a] < lo; ++a) one(a, 0.0);
    if (j == last)
      for (; z > a && s.t[z - 1] > hi; --z) one(z - 1, 1.0);
    const std::size_t run = (z - a) / 4 * 4;
    if (run > 0) {
      const RunLine line{lo, inv, delta, {c0[0], c0[1], c0[2]}, {dc[0], dc[1], dc[2]}};
      cost += run_cost(&s.t[a], &s.r[a], &s.g[a], &s.b[a], run, line);
      a += run;
    }
    for (; a < z; ++a) one(a, (s.t[a] - lo) * inv);
  }
  return cost;
}

std::vector<double> sample_params(const RegionFill& seed, const RegionSamples& s,
                                  const std::vector<std::size_t>& positions) {
  std::vector<double> out;
  out.reserve(positions.size());
  // The evaluator's places are ramp_param's, with the turn's sine and cosine taken once.
  const FillEvaluator ev(seed);
  for (std::size_t p : positions) out.push_back(ev.param_at(s.xs.at(p), s.ys.at(p)));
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
  // The samples sampled_colours reads; every version keeps the seed's geometry, so the places at
  // them are worked out once for the seed and all its versions.
  std::size_t stride = std::max<std::size_t>(N / 4096, 1);
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < N; i += stride) positions.push_back(i);
  std::vector<double> ts = job.places ? *job.places : sample_params(seed, s, positions);
  auto report = [] {
    return scrivet_core::env_flag("SCRIVET_EVDBG") || GRADIENT_TRACE_ACTIVE.load(std::memory_order_relaxed);
  };
  // A seed whose end colours already span clearly under the gate is refused as the full span would
  // refuse it, without its colours at every sample.
  if (two_colour_span(seed, ts) + 1e-6 < ctx.tau && !report()) return {};
  const std::vector<Rgb> seed_colours = sampled_colours_at(seed, ts);
  double span = colour_span_of(seed_colours);
  double support = outlier_fraction_of(seed_colours, ctx.median, span);
  if (0.1 > support || ctx.tau > span) {
    if (report()) {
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

  std::size_t n = positions.size();
  if (n < 64) return out;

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

  const OrderedSamples ordered = order_samples(colours, ts, weights);
  // Two order statistics of the places. The ordered samples hold them sorted already, -0 beside +0
  // rather than before it: a zero's sign changes none of the differences and sums below. Else a
  // selection each gives what a full sort would.
  std::vector<double> order;
  auto at_quantile = [&](double q) {
    const std::size_t pos = std::min(static_cast<std::size_t>(std::round(q * static_cast<double>(n - 1))), n - 1);
    if (ordered.usable && ts.size() == n) return ordered.t[pos];
    if (order.empty()) order = ts;
    auto at = order.begin() + static_cast<std::ptrdiff_t>(pos);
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
    // knot_cost's own sums, sample by sample: the running-sum form rounds otherwise, and on a clean ramp,
    // where every probe costs about the same, that rounding moved the knot.
    auto probe = [&](double t) { return knot_cost(st, t); };
    tbb::parallel_for(0, 17, [&](int k) { grid[static_cast<std::size_t>(k)] = probe(a + k * step); });
    int best_k = -1;
    for (int k = 0; k < 17; ++k) {
      double c = grid[static_cast<std::size_t>(k)];
      if (std::isnan(c) || !(c < kMaxCost)) continue;
      if (best_k < 0 || c < grid[static_cast<std::size_t>(best_k)]) best_k = k;
    }
    if (best_k < 0) break;
    double tk = a + best_k * step;
    const double g0 = std::max(tk - step, a), g1 = std::min(tk + step, b);
    const auto [glo, ghi] = ahead ? golden_ends_ahead(probe, g0, g1, 16) : golden_ends(probe, g0, g1, 16);
    double knot = (glo + ghi) / 2;
    if (std::isnan(knot)) break;
    bool crowded = false;
    for (double existing : knots)
      if (std::fabs(existing - knot) < margin) crowded = true;
    if (crowded) break;
    knots.push_back(knot);
    sort_total(knots);
    // Only the fit's colours are read.
    auto fit = fit_packed(packed, ts, knots, weights, delta, 2, buf, false);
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
    std::vector<Rgb> vcols = sampled_colours_at(version, ts);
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
