// The round rectangle fit's normal equations: the body every count of free parameters shares, and
// the five-parameter twins (plain in round_rect.cpp, AVX in round_rect_avx.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-fit/trig.hpp"

namespace scrivet_fit::primitives::round_rect {

// The parameters normal_equations works with: the free ones, then the fixed radius.
inline void full_parameters(const RoundRectContext& ctx, const std::vector<double>& fp, double (&P)[5]) {
  const std::size_t fc = ctx.free_count;
  for (std::size_t k = 0; k < 5; ++k) P[k] = k < fc ? fp.at(k) : 0.0;
  if (fc < 5) P[4] = ctx.fixed_radius.value_or(0.0);
}

// signed_distance from the point's two offsets past the straight sides (qx, qy, as there) and the
// radius.
inline double offset_distance(double qx, double qy, double radius) {
  // The length of (x, +-0) is |x| exactly: most points lie beside a side, with one of the two at
  // zero, and a point within the straight sides has both (the length of (+-0, +-0) is +0).
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  const double outside = ox == 0.0   ? (oy > 0.0    ? oy
                                        : oy == 0.0 ? 0.0
                                                    : trig::hypot(ox, oy))
                         : oy == 0.0 ? (ox > 0.0 ? ox : trig::hypot(ox, oy))
                                     : trig::hypot(ox, oy);
  const double inside = std::min(std::max(qx, qy), 0.0);
  return outside + inside - radius;
}

// signed_distance, inlined where a trial takes one for each point.
inline double distance_at(const double* P, double x, double y) {
  const double qx = std::fabs(x - P[0]) - P[2] + P[4];
  const double qy = std::fabs(y - P[1]) - P[3] + P[4];
  return offset_distance(qx, qy, P[4]);
}

// The equations with each point's distance at P given (a trial step has them) or not (nullptr).
// Each offset is summed as signed_distance sums it, so the differences are the same bits. Built for
// each count of free parameters, so that the moves unroll.
template <std::size_t fc>
__attribute__((always_inline)) inline solver::NormalEquations equations_for(const RoundRectContext& ctx,
                                                                             const std::vector<double>& fp,
                                                                             const double* distances) {
  double P[5];
  full_parameters(ctx, fp, P);
  const double h = ctx.scale * 1e-6;
  double plus[5] = {}, minus[5] = {};
  for (std::size_t k = 0; k < fc; ++k) plus[k] = P[k] + h, minus[k] = P[k] - h;
  solver::EquationSums eq(fc);
  const auto& pts = *ctx.points;
  const auto& w = *ctx.weights;
  const std::size_t n = std::min(pts.size(), w.size());
  const double span = 2.0 * h;
  // A move shifts an offset by at most h and a few roundings, each under a part in 1e15 of the
  // coordinates, parameters and h it comes from: an offset farther from zero than twice h and a part
  // in 1e12 of those keeps its sign under every move, and its sign tests need not look at the moves.
  // (Where anything is not finite the margin is not, and every offset is tested.)
  const auto [reach_x, reach_y] = ctx.reach ? *ctx.reach : reach_of(ctx);
  const double margin_x = 2.0 * h + 1e-12 * (reach_x + std::fabs(P[0]) + std::fabs(P[2]) + std::fabs(P[4]) + h);
  const double margin_y = 2.0 * h + 1e-12 * (reach_y + std::fabs(P[1]) + std::fabs(P[3]) + std::fabs(P[4]) + h);
  auto settled = [](double q, double margin, bool& pos, bool& neg) __attribute__((always_inline)) {
    if (q > margin) return pos = true, neg = false, true;
    if (q < -margin) return pos = false, neg = true, true;
    return false;
  };
  double row[5];
  for (std::size_t i = 0; i < n; ++i) {
    const double x = pts[i].x, y = pts[i].y;
    const double ax = std::fabs(x - P[0]), ay = std::fabs(y - P[1]);
    const double bx = ax - P[2], by = ay - P[3];
    const double qx = bx + P[4], qy = by + P[4];
    // The offsets and radius with parameter k moved up (0) and down (1); the offsets a move leaves
    // alone are shared. Each is worked out where it is used (a side's point takes only one offset's
    // moves), and the same wherever that is.
    auto moved = [&](std::size_t k, int d) __attribute__((always_inline)) { return d == 0 ? plus[k] : minus[k]; };
    auto mx = [&](std::size_t k, int d) __attribute__((always_inline)) {
      switch (k) {
        case 0: return std::fabs(x - moved(k, d)) - P[2] + P[4];
        case 2: return ax - moved(k, d) + P[4];
        case 4: return bx + moved(k, d);
        default: return qx;
      }
    };
    auto my = [&](std::size_t k, int d) __attribute__((always_inline)) {
      switch (k) {
        case 1: return std::fabs(y - moved(k, d)) - P[3] + P[4];
        case 3: return ay - moved(k, d) + P[4];
        case 4: return by + moved(k, d);
        default: return qy;
      }
    };
    auto mr = [&](std::size_t k, int d) __attribute__((always_inline)) { return k == 4 ? moved(k, d) : P[4]; };
    // Where every move leaves both offsets' signs as they are, offset_distance takes the same
    // branch each time, and its clamped zeros add nothing: beside a straight side it is the
    // positive offset less the radius, within the sides the larger offset less it, and past a
    // corner the offsets' length less it. A NaN or a zero takes offset_distance itself.
    bool pos_x, pos_y, neg_x, neg_y;
    if (!settled(qx, margin_x, pos_x, neg_x)) {
      pos_x = qx > 0.0, neg_x = qx < 0.0;
      for (std::size_t k = 0; k < fc; ++k)
        for (int d = 0; d < 2; ++d) pos_x &= mx(k, d) > 0.0, neg_x &= mx(k, d) < 0.0;
    }
    if (!settled(qy, margin_y, pos_y, neg_y)) {
      pos_y = qy > 0.0, neg_y = qy < 0.0;
      for (std::size_t k = 0; k < fc; ++k)
        for (int d = 0; d < 2; ++d) pos_y &= my(k, d) > 0.0, neg_y &= my(k, d) < 0.0;
    }
    double r;
    if (pos_x & neg_y) {
      r = distances ? distances[i] : qx - P[4];
      for (std::size_t k = 0; k < fc; ++k) row[k] = ((mx(k, 0) - mr(k, 0)) - (mx(k, 1) - mr(k, 1))) / span;
    } else if (pos_y & neg_x) {
      r = distances ? distances[i] : qy - P[4];
      for (std::size_t k = 0; k < fc; ++k) row[k] = ((my(k, 0) - mr(k, 0)) - (my(k, 1) - mr(k, 1))) / span;
    } else if (neg_x & neg_y) {
      r = distances ? distances[i] : std::max(qx, qy) - P[4];
      for (std::size_t k = 0; k < fc; ++k)
        row[k] = ((std::max(mx(k, 0), my(k, 0)) - mr(k, 0)) - (std::max(mx(k, 1), my(k, 1)) - mr(k, 1))) / span;
    } else if (pos_x & pos_y) {
      r = distances ? distances[i] : trig::hypot(qx, qy) - P[4];
      for (std::size_t k = 0; k < fc; ++k)
        row[k] = ((trig::hypot(mx(k, 0), my(k, 0)) - mr(k, 0)) - (trig::hypot(mx(k, 1), my(k, 1)) - mr(k, 1))) / span;
    } else {
      r = distances ? distances[i] : offset_distance(qx, qy, P[4]);
      for (std::size_t k = 0; k < fc; ++k)
        row[k] = (offset_distance(mx(k, 0), my(k, 0), mr(k, 0)) - offset_distance(mx(k, 1), my(k, 1), mr(k, 1))) / span;
    }
    eq.add<fc>(row, w[i], r);
  }
  return eq.equations();
}

// The five-parameter equations (the free radius's, most of the fits' time) built twice, plain and for
// AVX: the same operations in the same order, so the same bits. Call the AVX one only where
// scrivet_core::cpu::has_avx() holds.
solver::NormalEquations equations_five(const RoundRectContext& ctx, const std::vector<double>& fp,
                                       const double* distances);
__attribute__((target("avx"))) solver::NormalEquations equations_five_avx(const RoundRectContext& ctx,
                                                                          const std::vector<double>& fp,
                                                                          const double* distances);

}  // namespace scrivet_fit::primitives::round_rect
