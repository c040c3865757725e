/*
 * Estimates the directions in which a stroke arrives at and leaves its sample points, by weighted
 * quadratic fits of position against arc length. estimate_tangents tries two_sided first, one fit
 * across the point, and falls back to one_sided before and after it where no such window fits.
 * Both lay out their longest window once, with the point itself at s = 0, then shorten it until
 * chi2 is within the bound. The fits pass through fit_from_sums, whose sums come from the plain
 * loops or their AVX2 twins. Steps holds weights and step lengths that the windows of neighbouring
 * points share.
 */
#include "tracer/scrivet-fit/tangents.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-fit/tangents_kernels.hpp"

namespace scrivet_fit::tangents {

// Measures both lengths and hands over to the inline overload, which takes a vector shorter than
// 1e-12 as turning by a zero angle.
double turn_penalty(Point u, Point v, double weight) {
  return turn_penalty(u, std::hypot(u.x, u.y), v, std::hypot(v.x, v.y), weight);
}

// at() throws std::out_of_range where i lies past either list.
double corner_penalty(const PointTangents& t, std::size_t i, const FitParams& params) {
  return turn_penalty(t.incoming.at(i), t.outgoing.at(i), params.weight);
}

// Points (0,0), (3,4), (3,10) give 0, 5, 11. The result is never empty: no points at all still
// give a single 0.
std::vector<double> arc_lengths(const std::vector<Point>& points) {
  std::vector<double> s(std::max<std::size_t>(points.size(), 1), 0.0);
  for (std::size_t k = 1; k < points.size(); ++k)
    s[k] = s[k - 1] + std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
  return s;
}

std::optional<QuadraticFit> fit_quadratic(const std::vector<WindowRecord>& recs) {
  // The explicit span selects the other overload; passing the vector itself would call this
  // function again without end. The bound stays infinite, so chi2 alone refuses nothing here.
  return fit_quadratic(std::span<const WindowRecord>(recs));
}

namespace {

// Sk is the sum of w * s^k and Pk the sum of w * s^k times the point. With w = 1 and s = -1, 0, 1
// the sums S0 to S4 are 3, 0, 2, 0, 2. The products run left to right, and record_terms and the
// AVX2 twin must keep that order to round alike.
QuadraticSums quadratic_sums(std::span<const WindowRecord> recs) {
  double S0 = 0, S1 = 0, S2 = 0, S3 = 0, S4 = 0;
  Point P0{}, P1{}, P2{};
  for (const auto& r : recs) {
    const double s = r.s, w = r.w;
    S0 += w;
    S1 += w * s;
    S2 += w * s * s;
    S3 += w * s * s * s;
    S4 += w * s * s * s * s;
    P0.x += w * r.x;
    P0.y += w * r.y;
    P1.x += w * s * r.x;
    P1.y += w * s * r.y;
    P2.x += w * s * s * r.x;
    P2.y += w * s * s * r.y;
  }
  return {S0, S1, S2, S3, S4, P0.x, P0.y, P1.x, P1.y, P2.x, P2.y};
}

RecordTerms record_terms(const WindowRecord& r) {
  const double w = r.w, s = r.s;
  const double ws = w * s, wss = ws * s, wsss = wss * s;
  return {w, ws, wss, wsss, wsss * s, w * r.x, w * r.y, ws * r.x, ws * r.y, wss * r.x, wss * r.y, 0.0};
}

// The sums of records' terms, record after record: what quadratic_sums gives for the records.
QuadraticSums term_sums(std::span<const RecordTerms> terms) {
  std::array<double, 12> sum{};
  for (const RecordTerms& t : terms)
    for (std::size_t k = 0; k < 12; ++k) sum[k] += t[k];
  QuadraticSums sums;
  // The twelfth slot only pads the terms to three registers of four, so it is left behind.
  std::copy(sum.begin(), sum.begin() + 11, sums.begin());
  return sums;
}

QuadraticSums sums_of_terms(std::span<const RecordTerms> terms) {
#if defined(__x86_64__)
  // The processor is asked first because the AVX2 twin would stop with an illegal instruction on
  // one that lacks it.
  return scrivet_core::cpu::has_avx2() ? term_sums_avx2(terms) : term_sums(terms);
#else
  return term_sums(terms);
#endif
}

// fit_quadratic from the records' sums.
std::optional<QuadraticFit> fit_from_sums(const QuadraticSums& sums, std::span<const WindowRecord> recs,
                                          double bound) {
  const double S0 = sums[0], S1 = sums[1], S2 = sums[2], S3 = sums[3], S4 = sums[4];
  const Point P0{sums[5], sums[6]}, P1{sums[7], sums[8]}, P2{sums[9], sums[10]};
  // [[S4,S3,S2],[S3,S2,S1],[S2,S1,S0]] (a,b,c) = (P2, P1, P0)
  auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  };
  // For w = 1 and s = -1, 0, 1 the rows are (2,0,2), (0,2,0), (2,0,3) and det is 2 * 6 - 2 * 4 =
  // 4.
  const double det = det3(S4, S3, S2, S3, S2, S1, S2, S1, S0);
  // Fewer than three distinct arc lengths leave the system singular. Written as a negated test so
  // that a NaN det is refused too. The threshold is absolute, while det grows with the cube of the
  // weights and the sixth power of the arc lengths.
  if (!(std::fabs(det) >= 1e-18)) return std::nullopt;
  // Cramer's rule: each coefficient is the determinant with its own column replaced by the
  // right-hand side, over det.
  auto solve_axis = [&](double r2, double r1, double r0, double& a, double& b, double& c) {
    a = det3(r2, S3, S2, r1, S2, S1, r0, S1, S0) / det;
    b = det3(S4, r2, S2, S3, r1, S1, S2, r0, S0) / det;
    c = det3(S4, S3, r2, S3, S2, r1, S2, S1, r0) / det;
  };
  double ax, bx, cx, ay, by, cy;
  solve_axis(P2.x, P1.x, P0.x, ax, bx, cx);
  solve_axis(P2.y, P1.y, P0.y, ay, by, cy);
  double chi2 = 0.0;
  for (const auto& r : recs) {
    const double ex = r.x - (ax * r.s * r.s + bx * r.s + cx);
    const double ey = r.y - (ay * r.s * r.s + by * r.s + cy);
    chi2 += r.w * (ex * ex + ey * ey);
    // A NaN chi2 gets past this comparison, which is why callers with a finite bound test chi2 <=
    // bound again.
    if (chi2 > bound) return std::nullopt;
  }
  // The derivative of a*s^2 + b*s + c at s = 0 is b, so the tangent belongs to the record placed
  // at s = 0. A slope near zero has no direction to normalise.
  const double nb = std::hypot(bx, by);
  if (!(nb >= 1e-12) || !std::isfinite(nb)) return std::nullopt;
  return QuadraticFit{{bx / nb, by / nb}, chi2};
}

}  // namespace

