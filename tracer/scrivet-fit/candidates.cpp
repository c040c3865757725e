#include "tracer/scrivet-fit/candidates.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-fit/candidates_kernels.hpp"
#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-fit/roots.hpp"
#include "tracer/scrivet-fit/trig.hpp"

namespace scrivet_fit::candidates {

using namespace lanes;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// std::round's value for the quotients wrap_angle meets, in line: two angles' difference over 2 pi
// lies in [-1, 1], where rounding half away from zero gives -1, 0 or 1.
double round_turns(double x) {
  if (!(std::fabs(x) < 1.5)) return std::round(x);
  return x >= 0.5 ? 1.0 : (x <= -0.5 ? -1.0 : 0.0);
}

double wrap_angle(double th) { return (th / kTwoPi - round_turns(th / kTwoPi)) * kTwoPi; }

double wrap_step(double d) {
  if (d > std::numbers::pi) return d - kTwoPi;
  if (d < -std::numbers::pi) return d + kTwoPi;
  return d;
}

// The samples' lists as one: each is at a fixed offset from one register, not a pointer of its own
// (more than the registers for arguments hold, so reloaded in every step).
void prepare_samples(const std::vector<Point>& pts, const std::vector<double>& sig, const std::vector<double>& s,
                     std::size_t i, std::size_t j, std::size_t N, Samples& out) {
  sample_lanes<V2>(pts, sig, s, i, j, out.m, N, out.qx.data(), out.qy.data(), out.u.data(), out.v.data());
}

using scrivet_core::cpu::has_avx;

}  // namespace

CircleMoments CircleMoments::build(const std::vector<Point>& pts, const std::vector<double>& sig) {
  CircleMoments m;
  const std::size_t n = pts.size();
  auto weight = [&](std::size_t k) {
    if (k >= sig.size()) return 4.0;
    const double s = std::max(sig[k], 0.001);
    return 1.0 / (s * s);
  };
  m.rows.assign(n + 1, {});
  for (std::size_t k = 0; k < n; ++k) {
    const double w = weight(k);
    const double x = pts[k].x, y = pts[k].y, r2 = x * x + y * y;
    const std::array<double, 10> t{w, w * x, w * y, w * r2, w * x * x, w * x * y, w * y * y, w * x * r2, w * y * r2,
                                   w * r2 * r2};
    for (std::size_t c = 0; c < 10; ++c) m.rows[k + 1][c] = m.rows[k][c] + t[c];
  }
  return m;
}

double line_cost(const std::vector<Point>& pts, const PointTangents& t, std::size_t i, std::size_t j, double chi2,
                 double lambda, bool closed) {
  const Point out = t.outgoing.at(i), in = t.incoming.at(j);
  return line_cost(pts, t, i, j, chi2, lambda, closed, std::hypot(out.x, out.y), std::hypot(in.x, in.y));
}

double line_cost(const std::vector<Point>& pts, const PointTangents& t, std::size_t i, std::size_t j, double chi2,
                 double lambda, bool closed, double outgoing_length, double incoming_length) {
  // The chord's length is taken once for both turn charges.
  auto turn = [lambda](Point u, double lu, Point v, double lv) { return tangents::turn_penalty(u, lu, v, lv, lambda); };
  const Point d = sub(pts.at(j), pts.at(i));
  const bool charged_start = start_charged(i, closed), charged_end = end_charged(j, pts.size(), closed);
  const double ld = charged_start || charged_end ? trig::hypot(d.x, d.y) : 0.0;
  double cost = 2.0 * lambda + chi2 / 2.0;
  if (charged_start) cost += turn(t.outgoing.at(i), outgoing_length, d, ld);
  if (charged_end) cost += turn(d, ld, t.incoming.at(j), incoming_length);
  return cost;
}

namespace {

std::array<double, 4> project_four(const BernsteinCubic& c, const double* qx, const double* qy, const double* u) {
  return project_lanes<V2>(c, qx, qy, u);
}

Running sum_until(const BernsteinCubic& c, const Samples& s, Running run, double limit) {
  return error_sum<V2, false>(c, s, run, limit);
}

// The same where every sample's parameter lies in [0, 1].
Running sum_until_in_unit(const BernsteinCubic& c, const Samples& s, Running run, double limit) {
  return error_sum<V2, true>(c, s, run, limit);
}

using ProjectFour = std::array<double, 4> (*)(const BernsteinCubic&, const double*, const double*, const double*);
using SumUntil = Running (*)(const BernsteinCubic&, const Samples&, Running, double);

// The processor's best versions, picked once.
ProjectFour pick_project_four() { return has_avx() ? project_four_avx : project_four; }
SumUntil pick_sum_until(bool in_unit) {
  if (in_unit) return has_avx() ? sum_until_in_unit_avx : sum_until_in_unit;
  return has_avx() ? sum_until_avx : sum_until;
}

}  // namespace

