#include "tracer/scrivet-fit/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace scrivet_fit {

LineSums::LineSums(const SigmaPoints& sp) {
  const auto& p = points_of(sp);
  const auto& s = sigmas_of(sp);
  const std::size_t n = p.size();
  for (auto* v : {&W, &Sx, &Sy, &Sxx, &Syy, &Sxy}) v->assign(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    const double sg = s.at(k);
    const double w = 1.0 / (sg * sg);
    const double x = p[k].x, y = p[k].y;
    W[k + 1] = W[k] + w;
    Sx[k + 1] = Sx[k] + w * x;
    Sy[k + 1] = Sy[k] + w * y;
    Sxx[k + 1] = Sxx[k] + w * x * x;
    Syy[k + 1] = Syy[k] + w * y * y;
    Sxy[k + 1] = Sxy[k] + w * x * y;
  }
}

std::pair<double, double> LineSums::line_error(std::size_t i, std::size_t j) const {
  if (!(i < j)) return {0.0, 0.0};
  if (j + 1 >= W.size()) throw std::logic_error("line_error: index beyond the points");
  const double w = W[j + 1] - W[i];
  if (w <= 0.0) return {0.0, 0.0};
  const double sx = Sx[j + 1] - Sx[i], sy = Sy[j + 1] - Sy[i];
  const double cxx = (Sxx[j + 1] - Sxx[i]) - sx * sx / w;
  const double cyy = (Syy[j + 1] - Syy[i]) - sy * sy / w;
  const double cxy = (Sxy[j + 1] - Sxy[i]) - sx * sy / w;
  const double r = std::max(0.0, (cxx + cyy - std::sqrt(std::max(0.0, 4.0 * cxy * cxy + (cxx - cyy) * (cxx - cyy)))) / 2.0);
  return {r, cyy};
}

namespace {

constexpr double kNoCeiling = std::numeric_limits<double>::infinity();

// The least cost's dynamic programme. With a `ceiling`, a state is not gone on from where every way
// on from it already costs more: one line to the end costs what the programme would sum for it, and
// two lines or more at least their 2 size weights each, as every term is never negative (with a
// weight that is not) and rounding keeps a sum of such terms at least its partial sums. Each state
// whose least cost is at most the ceiling still gets it to the bit (the path that gives it only
// passes states within it), so the least cost comes back exact where it is within the ceiling and
// past it (or infinite) where it is not, when the vertices need not be the least polygon's.
PolygonFit fit_open(const SigmaPoints& sp, const FitParams& params, double ceiling = kNoCeiling) {
  const std::size_t n = points_of(sp).size();
  if (n == 0) return {{}, 0.0};
  if (n == 1) return {{0}, 0.0};
  LineSums sums(sp);
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> cost(n, inf);
  std::vector<std::size_t> prev(n, SIZE_MAX);
  cost[0] = 0.0;
  const double lam = params.weight;
  const bool capped = lam >= 0.0 && ceiling < inf;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!std::isfinite(cost[i])) continue;
    if (capped) {
      const double one_line = cost[i] + 2.0 * lam;
      if (one_line > ceiling) continue;
      if (one_line + 2.0 * lam > ceiling && cost[i] + sums.line_error(i, n - 1).first / 2.0 + 2.0 * lam > ceiling)
        continue;
    }
    for (std::size_t j = i + 1; j < n; ++j) {
      const double e = sums.line_error(i, j).first / 2.0;
      const double cand = cost[i] + e + 2.0 * lam;
      if (cost[j] > cand) {
        cost[j] = cand;
        prev[j] = i;
      }
      if (e > 8.0 * lam * static_cast<double>(j - i)) break;
    }
  }
  std::vector<std::size_t> v;
  for (std::size_t k = n - 1;; k = prev[k]) {
    v.push_back(k);
    if (k == 0 || prev[k] == SIZE_MAX) break;
  }
  std::reverse(v.begin(), v.end());
  return {std::move(v), cost[n - 1]};
}

