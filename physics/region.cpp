#include "physics/region.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "physics/cdt.hpp"

namespace ostrel_physics::region {

std::int32_t winding_number(const Rings& rings, const Point& p) {
  std::int32_t w = 0;
  for (const auto& ring : rings) {
    std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point& u = ring[i];
      const Point& v = ring[(i + 1) % n];
      float side = (v[0] - u[0]) * (p[1] - u[1]) - (v[1] - u[1]) * (p[0] - u[0]);
      if (u[1] <= p[1] && p[1] < v[1] && side > 0)
        ++w;
      else if (v[1] <= p[1] && p[1] < u[1] && side < 0)
        --w;
    }
  }
  return w;
}

bool ring_encloses_fill(const Rings& rings, const Ring& ring) {
  std::size_t n = ring.size();
  if (n == 0) return false;
  Box b = rings_bounds(Rings{ring});
  float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
  float d = 0.001f * (w < h ? h : w);
  float a = signed_area(ring);
  d = std::copysign(1.0f, a) * d;
  if (a != a) d = a;
  for (std::size_t j = 1; j <= n; ++j) {
    const Point& p0 = ring[j - 1];
    const Point& p1 = ring[j % n];
    float hx = p1[0] - p0[0], hy = p1[1] - p0[1];
    float len = std::sqrt(hx * hx + hy * hy);
    bool last = j == n;
    if (!(len >= 1e-6f)) {
      if (last) return false;
      continue;
    }
    Point probe{(p0[0] + p1[0]) * 0.5f + (d / len) * -hy, (p0[1] + p1[1]) * 0.5f + (d / len) * hx};
    bool inside = winding_number(rings, probe) != 0;
    if (inside || last) return inside;
  }
  return false;
}

namespace {

struct EdgeHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& e) const {
    return std::hash<std::size_t>()(e.first * 0x9E3779B97F4A7C15ull ^ e.second);
  }
};

}  // namespace

std::vector<RegionPolygon> region_polygons(const Rings& rings) {
  Box b = rings_bounds(rings);
  if (!std::isfinite(b.min_x)) return {};
  float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
  float sf = (w < h) ? h : w;  // a NaN comparison takes the width
  double s = static_cast<double>(sf);
  if (!(s >= 1e-6)) s = 1e-6;
  const double sliver = 1e-12 * s * s;
  const double convex_tol = -1e-9 * s * s;

  std::vector<std::vector<std::array<float, 2>>> in(rings.begin(), rings.end());
  auto tri = cdt::triangulate(in);
  const auto& V = tri.vertices;

  std::vector<std::vector<std::size_t>> polys;
  for (const auto& t : tri.triangles) {
    auto [ax, ay] = V[t[0]];
    auto [bx, by] = V[t[1]];
    auto [cx, cy] = V[t[2]];
    double cross = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (!(std::fabs(cross) > sliver)) continue;
    Point centroid{static_cast<float>((ax + bx + cx) / 3.0), static_cast<float>((ay + by + cy) / 3.0)};
    if (winding_number(rings, centroid) == 0) continue;
    if (cross > 0)
      polys.push_back({t[0], t[1], t[2]});
    else
      polys.push_back({t[0], t[2], t[1]});
  }

  std::unordered_map<std::pair<std::size_t, std::size_t>, std::size_t, EdgeHash> edges;
  for (std::size_t i = 0; i < polys.size(); ++i)
    for (std::size_t m = 0; m < polys[i].size(); ++m) edges[{polys[i][m], polys[i][(m + 1) % polys[i].size()]}] = i;

  std::vector<char> gone(polys.size(), 0);
  auto corner_ok = [&](const std::vector<std::size_t>& c) {
    std::size_t n = c.size();
    for (std::size_t j = 0; j < n; ++j) {
      auto [ax, ay] = V[c[(j + n - 1) % n]];
      auto [bx, by] = V[c[j]];
      auto [cx, cy] = V[c[(j + 1) % n]];
      double cr = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
      if (!(cr >= convex_tol)) return false;
    }
    return true;
  };
  bool merged = true;
  while (merged) {
    merged = false;
    std::size_t count = polys.size();
    for (std::size_t pi = 0; pi < count; ++pi) {
      if (gone[pi]) continue;
      auto& P = polys[pi];
      std::size_t n = P.size();
      for (std::size_t m = 0; m < n; ++m) {
        std::size_t pm = P[m], pm1 = P[(m + 1) % n];
        auto it = edges.find({pm1, pm});
        if (it == edges.end() || it->second == pi || gone[it->second]) continue;
        std::size_t qi = it->second;
        const auto& Q = polys[qi];
        std::size_t k = Q.size();
        std::vector<std::size_t> cand;
        cand.reserve(n + k - 2);
        for (std::size_t i = 0; i < n; ++i) cand.push_back(P[(m + 1 + i) % n]);
        std::size_t qs = std::find(Q.begin(), Q.end(), pm) - Q.begin();
        for (std::size_t i = 1; i + 1 < k; ++i) cand.push_back(Q[(qs + i) % k]);
        if (!corner_ok(cand)) continue;
        edges.erase({pm, pm1});
        edges.erase({pm1, pm});
        for (std::size_t i = 0; i < cand.size(); ++i) edges[{cand[i], cand[(i + 1) % cand.size()]}] = pi;
        P = std::move(cand);
        gone[qi] = 1;
        merged = true;
        break;
      }
    }
  }

  std::vector<RegionPolygon> out;
  for (std::size_t i = 0; i < polys.size(); ++i) {
    if (gone[i]) continue;
    RegionPolygon poly;
    for (auto v : polys[i]) poly.push_back({static_cast<float>(V[v].first), static_cast<float>(V[v].second)});
    out.push_back(std::move(poly));
  }
  return out;
}