std::optional<QuadraticFit> fit_quadratic(std::span<const WindowRecord> recs, double bound) {
#if defined(__x86_64__)
  const QuadraticSums sums = scrivet_core::cpu::has_avx2() ? quadratic_sums_avx2(recs) : quadratic_sums(recs);
#else
  const QuadraticSums sums = quadratic_sums(recs);
#endif
  return fit_from_sums(sums, recs, bound);
}

namespace {

// Keeps references to the two lists, so it must not outlive them.
struct Walk {
  const std::vector<Point>& p;
  const std::vector<double>& sig;
  std::size_t n;
  bool closed;
  // Wraps any offset into 0..n-1. C++'s % keeps the sign of the dividend, hence the second step:
  // for n = 5, k = -1 gives -1, then 4. n must not be 0; callers return before that.
  std::size_t idx(std::ptrdiff_t k) const {
    const auto nn = static_cast<std::ptrdiff_t>(n);
    return static_cast<std::size_t>(((k % nn) + nn) % nn);
  }
  WindowRecord rec(std::size_t q, double s) const {
    // Throws where the sigma is missing. A sigma of 0.5 gives the weight 4.
    const double sg = sig.at(q);
    return {p[q].x, p[q].y, s, 1.0 / (sg * sg)};
  }
  double dist(std::size_t a, std::size_t b) const { return std::hypot(p[a].x - p[b].x, p[a].y - p[b].y); }
};

}  // namespace

namespace {

// A list's point weights 1 / sigma^2, and per point k the lengths of its step to the next point
// (`ahead`, from p[k] to p[k + 1]) and back from there (`behind`, from p[k + 1] to p[k]), indices
// wrapping, each worked out as Walk does: the windows of every point read each of them many times.
struct Steps {
  std::vector<double> weight, ahead, behind;
  explicit Steps(const SigmaPoints& sp) {
    const auto& p = points_of(sp);
    const auto& sig = sigmas_of(sp);
    const std::size_t n = p.size();
    weight.reserve(n);
    ahead.reserve(n);
    behind.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      const double sg = sig.at(k);
      weight.push_back(1.0 / (sg * sg));
      // The last point's step wraps to the first; the windows read it only on closed lists.
      const std::size_t next = (k + 1) % n;
      ahead.push_back(std::hypot(p[next].x - p[k].x, p[next].y - p[k].y));
      behind.push_back(std::hypot(p[k].x - p[next].x, p[k].y - p[next].y));
    }
  }
};

