#include "tracer/scrivet-fit/merge.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/merge_kernels.hpp"
#include "tracer/scrivet-fit/simple.hpp"

namespace scrivet_fit::merge {

using namespace lanes;

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

namespace {

using scrivet_core::cpu::has_avx;

Basis make_basis(int K) {
  Basis b;
  b.K = K;
  for (int u = 0; u < K; ++u) {
    const double t = static_cast<double>(u) / (K - 1);
    const double w = 1.0 - t;
    const auto k = static_cast<std::size_t>(u);
    b.b0[k] = w * w * w, b.b1[k] = 3.0 * w * w * t, b.b2[k] = 3.0 * w * t * t, b.b3[k] = t * t * t;
  }
  return b;
}

// The two sample counts the fitter uses, worked out once.
const Basis& basis(int K) {
  static const Basis coarse = make_basis(25), fine = make_basis(kMaxSamples);
  return K == 25 ? coarse : fine;
}

void sample_sse(const std::array<Point, 4>& c, const Basis& b, int K, SampleRow& s) { sample_lanes<V2, 2>(c, b, K, s); }

void sample_boxed_sse(const std::array<Point, 4>& c, const Basis& b, SampleRow& s) { sample_boxed_lanes<V2, 2>(c, b, s); }

void sample_cubic(const std::array<Point, 4>& c, int K, SampleRow& s) {
  s.K = K;
  if (K == kMaxSamples) return (has_avx() ? sample_boxed_avx : sample_boxed_sse)(c, basis(K), s);
  (has_avx() ? sample_avx : sample_sse)(c, basis(K), K, s);
  s.x[K - 1] = c[3].x, s.y[K - 1] = c[3].y;
  s.pad();
  s.boxed = false;
}

double residual_sse(const SampleRow& s, const SigmaPoints& sp, std::size_t first, std::size_t last, double bound,
                    VisitOrder* order) {
  return residual_lanes<V2, 2>(s, sp, first, last, bound, order);
}

double residual_of(const SampleRow& s, const SigmaPoints& sp, std::size_t first, std::size_t last, double bound = kInf,
                   VisitOrder* order = nullptr) {
  return (has_avx() ? residual_avx : residual_sse)(s, sp, first, last, bound, order);
}

double grid_residual_sse(const GridTerms& t, SampleRow& row, const SigmaPoints& sp, std::size_t first,
                         std::size_t last, double bound, VisitOrder* order) {
  return grid_residual_lanes<V2, 2>(t, row, sp, first, last, bound, order);
}

// K-sample residual of a cubic against points first..last inclusive (K is 25 or 97).
double sampled_residual(const std::array<Point, 4>& c, const SigmaPoints& sp, std::size_t first, std::size_t last,
                        int K, double bound = kInf, VisitOrder* order = nullptr) {
  SampleRow s;
  sample_cubic(c, K, s);
  return residual_of(s, sp, first, last, bound, order);
}

double segments_least_sse(double px, double py, const SegmentRows& g, std::size_t count) {
  return segments_least_lanes<V2, 2>(px, py, g, count);
}

std::array<Point, 4> as_cubic(Point start, const Segment& seg) {
  if (const auto* c = std::get_if<Cubic>(&seg)) return {start, c->c1, c->c2, c->end};
  const Point e = seg.end();
  return {start, start, e, e};
}

Point rot(Point v, double deg) {
  const double t = deg * std::numbers::pi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  return {c * v.x - s * v.y, s * v.x + c * v.y};
}

// A window's fit, or none where its grid holds no cubic below `hopeless`: then `grid_least` is
// `hopeless`, a bound the grid's least is not below; otherwise it is the grid's least.
struct WindowFit {
  std::optional<CubicCandidate> fit;
  double grid_least = kInf;
};

WindowFit fit_window(const SigmaPoints& sp, std::size_t first, std::size_t last, Point P0, Point P3, double hopeless);

}  // namespace

std::optional<CubicCandidate> fit_cubic_between(const SigmaPoints& sp, std::size_t first, std::size_t last, Point P0,
                                                Point P3) {
  return fit_window(sp, first, last, P0, P3, kInf).fit;
}

namespace {

WindowFit fit_window(const SigmaPoints& sp, std::size_t first, std::size_t last, Point P0, Point P3, double hopeless) {
  const auto& pts = points_of(sp);
  if (last <= first + 1) return {};
  const double R = std::hypot(P0.x - P3.x, P0.y - P3.y);
  if (!(R > 1e-9)) return {};
  Point d0 = sub(pts.at(std::min(last, first + 2)), P0);
  const std::size_t back = last < 2 ? 0 : last - 2;
  Point d1 = sub(P3, pts.at(std::max(first, back)));
  const double l0 = std::hypot(d0.x, d0.y), l1 = std::hypot(d1.x, d1.y);
  if (!(l0 > 1e-9) || !(l1 > 1e-9)) return {};
  const Point T0{d0.x / l0, d0.y / l0}, T1{d1.x / l1, d1.y / l1};
  double poly = 0.0;
  for (std::size_t k = first; k < last; ++k) poly += std::hypot(pts.at(k + 1).x - pts[k].x, pts.at(k + 1).y - pts[k].y);
  if (!(poly > 1e-9)) return {};
  // The search turns each tangent through few distinct angles, most of them many times.
  std::vector<std::pair<std::uint64_t, Point>> turns0, turns1;
  auto turn = [](std::vector<std::pair<std::uint64_t, Point>>& known, Point T, double deg) {
    const auto key = std::bit_cast<std::uint64_t>(deg);
    for (const auto& [k, v] : known)
      if (k == key) return v;
    known.emplace_back(key, rot(T, deg));
    return known.back().second;
  };
  auto build = [&](double t0, double t1, double a, double b) {
    return std::array<Point, 4>{P0, add(P0, scale(turn(turns0, T0, t0), a * R)),
                                sub(P3, scale(turn(turns1, T1, t1), b * R)), P3};
  };
  auto loops = [](const std::array<Point, 4>& c) { return cubic_self_intersects(c[0], c[1], c[2], c[3]); };
  static constexpr double kAngles[] = {-90, -65, -45, -22, 0, 22, 45, 65, 90};
  static constexpr double kHandles[] = {0.15, 0.3, 0.45, 0.6, 0.8};
  constexpr std::size_t kTurns = std::size(kAngles), kLengths = std::size(kHandles);
  // No cubic at or past `hopeless` is wanted: the grid's search is bounded by it from the start.
  double best = hopeless;
  double q[4] = {0, 0, 0, 0};
  // The grid turns both tangents through the same nine angles: each turn is worked out once.
  std::array<Point, kTurns> turned0, turned1;
  for (std::size_t k = 0; k < kTurns; ++k) turned0[k] = rot(T0, kAngles[k]), turned1[k] = rot(T1, kAngles[k]);
  // A grid cubic's sample is ((b0 P0 + b1 P1) + b2 P2) + b3 P3, summed in that order: the first two
  // terms depend only on the start handle, the third only on the end handle and the last on
  // neither, so each is worked out once for the grid and a sample costs two additions.
  constexpr int K = 25;
  constexpr std::size_t kInner = K - 1;  // the last sample is P3 itself
  const Basis& bs = basis(K);
  struct Terms {
    alignas(32) double x[kInner];
    alignas(32) double y[kInner];
  };
  std::array<Terms, kTurns * kLengths> ends;
  for (std::size_t i1 = 0; i1 < kTurns; ++i1)
    for (std::size_t bi = 0; bi < kLengths; ++bi) {
      const Point P2 = sub(P3, scale(turned1[i1], kHandles[bi] * R));
      Terms& t = ends[i1 * kLengths + bi];
      for (std::size_t u = 0; u < kInner; ++u) t.x[u] = bs.b2[u] * P2.x, t.y[u] = bs.b2[u] * P2.y;
    }
  Terms last_terms;
  for (std::size_t u = 0; u < kInner; ++u) last_terms.x[u] = bs.b3[u] * P3.x, last_terms.y[u] = bs.b3[u] * P3.y;
  std::array<Terms, kTurns * kLengths> starts;
  std::array<Point, kTurns * kLengths> P1;
  for (std::size_t i0 = 0; i0 < kTurns; ++i0)
    for (std::size_t ai = 0; ai < kLengths; ++ai) {
      const std::size_t k = i0 * kLengths + ai;
      P1[k] = add(P0, scale(turned0[i0], kHandles[ai] * R));
      Terms& t = starts[k];
      for (std::size_t u = 0; u < kInner; ++u)
        t.x[u] = bs.b0[u] * P0.x + bs.b1[u] * P1[k].x, t.y[u] = bs.b0[u] * P0.y + bs.b1[u] * P1[k].y;
    }
  VisitOrder order(sp, first, last - first + 1, P3);
  SampleRow row;
  row.K = K;
  row.x[K - 1] = P3.x, row.y[K - 1] = P3.y;
  row.pad();
  // The grid's first least residual. A residual at most the bound comes back exact, so the least of
  // the grid, and the earliest of equal ones, are the same whatever order the candidates are tried in.
  std::size_t best_at = SIZE_MAX;
  static_assert(kInner == kGridInner);
  const auto grid_residual = has_avx() ? grid_residual_avx : grid_residual_sse;
  constexpr std::size_t kGrid = kTurns * kTurns * kLengths * kLengths;
  std::bitset<kGrid> tried_grid;
  auto try_candidate = [&](std::size_t i0, std::size_t i1, std::size_t ai, std::size_t bi) {
    const std::size_t at = ((i0 * kTurns + i1) * kLengths + ai) * kLengths + bi;
    if (tried_grid[at]) return;
    tried_grid[at] = true;
    const Terms& h = starts[i0 * kLengths + ai];
    const Terms& e = ends[i1 * kLengths + bi];
    const double r = grid_residual({h.x, h.y, e.x, e.y, last_terms.x, last_terms.y}, row, sp, first, last, best, &order);
    if (!std::isfinite(r) || !(r <= best)) return;
    // A sum stopped exactly at the bound may not be the whole residual: an equal one is summed whole.
    if (!(r < best) && !(at < best_at && residual_of(row, sp, first, last) == best)) return;
    // A looping cubic is passed over: looked at only for the few that would win.
    if (loops({P0, P1[i0 * kLengths + ai], sub(P3, scale(turned1[i1], kHandles[bi] * R)), P3})) return;
    best = r;
    best_at = at;
    q[0] = kAngles[i0];
    q[1] = kAngles[i1];
    q[2] = kHandles[ai];
    q[3] = kHandles[bi];
  };
  // Unturned tangents first: a close bound from the start lets most of the grid stop at a point or two.
  constexpr std::size_t kStraight = kTurns / 2;
  for (std::size_t ai = 0; ai < kLengths; ++ai)
    for (std::size_t bi = 0; bi < kLengths; ++bi) try_candidate(kStraight, kStraight, ai, bi);
  // Then downhill over the grid's neighbours, for a closer bound before the rest.
  for (std::size_t from = best_at; from != SIZE_MAX; ) {
    const std::size_t bi = from % kLengths, ai = from / kLengths % kLengths;
    const std::size_t i1 = from / (kLengths * kLengths) % kTurns, i0 = from / (kLengths * kLengths * kTurns);
    if (i0 > 0) try_candidate(i0 - 1, i1, ai, bi);
    if (i0 + 1 < kTurns) try_candidate(i0 + 1, i1, ai, bi);
    if (i1 > 0) try_candidate(i0, i1 - 1, ai, bi);
    if (i1 + 1 < kTurns) try_candidate(i0, i1 + 1, ai, bi);
    if (ai > 0) try_candidate(i0, i1, ai - 1, bi);
    if (ai + 1 < kLengths) try_candidate(i0, i1, ai + 1, bi);
    if (bi > 0) try_candidate(i0, i1, ai, bi - 1);
    if (bi + 1 < kLengths) try_candidate(i0, i1, ai, bi + 1);
    if (best_at == from) break;
    from = best_at;
  }
  // The five end lengths of one start and end turn put each sample on a segment (exactly so but for
  // rounding, far below the margin): a point whose distance from every sample's segment already
  // takes the sum past the bound refuses all five, and none of them could have won.
  const auto segments_least = has_avx() ? segments_least_avx : segments_least_sse;
  const double scale = 1.0 + R + std::max({std::fabs(P0.x), std::fabs(P0.y), std::fabs(P3.x), std::fabs(P3.y)});
  const std::size_t n = last - first + 1;
  constexpr std::size_t kBoundPoints = 2;
  // Far below where squares overflow, so that no distance below is infinite or NaN.
  constexpr double kBoundRange = 1e100;
  struct Spans {
    alignas(32) double dx[kInner], dy[kInner], inv[kInner];
  };
  std::array<Spans, kTurns> spans;
  for (std::size_t i1 = 0; i1 < kTurns; ++i1) {
    const Terms& near = ends[i1 * kLengths];
    const Terms& far = ends[i1 * kLengths + kLengths - 1];
    for (std::size_t u = 0; u < kInner; ++u) {
      const double dx = far.x[u] - near.x[u], dy = far.y[u] - near.y[u], dd = dx * dx + dy * dy;
      spans[i1].dx[u] = dx, spans[i1].dy[u] = dy, spans[i1].inv[u] = dd > 1e-200 ? 1.0 / dd : 0.0;
    }
  }
  const bool bounded = scale < kBoundRange && order.n == n;
  auto group_refused = [&](std::size_t i0, std::size_t ai, std::size_t i1) {
    if (!bounded || !std::isfinite(best)) return false;
    const Terms& h = starts[i0 * kLengths + ai];
    const Terms& near = ends[i1 * kLengths];
    const Spans& d = spans[i1];
    const SegmentRows g{h.x, h.y, near.x, near.y, last_terms.x, last_terms.y, d.dx, d.dy, d.inv};
    const double cut = best + std::fabs(best) * 1e-9 + 1e-200;
    double partial = 0.0;
    for (std::size_t k = 0; k < std::min(n, kBoundPoints); ++k) {
      const std::size_t o = order.at[k];
      const Point p = pts[first + o];
      if (!(std::fabs(p.x) < kBoundRange && std::fabs(p.y) < kBoundRange)) return false;
      const double ex = p.x - P3.x, ey = p.y - P3.y;
      const double sq = std::min(segments_least(p.x, p.y, g, kInner), ex * ex + ey * ey);
      // Rounding in the samples and distances is a few units in the last place of the coordinates.
      const double lower = std::sqrt(sq) - 1e-9 * (scale + std::fabs(p.x) + std::fabs(p.y));
      if (!(lower > 0.0)) continue;
      const double sg = order.sigma[o];
      partial += (lower / sg) * (lower / sg);
      if (partial * (1.0 - 1e-12) >= cut) return true;
    }
    return false;
  };
  for (std::size_t i0 = 0; i0 < kTurns; ++i0) {
    for (std::size_t i1 = 0; i1 < kTurns; ++i1)
      for (std::size_t ai = 0; ai < kLengths; ++ai) {
        if (i0 == kStraight && i1 == kStraight) continue;
        if (group_refused(i0, ai, i1)) continue;
        for (std::size_t bi = 0; bi < kLengths; ++bi) try_candidate(i0, i1, ai, bi);
      }
  }
  if (best_at == SIZE_MAX || !(best < hopeless)) return {std::nullopt, hopeless};
  const double grid_least = best;
  // A step is taken only when it beats `cur`: a residual that reaches `bound` need not be finished.
  auto f = [&](const double* v, double bound) {
    if (v[2] < 0.02 || v[2] > 1.0 || v[3] < 0.02 || v[3] > 1.0 || std::fabs(v[0]) > 100.0 || std::fabs(v[1]) > 100.0)
      return kInf;
    const auto c = build(v[0], v[1], v[2], v[3]);
    if (loops(c)) return kInf;
    return sampled_residual(c, sp, first, last, 97, bound, &order);
  };
  double cur = f(q, kInf);
  // The search never gains at a point it has already tried: what f gave there was at least the `cur`
  // of that time (or was that `cur`), `cur` only falls since, and f's answer at a lower bound is
  // below it only if the residual is, so a second try is skipped.
  // The points tried, by their bits, in an open-addressed table (a search tries a hundred or so).
  using Tried = std::array<std::uint64_t, 4>;
  std::vector<Tried> tried(256);
  std::vector<bool> used(256, false);
  std::size_t tried_count = 0;
  auto slot_of = [](const Tried& key, std::size_t slots) {
    std::uint64_t h = key[0] * 0x9E3779B97F4A7C15ull;
    for (std::size_t k = 1; k < 4; ++k) h = (h ^ (h >> 31) ^ key[k]) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 29)) & (slots - 1);
  };
  auto insert = [&](const Tried& key) {
    if (2 * (tried_count + 1) > tried.size()) {
      std::vector<Tried> old_keys(2 * tried.size());
      std::vector<bool> old_used(2 * tried.size(), false);
      old_keys.swap(tried);
      old_used.swap(used);
      for (std::size_t k = 0; k < old_keys.size(); ++k) {
        if (!old_used[k]) continue;
        std::size_t at = slot_of(old_keys[k], tried.size());
        while (used[at]) at = (at + 1) & (tried.size() - 1);
        tried[at] = old_keys[k], used[at] = true;
      }
    }
    std::size_t at = slot_of(key, tried.size());
    while (used[at]) {
      if (tried[at] == key) return false;
      at = (at + 1) & (tried.size() - 1);
    }
    tried[at] = key, used[at] = true;
    ++tried_count;
    return true;
  };
  auto bits = [](const double* v) {
    return Tried{std::bit_cast<std::uint64_t>(v[0]), std::bit_cast<std::uint64_t>(v[1]),
                 std::bit_cast<std::uint64_t>(v[2]), std::bit_cast<std::uint64_t>(v[3])};
  };
  insert(bits(q));
  auto seen = [&](const double* v) { return !insert(bits(v)); };
  double steps[4] = {10.0, 10.0, 0.1, 0.1};
  for (int stage = 0; stage < 6; ++stage) {
    for (;;) {
      bool improved = false;
      for (int k = 0; k < 4; ++k) {
        for (double sgn : {-1.0, 1.0}) {
          double v[4] = {q[0], q[1], q[2], q[3]};
          v[k] += sgn * steps[k];
          if (seen(v)) continue;
          const double r = f(v, cur);
          if (r < cur) {
            cur = r;
            q[k] = v[k];
            improved = true;
          }
        }
      }
      if (!improved) break;
    }
    for (double& s : steps) s /= 2.0;
  }
  if (!std::isfinite(cur)) return {std::nullopt, grid_least};
  return {CubicCandidate{build(q[0], q[1], q[2], q[3]), cur}, grid_least};
}

}  // namespace