std::array<double, 4> project_samples(const std::array<Point, 4>& c, const std::array<Point, 4>& pts,
                                      const std::array<double, 4>& params) {
  const FourOffsets q(Point{0.0, 0.0}, pts.data(), 4);
  return pick_project_four()(BernsteinCubic::of(c), q.x.data(), q.y.data(), params.data());
}

SpanSamples SpanSamples::of(const std::vector<Point>& pts, const std::vector<double>& sig,
                            const std::vector<double>& s, std::size_t i, std::size_t j, bool sampled) {
  SpanSamples out;
  if (j <= i + 1) return out;
  const std::size_t N = j - i - 1;
  out.m = sampled ? std::min<std::size_t>(N, 32) : N;
  out.h = static_cast<double>(N) / static_cast<double>(out.m);
  const std::size_t padded = (out.m + 3) / 4 * 4;
  out.p.assign(padded, Point{});
  out.u.assign(padded, 0.0);
  out.v.assign(padded, 1.0);
  for (std::size_t k = 0; k < out.m; ++k) {
    // Sample positions depend only on k, m and N.
    std::size_t q = i + 1 +
                    static_cast<std::size_t>(std::floor((static_cast<double>(k) + 0.5) * static_cast<double>(N) /
                                                        static_cast<double>(out.m)));
    q = std::min(q, j - 1);
    out.p[k] = pts.at(q);
    out.u[k] = (s.at(q) - s.at(i)) / std::max(s.at(j) - s.at(i), 1e-12);
    const double sg = std::max(sig.at(q), 1e-6);
    out.v[k] = sg * sg;
  }
  return out;
}

double cubic_error(const SpanSamples& smp, const std::array<Point, 4>& cubic) {
  const ProjectFour project = pick_project_four();
  const BernsteinCubic c = BernsteinCubic::of(cubic);
  double err = 0.0;
  for (std::size_t k0 = 0; k0 < smp.m; k0 += 4) {
    const std::size_t cnt = std::min<std::size_t>(4, smp.m - k0);
    const FourOffsets q(Point{0.0, 0.0}, smp.p.data() + k0, cnt);
    const auto d2 = project(c, q.x.data(), q.y.data(), smp.u.data() + k0);
    for (std::size_t r = 0; r < cnt; ++r) err += d2[r] * smp.h / smp.v[k0 + r];
  }
  return err;
}

double cubic_error(const std::vector<Point>& pts, const std::vector<double>& sig, const std::vector<double>& s,
                   std::size_t i, std::size_t j, const std::array<Point, 4>& cubic, bool sampled) {
  if (j <= i + 1) return 0.0;
  return cubic_error(SpanSamples::of(pts, sig, s, i, j, sampled), cubic);
}

namespace {

// At most four (d0, d1) pairs, in place.
struct HandlePairs {
  std::array<std::pair<double, double>, 4> v{};
  std::size_t n = 0;
  const std::pair<double, double>* begin() const { return v.data(); }
  const std::pair<double, double>* end() const { return v.data() + n; }
  bool empty() const { return n == 0; }
};

// The pairs of the end tangents' turns th0, th1 from the chord given as their sines and cosines.
HandlePairs handle_pairs(double s0, double c0, double s1, double c1, double a, double m) {
  const double a4 = -9.0 * c0 * (((2.0 * s1 * c1 * c0 + s0 * (2.0 * c1 * c1 - 1.0)) * c0 - 2.0 * s1 * c1) * c0 - c1 * c1 * s0);
  const double a3 = 12.0 * ((((c1 * (30.0 * a * c1 - s1) - 15.0 * a) * c0 + 2.0 * s0 - c1 * s0 * (c1 + 30.0 * a * s1)) * c0 +
                             c1 * (s1 - 15.0 * a * c1)) * c0 -
                            s0 * c1 * c1);
  const double a2 = 12.0 * ((((70.0 * m + 15.0 * a) * s1 * s1 + c1 * (9.0 * s1 - 70.0 * c1 * m - 5.0 * c1 * a)) * c0 -
                             5.0 * s0 * s1 * (3.0 * s1 - 4.0 * c1 * (7.0 * m + a))) * c0 -
                            c1 * (9.0 * s1 - 70.0 * c1 * m - 5.0 * c1 * a));
  const double a1 = 16.0 * (((12.0 * s0 - 5.0 * c0 * (42.0 * m - 17.0 * a)) * s1 - 70.0 * c1 * (3.0 * m - a) * s0 -
                             75.0 * c0 * c1 * a * a) * s1 -
                            75.0 * c1 * c1 * a * a * s0);
  const double a0 = 80.0 * s1 * (42.0 * s1 * m - 25.0 * a * (s1 - c1 * a));
  constexpr double eps = 1e-12;
  roots::Few r;
  HandlePairs out;
  if (std::fabs(a4) > eps) {
    auto f = roots::factor_quartic(a3 / a4, a2 / a4, a1 / a4, a0 / a4);
    if (f) {
      for (const auto& q : {f->first, f->second}) {
        const roots::Few qr = roots::quadratic_roots(q.q, q.p, 1.0);
        if (qr.empty()) r.push(-q.p / 2.0);
        for (double x : qr) r.push(x);
      }
    }
  } else if (std::fabs(a3) > eps) {
    r = roots::cubic_roots(a0, a1, a2, a3);
  } else if (std::fabs(a2) > eps || std::fabs(a1) > eps || std::fabs(a0) > eps) {
    r = roots::quadratic_roots(a0, a1, a2);
  } else {
    out.v[out.n++] = {1.0 / 3.0, 1.0 / 3.0};
    return out;
  }
  const double s01 = s0 * c1 + s1 * c0;
  for (double d0 : r) {
    std::pair<double, double> pr;
    if (d0 > 0.0) {
      const double d1 = (d0 * s0 - a * 10.0 / 3.0) / (0.5 * d0 * s01 - s1);
      pr = d1 > 0.0 ? std::make_pair(d0, d1) : std::make_pair(s1 / s01, 0.0);
    } else {
      pr = {0.0, s0 / s01};
    }
    if (std::isfinite(pr.first) && std::isfinite(pr.second) && pr.first >= 0.0 && pr.second >= 0.0) out.v[out.n++] = pr;
  }
  return out;
}

}  // namespace