float region_area(const Rings& rings) {
  float a = -0.0f;
  for (const auto& p : region_polygons(rings)) a += std::fabs(signed_area(p));
  return a;
}

std::optional<Point> region_centroid(const Rings& rings) {
  float sx = 0, sy = 0, sa = 0;
  for (const auto& p : region_polygons(rings)) {
    double t = 0, cx = 0, cy = 0;
    std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto& a = p[i];
      const auto& b = p[(i + 1) % n];
      double w = static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
      t += w;
      cx += static_cast<double>(a[0] + b[0]) * w / 6.0;
      cy += static_cast<double>(a[1] + b[1]) * w / 6.0;
    }
    t *= 0.5;
    float area;
    Point c;
    if (std::fabs(t) < 1e-12) {
      area = 0;
      c = p[0];
    } else {
      area = static_cast<float>(t);
      c = {static_cast<float>(cx / t), static_cast<float>(cy / t)};
    }
    sx += c[0] * area;
    sy += c[1] * area;
    sa += area;
  }
  if (!(sa > 0)) return std::nullopt;
  return Point{sx / sa, sy / sa};
}

std::optional<ConvexPiece> convex_polygon(std::vector<Point> points) {
  std::size_t n = points.size();
  if (n < 3) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    float dx = points[(i + 1) % n][0] - points[i][0], dy = points[(i + 1) % n][1] - points[i][1];
    float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0) || !std::isfinite(len)) return std::nullopt;
  }
  return ConvexPiece{std::move(points)};
}

std::optional<ConvexPiece> convex_piece(const RegionPolygon& polygon) {
  float tol = -std::numeric_limits<float>::infinity();
  if (!polygon.empty()) {
    Box b = rings_bounds(Rings{polygon});
    float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
    tol = 1e-5f * (w < h ? h : w);
  }
  auto dist = [](const Point& a, const Point& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); };
  std::vector<Point> kept;
  for (const auto& p : polygon)
    if (kept.empty() || dist(p, kept.back()) > tol) kept.push_back(p);
  while (kept.size() > 1 && !(dist(kept.back(), kept.front()) > tol)) {
    std::size_t before = kept.size();
    kept.pop_back();
    if (before <= 2) break;
  }
  if (kept.size() >= 4) {
    std::size_t j = 0;
    while (j < kept.size() && kept.size() >= 4) {
      std::size_t c = kept.size();
      const Point& prev = kept[(j + c - 1) % c];
      const Point& cur = kept[j];
      const Point& next = kept[(j + 1) % c];
      float hx = cur[0] - prev[0], hy = cur[1] - prev[1];
      float gx = next[0] - cur[0], gy = next[1] - cur[1];
      float hl = std::sqrt(hx * hx + hy * hy), gl = std::sqrt(gx * gx + gy * gy);
      if (std::fabs(hx * gy - hy * gx) <= gl * (hl * 1e-7f))
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(j));
      else
        ++j;
    }
  }
  return convex_polygon(std::move(kept));
}

std::vector<ConvexPiece> convex_pieces(const std::vector<RegionPolygon>& polygons) {
  std::vector<ConvexPiece> out;
  for (const auto& p : polygons)
    if (auto piece = convex_piece(p)) out.push_back(std::move(*piece));
  return out;
}

std::optional<CompoundShape> compound_of(std::vector<ConvexPiece> pieces) {
  if (pieces.empty()) return std::nullopt;
  return std::make_shared<const std::vector<ConvexPiece>>(std::move(pieces));
}

std::optional<CompoundShape> compound_collider_shape(const Rings& rings) {
  return compound_of(convex_pieces(region_polygons(rings)));
}

std::optional<PolylineShape> ring_polyline_shape(const Rings& rings) {
  PolylineShape s;
  bool any = false;
  for (const auto& r : rings) {
    if (r.size() < 2) continue;
    any = true;
    auto b = static_cast<std::uint32_t>(s.vertices.size());
    auto k = static_cast<std::uint32_t>(r.size());
    s.vertices.insert(s.vertices.end(), r.begin(), r.end());
    for (std::uint32_t i = 0; i < k; ++i) s.segments.push_back({b + i, b + (i + 1) % k});
  }
  if (!any) return std::nullopt;
  return s;
}

std::vector<Point> polygon_points(const std::vector<RegionPolygon>& polygons) {
  std::vector<Point> out;
  for (const auto& p : polygons) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::optional<StampShape> shape_region(const Rings& rings, std::array<float, 2> size) {
  StampShape s;
  s.polygons = region_polygons(rings);
  if (s.polygons.empty()) {
    float w = size[0], h = size[1];
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return std::nullopt;
    s.polygons.push_back({{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}});
  }
  if (s.polygons.size() >= 25) s.polygons = {convex_hull(polygon_points(s.polygons))};
  for (const auto& poly : s.polygons) {
    for (const auto& p : poly) s.radius = nan_max(s.radius, std::hypot(p[0], p[1]));
    s.area += std::fabs(signed_area(poly));
  }
  if (!(s.radius > 0 && s.area > 0)) return std::nullopt;
  return s;
}

}  // namespace ostrel_physics::region