std::size_t merge_pieces(TracedPath& path, const SigmaPoints& sp, std::vector<std::uint64_t>& breaks,
                         const FitParams& params) {
  if (path.segments.size() < 2 || breaks.size() != path.segments.size() + 1) return 0;
  const double lam = params.weight;
  std::size_t merges = 0;
  // A window's fit depends only on its span and end points; most windows come back unchanged in the
  // next pass (the last pass, which merges nothing, repeats them all), so each is fitted once.
  using Key = std::array<std::uint64_t, 6>;
  std::map<Key, std::optional<CubicCandidate>> fitted;
  auto fit_of = [&](std::uint64_t a, std::uint64_t b, Point P0, Point P3) {
    const Key key{a, b, std::bit_cast<std::uint64_t>(P0.x), std::bit_cast<std::uint64_t>(P0.y),
                  std::bit_cast<std::uint64_t>(P3.x), std::bit_cast<std::uint64_t>(P3.y)};
    if (auto at = fitted.find(key); at != fitted.end()) return at->second;
    auto made = fit_window(sp, a, b, P0, P3, kInf).fit;
    fitted.emplace(key, made);
    return made;
  };
  // Each piece's own residual, worked out once: a merge changes only the piece it makes.
  std::vector<std::optional<double>> piece_res(path.segments.size());
  for (int pass = 0; pass < 6; ++pass) {
    std::size_t made = 0;
    for (std::size_t p = 0; p + 1 < path.segments.size(); ++p) {
      multimodel::check_deadline();
      const std::size_t count = path.segments.size();
      for (std::size_t w = std::min<std::size_t>(count - p, 4); w >= 2; --w) {
        const std::uint64_t a = breaks[p], b = breaks[p + w];
        if (b < a || b - a < 4 || b - a > 96) continue;
        bool arc = false;
        for (std::size_t k = p; k < p + w; ++k) arc = arc || std::holds_alternative<Arc>(path.segments[k]);
        if (arc) continue;
        const Point P0 = p == 0 ? path.start : path.segments[p - 1].end();
        const Point P3 = path.segments[p + w - 1].end();
        double old_res = 0.0, old_par = 0.0;
        Point s = P0;
        for (std::size_t k = p; k < p + w; ++k) {
          if (!piece_res[k])
            piece_res[k] = sampled_residual(as_cubic(s, path.segments[k]), sp, breaks[k], breaks[k + 1], 97);
          old_res += *piece_res[k];
          old_par += std::holds_alternative<Cubic>(path.segments[k]) ? effective_cubic_cost() : 2.0;
          s = path.segments[k].end();
        }
        const double old_cost = old_res / 2.0 + lam * old_par;
        // A residual is never negative, so the new cost is at least its size term: where that alone
        // does not beat the old cost, no fit can, and the window is not fitted.
        const double new_size = lam * (effective_cubic_cost() + 2.0);
        if (!(new_size < old_cost)) continue;
        auto cand = fit_of(a, b, P0, P3);
        if (!cand || cubic_self_intersects(cand->p[0], cand->p[1], cand->p[2], cand->p[3])) continue;
        const double new_cost = cand->residual / 2.0 + new_size;
        if (new_cost < old_cost) {
          path.segments.erase(path.segments.begin() + static_cast<std::ptrdiff_t>(p),
                              path.segments.begin() + static_cast<std::ptrdiff_t>(p + w));
          path.segments.insert(path.segments.begin() + static_cast<std::ptrdiff_t>(p),
                               Cubic{cand->p[1], cand->p[2], cand->p[3]});
          breaks.erase(breaks.begin() + static_cast<std::ptrdiff_t>(p + 1),
                       breaks.begin() + static_cast<std::ptrdiff_t>(p + w));
          piece_res.erase(piece_res.begin() + static_cast<std::ptrdiff_t>(p + 1),
                          piece_res.begin() + static_cast<std::ptrdiff_t>(p + w));
          piece_res[p].reset();
          ++made;
          break;
        }
      }
    }
    merges += made;
    if (made == 0) break;
  }
  return merges;
}