std::vector<std::pair<double, double>> cubic_handle_solutions(double th0, double th1, double a, double m) {
  const HandlePairs p = handle_pairs(std::sin(th0), std::cos(th0), std::sin(th1), std::cos(th1), a, m);
  return {p.begin(), p.end()};
}

CubicCandidate cubic_candidate(const std::vector<Point>& pts, const std::vector<double>& sig,
                               const std::vector<double>& chord, std::size_t i, std::size_t j, Point t0, Point t1,
                               const SpanIntegrals& in, bool sampled) {
  return cubic_candidate(pts, sig, chord, i, j, t0, t1, std::atan2(t0.y, t0.x), std::atan2(t1.y, t1.x), in, sampled);
}

namespace {

// |v| <= 1e100 (false for NaN): coordinates this size keep every error term finite.
bool moderate(double v) { return std::fabs(v) <= 1e100; }
bool moderate(Point p) { return moderate(p.x) && moderate(p.y); }

bool small_tangent(Point t) { return std::fabs(t.x) <= 1e10 && std::fabs(t.y) <= 1e10; }

CubicCandidate cubic_fit(const std::vector<Point>& pts, const std::vector<double>& sig, const std::vector<double>& chord,
                         std::size_t i, std::size_t j, Point t0, Point t1, double t0_angle, double t1_angle,
                         const SpanIntegrals& in, bool sampled, double give_up, bool moderate_span = false,
                         const CubicProgress* from = nullptr, CubicProgress* left = nullptr) {
  CubicCandidate res;
  const Point P0 = pts.at(i), P3 = pts.at(j);
  const Point d = sub(P3, P0);
  const double c2 = d.x * d.x + d.y * d.y;
  if (!(c2 >= 1e-18) || !std::isfinite(c2)) return res;
  Samples smp;
  const bool use_samples = sampled && j > i + 1;
  bool prepared = false;
  // The samples are placed when a handle pair first needs them (often none does); the span is
  // checked at once, as before.
  auto prepare = [&] {
    const std::size_t N = j - i - 1;
    smp.m = std::min<std::size_t>(N, 32);
    smp.h = count_of(N) / count_of(smp.m);
    (has_avx() ? prepare_samples_avx : prepare_samples)(pts, sig, chord, i, j, N, smp);
    prepared = true;
  };
  if (use_samples && (j >= pts.size() || j >= sig.size() || j >= chord.size()))
    throw std::out_of_range("prepare_samples: span past the points");
  // A sum may stop at the give-up bound only if every pair's terms are finite and never negative,
  // so that the terms left out could not bring it back under: moderate ends, tangents, samples'
  // offsets (at most twice a moderate coordinate), parameters and variances (at least 1e-12) keep
  // every coefficient and product far from overflow. Checked the first time a sum reaches the bound
  // (at once for a moderate list): 0 not yet, 1 safe, 2 not safe.
  int safe = use_samples && give_up < kInf ? (moderate_span ? 1 : 0) : 2;
  // Out of line and cold: a moderate list never asks, and inlined, its tests of the ends were worked
  // out ahead for every fit.
  auto check_safe = [&]() __attribute__((noinline, cold)) {
    bool ok = moderate(P0) && moderate(P3) && small_tangent(t0) && small_tangent(t1);
    for (std::size_t k = 0; ok && k < smp.m; ++k)
      ok = moderate(smp.qx[k] / 2.0) && moderate(smp.qy[k] / 2.0) && moderate(smp.u[k]) && moderate(smp.v[k]);
    safe = ok ? 1 : 2;
    return ok;
  };
  const double L = std::sqrt(c2);
  // The pairs to try, in order, and where each one's sum starts.
  const HandlePairs pairs = [&] {
    HandlePairs kept_pairs;
    if (from) {
      for (std::size_t p = 0; p < from->count; ++p) kept_pairs.v[p] = {from->d0[p], from->d1[p]};
      kept_pairs.n = from->count;
      return kept_pairs;
    }
    // The turns from the tangents' angles less the chord's, as angles: sines of cross products differ
    // from them in the last bits, which decides the handle pairs where a tangent runs along the chord.
    const double phid = trig::atan2(d.y, d.x);
    const double th0 = wrap_angle(t0_angle - phid), th1 = wrap_angle(phid - t1_angle);
    const auto [s0, k0] = trig::sincos(th0);
    const auto [s1, k1] = trig::sincos(th1);
    const double x0 = P0.x, y0 = P0.y, dx = d.x, dy = d.y;
    const double A = in.a - dx * (y0 + dy / 2.0);
    const double X = in.x - dx * (x0 * y0 + (x0 * dy + y0 * dx) / 2.0 + dx * dy / 3.0) - x0 * A;
    const double Y = (in.y - dx * (y0 * y0 + y0 * dy + dy * dy / 3.0)) / 2.0 - y0 * A;
    const double ua = A / c2;
    const double um = (dx * X + dy * Y) / (c2 * c2);
    return handle_pairs(s0, k0, s1, k1, ua, um);
  }();
  if (pairs.empty()) return res;
  // On a moderate list the arc lengths are finite and never fall, so each sample's (s - s_i) / span
  // lies in [0, 1] (the roundings are monotonic and the span at least the difference).
  const SumUntil sum = pick_sum_until(moderate_span);
  double best = kInf;
  bool any = false, tried = false;
  CubicProgress kept;
  for (std::size_t p = 0; p < pairs.n; ++p) {
    const auto [h0, h1] = pairs.v[p];
    if (h0 > 1.0 || h1 > 1.0) continue;
    const std::array<Point, 4> cub{P0, add(P0, scale(t0, h0 * L)), sub(P3, scale(t1, h1 * L)), P3};
    double err;
    bool lost = false, gave_up = false;
    Running run = from ? Running{from->error[p], from->summed[p]} : Running{};
    if (!use_samples) {
      err = cubic_error(pts, sig, chord, i, j, cub, sampled);
    } else {
      const BernsteinCubic bern = BernsteinCubic::of(cub);
      // After each sample: lost once the sum reaches the best pair's (there is one), given up once
      // it reaches give_up (where safe); the sum runs on to the lesser of the two and is looked at
      // there, which decides the same as looking after every sample. A sum carried on from a lower
      // bound stopped at the first sample its sum reached that bound at: a fresh sum would get there
      // the same, and would stop there too if it already reaches this limit.
      if (!prepared) prepare();
      for (;;) {
        const double limit = std::min(any ? best : kInf, safe != 2 ? give_up : kInf);
        if (!(run.err >= limit) || run.k == 0) {
          if (!(run.k < smp.m)) break;
          run = sum(bern, smp, run, limit);
          if (!(run.err >= limit)) break;
        }
        if (any && run.err >= best) {
          lost = true;
          break;
        }
        if (run.err >= give_up && safe != 2 && (safe == 1 || check_safe())) {
          gave_up = true;
          break;
        }
        if (!(run.k < smp.m)) break;
      }
      err = run.err;
    }
    tried = true;
    // Its exact error is at least give_up, above every pair that came in under it.
    if (gave_up) {
      kept.d0[kept.count] = h0;
      kept.d1[kept.count] = h1;
      kept.error[kept.count] = run.err;
      kept.summed[kept.count] = static_cast<std::uint8_t>(run.k);
      ++kept.count;
      continue;
    }
    if (!any) {
      any = true;
      best = err;
      res = {true, err, h0, h1};
    } else if (!lost && err < best) {
      best = err;
      res = {true, err, h0, h1};
    }
  }
  if (tried && !any) {
    res = {true, give_up, 0.0, 0.0, true};
    if (left) *left = kept;
  }
  return res;
}

}  // namespace

