// The merge fit's lane kernels: a cubic's samples, the nearest sample to a point, the sampled
// residual and the least distance to segments, each a body both instruction-set twins share (two
// lanes to a register in merge.cpp, four in merge_avx.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tracer/scrivet-fit/merge.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"

namespace scrivet_fit::merge::lanes {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Two doubles side by side (SSE2 on x86-64), or four where AVX is there: lane-wise IEEE arithmetic.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

constexpr int kMaxSamples = 97;
// Sample rows are padded to whole blocks of four with samples at infinity, which no search picks.
constexpr int kPadded = (kMaxSamples + 3) / 4 * 4;

// The Bernstein weights of K samples at t = u / (K - 1), as a cubic's point at t is summed:
// b0 x0 + b1 x1 + b2 x2 + b3 x3, left to right.
struct Basis {
  int K = 0;
  std::array<double, kPadded> b0{}, b1{}, b2{}, b3{};
};

// A full row's samples in boxes of sixteen: the nearest-sample search skips a box whose bounding box is
// farther than a sample already known.
constexpr std::size_t kBoxSamples = 16;
constexpr std::size_t kBoxed = (kMaxSamples + kBoxSamples - 1) / kBoxSamples;   // 7
constexpr std::size_t kBoxSlots = (kBoxed + 3) / 4 * 4;                          // whole blocks of four
constexpr std::size_t kStored = kBoxed * kBoxSamples;                           // 112

// A cubic's K samples (the last its end point exactly), the row padded to a whole block.
struct SampleRow {
  int K = 0;
  alignas(32) double x[kStored];
  alignas(32) double y[kStored];
  // Of a full row whose samples are all finite: each box's least and greatest x and y. The slots past
  // the last box are empty (least +inf, greatest -inf).
  bool boxed = false;
  alignas(32) double box_x0[kBoxSlots], box_x1[kBoxSlots], box_y0[kBoxSlots], box_y1[kBoxSlots];
  void pad() {
    for (std::size_t u = static_cast<std::size_t>(K); u < kStored; ++u) x[u] = y[u] = kInf;
  }
  std::size_t padded() const { return static_cast<std::size_t>((K + 3) / 4 * 4); }
};

// A cubic's control points in every lane, and its samples u..u+L-1 worked out from them (each lane
// the same operations as one sample alone).
template <class V, std::size_t L>
struct LaneCubic {
  V c0x{}, c1x{}, c2x{}, c3x{}, c0y{}, c1y{}, c2y{}, c3y{};
  __attribute__((always_inline)) explicit LaneCubic(const std::array<Point, 4>& c) {
    for (std::size_t r = 0; r < L; ++r) {
      c0x[r] = c[0].x, c1x[r] = c[1].x, c2x[r] = c[2].x, c3x[r] = c[3].x;
      c0y[r] = c[0].y, c1y[r] = c[1].y, c2y[r] = c[2].y, c3y[r] = c[3].y;
    }
  }
  __attribute__((always_inline)) void block(const Basis& b, std::size_t u, V& x, V& y) const {
    V b0, b1, b2, b3;
    std::memcpy(&b0, &b.b0[u], sizeof b0);
    std::memcpy(&b1, &b.b1[u], sizeof b1);
    std::memcpy(&b2, &b.b2[u], sizeof b2);
    std::memcpy(&b3, &b.b3[u], sizeof b3);
    x = b0 * c0x + b1 * c1x + b2 * c2x + b3 * c3x;
    y = b0 * c0y + b1 * c1y + b2 * c2y + b3 * c3y;
  }
};

// Samples u..K-2 of the row, L at a time.
template <class V, std::size_t L>
__attribute__((always_inline)) inline void sample_lanes(const std::array<Point, 4>& c, const Basis& b, int K,
                                                        SampleRow& s) {
  const LaneCubic<V, L> lanes(c);
  const auto inner = static_cast<std::size_t>(K - 1);
  std::size_t u = 0;
  for (; u + L <= inner; u += L) {
    V x, y;
    lanes.block(b, u, x, y);
    std::memcpy(&s.x[u], &x, sizeof x);
    std::memcpy(&s.y[u], &y, sizeof y);
  }
  for (; u < inner; ++u) {
    s.x[u] = b.b0[u] * c[0].x + b.b1[u] * c[1].x + b.b2[u] * c[2].x + b.b3[u] * c[3].x;
    s.y[u] = b.b0[u] * c[0].y + b.b1[u] * c[1].y + b.b2[u] * c[2].y + b.b3[u] * c[3].y;
  }
}

// A full row with its boxes, L lanes at a time: each box's samples are worked out, then its least
// and greatest x and y taken from them. The row is boxed only where the sums of its coordinates are
// finite, so that no sample is infinite or NaN.
template <class V, std::size_t L>
__attribute__((always_inline)) inline void sample_boxed_lanes(const std::array<Point, 4>& c, const Basis& b,
                                                              SampleRow& s) {
  const LaneCubic<V, L> lanes(c);
  constexpr std::size_t kInner = kMaxSamples - 1;
  static_assert(kInner % kBoxSamples == 0 && kBoxSamples % L == 0);
  V sum_x{}, sum_y{};
  for (std::size_t j = 0; j < kInner / kBoxSamples; ++j) {
    V lo_x{}, hi_x{}, lo_y{}, hi_y{};
    for (std::size_t k = 0; k < kBoxSamples; k += L) {
      const std::size_t u = j * kBoxSamples + k;
      V x, y;
      lanes.block(b, u, x, y);
      std::memcpy(&s.x[u], &x, sizeof x);
      std::memcpy(&s.y[u], &y, sizeof y);
      sum_x += x, sum_y += y;
      if (k == 0) {
        lo_x = hi_x = x, lo_y = hi_y = y;
      } else {
        lo_x = x < lo_x ? x : lo_x, hi_x = x > hi_x ? x : hi_x;
        lo_y = y < lo_y ? y : lo_y, hi_y = y > hi_y ? y : hi_y;
      }
    }
    double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
    for (std::size_t r = 0; r < L; ++r) {
      x0 = std::min(x0, lo_x[r]), x1 = std::max(x1, hi_x[r]);
      y0 = std::min(y0, lo_y[r]), y1 = std::max(y1, hi_y[r]);
    }
    s.box_x0[j] = x0, s.box_x1[j] = x1, s.box_y0[j] = y0, s.box_y1[j] = y1;
  }
  s.x[kInner] = c[3].x, s.y[kInner] = c[3].y;
  s.pad();
  // The last box holds the end point and the padding past it.
  constexpr std::size_t kLast = kInner / kBoxSamples;
  static_assert(kLast + 1 == kBoxed);
  s.box_x0[kLast] = c[3].x, s.box_x1[kLast] = kInf, s.box_y0[kLast] = c[3].y, s.box_y1[kLast] = kInf;
  for (std::size_t j = kBoxed; j < kBoxSlots; ++j) s.box_x0[j] = kInf, s.box_x1[j] = -kInf, s.box_y0[j] = kInf, s.box_y1[j] = -kInf;
  double total = s.x[kInner] + s.y[kInner];
  for (std::size_t r = 0; r < L; ++r) total += sum_x[r] + sum_y[r];
  s.boxed = std::isfinite(total);
}

// The nearest sample to (px, py) by squared distance, the first least (the least, the earliest on a
// tie; none where every distance is infinite or NaN). Four lanes: lane r looks at samples r, r + 4, ...
// keeping its first least, and the lanes' first leasts give the first least of all.
struct Nearest {
  double best_sq;
  std::size_t at;
};

// Lane by lane, the samples at sx, sy nearer (px, py) than the lane's best so far replace it, with
// their indices `at`.
template <class V, bool Index>
__attribute__((always_inline)) inline void keep_nearer(const V& X, const V& Y, const double* sx, const double* sy,
                                                       const V& at, V& best, V& best_at) {
  V x, y;
  std::memcpy(&x, sx, sizeof x);
  std::memcpy(&y, sy, sizeof y);
  const V dx = X - x, dy = Y - y;
  const V d = dx * dx + dy * dy;
  const auto closer = d < best;
  best = closer ? d : best;
  if constexpr (Index) best_at = closer ? at : best_at;
}

// A accumulators, each with the first least of its own samples, to the first least of all. They fold
// into the first lane by lane, a pair keeping the earlier index on a tie. A lane holds a number or
// infinity, never NaN (NaN is never less).
template <class V, std::size_t L, bool Index, std::size_t A>
__attribute__((always_inline)) inline Nearest fold_least(V (&lane_best)[A], V (&lane_at)[A]) {
  for (std::size_t a = 1; a < A; ++a) {
    const auto take = lane_best[a] < lane_best[0];
    if constexpr (Index) {
      const auto tie_earlier = lane_best[a] == lane_best[0] && lane_at[a] < lane_at[0];
      lane_at[0] = take || tie_earlier ? lane_at[a] : lane_at[0];
    }
    lane_best[0] = take ? lane_best[a] : lane_best[0];
  }
  // The least of all, and the earliest lane that holds it; none where all are infinite.
  double best = lane_best[0][0];
  for (std::size_t r = 1; r < L; ++r) best = std::min(best, lane_best[0][r]);
  if constexpr (!Index) return {best, 0};
  if (!(best < kInf)) return {kInf, 0};
  double at_least = kInf;
  for (std::size_t r = 0; r < L; ++r) at_least = std::min(at_least, lane_best[0][r] == best ? lane_at[0][r] : kInf);
  return {best, static_cast<std::size_t>(at_least)};
}

// With Index false only the least is found (`at` is 0); a Count other than 0 fixes the sample
// count, so that the loop unrolls. Blocks of L samples go round A accumulators in turn, so that the
// compare-and-keep chains run side by side: each keeps the first least of its own samples, in order,
// and the first least of all is the least of theirs with the earliest index on a tie. Two chains:
// more would cost more to fold than they gain.
template <class V, std::size_t L, bool Index = true, std::size_t Count = 0>
__attribute__((always_inline)) inline Nearest nearest_lanes(double px, double py, const double* sx, const double* sy,
                                                            std::size_t count) {
  constexpr std::size_t A = 2;
  const std::size_t n = Count != 0 ? Count : count;
  V X{}, Y{}, step{}, first_at{}, none{};
  for (std::size_t r = 0; r < L; ++r)
    X[r] = px, Y[r] = py, step[r] = static_cast<double>(L * A), first_at[r] = static_cast<double>(r), none[r] = kInf;
  V lane_best[A], lane_at[A], at[A];
  for (std::size_t a = 0; a < A; ++a) {
    lane_best[a] = none;
    at[a] = first_at + static_cast<double>(a * L);
    lane_at[a] = at[a];
  }
  auto keep = [&](std::size_t a, std::size_t k) __attribute__((always_inline)) {
    keep_nearer<V, Index>(X, Y, sx + k, sy + k, at[a], lane_best[a], lane_at[a]);
    if constexpr (Index) at[a] += step;
  };
  std::size_t k = 0;
  for (; k + L * A <= n; k += L * A)
    for (std::size_t a = 0; a < A; ++a) keep(a, k + a * L);
  // The blocks left over, fewer than A, each to its own accumulator: still in index order there.
  for (std::size_t a = 0; k < n; k += L, ++a) keep(a, k);
  return fold_least<V, L, Index>(lane_best, lane_at);
}

// nearest_lanes over a boxed row, with the same answer: a box's distance from the point, per axis the
// gap to its range, is at most that of any sample in it (the rounded gaps and squares only grow with
// the exact ones), so a box farther than the `hint` sample holds neither the least nor a tie with it.
// The boxes left are searched in index order.
template <class V, std::size_t L, bool Index>
__attribute__((always_inline)) inline Nearest nearest_boxed(double px, double py, const SampleRow& s,
                                                            std::size_t hint) {
  const double hx = px - s.x[hint], hy = py - s.y[hint];
  const double cap = hx * hx + hy * hy;
  if (!(cap < kInf)) return nearest_lanes<V, L, Index, 100>(px, py, s.x, s.y, 100);
  V X{}, Y{}, zero{}, cap_v{}, none{}, first_at{};
  using Mask = decltype(X < X);
  Mask within{}, block_bits[kBoxSlots / L];
  for (std::size_t r = 0; r < L; ++r) {
    X[r] = px, Y[r] = py, cap_v[r] = cap, none[r] = kInf, first_at[r] = static_cast<double>(r);
    for (std::size_t j = 0; j < kBoxSlots; j += L) block_bits[j / L][r] = std::int64_t{1} << (j + r);
  }
  for (std::size_t j = 0; j < kBoxSlots; j += L) {
    V x0, x1, y0, y1;
    std::memcpy(&x0, s.box_x0 + j, sizeof x0);
    std::memcpy(&x1, s.box_x1 + j, sizeof x1);
    std::memcpy(&y0, s.box_y0 + j, sizeof y0);
    std::memcpy(&y1, s.box_y1 + j, sizeof y1);
    const V lx = x0 - X, hxv = X - x1, ly = y0 - Y, hyv = Y - y1;
    V gx = lx > hxv ? lx : hxv, gy = ly > hyv ? ly : hyv;
    gx = gx > zero ? gx : zero;
    gy = gy > zero ? gy : zero;
    // The comparison's lanes are all ones or all zeros: masked with each box's bit and or-ed
    // together, rather than through the move-mask builtins, which clang refuses in a function not
    // itself built for AVX. The lanes are gathered once, after the last block.
    within |= (gx * gx + gy * gy <= cap_v) & block_bits[j / L];
  }
  auto bits = within[0];
  if constexpr (L == 4) {
    const auto halves = __builtin_shufflevector(within, within, 0, 1) | __builtin_shufflevector(within, within, 2, 3);
    bits = halves[0] | halves[1];
  } else {
    for (std::size_t r = 1; r < L; ++r) bits |= within[r];
  }
  auto near_boxes = static_cast<std::uint32_t>(bits);
  constexpr std::size_t A = kBoxSamples / L;
  if constexpr (!Index) {
    // Only the least is asked for: the same in whatever order the samples are taken (a NaN is
    // never less, and is passed over as in the accumulators below), so one accumulator will do.
    V least = none;
    for (; near_boxes != 0; near_boxes &= near_boxes - 1) {
      const auto j = static_cast<std::size_t>(std::countr_zero(near_boxes));
      for (std::size_t a = 0; a < A; ++a) {
        V x, y;
        std::memcpy(&x, s.x + j * kBoxSamples + a * L, sizeof x);
        std::memcpy(&y, s.y + j * kBoxSamples + a * L, sizeof y);
        const V dx = X - x, dy = Y - y;
        const V d = dx * dx + dy * dy;
        least = d < least ? d : least;
      }
    }
    double best = least[0];
    for (std::size_t r = 1; r < L; ++r) best = std::min(best, least[r]);
    return {best, 0};
  }
  // One accumulator here too: lane r meets its samples in index order (boxes in order, a box's
  // blocks in order), so it keeps their first least.
  V lane_best[1] = {none}, lane_at[1] = {zero};
  for (; near_boxes != 0; near_boxes &= near_boxes - 1) {
    const auto j = static_cast<std::size_t>(std::countr_zero(near_boxes));
    for (std::size_t a = 0; a < A; ++a) {
      const std::size_t k = j * kBoxSamples + a * L;
      keep_nearer<V, Index>(X, Y, s.x + k, s.y + k, first_at + static_cast<double>(k), lane_best[0], lane_at[0]);
    }
  }
  return fold_least<V, L, Index>(lane_best, lane_at);
}

// The least hypot distance from p to the samples, for points where squared distances overflow or are NaN.
inline double nearest_hypot(Point p, const SampleRow& s) {
  double best = kInf;
  for (int u = 0; u < s.K; ++u) best = std::min(best, std::hypot(p.x - s.x[u], p.y - s.y[u]));
  return best;
}

constexpr std::size_t kScreened = 128;

// A grid row's 24 inner samples, each ((b0 P0 + b1 P1) + b2 P2) + b3 P3 from its three sums
// (see fit_cubic_between).
constexpr std::size_t kGridInner = 24;

// The order in which a search's bounded residuals look at its points: the point that took the last
// sum past its bound comes first, as neighbouring candidates mostly fail on the same points.
// It also keeps, for each point, the full-row sample last found nearest: a close first guess for the
// next candidate's search.
struct VisitOrder {
  std::size_t n = 0;
  std::array<std::uint8_t, kScreened> at{};
  std::array<std::uint8_t, kScreened> hint{};
  // The points' sigmas (each at least 1e-6) and their squares, from point `first` on: worked out
  // once for the many residuals of a window.
  std::size_t first = 0;
  std::array<double, kScreened> sigma{}, sigma_sq{};
  // Each point's squared distance from the window's end point, every grid row's last sample: as a
  // row's search works it out (a NaN where it would be passed over).
  std::array<double, kScreened> end_sq;  // set for the first n points, the only ones read
  VisitOrder(const SigmaPoints& sp, std::size_t from, std::size_t count, Point end)
      : n(std::min(count, kScreened)), first(from) {
    const auto& pts = points_of(sp);
    const auto& sig = sigmas_of(sp);
    for (std::size_t k = 0; k < n; ++k) {
      at[k] = static_cast<std::uint8_t>(k), hint[k] = static_cast<std::uint8_t>(k * (kMaxSamples - 1) / std::max<std::size_t>(n - 1, 1));
      sigma[k] = std::max(sig.at(first + k), 1e-6);
      sigma_sq[k] = sigma[k] * sigma[k];
      const Point p = pts.at(first + k);
      const double dx = p.x - end.x, dy = p.y - end.y;
      end_sq[k] = dx * dx + dy * dy;
    }
  }
  void to_front(std::size_t k) {
    const std::uint8_t v = at[k];
    if (std::endian::native == std::endian::little && k < 7) {
      // Most stops come within the first few points: the first k + 1 bytes shifted in one word.
      std::uint64_t w;
      std::memcpy(&w, at.data(), sizeof w);
      const std::uint64_t moved = (std::uint64_t{1} << (8 * (k + 1))) - 1;
      w = (w & ~moved) | (((w << 8) | v) & moved);
      std::memcpy(at.data(), &w, sizeof w);
      return;
    }
    std::memmove(at.data() + 1, at.data(), k);
    at[0] = v;
  }
};

// K-sample residual of a cubic, given by its samples, against points first..last inclusive. The sum
// only grows, so once it reaches `bound` the rest is not added: a caller that only asks whether the
// residual is below `bound` gets the same answer. With an `order` the answer past the bound may come
// sooner and be another number past it.
// Built twice, with V the lanes of a register (two doubles, or four where AVX is there).
// With GridEnd the row is a grid row of 25 samples whose last is the order's end point.
template <class V, std::size_t L, bool GridEnd = false>
__attribute__((always_inline)) inline double residual_lanes(const SampleRow& s, const SigmaPoints& sp,
                                                            std::size_t first, std::size_t last, double bound,
                                                            VisitOrder* order) {
  const auto& pts = points_of(sp);
  const auto& sig = sigmas_of(sp);
  // Every point and sigma read below lies in first..last: checked once here.
  if (last >= first) static_cast<void>(pts.at(last)), static_cast<void>(sig.at(last));
  const std::size_t count = s.padded();
  auto nearest = [](double px, double py, const double* sx, const double* sy, std::size_t n) {
    return nearest_lanes<V, L>(px, py, sx, sy, n);
  };
  // Rows of 25 samples (the grid's) and of 97 (the search's), padded to 28 and 100.
  auto nearest_sq = [](double px, double py, const double* sx, const double* sy, std::size_t n) {
    if (n == 28) return nearest_lanes<V, L, false, 28>(px, py, sx, sy, n).best_sq;
    if (n == 100) return nearest_lanes<V, L, false, 100>(px, py, sx, sy, n).best_sq;
    return nearest_lanes<V, L, false>(px, py, sx, sy, n).best_sq;
  };
  // A full row searched with the order's guesses, which then follow the nearest samples found.
  const bool boxed = s.boxed && order && last >= first && order->n == last - first + 1 && order->first == first;
  auto nearest_at = [&](Point p, std::size_t i) __attribute__((always_inline)) {
    if (!boxed) return nearest(p.x, p.y, s.x, s.y, count);
    const Nearest near = nearest_boxed<V, L, true>(p.x, p.y, s, order->hint[i - first]);
    if (near.best_sq < kInf) order->hint[i - first] = static_cast<std::uint8_t>(near.at);
    return near;
  };
  // Most calls with a bound only learn that the residual reaches it. A first pass sums the squared
  // distances without their roots: the two sums agree to far better than a part in 1e9, so one
  // past the bound by that much means the residual reaches it too, and no hypot is taken.
  std::size_t found[kScreened];
  bool screened = false;
  if (std::isfinite(bound) && last >= first && last - first < kScreened) {
    const double cut = bound + std::fabs(bound) * 1e-9 + 1e-200;
    const std::size_t n = last - first + 1;
    if (order && order->n == n && order->first == first) {
      // The terms in the order's sequence. Summed in any order, n <= 128 terms that are never
      // negative agree with their sum in point order to within a part in 1e13, so a partial sum
      // past the cut by a part in 1e12 means that the sum in point order reaches it too.
      // Most candidates stop here, so which sample is nearest is only looked up for those that pass.
      double term[kScreened];
      double partial = 0.0;
      bool finite = true;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t o = order->at[k];
        const Point p = pts[first + o];
        double near_sq;
        if constexpr (GridEnd) {
          // The least of the 24 inner samples' distances and the end point's, known beforehand: the
          // same values as the whole row's, and the least of them in any order.
          near_sq = nearest_lanes<V, L, false, kGridInner>(p.x, p.y, s.x, s.y, kGridInner).best_sq;
          const double end = order->end_sq[o];
          near_sq = end < near_sq ? end : near_sq;
        } else {
          near_sq = boxed ? nearest_boxed<V, L, false>(p.x, p.y, s, order->hint[o]).best_sq
                          : nearest_sq(p.x, p.y, s.x, s.y, count);
        }
        if (!std::isfinite(near_sq)) {
          finite = false;
          break;
        }
        term[o] = near_sq / order->sigma_sq[o];
        partial += term[o];
        if (partial * (1.0 - 1e-12) >= cut) {
          order->to_front(k);
          return partial;
        }
      }
      if (finite) {
        // Then as the point-order pass below would have summed them.
        double approx = 0.0;
        for (std::size_t o = 0; o < n; ++o) {
          approx += term[o];
          if (approx >= cut) return approx;
        }
        for (std::size_t o = 0; o < n; ++o) {
          const Point p = pts[first + o];
          found[o] = nearest_at(p, first + o).at;
        }
        screened = true;
      }
    }
    if (!screened) {
      double approx = 0.0;
      screened = true;
      for (std::size_t i = first; i <= last; ++i) {
        const Point p = pts[i];
        const Nearest near = nearest_at(p, i);
        if (!std::isfinite(near.best_sq)) {
          screened = false;
          break;
        }
        found[i - first] = near.at;
        const double sg = std::max(sig[i], 1e-6);
        approx += near.best_sq / (sg * sg);
        if (approx >= cut) return approx;
      }
    }
  }
  double sum = 0.0;
  for (std::size_t i = first; i <= last; ++i) {
    const Point p = pts[i];
    // The nearest sample by squared distance, then one hypot: the same distance as the least of
    // K hypots, at a fraction of the cost.
    Nearest n{0.0, 0};
    if (screened) {
      n.at = found[i - first];
    } else {
      n = nearest_at(p, i);
    }
    const double best = screened || std::isfinite(n.best_sq) ? std::hypot(p.x - s.x[n.at], p.y - s.y[n.at])
                                                             : nearest_hypot(p, s);
    const double r = best / std::max(sig[i], 1e-6);
    sum += r * r;
    if (sum >= bound) return sum;
  }
  return sum;
}