namespace {

struct Corner {
  Point x;
  double allowance = 0.0;
};

std::optional<Corner> corner_of(Point A, Point u, Point B, Point v) {
  const double cr = cross(u, v);
  const double th = std::atan2(std::fabs(cr), dot(u, v));
  if (!(std::fabs(cr) > 1e-9) || !(th >= std::numbers::pi / 6.0)) return std::nullopt;
  const double E = 0.5 + std::min(1.0 / std::max(std::sin((std::numbers::pi - th) / 2.0), 0.2), 3.0);
  return Corner{add(A, scale(u, cross(sub(B, A), v) / cr)), E};
}

double len(Point p) { return std::hypot(p.x, p.y); }
Point unit(Point p) {
  const double l = len(p);
  return {p.x / l, p.y / l};
}

}  // namespace

std::size_t sharpen_corners(TracedPath& path) {
  const std::size_t n = path.segments.size();
  if (n < 3) return 0;
  std::vector<Point> S(n);
  Point cur = path.start;
  for (std::size_t h = 0; h < n; ++h) {
    S[h] = cur;
    cur = path.segments[h].end();
  }
  const bool ring = len(sub(path.segments.back().end(), path.start)) <= 1e-9;
  std::vector<Segment> out;
  out.reserve(n);
  Point start = path.start;
  std::optional<Point> closing;
  std::size_t changes = 0;
  auto is_line = [&](std::size_t k) { return std::holds_alternative<Line>(path.segments[k]); };
  auto place = [&](std::size_t h, Point X, Point ring_end) {
    if (h == 0) {
      start = X;
      closing = X;
    } else {
      if (!out.empty() && std::holds_alternative<Line>(out.back())) std::get<Line>(out.back()).end = X;
      if (ring && h == n - 1) start = ring_end;
    }
  };
  for (std::size_t h = 0; h < n; ++h) {
    const bool has_prev = h > 0 || ring;
    const bool has_next = h + 1 < n || ring;
    const Segment& seg = path.segments[h];
    if (!has_prev || !has_next) {
      out.push_back(seg);
      continue;
    }
    const std::size_t pv = h > 0 ? h - 1 : n - 1;
    const std::size_t nx = h + 1 < n ? h + 1 : 0;
    if (!is_line(pv) || !is_line(nx)) {
      out.push_back(seg);
      continue;
    }
    const Point C = S[h];
    const Point prev_start = S[pv];
    const Point G = path.segments[nx].end();
    const Point m = seg.end();
    const Point ud = sub(C, prev_start), vd = sub(G, m);
    if (std::holds_alternative<Line>(seg)) {
      if (len(sub(m, C)) <= 2.5 && len(ud) > 1e-12 && len(vd) > 1e-12) {
        const Point u = unit(ud), v = unit(vd);
        if (auto X = corner_of(prev_start, u, G, v)) {
          const double E = X->allowance;
          if (dot(u, sub(X->x, C)) >= -E && dot(v, sub(m, X->x)) >= -E && len(sub(X->x, C)) <= E &&
              len(sub(X->x, m)) <= E) {
            place(h, X->x, X->x);
            ++changes;
            continue;
          }
        }
      }
      out.push_back(seg);
      continue;
    }
    if (const auto* cb = std::get_if<Cubic>(&seg)) {
      const Point t = cb->end;
      if (len(sub(t, C)) <= 8.0 && len(ud) > 1e-12 && len(vd) > 1e-12) {
        const Point u = unit(ud), v = unit(vd);
        if (len(sub(t, C)) <= 2.5) {
          if (auto X = corner_of(prev_start, u, G, v)) {
            const double E = X->allowance;
            if (dot(u, sub(X->x, C)) >= -E && dot(v, sub(t, X->x)) >= -E && len(sub(X->x, C)) <= E &&
                len(sub(X->x, t)) <= E) {
              place(h, X->x, X->x);
              ++changes;
              continue;
            }
          }
        }
        const Point dm{3.0 * (0.25 * (cb->c1.x - C.x) + 0.5 * (cb->c2.x - cb->c1.x) + 0.25 * (t.x - cb->c2.x)),
                       3.0 * (0.25 * (cb->c1.y - C.y) + 0.5 * (cb->c2.y - cb->c1.y) + 0.25 * (t.y - cb->c2.y))};
        if (len(dm) > 1e-12) {
          const Point w = unit(dm);
          const Point M{(C.x + 3.0 * cb->c1.x + 3.0 * cb->c2.x + t.x) / 8.0, (C.y + 3.0 * cb->c1.y + 3.0 * cb->c2.y + t.y) / 8.0};
          auto X1 = corner_of(prev_start, u, M, w);
          auto X2 = corner_of(M, w, G, v);
          bool ok1 = X1 && dot(u, sub(X1->x, C)) >= -X1->allowance && dot(w, sub(C, X1->x)) >= -X1->allowance &&
                     len(sub(X1->x, C)) <= X1->allowance;
          bool ok2 = X2 && dot(w, sub(X2->x, t)) >= -X2->allowance && dot(v, sub(t, X2->x)) >= -X2->allowance &&
                     len(sub(X2->x, t)) <= X2->allowance;
          if (ok1 && ok2) {
            const double d12 = len(sub(X1->x, X2->x));
            if (d12 >= 1.0 && d12 <= 8.0) {
              place(h, X1->x, X2->x);
              out.push_back(Line{X2->x});
              ++changes;
              continue;
            }
          }
        }
      }
    }
    out.push_back(seg);
  }
  if (changes == 0) return 0;
  if (closing && !out.empty() && std::holds_alternative<Line>(out.back())) std::get<Line>(out.back()).end = *closing;
  path.segments = std::move(out);
  path.start = start;
  return changes;
}

}  // namespace scrivet_fit::merge
