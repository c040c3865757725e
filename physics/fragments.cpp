/*
 * Scatters random sites over the bounds of a shape and turns each site into a convex cell by
 * clipping a rectangle against the bisectors to the other sites. split_cell then cuts the region
 * polygons with that cell; where the cut leaves separate islands, it divides the cell around their
 * centres and recurses. Cells and cuts both come from clip_half_plane, and fragment_points reads a
 * cell as counter-clockwise, so that winding has to survive from the first rectangle onwards.
 */
#include "physics/fragments.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "physics/shape_tests.hpp"

namespace ostrel_physics::shatter {

namespace {

float shoelace_half(const std::vector<Point>& p) {
  float s = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return 0.5f * s;
}

// True when an edge of J and an edge of K run side by side, within t, for a length above t;
// meeting at a corner is not enough. With t = 0.1, edges (0,0)-(1,0) and (0.5,0)-(2,0) give f =
// 0.5, g = 2, w = 1 and an overlap of 1 - 0.5 = 0.5, so they touch.
bool edges_touch(const std::vector<Point>& J, const std::vector<Point>& K, float t) {
  for (std::size_t q = 0; q < J.size(); ++q) {
    Point u = J[q];
    Point nxt = J[(q + 1) % J.size()];
    float ex = nxt[0] - u[0], ey = nxt[1] - u[1];
    float w = std::hypot(ex, ey);
    if (!(w >= t)) continue;
    float vx = ex / w, vy = ey / w;
    for (std::size_t l = 0; l < K.size(); ++l) {
      Point a = K[(l + K.size() - 1) % K.size()];
      Point b = K[l];
      float da = std::fabs(vx * (a[1] - u[1]) - vy * (a[0] - u[0]));
      float db = std::fabs(vx * (b[1] - u[1]) - vy * (b[0] - u[0]));
      if (!(da <= t && db <= t)) continue;
      float f = (a[0] - u[0]) * vx + (a[1] - u[1]) * vy;
      float g = (b[0] - u[0]) * vx + (b[1] - u[1]) * vy;
      if (std::min(std::max(f, g), w) - std::max(std::min(f, g), 0.0f) > t) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::vector<Point>> fragment_outline_next(const std::vector<region::RegionPolygon>& polygons,
                                                        const std::vector<Point>& cell, float min_area,
                                                        std::size_t& next) {
  while (next < polygons.size()) {
    auto cut = fragment_points(polygons[next++], cell);
    if (cut.size() > 2 && shoelace_half(cut) > min_area) return cut;
  }
  return std::nullopt;
}

std::vector<std::vector<Point>> fragment_outlines(const std::vector<region::RegionPolygon>& polygons,
                                                  const std::vector<Point>& cell, float min_area) {
  std::vector<std::vector<Point>> out;
  std::size_t next = 0;
  while (auto cut = fragment_outline_next(polygons, cell, min_area, next)) out.push_back(std::move(*cut));
  return out;
}

// The sign of A cancels in Sx / A, so a clockwise ring has a negative area but the right centre.
// The square (0,0), (2,0), (2,2), (0,2) gives A = 4 and Sx = 16/6 + 8/6 = 4, so x = 1.
RingAreaCentre ring_area_centroid(const std::vector<Point>& p) {
  const std::size_t n = p.size();
  if (n == 0) return {0.0f, 0.0f, 0.0f};
  double A = 0, Sx = 0, Sy = 0;
  // Cross products and point sums in f32, widened; the sums themselves in f64.
  auto term = [&](const Point& u, const Point& v) {
    const double c = u[0] * v[1] - v[0] * u[1];
    A = 0.5 * c + A;
    Sx = Sx + static_cast<double>(u[0] + v[0]) * c / 6;
    Sy = Sy + static_cast<double>(u[1] + v[1]) * c / 6;
  };
  for (std::size_t k = 1; k < n; ++k) term(p[k - 1], p[k]);
  term(p[n - 1], p[0]);
  if (std::fabs(A) < 1e-12) return {0.0f, p[0][0], p[0][1]};
  return {static_cast<float>(A), static_cast<float>(Sx / A), static_cast<float>(Sy / A)};
}

std::vector<Point> group_centres(const std::vector<std::vector<std::size_t>>& groups,
                                 const std::vector<std::vector<Point>>& rings) {
  std::vector<Point> out(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    float sx = 0, sy = 0, sa = 0;
    for (auto i : groups[g]) {
      const auto r = ring_area_centroid(rings.at(i));
      sx += r.x * r.area;
      sy += r.y * r.area;
      sa += r.area;
    }
    // An empty group, or one without area, gives 0 / 0: (NaN, NaN).
    out[g] = {sx / sa, sy / sa};
  }
  return out;
}

// Keeps the side where n · x <= o; n need not have unit length, because t is a ratio. A point on
// the line is kept by the first test, and a crossing needs strictly opposite signs, so it is not
// added twice. With n = (1,0) and o = 1, the edge (0,0)-(4,0) has a = -1, b = 3, t = 0.25 and is
// cut at (1,0).
std::vector<Point> clip_half_plane(const std::vector<Point>& Q, Point n, float o) {
  std::vector<Point> out;
  std::size_t k = Q.size();
  out.reserve(k + 1);
  for (std::size_t j = 0; j < k; ++j) {
    const Point& p = Q[j];
    const Point& q = Q[(j + 1) % k];
    float a = n[0] * p[0] + n[1] * p[1] - o;
    float b = n[0] * q[0] + n[1] * q[1] - o;
    if (a <= 0) out.push_back(p);
    if ((a < 0 && b > 0) || (a > 0 && b < 0)) {
      float t = a / (a - b);
      out.push_back({p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t});
    }
  }
  return out;
}

std::vector<Point> fragment_points(std::vector<Point> S, const std::vector<Point>& K) {
  std::size_t m = K.size();
  for (std::size_t i = 0; i < m; ++i) {
    // Tested before each cut but not after the last, so the result can still have fewer than 3
    // points; callers check the size.
    if (S.size() < 3) return {};
    const Point& a = K[i];
    const Point& b = K[(i + 1) % m];
    float ex = b[0] - a[0], ey = b[1] - a[1];
    // (ey, -ex) points to the right of the edge, so the left side is kept: the edge (0,0)-(1,0)
    // gives the normal (0,-1) and keeps y >= 0. A clockwise K would keep the wrong side.
    S = clip_half_plane(S, {ey, -ex}, a[0] * ey - a[1] * ex);
  }
  return S;
}

std::vector<Point> site_cell(const std::vector<Point>& sites, std::size_t i, const std::vector<Point>& clip, float g) {
  std::vector<Point> poly = clip;
  const Point& si = sites.at(i);
  for (std::size_t j = 0; j < sites.size() && poly.size() >= 3; ++j) {
    if (j == i) continue;
    Point v{sites[j][0] - si[0], sites[j][1] - si[1]};
    float L = std::hypot(v[0], v[1]);
    if (!(L >= 1e-9f)) continue;
    // The bisector towards site j, moved back by g; v has length L, hence g * L. Sites (0,0) and
    // (4,0) with g = 0.5 give 4x <= 8 - 2, so the cell ends at x = 1.5 instead of 2.
    poly = clip_half_plane(poly, v, L * L * 0.5f + (si[0] * v[0] + si[1] * v[1]) - g * L);
  }
  return poly;
}

// Joins touching pieces with a union-find, then either emits the cell as one fragment or splits it
// between the groups. A cell that holds no piece above t * t in area adds nothing to out.
void split_cell(const std::vector<Point>& cell, const std::vector<region::RegionPolygon>& P, float t, int depth,
                std::vector<Fragment>& out) {
  auto pieces = fragment_outlines(P, cell, t * t);
  if (pieces.empty()) return;
  std::size_t n = pieces.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = j + 1; k < n; ++k)
      if (edges_touch(pieces[j], pieces[k], t)) parent[find(j)] = find(k);
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::ptrdiff_t> group_of(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = find(i);
    if (group_of[r] < 0) {
      group_of[r] = static_cast<std::ptrdiff_t>(groups.size());
      groups.emplace_back();
    }
    groups[group_of[r]].push_back(i);
  }
  // The depth limit ends the recursion: at depth 4 a cell is emitted even if its pieces are still
  // apart. Sub-cells use a gap of 0, since the crack was already taken off the outer cell.
  if (depth < 4 && groups.size() > 1) {
    const std::vector<Point> sites = group_centres(groups, pieces);
    for (std::size_t i = 0; i < sites.size(); ++i) {
      auto sub = site_cell(sites, i, cell, 0);
      if (sub.size() > 2) split_cell(sub, P, t, depth + 1, out);
    }
    return;
  }
  out.push_back({cell, std::move(pieces)});
}

std::vector<Fragment> fragments_of_shapes(const Rings& rings, Point focus, std::uint32_t count, float crack,
                                          std::uint32_t seed) {
  return fragments_of_polygons(region::region_polygons(rings), rings, focus, count, crack, seed);
}

std::vector<Fragment> fragments_of_polygons(const std::vector<region::RegionPolygon>& P, const Rings& rings,
                                            Point focus, std::uint32_t count, float crack, std::uint32_t seed) {
  if (P.empty()) return {};
  Box b = rings_bounds(rings);
  float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
  std::uint32_t n = count == 0 ? 1 : std::min<std::uint32_t>(count, 200);
  float size = w != w || h != h ? w : std::max(w, h);
  // Also catches a NaN size and the -inf span of empty bounds, so the divisions by size below stay
  // defined.
  if (!(size >= 0.001f)) size = 0.001f;
  float t = 1e-4f * size;
  float d = 0.25f * size / std::sqrt(static_cast<float>(n));
  shapes::SplitMix rng{0x7368617474655EEDull ^ static_cast<std::uint64_t>(seed)};
  region::WindingIndex winding(rings);
  std::vector<Point> sites;
  for (std::uint64_t attempt = 0; sites.size() < n && attempt < 400ull * n; ++attempt) {
    float u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform();
    Point c{b.min_x + u1 * w, b.min_y + u2 * h};
    float r = std::hypot(c[0] - focus[0], c[1] - focus[1]) / size;
    // Accepts a candidate with a chance that falls with its distance from the focus: 1 at r = 0,
    // 1/4 at r = 0.5, 1/13 at r = 1. The three numbers are drawn before any test, so a rejected
    // candidate uses up as many as an accepted one.
    if (u3 > 1 / (1 + 12 * r * r)) continue;
    if (winding.winding(c) == 0) continue;
    bool close = false;
    for (const auto& s : sites)
      if ((s[0] - c[0]) * (s[0] - c[0]) + (s[1] - c[1]) * (s[1] - c[1]) < d * d) close = true;
    if (!close) sites.push_back(c);
  }
  if (sites.empty())
    for (const auto& poly : P) {
      const auto r = ring_area_centroid(poly);
      sites.push_back({r.x, r.y});
    }
  float m = 0.01f * size + crack;
  // Counter-clockwise, as fragment_points needs of the cells cut from it, and wider than the
  // bounds so that its sides do not trim the shape.
  std::vector<Point> rect{{b.min_x - m, b.min_y - m}, {b.max_x + m, b.min_y - m}, {b.max_x + m, b.max_y + m},
                          {b.min_x - m, b.max_y + m}};
  float gap = 0.5f * std::max(crack, 0.0f);
  std::vector<Fragment> out;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    auto cell = site_cell(sites, i, rect, gap);
    if (cell.size() > 2) split_cell(cell, P, t, 0, out);
  }
  return out;
}

}  // namespace ostrel_physics::shatter