CubicCandidate cubic_candidate(const std::vector<Point>& pts, const std::vector<double>& sig,
                               const std::vector<double>& chord, std::size_t i, std::size_t j, Point t0, Point t1,
                               double t0_angle, double t1_angle, const SpanIntegrals& in, bool sampled) {
  return cubic_fit(pts, sig, chord, i, j, t0, t1, t0_angle, t1_angle, in, sampled, kInf);
}

CubicCandidate cubic_candidate_bounded(const std::vector<Point>& pts, const std::vector<double>& sig,
                                       const std::vector<double>& chord, std::size_t i, std::size_t j, Point t0,
                                       Point t1, double t0_angle, double t1_angle, const SpanIntegrals& in,
                                       double give_up, bool moderate) {
  return cubic_fit(pts, sig, chord, i, j, t0, t1, t0_angle, t1_angle, in, true, give_up, moderate);
}

CubicCandidate cubic_candidate_resumed(const std::vector<Point>& pts, const std::vector<double>& sig,
                                       const std::vector<double>& chord, std::size_t i, std::size_t j, Point t0,
                                       Point t1, double t0_angle, double t1_angle, const SpanIntegrals& in,
                                       double give_up, bool moderate, const CubicProgress* from, CubicProgress* left) {
  return cubic_fit(pts, sig, chord, i, j, t0, t1, t0_angle, t1_angle, in, true, give_up, moderate, from, left);
}