// fit_polygon under a ceiling (see fit_open).
PolygonFit fit_capped(const SigmaPoints& sp, const FitParams& params, double ceiling) {
  const auto& p = points_of(sp);
  const std::size_t n = p.size();
  if (!closed_of(sp) || n < 2) return fit_open(sp, params, ceiling);
  double cx = 0.0, cy = 0.0;
  for (const auto& q : p) {
    cx += q.x;
    cy += q.y;
  }
  cx /= static_cast<double>(n);
  cy /= static_cast<double>(n);
  std::size_t g = 0;
  double best = -1.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double d = std::hypot(p[k].x - cx, p[k].y - cy);
    if (d >= best) {
      best = d;
      g = k;
    }
  }
  std::vector<Point> rp;
  std::vector<double> rs;
  rp.reserve(n + 1);
  rs.reserve(n + 1);
  for (std::size_t k = 0; k <= n; ++k) {
    rp.push_back(p[(g + k) % n]);
    rs.push_back(sigmas_of(sp).at((g + k) % n));
  }
  auto fit = fit_open(make_sigma_points(std::move(rp), std::move(rs), false), params, ceiling);
  fit.vertices = rotate_indices(fit.vertices, g, n);
  return fit;
}

}  // namespace

PolygonFit fit_polygon(const SigmaPoints& sp, const FitParams& params) { return fit_capped(sp, params, kNoCeiling); }

bool polygon_costs_more(const SigmaPoints& sp, const FitParams& params, double cost) {
  return cost < fit_capped(sp, params, cost).cost;
}

std::optional<FittedLine> fit_line_weighted(const std::vector<WeightedPoint>& pts) {
  if (pts.size() < 2) return std::nullopt;
  double sw = 0.0, sx = 0.0, sy = 0.0;
  for (const auto& q : pts) {
    sw += q.w;
    sx += q.w * q.x;
    sy += q.w * q.y;
  }
  if (!(sw > 0.0)) return std::nullopt;
  const double cx = sx / sw, cy = sy / sw;
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (const auto& q : pts) {
    const double dx = q.x - cx, dy = q.y - cy;
    sxx += q.w * dx * dx;
    syy += q.w * dy * dy;
    sxy += q.w * dx * dy;
  }
  Point d;
  if (std::fabs(sxy) > 1e-12) {
    const double lam = (sxx + syy + std::sqrt(std::max(0.0, (sxx - syy) * (sxx - syy) + 4.0 * sxy * sxy))) / 2.0;
    d = {lam - syy, sxy};
  } else {
    d = syy <= sxx ? Point{1.0, 0.0} : Point{0.0, 1.0};
  }
  const double len = std::hypot(d.x, d.y);
  if (!(len > 1e-12)) return std::nullopt;
  return FittedLine{{cx, cy}, {d.x / len, d.y / len}};
}

namespace {

// A side's points and those it keeps: one pair of lists for all the sides of a list.
struct SideLists {
  std::vector<WeightedPoint> all, kept;
};

// The line fitted to the points from corner a to corner z (indices wrap modulo n), those within a
// pixel of either corner left out where three or more stay (so of fewer than three, all are fitted).
std::optional<FittedLine> side_line(const SigmaPoints& sp, std::size_t a, std::size_t z, std::size_t n,
                                    SideLists& lists) {
  const auto& p = points_of(sp);
  const auto& s = sigmas_of(sp);
  std::vector<WeightedPoint>& all = lists.all;
  all.clear();
  for (std::size_t step = 0, q = a; step <= n; ++step, q = (q + 1) % n) {
    const double sg = s.at(q);
    all.push_back({p.at(q).x, p.at(q).y, 1.0 / (sg * sg)});
    if (q == z) break;
  }
  const Point pa = p.at(a), pz = p.at(z);
  if (all.size() < 3) return fit_line_weighted(all);
  std::vector<WeightedPoint>& kept = lists.kept;
  kept.clear();
  for (const auto& w : all) {
    if (std::hypot(w.x - pa.x, w.y - pa.y) > 1.0 && std::hypot(w.x - pz.x, w.y - pz.y) > 1.0) kept.push_back(w);
  }
  return fit_line_weighted(kept.size() >= 3 ? kept : all);
}

}  // namespace

std::vector<std::optional<FittedLine>> side_lines(const std::vector<std::size_t>& b, const SigmaPoints& sp,
                                                  std::size_t n) {
  if (n == 0) throw std::logic_error("side_lines: point count 0");
  std::vector<std::optional<FittedLine>> out;
  if (b.size() < 2) return out;
  out.reserve(b.size() - 1);
  SideLists lists;
  for (std::size_t k = 0; k + 1 < b.size(); ++k) out.push_back(side_line(sp, b[k], b[k + 1], n, lists));
  return out;
}