// With `steps`, their weights and lengths are read rather than worked out again.
std::optional<Point> two_sided(const SigmaPoints& sp, std::size_t i, std::size_t limit, const FitParams& params,
                               const Steps* steps) {
  const auto& pts = points_of(sp);
  const std::size_t n = pts.size();
  if (n == 0) return std::nullopt;
  Walk w{pts, sigmas_of(sp), n, closed_of(sp)};
  // Number of neighbours usable on both sides; i must be below n. On a closed list (n - 1) / 2
  // keeps the arms from meeting on the same point: n = 8 gives 3, seven distinct records. On an
  // open one the nearer end decides: n = 10, i = 3 gives 3.
  std::size_t e = w.closed ? std::min(limit, (n - 1) / 2) : std::min({limit, i, n - 1 - i});
  // Three points would be met exactly by the six coefficients, leaving no residual to judge the
  // fit by.
  if (e < 2) return std::nullopt;
  auto rec = [&](std::size_t q, double s) {
    return steps ? WindowRecord{pts[q].x, pts[q].y, s, steps->weight[q]} : w.rec(q, s);
  };
  const double tol2 = params.tolerance * params.tolerance;
  // A narrower window's records are the middle of the widest one's, arc lengths summed alike.
  constexpr std::size_t kWidest = 16;
  // The arrays hold 33 records, so a limit above 16 has no further effect.
  const std::size_t widest = std::min<std::size_t>(e, kWidest);
  std::array<WindowRecord, 2 * kWidest + 1> all;
  const auto ii = static_cast<std::ptrdiff_t>(i);
  all[widest] = rec(w.idx(ii), 0.0);
  double s = 0.0;
  for (std::size_t k = 1; k <= widest; ++k) {  // after
    const auto q = w.idx(ii + static_cast<std::ptrdiff_t>(k));
    const auto prev = w.idx(ii + static_cast<std::ptrdiff_t>(k) - 1);
    s += steps ? steps->ahead[prev] : w.dist(q, prev);
    all[widest + k] = rec(q, s);
  }
  // Arc length restarts at the centre and runs negative, so s increases through the whole window
  // and the tangent points along the stroke.
  s = 0.0;
  for (std::size_t k = 1; k <= widest; ++k) {  // before
    const auto q = w.idx(ii - static_cast<std::ptrdiff_t>(k));
    s -= steps ? steps->behind[q] : w.dist(q, w.idx(ii - static_cast<std::ptrdiff_t>(k) + 1));
    all[widest - k] = rec(q, s);
  }
  // Every window holds the same records' terms: with steps they are taken once for all of them.
  std::array<RecordTerms, 2 * kWidest + 1> terms;
  if (steps)
    for (std::size_t k = 0; k <= 2 * widest; ++k) terms[k] = record_terms(all[k]);
  // Widest first: the first window that fits wins, since more points average out more noise.
  for (std::size_t h = widest; h >= 2; --h) {
    // Degrees of freedom: two coordinates for each of 2h + 1 records, less six coefficients. h =
    // 16 gives 60, h = 2 gives 4.
    const double bound = tol2 * static_cast<double>(2 * (2 * h + 1) - 6);
    // Keeps the point in the middle: with widest = 16 and h = 2 it takes records 14 to 18, centred
    // on 16.
    const auto window = std::span<const WindowRecord>(all).subspan(widest - h, 2 * h + 1);
    auto fit = steps ? fit_from_sums(sums_of_terms(std::span<const RecordTerms>(terms).subspan(widest - h, 2 * h + 1)),
                                     window, bound)
                     : fit_quadratic(window, bound);
    if (fit && fit->chi2 <= bound) return fit->tangent;
  }
  return std::nullopt;
}