bool moderate_list(const std::vector<Point>& pts, const std::vector<double>& sig, const std::vector<double>& chord,
                   const PointTangents& t) {
  // What cubic_fit checks of a span's ends, tangents and samples, for every point at once. A sample's
  // parameter lies in [0, 1] where the arc lengths are finite and never fall.
  if (sig.size() < pts.size() || chord.size() < pts.size() || t.outgoing.size() < pts.size() ||
      t.incoming.size() < pts.size())
    return false;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const double sg = sig[k] < 1e-6 ? 1e-6 : sig[k];
    if (!moderate(pts[k]) || !moderate(sg * sg) || !small_tangent(t.outgoing[k]) || !small_tangent(t.incoming[k]))
      return false;
    if (!std::isfinite(chord[k]) || (k > 0 && !(chord[k] >= chord[k - 1]))) return false;
  }
  return true;
}

double cubic_shape_penalty(const std::array<Point, 4>& P, double lambda) {
  const Point ch = sub(P[3], P[0]);
  const double c2 = ch.x * ch.x + ch.y * ch.y;
  const double k1 = cross(sub(P[1], P[0]), sub(P[2], P[1]));
  const double k2 = cross(sub(P[2], P[1]), sub(P[3], P[2]));
  double pen = k1 * k2 < -1e-6 * std::max(c2, 1.0) ? 2.0 * lambda : 0.0;
  if (c2 > 1e-12) {
    const Point D1{P[0].x - 2.0 * P[1].x + P[2].x, P[0].y - 2.0 * P[1].y + P[2].y};
    const Point D2{P[1].x - 2.0 * P[2].x + P[3].x, P[1].y - 2.0 * P[2].y + P[3].y};
    const double E = 12.0 * (dot(D1, D1) + dot(D1, D2) + dot(D2, D2)) / c2;
    if (E > 2.5) pen += 0.5 * lambda * std::min(E - 2.5, 10.0);
  }
  return pen;
}

namespace {

// circle_residual of the span whose moments are `s`.
double residual_of(const std::array<double, 10>& s, Point c, double r) {
  if (r <= 1e-12) return kInf;
  const double W = s[0], Sx = s[1], Sy = s[2], Sr2 = s[3], Sxx = s[4], Sxy = s[5], Syy = s[6], Sxr = s[7], Syr = s[8],
               Sr4 = s[9];
  const double h = -2.0 * c.x, f = -2.0 * c.y, g = c.x * c.x + c.y * c.y - r * r;
  const double v = Sr4 + h * h * Sxx + f * f * Syy + g * g * W + 2.0 * h * Sxr + 2.0 * f * Syr + 2.0 * g * Sr2 +
                   2.0 * h * f * Sxy + 2.0 * h * g * Sx + 2.0 * f * g * Sy;
  return std::max(v, 0.0) / (4.0 * r * r);
}

}  // namespace

double circle_residual(const CircleMoments& mom, std::size_t i, std::size_t j, Point c, double r) {
  return residual_of(mom.range(i, j), c, r);
}

namespace {

// The tangent at offset d from the centre, of length len.
std::optional<Point> tangent_at(Point d, double len, bool increasing) {
  const Point v = increasing ? Point{-d.y, d.x} : Point{d.y, -d.x};
  if (!(len >= 1e-12) || !std::isfinite(len)) return std::nullopt;
  return Point{v.x / len, v.y / len};
}

// Whether the arc's turn U = atan2(y, x) about its centre goes the strides' way (`sign`) by 0.001 to
// 120 degrees, as the tests on U decide it. Where the ratio of y and x puts U plainly inside or
// outside those bounds (by a part in 1e5, far more than atan2's rounding), U is not worked out: with
// x > 0 the turn is atan(|y| / x), below a right angle; with x = 0 it is a right angle exactly; with
// x < 0 it is past 120 degrees just where |y| / |x| is below tan(60 degrees).
bool arc_turn_fits(double y, double x, int sign) {
  const double ay = std::fabs(y), ax = std::fabs(x);
  // Far from overflow and from subnormal products.
  const bool plain = ay > 1e-280 && ay < 1e280 && (x == 0.0 || (ax > 1e-280 && ax < 1e280));
  if (plain) {
    // U is 0 or turns against the strides.
    if ((y > 0.0) != (sign > 0)) return false;
    if (x == 0.0) return true;
    if (x > 0.0) {
      if (ay >= 0.0010001 * ax) return true;  // tan(0.001) = 0.00100000033
      if (ay <= 0.0009999 * ax) return false;
    } else {
      if (ay >= 1.7321 * ax) return true;  // tan(60 degrees) = 1.7320508
      if (ay <= 1.7320 * ax) return false;
    }
  }
  const double U = std::atan2(y, x);
  if (U == 0.0 || (U > 0.0) != (sign > 0)) return false;
  return !(std::fabs(U) < 0.001 || std::fabs(U) > 2.0 * std::numbers::pi / 3.0);
}

// Whether arc_turn_fits(y, x, sign) holds for either sign: its tests of the turn's size alone. Where
// the ratio decides, y is far from 0 and U has its sign, so some sign passes the tests of direction.
bool arc_turn_size_fits(double y, double x) {
  const double ay = std::fabs(y), ax = std::fabs(x);
  const bool plain = ay > 1e-280 && ay < 1e280 && (x == 0.0 || (ax > 1e-280 && ax < 1e280));
  if (plain) {
    if (x == 0.0) return true;
    if (x > 0.0) {
      if (ay >= 0.0010001 * ax) return true;
      if (ay <= 0.0009999 * ax) return false;
    } else {
      if (ay >= 1.7321 * ax) return true;
      if (ay <= 1.7320 * ax) return false;
    }
  }
  const double U = std::atan2(y, x);
  if (U == 0.0) return false;
  return !(std::fabs(U) < 0.001 || std::fabs(U) > 2.0 * std::numbers::pi / 3.0);
}

}  // namespace