struct GridTerms {
  const double *hx, *hy, *ex, *ey, *lx, *ly;
};

// The row summed from its terms, then its residual as residual_of gives it: in one call, so that
// the sums are as wide as the residual's lanes.
template <class V, std::size_t L>
__attribute__((always_inline)) inline double grid_residual_lanes(const GridTerms& t, SampleRow& row,
                                                                 const SigmaPoints& sp, std::size_t first,
                                                                 std::size_t last, double bound, VisitOrder* order) {
  auto sum = [](const double* a, const double* b, const double* c, double* out) __attribute__((always_inline)) {
    for (std::size_t u = 0; u < kGridInner; u += L) {
      V x, y, z;
      std::memcpy(&x, a + u, sizeof x);
      std::memcpy(&y, b + u, sizeof y);
      std::memcpy(&z, c + u, sizeof z);
      const V r = x + y + z;
      std::memcpy(out + u, &r, sizeof r);
    }
  };
  sum(t.hx, t.ex, t.lx, row.x);
  sum(t.hy, t.ey, t.ly, row.y);
  return residual_lanes<V, L, true>(row, sp, first, last, bound, order);
}

// The least squared distance from (px, py) to `count` segments, the u-th from a[u] = h[u] + e[u] + l[u]
// to a[u] + d[u]; inv[u] is 1 / |d[u]|^2, or 0 where d[u] is zero. count is a whole number of blocks.
struct SegmentRows {
  const double *hx, *hy, *ex, *ey, *lx, *ly, *dx, *dy, *inv;
};

