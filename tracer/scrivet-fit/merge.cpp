#include "tracer/scrivet-fit/merge.hpp"

#include <array>
#include <bit>
#include <tuple>
#include <cmath>
#include <map>
#include <limits>
#include <numbers>
#include <span>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/simple.hpp"

namespace scrivet_fit::merge {

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Two doubles side by side (SSE2 on x86-64): lane-wise IEEE arithmetic.
using V2 = double __attribute__((vector_size(16)));
V2 splat(double v) { return V2{v, v}; }

Point bez(const std::array<Point, 4>& c, double t) {
  const double u = 1.0 - t;
  const double b0 = u * u * u, b1 = 3.0 * u * u * t, b2 = 3.0 * u * t * t, b3 = t * t * t;
  return {b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x, b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y};
}

constexpr int kMaxSamples = 97;

// Four lanes of the nearest-sample search: lane r looks at samples r, r + 4, ..., keeping its first
// least squared distance and where it was (same operations per sample as one search alone).
struct FourLanes {
  double best[4], at[4];
};

__attribute__((target("avx"))) FourLanes nearest_four_lanes(double px, double py, const double* sx, const double* sy,
                                                            std::size_t quads) {
  using V4 = double __attribute__((vector_size(32)));
  const V4 X = V4{} + px, Y = V4{} + py, four = V4{} + 4.0;
  V4 lane_best = V4{} + kInf, lane_at = V4{0.0, 1.0, 2.0, 3.0}, at = lane_at;
  for (std::size_t k = 0; k < quads; ++k) {
    const double* x = sx + 4 * k;
    const double* y = sy + 4 * k;
    const V4 dx = X - V4{x[0], x[1], x[2], x[3]}, dy = Y - V4{y[0], y[1], y[2], y[3]};
    const V4 d = dx * dx + dy * dy;
    const auto closer = d < lane_best;
    lane_best = closer ? d : lane_best;
    lane_at = closer ? at : lane_at;
    at += four;
  }
  FourLanes out;
  for (int r = 0; r < 4; ++r) out.best[r] = lane_best[r], out.at[r] = lane_at[r];
  return out;
}

using scrivet_core::cpu::has_avx;

// The least hypot distance from p to the samples, for points where squared distances overflow or are NaN.
double nearest_hypot(Point p, std::span<const Point> s) {
  double best = kInf;
  for (const auto& q : s) best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
  return best;
}

// K-sample residual of a cubic against points first..last inclusive (K at most 97). The sum only
// grows, so once it reaches `bound` the rest is not added: a caller that only asks whether the
// residual is below `bound` gets the same answer.
double sampled_residual(const std::array<Point, 4>& c, const SigmaPoints& sp, std::size_t first, std::size_t last,
                        int K, double bound = kInf) {
  std::array<Point, kMaxSamples> buffer;
  const std::span<Point> s(buffer.data(), static_cast<std::size_t>(K));
  for (int u = 0; u < K; ++u) s[static_cast<std::size_t>(u)] = u == K - 1 ? c[3] : bez(c, static_cast<double>(u) / (K - 1));
  // The samples' coordinates in pairs, for the two-lane search below.
  alignas(16) std::array<double, kMaxSamples + 1> sx, sy;
  for (std::size_t u = 0; u < s.size(); ++u) {
    sx[u] = s[u].x;
    sy[u] = s[u].y;
  }
  const std::size_t pairs = s.size() / 2;
  const auto& pts = points_of(sp);
  const auto& sig = sigmas_of(sp);
  // The nearest sample to p by squared distance (the first least, as one scan finds it).
  const bool four_lanes = has_avx();
  auto nearest = [&](Point p) -> std::pair<double, std::size_t> {
    if (four_lanes) {
      // The lanes' first leasts give the first least of all: the least, the earliest on a tie.
      const std::size_t quads = s.size() / 4;
      const FourLanes l = nearest_four_lanes(p.x, p.y, sx.data(), sy.data(), quads);
      double best_sq = kInf;
      std::size_t near = 0;
      for (int r = 0; r < 4; ++r) {
        const double b = l.best[r];
        const auto at = static_cast<std::size_t>(l.at[r]);
        if (b < best_sq || (b == best_sq && b < kInf && at < near)) best_sq = b, near = at;
      }
      for (std::size_t u = 4 * quads; u < s.size(); ++u) {
        const double dx = p.x - s[u].x, dy = p.y - s[u].y;
        const double d = dx * dx + dy * dy;
        if (d < best_sq) best_sq = d, near = u;
      }
      return {best_sq, near};
    }
    // Even and odd samples are searched in two lanes, each keeping its first least; the lanes then
    // give the first least of all.
    const V2 px = splat(p.x), py = splat(p.y);
    V2 lane_best = splat(kInf), lane_at = V2{0.0, 1.0}, at = V2{0.0, 1.0};
    const V2 two = splat(2.0);
    for (std::size_t k = 0; k < pairs; ++k) {
      const V2 dx = px - V2{sx[2 * k], sx[2 * k + 1]}, dy = py - V2{sy[2 * k], sy[2 * k + 1]};
      const V2 d = dx * dx + dy * dy;
      const auto closer = d < lane_best;
      lane_best = closer ? d : lane_best;
      lane_at = closer ? at : lane_at;
      at += two;
    }
    double best_sq = kInf;
    std::size_t near = 0;
    const double b0 = lane_best[0], b1 = lane_best[1];
    if (b0 < best_sq) best_sq = b0, near = static_cast<std::size_t>(lane_at[0]);
    if (b1 < best_sq || (b1 == best_sq && b1 < kInf && lane_at[1] < static_cast<double>(near)))
      best_sq = b1, near = static_cast<std::size_t>(lane_at[1]);
    for (std::size_t u = 2 * pairs; u < s.size(); ++u) {
      const double dx = p.x - s[u].x, dy = p.y - s[u].y;
      const double d = dx * dx + dy * dy;
      if (d < best_sq) best_sq = d, near = u;
    }
    return {best_sq, near};
  };
  // Most calls with a bound only learn that the residual reaches it. A first pass sums the squared
  // distances without their roots: the two sums agree to far better than a part in 1e9, so one
  // past the bound by that much means the residual reaches it too, and no hypot is taken.
  constexpr std::size_t kScreened = 128;
  std::array<std::size_t, kScreened> found{};
  bool screened = false;
  if (std::isfinite(bound) && last >= first && last - first < kScreened) {
    const double cut = bound + std::fabs(bound) * 1e-9 + 1e-200;
    double approx = 0.0;
    screened = true;
    for (std::size_t i = first; i <= last; ++i) {
      const auto [best_sq, near] = nearest(pts.at(i));
      if (!std::isfinite(best_sq)) {
        screened = false;
        break;
      }
      found[i - first] = near;
      const double sg = std::max(sig.at(i), 1e-6);
      approx += best_sq / (sg * sg);
      if (approx >= cut) return approx;
    }
  }
  double sum = 0.0;
  for (std::size_t i = first; i <= last; ++i) {
    const Point p = pts.at(i);
    // The nearest sample by squared distance, then one hypot: the same distance as the least of
    // K hypots, at a fraction of the cost.
    double best_sq = 0.0;
    std::size_t near = 0;
    if (screened) {
      near = found[i - first];
    } else {
      std::tie(best_sq, near) = nearest(p);
    }
    const double best = screened || std::isfinite(best_sq) ? std::hypot(p.x - s[near].x, p.y - s[near].y)
                                                           : nearest_hypot(p, s);
    const double r = best / std::max(sig.at(i), 1e-6);
    sum += r * r;
    if (sum >= bound) return sum;
  }
  return sum;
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

}  // namespace

std::optional<CubicCandidate> fit_cubic_between(const SigmaPoints& sp, std::size_t first, std::size_t last, Point P0,
                                                Point P3) {
  const auto& pts = points_of(sp);
  if (last <= first + 1) return std::nullopt;
  const double R = std::hypot(P0.x - P3.x, P0.y - P3.y);
  if (!(R > 1e-9)) return std::nullopt;
  Point d0 = sub(pts.at(std::min(last, first + 2)), P0);
  const std::size_t back = last < 2 ? 0 : last - 2;
  Point d1 = sub(P3, pts.at(std::max(first, back)));
  const double l0 = std::hypot(d0.x, d0.y), l1 = std::hypot(d1.x, d1.y);
  if (!(l0 > 1e-9) || !(l1 > 1e-9)) return std::nullopt;
  const Point T0{d0.x / l0, d0.y / l0}, T1{d1.x / l1, d1.y / l1};
  double poly = 0.0;
  for (std::size_t k = first; k < last; ++k) poly += std::hypot(pts.at(k + 1).x - pts[k].x, pts.at(k + 1).y - pts[k].y);
  if (!(poly > 1e-9)) return std::nullopt;
  auto build = [&](double t0, double t1, double a, double b) {
    return std::array<Point, 4>{P0, add(P0, scale(rot(T0, t0), a * R)), sub(P3, scale(rot(T1, t1), b * R)), P3};
  };
  auto loops = [](const std::array<Point, 4>& c) { return cubic_self_intersects(c[0], c[1], c[2], c[3]); };
  static constexpr double kAngles[] = {-90, -65, -45, -22, 0, 22, 45, 65, 90};
  static constexpr double kHandles[] = {0.15, 0.3, 0.45, 0.6, 0.8};
  double best = kInf;
  double q[4] = {0, 0, 0, 0};
  // The grid turns both tangents through the same nine angles: each turn is worked out once.
  std::array<Point, std::size(kAngles)> turned0, turned1;
  for (std::size_t k = 0; k < std::size(kAngles); ++k) turned0[k] = rot(T0, kAngles[k]), turned1[k] = rot(T1, kAngles[k]);
  for (std::size_t i0 = 0; i0 < std::size(kAngles); ++i0)
    for (std::size_t i1 = 0; i1 < std::size(kAngles); ++i1)
      for (double a : kHandles)
        for (double b : kHandles) {
          const double t0 = kAngles[i0], t1 = kAngles[i1];
          const std::array<Point, 4> c{P0, add(P0, scale(turned0[i0], a * R)), sub(P3, scale(turned1[i1], b * R)), P3};
          if (loops(c)) continue;
          const double r = sampled_residual(c, sp, first, last, 25, best);
          if (std::isfinite(r) && r < best) {
            best = r;
            q[0] = t0;
            q[1] = t1;
            q[2] = a;
            q[3] = b;
          }
        }
  if (!std::isfinite(best)) return std::nullopt;
  // A step is taken only when it beats `cur`: a residual that reaches `bound` need not be finished.
  auto f = [&](const double* v, double bound) {
    if (v[2] < 0.02 || v[2] > 1.0 || v[3] < 0.02 || v[3] > 1.0 || std::fabs(v[0]) > 100.0 || std::fabs(v[1]) > 100.0)
      return kInf;
    const auto c = build(v[0], v[1], v[2], v[3]);
    if (loops(c)) return kInf;
    return sampled_residual(c, sp, first, last, 97, bound);
  };
  double cur = f(q, kInf);
  double steps[4] = {10.0, 10.0, 0.1, 0.1};
  for (int stage = 0; stage < 6; ++stage) {
    for (;;) {
      bool improved = false;
      for (int k = 0; k < 4; ++k) {
        for (double sgn : {-1.0, 1.0}) {
          double v[4] = {q[0], q[1], q[2], q[3]};
          v[k] += sgn * steps[k];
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
  if (!std::isfinite(cur)) return std::nullopt;
  return CubicCandidate{build(q[0], q[1], q[2], q[3])};
}

std::size_t merge_pieces(TracedPath& path, const SigmaPoints& sp, std::vector<std::uint64_t>& breaks,
                         const FitParams& params) {
  if (path.segments.size() < 2 || breaks.size() != path.segments.size() + 1) return 0;
  const double lam = params.weight;
  std::size_t merges = 0;
  // A window's fit depends only on its span and end points; most windows come back unchanged in the
  // next pass (the last pass, which merges nothing, repeats them all), so each is fitted once.
  using Key = std::array<std::uint64_t, 6>;
  std::map<Key, std::optional<CubicCandidate>> fitted;
  auto fit_window = [&](std::uint64_t a, std::uint64_t b, Point P0, Point P3) {
    const Key key{a, b, std::bit_cast<std::uint64_t>(P0.x), std::bit_cast<std::uint64_t>(P0.y),
                  std::bit_cast<std::uint64_t>(P3.x), std::bit_cast<std::uint64_t>(P3.y)};
    const auto at = fitted.find(key);
    if (at != fitted.end()) return at->second;
    auto cand = fit_cubic_between(sp, a, b, P0, P3);
    fitted.emplace(key, cand);
    return cand;
  };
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
        auto cand = fit_window(a, b, P0, P3);
        if (!cand || cubic_self_intersects(cand->p[0], cand->p[1], cand->p[2], cand->p[3])) continue;
        double old_res = 0.0, old_par = 0.0;
        Point s = P0;
        for (std::size_t k = p; k < p + w; ++k) {
          old_res += sampled_residual(as_cubic(s, path.segments[k]), sp, breaks[k], breaks[k + 1], 97);
          old_par += std::holds_alternative<Cubic>(path.segments[k]) ? effective_cubic_cost() : 2.0;
          s = path.segments[k].end();
        }
        const double old_cost = old_res / 2.0 + lam * old_par;
        const double new_cost = sampled_residual(cand->p, sp, a, b, 97) / 2.0 + lam * (effective_cubic_cost() + 2.0);
        if (new_cost < old_cost) {
          path.segments.erase(path.segments.begin() + static_cast<std::ptrdiff_t>(p),
                              path.segments.begin() + static_cast<std::ptrdiff_t>(p + w));
          path.segments.insert(path.segments.begin() + static_cast<std::ptrdiff_t>(p),
                               Cubic{cand->p[1], cand->p[2], cand->p[3]});
          breaks.erase(breaks.begin() + static_cast<std::ptrdiff_t>(p + 1),
                       breaks.begin() + static_cast<std::ptrdiff_t>(p + w));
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