std::optional<Point> circle_tangent(Point c, Point p, bool increasing) {
  const Point d{p.x - c.x, p.y - c.y};
  return tangent_at(d, std::hypot(d.x, d.y), increasing);
}

CircleArcCandidate circle_arc_candidate(const std::vector<Point>& pts, const CircleMoments& mom,
                                        const PointTangents& t, std::size_t i, std::size_t j, double lambda,
                                        bool closed, const std::vector<double>* outgoing_length,
                                        const std::vector<double>* incoming_length) {
  CircleArcCandidate none;
  if (j < i + 2) return none;
  const auto s = mom.range(i, j);
  const double W = s[0];
  if (!(W > 0.0)) return none;
  const double Sx = s[1], Sy = s[2], Sr2 = s[3], Sxx = s[4], Sxy = s[5], Syy = s[6], Sxr = s[7], Syr = s[8];
  auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double k) {
    return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  };
  const double det = det3(Sxx, Sxy, Sx, Sxy, Syy, Sy, Sx, Sy, W);
  if (!(std::fabs(det) >= 1e-18)) return none;
  const double r0 = -Sxr, r1 = -Syr, r2 = -Sr2;
  const double D = det3(r0, Sxy, Sx, r1, Syy, Sy, r2, Sy, W) / det;
  const double E = det3(Sxx, r0, Sx, Sxy, r1, Sy, Sx, r2, W) / det;
  const double F = det3(Sxx, Sxy, r0, Sxy, Syy, r1, Sx, Sy, r2) / det;
  const Point c{-D / 2.0, -E / 2.0};
  const double rr = (D * D + E * E) / 4.0 - F;
  if (!std::isfinite(rr) || !(rr > 1e-12)) return none;
  const double r = std::sqrt(rr);
  if (!(r > 1e-6)) return none;
  const double H = std::sqrt(std::max(Sxx / W - (Sx / W) * (Sx / W), 0.0) + std::max(Syy / W - (Sy / W) * (Sy / W), 0.0));
  if (r > 1000.0 * std::max(H, 1.0)) return none;
  const std::size_t stride = std::max<std::size_t>((j - i) / 8, 1);
  // The strides must all turn one way about the centre, those that turn by more than 1e-12 at all:
  // there is no arc where some turn each way, or none does.
  const Point vi = sub(pts.at(i), c), vj = sub(pts.at(j), c);
  const double turn_y = cross(vi, vj), turn_x = dot(vi, vj);
  // A turn too small or too large for either way fails whatever the strides say, without them.
  if (!arc_turn_size_fits(turn_y, turn_x)) return none;
  bool turns_up = false, turns_down = false;
  // Each stride's far end is the next one's near end: its offset from the centre is taken once.
  Point va = vi;
  for (std::size_t a = i; a < j;) {
    const std::size_t b = std::min(a + stride, j);
    const Point vb = sub(pts[b], c);
    const double cr = cross(va, vb);
    turns_up |= cr > 1e-12;
    turns_down |= cr < -1e-12;
    a = b;
    va = vb;
  }
  if (turns_up == turns_down) return none;
  const int sign = turns_up ? 1 : -1;
  if (!arc_turn_fits(turn_y, turn_x, sign)) return none;
  const bool inc = sign > 0;
  // Lengths as square roots of sums of squares, not hypot: the radius is at most a thousand times the
  // points' spread, far from overflow, and hypot's extra care cost a tenth of the arc's instructions
  // (its last bit may differ; no trace of the corpus changed).
  const double li = root(vi.x * vi.x + vi.y * vi.y), lj = root(vj.x * vj.x + vj.y * vj.y);
  auto ts = tangent_at(vi, li, inc);
  auto te = tangent_at(vj, lj, inc);
  if (!ts || !te) return none;
  double pen = 0.0;
  if (start_charged(i, closed)) {
    const Point out = t.outgoing.at(i);
    pen += tangents::turn_penalty(out, outgoing_length ? outgoing_length->at(i) : std::hypot(out.x, out.y), *ts,
                                  root(ts->x * ts->x + ts->y * ts->y), lambda);
  }
  if (end_charged(j, pts.size(), closed)) {
    const Point in = t.incoming.at(j);
    pen += tangents::turn_penalty(*te, root(te->x * te->x + te->y * te->y), in,
                                  incoming_length ? incoming_length->at(j) : std::hypot(in.x, in.y), lambda);
  }
  const double R = (li + lj) / 2.0;
  // A turn of at most 120 degrees is never the large arc.
  const bool large = false;
  const auto ac = small_circle_center(pts[i], R, inc, pts[j]);
  const double chi2 = residual_of(s, ac.center, ac.rx);
  CircleArcCandidate out;
  out.start_tangent = *ts;
  out.end_tangent = *te;
  out.chi2 = chi2;
  out.cost = 5.0 * lambda + chi2 / 2.0 + pen;
  out.radius = R;
  out.large_arc = large;
  out.sweep = inc ? 1 : 0;
  return out;
}