template <class V, std::size_t L>
__attribute__((always_inline)) inline double segments_least_lanes(double px, double py, const SegmentRows& g,
                                                                  std::size_t count) {
  V X{}, Y{}, zero{}, one{}, best{};
  for (std::size_t r = 0; r < L; ++r) X[r] = px, Y[r] = py, one[r] = 1.0, best[r] = kInf;
  for (std::size_t u = 0; u < count; u += L) {
    V hx, hy, ex, ey, lx, ly, ux, uy, w;
    std::memcpy(&hx, g.hx + u, sizeof hx);
    std::memcpy(&hy, g.hy + u, sizeof hy);
    std::memcpy(&ex, g.ex + u, sizeof ex);
    std::memcpy(&ey, g.ey + u, sizeof ey);
    std::memcpy(&lx, g.lx + u, sizeof lx);
    std::memcpy(&ly, g.ly + u, sizeof ly);
    std::memcpy(&ux, g.dx + u, sizeof ux);
    std::memcpy(&uy, g.dy + u, sizeof uy);
    std::memcpy(&w, g.inv + u, sizeof w);
    const V x = hx + ex + lx, y = hy + ey + ly;
    const V wx = X - x, wy = Y - y;
    V t = (wx * ux + wy * uy) * w;
    t = t > zero ? t : zero;
    t = t < one ? t : one;
    const V qx = wx - t * ux, qy = wy - t * uy;
    const V d = qx * qx + qy * qy;
    best = d < best ? d : best;
  }
  double least = best[0];
  for (std::size_t r = 1; r < L; ++r) least = std::min(least, best[r]);
  return least;
}

// The twins built for AVX (merge_avx.cpp): the SSE ones (merge.cpp) with four lanes to a register,
// the same bits. Call only where scrivet_core::cpu::has_avx() holds.
__attribute__((target("avx"))) void sample_avx(const std::array<Point, 4>& c, const Basis& b, int K, SampleRow& s);
__attribute__((target("avx"))) void sample_boxed_avx(const std::array<Point, 4>& c, const Basis& b, SampleRow& s);
__attribute__((target("avx"))) double residual_avx(const SampleRow& s, const SigmaPoints& sp, std::size_t first,
                                                   std::size_t last, double bound, VisitOrder* order);
__attribute__((target("avx"))) double grid_residual_avx(const GridTerms& t, SampleRow& row, const SigmaPoints& sp,
                                                        std::size_t first, std::size_t last, double bound,
                                                        VisitOrder* order);
__attribute__((target("avx"))) double segments_least_avx(double px, double py, const SegmentRows& g,
                                                         std::size_t count);

}  // namespace scrivet_fit::merge::lanes