std::optional<Point> one_sided(const SigmaPoints& sp, std::size_t i, Side side, double tolerance, const Steps* steps) {
  const auto& pts = points_of(sp);
  const std::size_t n = pts.size();
  if (n == 0) return std::nullopt;
  Walk w{pts, sigmas_of(sp), n, closed_of(sp)};
  const bool after = side == Side::After;
  // Neighbours available on the chosen side. In an open list with n = 10 and i = 3 there are 6
  // after and 3 before; a closed list can use all the others.
  const std::size_t c = w.closed ? n - 1 : (after ? n - 1 - i : i);
  if (c == 0) return std::nullopt;
  const auto ii = static_cast<std::ptrdiff_t>(i);
  const std::ptrdiff_t dir = after ? 1 : -1;
  if (c >= 2) {
    auto rec = [&](std::size_t q, double s) {
      return steps ? WindowRecord{pts[q].x, pts[q].y, s, steps->weight[q]} : w.rec(q, s);
    };
    // A shorter window's records are the start of the longest one's.
    constexpr std::size_t kLongest = 16;
    const std::size_t longest = std::min<std::size_t>(c, kLongest);
    std::array<WindowRecord, kLongest + 1> all;
    all[0] = rec(w.idx(ii), 0.0);
    double s = 0.0;
    for (std::size_t m = 1; m <= longest; ++m) {
      const auto q = w.idx(ii + dir * static_cast<std::ptrdiff_t>(m));
      const auto other = w.idx(ii + dir * (static_cast<std::ptrdiff_t>(m) - 1));
      // Walking on, q follows the point before it; walking back, q comes before the point before it.
      s += steps ? (after ? steps->ahead[other] : steps->behind[q]) : w.dist(q, other);
      // Walking back, s is negated so that the tangent still points forward along the stroke
      // rather than away from the point.
      all[m] = rec(q, after ? s : -s);
    }
    std::array<RecordTerms, kLongest + 1> terms;
    if (steps)
      for (std::size_t m = 0; m <= longest; ++m) terms[m] = record_terms(all[m]);
    for (std::size_t k = longest; k >= 2; --k) {
      // Three records meet the quadratic exactly, with no degrees of freedom left, so k = 2 is
      // taken whatever its chi2. Longer windows have 2(k + 1) - 6 = 2k - 4: k = 16 gives 28.
      const double bound = k <= 2 ? std::numeric_limits<double>::infinity()
                                  : tolerance * tolerance * static_cast<double>(2 * k - 4);
      const auto window = std::span<const WindowRecord>(all).first(k + 1);
      auto fit = steps ? fit_from_sums(sums_of_terms(std::span<const RecordTerms>(terms).first(k + 1)), window, bound)
                       : fit_quadratic(window, bound);
      if (fit && (k <= 2 || fit->chi2 <= bound)) return fit->tangent;
    }
  }
  // Reached with a single neighbour, or when the fits were refused: the chord to the nearest
  // neighbour, subtracted so that it points forward on either side.
  const Point a = pts[w.idx(ii)], b = pts[w.idx(ii + dir)];
  const Point d = after ? sub(b, a) : sub(a, b);
  const double len = std::hypot(d.x, d.y);
  // Coincident points give no direction.
  if (!(len >= 1e-12)) return std::nullopt;
  return Point{d.x / len, d.y / len};
}

}  // namespace

std::optional<Point> two_sided_tangent(const SigmaPoints& sp, std::size_t i, std::size_t limit,
                                       const FitParams& params) {
  return two_sided(sp, i, limit, params, nullptr);
}

std::optional<Point> one_sided_tangent(const SigmaPoints& sp, std::size_t i, Side side, double tolerance) {
  return one_sided(sp, i, side, tolerance, nullptr);
}

PointTangents estimate_tangents(const SigmaPoints& sp, const FitParams& params) {
  const std::size_t n = points_of(sp).size();
  // A list with a sigma missing is walked as before, failing where it did.
  std::optional<Steps> steps;
  // Steps reads a sigma for each point and would throw on a short list before any tangent was
  // tried.
  if (sigmas_of(sp).size() >= n) steps.emplace(sp);
  const Steps* given = steps ? &*steps : nullptr;
  PointTangents t;
  t.incoming.resize(n);
  t.outgoing.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto two = two_sided(sp, i, 16, params, given)) {
      // One curve runs through the point, so both directions are equal and the point has no turn.
      t.incoming[i] = *two;
      t.outgoing[i] = *two;
      continue;
    }
    auto a = one_sided(sp, i, Side::After, params.tolerance, given);
    auto b = one_sided(sp, i, Side::Before, params.tolerance, given);
    // A missing side borrows the other's direction, so the ends of an open stroke show no turn.
    // With neither, as for a lone point, (1, 0) stands in, keeping both lists free of zero
    // vectors.
    t.outgoing[i] = a ? *a : (b ? *b : Point{1.0, 0.0});
    t.incoming[i] = b ? *b : (a ? *a : Point{1.0, 0.0});
  }
  return t;
}

}  // namespace scrivet_fit::tangents