double normalized_radius(Point c, double rx, double ry, double cp, double sp, Point p) {
  const double dx = p.x - c.x, dy = p.y - c.y;
  const double u = (cp * dx + sp * dy) / rx;
  const double v = (cp * dy - sp * dx) / ry;
  return std::sqrt(u * u + v * v);
}

std::optional<Point> ellipse_tangent(double rx, double ry, double phi, double sweep_angle, double th) {
  const double lx = -rx * std::sin(th), ly = ry * std::cos(th);
  const double c = std::cos(phi), s = std::sin(phi);
  Point v{c * lx - s * ly, s * lx + c * ly};
  if (sweep_angle <= 0.0) v = {-v.x, -v.y};
  const double len = std::hypot(v.x, v.y);
  if (!(len >= 1e-12) || !std::isfinite(len)) return std::nullopt;
  return Point{v.x / len, v.y / len};
}

namespace {

void sweep_block(const SweepFrame& f, const Point* p, std::size_t cnt, SweepBlock& out) {
  sweep_lanes<V2>(f, p, cnt, out);
}

double residual_over(std::span<const Point> pts, std::span<const double> sig, Point c, double rx, double ry,
                     double phi) {
  const double cp = std::cos(phi), sp = std::sin(phi);
  double sum = 0.0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const double dx = pts[k].x - c.x, dy = pts[k].y - c.y;
    const double u = cp * dx + sp * dy, v = -sp * dx + cp * dy;
    const double F = u * u / (rx * rx) + v * v / (ry * ry) - 1.0;
    const double G = std::sqrt(4.0 * u * u / (rx * rx * rx * rx) + 4.0 * v * v / (ry * ry * ry * ry));
    if (G < 1e-12) return kInf;
    const double s = k < sig.size() ? std::max(sig[k], 0.001) : 0.5;
    const double q = F / G / s;
    sum += q * q;
  }
  return sum;
}

}  // namespace

double ellipse_residual(const std::vector<Point>& pts, const std::vector<double>& sig, Point c, double rx, double ry,
                        double phi) {
  return residual_over(pts, sig, c, rx, ry, phi);
}

double span_extent(const std::vector<Point>& span) { return extent_of(span); }