std::vector<Point> points_at(const std::vector<std::size_t>& indices, const std::vector<Point>& points) {
  std::vector<Point> out;
  out.reserve(indices.size());
  for (auto i : indices) out.push_back(points.at(i));
  return out;
}

std::vector<std::size_t> rotate_indices(const std::vector<std::size_t>& indices, std::size_t offset, std::size_t n) {
  if (n == 0) throw std::logic_error("rotate_indices: count 0");
  std::vector<std::size_t> out;
  out.reserve(indices.size());
  for (auto i : indices) out.push_back((i + offset) % n);
  return out;
}

namespace {

std::vector<Point> snap_impl(const SigmaPoints& sp, const PolygonFit& poly, double tol, const SnapMask* mask) {
  const auto& pts = points_of(sp);
  const auto& vi = poly.vertices;
  std::vector<Point> V = points_at(vi, pts);
  if (V.size() < 3) return V;
  const std::size_t n = pts.size();
  const std::size_t k = vi.size() - 1;
  const bool ring = closed_of(sp) && (vi.front() == vi.back() ||
                                      (vi.front() == 0 && vi.back() == n - 1 &&
                                       std::hypot(pts[0].x - pts[n - 1].x, pts[0].y - pts[n - 1].y) < 1e-9));
  if (n == 0) throw std::logic_error("side_lines: point count 0");
  // A side's line is fitted only where a corner it meets may be snapped: the mask keeps most of a
  // curve fit's corners, whose sides' lines are never read.
  std::vector<std::optional<std::optional<FittedLine>>> lines(k);
  SideLists lists;
  auto line_of = [&](std::size_t side) -> const std::optional<FittedLine>& {
    auto& slot = lines.at(side);
    if (!slot) slot.emplace(side_line(sp, vi[side], vi[side + 1], n, lists));
    return *slot;
  };
  std::size_t first = ring ? 0 : 1;
  std::size_t last = ring ? k : k;  // exclusive
  for (std::size_t v = first; v < last; ++v) {
    if (mask) {
      std::size_t sa, sb;
      if (mask->wrap) {
        const std::size_t m = mask->wrap_length;
        if (m == 0) throw std::logic_error("snap_corners_masked: wrap length 0");
        sa = (v + m - 1) % m;
        sb = v % m;
      } else {
        if (v == 0 || v + 1 >= mask->vertex_bound) continue;
        sa = v - 1;
        sb = v;
      }
      auto flagged = [&](std::size_t s) { return s < mask->span_flags.size() && mask->span_flags[s] != 0; };
      if (flagged(sa) || flagged(sb)) continue;
    }
    const std::size_t in = ring ? (v + k - 1) % k : v - 1;
    const std::size_t out = ring ? v % k : v;
    const auto& L1 = line_of(in);
    const auto& L2 = line_of(out);
    if (!L1 || !L2) continue;
    const Point u = L1->direction, w = L2->direction;
    const double cr = cross(u, w);
    if (std::fabs(cr) < 1e-6) continue;
    const double th = std::atan2(std::fabs(cr), dot(u, w));
    const double allow = th >= std::numbers::pi / 6.0
                             ? std::min(1.0 / std::max(std::sin((std::numbers::pi - th) / 2.0), 0.2), 3.0) + tol
                             : tol;
    const double s = cross(sub(L2->point, L1->point), w) / cr;
    const Point X = add(L1->point, scale(u, s));
    if (std::hypot(X.x - V[v].x, X.y - V[v].y) <= allow) V[v] = X;
  }
  if (ring) V.back() = V.front();
  return V;
}

}  // namespace

std::vector<Point> snap_corners(const SigmaPoints& sp, const PolygonFit& poly, double tol) {
  return snap_impl(sp, poly, tol, nullptr);
}

std::vector<Point> snap_corners_masked(const SigmaPoints& sp, const PolygonFit& poly, double tol, const SnapMask& mask) {
  return snap_impl(sp, poly, tol, &mask);
}

}  // namespace scrivet_fit