EllipseArcCandidate ellipse_arc_candidate(const std::vector<Point>& pts, const std::vector<double>& sig,
                                          const PointTangents& t, std::size_t i, std::size_t j, double lambda,
                                          bool closed) {
  EllipseArcCandidate none;
  if (j < i || j - i < 24 || (j - i) % 16 != 0) return none;
  if (j >= pts.size()) throw std::logic_error("ellipse_arc_candidate: index beyond the points");
  // The span's points and sigmas in place (sigmas may stop short of the points).
  const std::span<const Point> sp(pts.data() + i, j - i + 1);
  const std::span<const double> ss =
      i < sig.size() ? std::span<const double>(sig.data() + i, std::min(j + 1, sig.size()) - i) : std::span<const double>();
  auto fit = primitives::ellipse::fit_weighted(sp, ss);
  if (!fit) return none;
  const Point c{fit->cx, fit->cy};
  const double rx = fit->major, ry = fit->minor, phi = fit->rotation;
  if (!std::isfinite(rx) || !std::isfinite(ry) || !(rx > 1e-6) || !(ry > 1e-6)) return none;
  if (std::max(rx, ry) / std::min(rx, ry) > 12.0) return none;
  const double cp = std::cos(phi), snp = std::sin(phi);
  auto ecc = [&](Point p) {
    const double dx = p.x - c.x, dy = p.y - c.y;
    return std::atan2((cp * dy - snp * dx) / ry, (cp * dx + snp * dy) / rx);
  };
  // Most fits fail the checks of the sweep below, on its total far more often than on a step against
  // the first. Both are settled here, where they plainly fail, without an angle: between two vectors
  // less than a right angle apart (here at most 84 degrees) the turn lies between its sine and its
  // tangent, so the sums of the two bound the sweep's total, and a step whose sine is past 0.002
  // against the first step's is past the 0.001 allowed. The angles' rounding and these sums' are
  // far under the margins; a step that is not so plain leaves every check to the angles.
  // Where every step plainly turns the first one's way and the sums put the sweep plainly within its
  // bounds, the angles would pass every check: the sweep is then taken from the sums.
  std::optional<double> plain_total;
  {
    const SweepFrame f{c, cp, snp, rx, ry};
    const auto a = f.at(pts[i]);
    double low = 0.0, high = 0.0;
    int dir = 0;
    bool plain = std::isfinite(a[0]) && std::isfinite(a[1]), one_way = true;
    // The steps' terms are worked out a block at a time, each the same bits as on its own; the sums
    // and checks go step by step.
    SweepBlock blk;
    for (std::size_t k0 = i + 1; plain && k0 <= j; k0 += kSweepBlock) {
      const std::size_t cnt = std::min(kSweepBlock, j + 1 - k0);
      (has_avx() ? sweep_block_avx : sweep_block)(f, pts.data() + k0, cnt, blk);
      for (std::size_t r = 0; r < cnt; ++r) {
        if (!blk.plain[r]) {
          plain = false;
          break;
        }
        const int turn = blk.up[r] ? 1 : blk.down[r] ? -1 : 0;
        if (k0 + r == i + 1) {
          dir = turn;
        } else if (dir != 0 && turn == -dir) {
          return none;
        }
        one_way = one_way && dir != 0 && turn == dir;
        low += blk.low[r];
        high += blk.high[r];
      }
    }
    constexpr double kSlack = 1e-7;
    const double most = 2.0 * std::numbers::pi / 3.0;
    if (plain && (low > most + kSlack || high < -most - kSlack || (low > -0.001 + kSlack && high < 0.001 - kSlack)))
      return none;
    if (plain && one_way) {
      const double least = dir > 0 ? low : -high, largest = dir > 0 ? high : -low;
      if (least >= 0.001 + kSlack && largest <= most - kSlack) plain_total = dir > 0 ? low : high;
    }
  }
  bool positive = false;
  double total = 0.0;
  if (plain_total) {
    positive = *plain_total > 0.0;
    total = *plain_total;
  } else {
    // The first two angles are worked out once, for the direction and for the sweep.
    const double e0 = ecc(pts[i]), e1 = ecc(pts[i + 1]);
    const double first = wrap_step(e1 - e0);
    positive = first > 0.0;
    double prev = e0;
    for (std::size_t k = i + 1; k <= j; ++k) {
      const double cur = k == i + 1 ? e1 : ecc(pts[k]);
      const double st = wrap_step(cur - prev);
      if (positive ? st < -0.001 : st > 0.001) return none;
      total += st;
      prev = cur;
    }
  }
  if (std::fabs(total) < 0.001 || std::fabs(total) > 2.0 * std::numbers::pi / 3.0) return none;
  // A pass over the span as the sweep is, tested after it: the sweep fails far more fits, and this
  // test (as each one here) only refuses the fit, whatever the order.
  if (too_large(std::max(rx, ry), sp)) return none;
  const double rho = (normalized_radius(c, rx, ry, cp, snp, pts[i]) + normalized_radius(c, rx, ry, cp, snp, pts[j])) / 2.0;
  if (!(rho >= 0.5 && rho <= 2.0)) return none;
  const bool large = std::fabs(total) > std::numbers::pi;
  const auto ac = arc_center(pts[i], rho * rx, rho * ry, phi, large, positive, pts[j]);
  if (!(std::fabs(ac.sweep_angle) > 1e-6)) return none;
  const double chi2 = residual_over(sp, ss, ac.center, ac.rx, ac.ry, phi);
  if (!std::isfinite(chi2)) return none;
  auto ts = ellipse_tangent(ac.rx, ac.ry, phi, ac.sweep_angle, ac.start_angle);
  auto te = ellipse_tangent(ac.rx, ac.ry, phi, ac.sweep_angle, ac.start_angle + ac.sweep_angle);
  if (!ts || !te) return none;
  double pen = 0.0;
  if (start_charged(i, closed)) pen += tangents::turn_penalty(t.outgoing.at(i), *ts, lambda);
  if (end_charged(j, pts.size(), closed)) pen += tangents::turn_penalty(*te, t.incoming.at(j), lambda);
  EllipseArcCandidate out;
  out.start_tangent = *ts;
  out.end_tangent = *te;
  out.cost = 7.0 * lambda + chi2 / 2.0 + pen;
  out.rx = ac.rx;
  out.ry = ac.ry;
  out.phi = phi;
  out.large_arc = large;
  out.sweep = positive ? 1 : 0;
  return out;
}

}  // namespace scrivet_fit::candidates
