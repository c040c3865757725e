#include "physics/region.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "physics/cdt.hpp"
#include "physics/rings.hpp"

namespace ostrel_physics::region {

namespace {

// One edge's share of the winding number at p.
std::int32_t crossing(const Point& u, const Point& v, const Point& p) {
  float side = (v[0] - u[0]) * (p[1] - u[1]) - (v[1] - u[1]) * (p[0] - u[0]);
  if (u[1] <= p[1] && p[1] < v[1] && side > 0) return 1;
  if (v[1] <= p[1] && p[1] < u[1] && side < 0) return -1;
  return 0;
}

template <class Winding>
bool encloses_fill(const Winding& winding, const Ring& ring) {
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
    bool inside = winding(probe) != 0;
    if (inside || last) return inside;
  }
  return false;
}

}  // namespace

std::int32_t winding_number(const Rings& rings, const Point& p) {
  std::int32_t w = 0;
  for (const auto& ring : rings) {
    std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) w += crossing(ring[i], ring[(i + 1) % n], p);
  }
  return w;
}

WindingIndex::WindingIndex(const Rings& rings) {
  for (const auto& r : rings) add(r);
  build();
}

WindingIndex::WindingIndex(const Ring& ring) {
  add(ring);
  build();
}

void WindingIndex::add(const Ring& ring) {
  std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& u = ring[i];
    const Point& v = ring[(i + 1) % n];
    // Only edges whose y range is a proper interval can count (NaN compares false everywhere).
    if (!(u[1] < v[1]) && !(v[1] < u[1])) continue;
    edges_.push_back({u, v, std::min(u[1], v[1]), std::max(u[1], v[1])});
  }
}

void WindingIndex::build() {
  std::stable_sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.lo < b.lo; });
  leaves_ = 1;
  while (leaves_ < edges_.size()) leaves_ *= 2;
  tree_.assign(2 * leaves_, -std::numeric_limits<float>::infinity());
  for (std::size_t i = 0; i < edges_.size(); ++i) tree_[leaves_ + i] = edges_[i].hi;
  for (std::size_t i = leaves_; i-- > 1;) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
}

std::int32_t WindingIndex::visit(std::size_t node, std::size_t l, std::size_t r, std::size_t count,
                                 const Point& p) const {
  if (l >= count || !(tree_[node] > p[1])) return 0;
  if (r - l == 1) return crossing(edges_[l].u, edges_[l].v, p);
  std::size_t mid = (l + r) / 2;
  return visit(2 * node, l, mid, count, p) + visit(2 * node + 1, mid, r, count, p);
}

std::int32_t WindingIndex::winding(const Point& p) const {
  if (p[1] != p[1] || edges_.empty()) return 0;
  // Edges whose lower y is at most p.y, and of those the ones reaching above it.
  auto count = static_cast<std::size_t>(
      std::upper_bound(edges_.begin(), edges_.end(), p[1], [](float y, const Edge& e) { return y < e.lo; }) -
      edges_.begin());
  return visit(1, 0, leaves_, count, p);
}

bool ring_encloses_fill(const Rings& rings, const Ring& ring) {
  return encloses_fill([&](const Point& p) { return winding_number(rings, p); }, ring);
}

bool ring_encloses_fill(const WindingIndex& rings, const Ring& ring) {
  return encloses_fill([&](const Point& p) { return rings.winding(p); }, ring);
}

namespace {

// One ring per polygon the merging left (`absent` marks those it merged away), in order: each listed
// vertex's f64 coordinates taken to the nearest f32. Each polygon's index list is released once read.
// From polygon `next` on, the ring of the next polygon that is not absent; its index list is released
// and `next` moves past it. Nothing at the end.
std::optional<RegionPolygon> polygon_points_next(std::vector<std::vector<std::size_t>>& polygons,
                                                 const std::vector<char>& absent,
                                                 const std::vector<std::pair<double, double>>& vertices,
                                                 std::size_t& next) {
  while (next < polygons.size()) {
    const std::size_t i = next++;
    if (i < absent.size() && absent[i]) continue;
    RegionPolygon poly;
    poly.reserve(polygons[i].size());
    for (auto v : polygons[i])
      poly.push_back({static_cast<float>(vertices[v].first), static_cast<float>(vertices[v].second)});
    std::vector<std::size_t>().swap(polygons[i]);
    return poly;
  }
  return std::nullopt;
}

std::vector<RegionPolygon> polygon_point_lists(std::vector<std::vector<std::size_t>> polygons,
                                               const std::vector<char>& absent,
                                               const std::vector<std::pair<double, double>>& vertices) {
  std::vector<RegionPolygon> out;
  std::size_t next = 0;
  while (auto poly = polygon_points_next(polygons, absent, vertices, next)) out.push_back(std::move(*poly));
  return out;
}

// A directed edge's polygon with the vertex before its start and after its end in that polygon.
struct EdgeSide {
  std::size_t poly = 0, prev = 0, next = 0;
};

// Directed edge -> EdgeSide, open addressing over packed vertex pairs (linear probing, deletion by
// shifting back, so that probes stay short however often the merge erases).
class EdgeMap {
 public:
  explicit EdgeMap(std::size_t n) {
    std::size_t cap = 16;
    while (cap < 2 * n + 16) cap *= 2;
    keys_.assign(cap, kEmpty);
    values_.resize(cap);
  }
  void set(std::size_t a, std::size_t b, const EdgeSide& v) {
    std::uint64_t k = key(a, b);
    std::size_t i = slot(k);
    for (; keys_[i] != kEmpty; i = next(i))
      if (keys_[i] == k) {
        values_[i] = v;
        return;
      }
    if (2 * (used_ + 1) > keys_.size()) {
      grow();
      return set(a, b, v);
    }
    keys_[i] = k;
    values_[i] = v;
    ++used_;
  }
  EdgeSide* find(std::size_t a, std::size_t b) {
    std::uint64_t k = key(a, b);
    for (std::size_t i = slot(k); keys_[i] != kEmpty; i = next(i))
      if (keys_[i] == k) return &values_[i];
    return nullptr;
  }
  void erase(std::size_t a, std::size_t b) {
    std::uint64_t k = key(a, b);
    std::size_t i = slot(k);
    while (keys_[i] != k) {
      if (keys_[i] == kEmpty) return;
      i = next(i);
    }
    --used_;
    // Shift later entries of the run back into the hole unless their home lies after it.
    for (std::size_t j = next(i);; j = next(j)) {
      if (keys_[j] == kEmpty) break;
      std::size_t home = slot(keys_[j]);
      bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (between) continue;
      keys_[i] = keys_[j];
      values_[i] = values_[j];
      i = j;
    }
    keys_[i] = kEmpty;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~0ull;
  static std::uint64_t key(std::size_t a, std::size_t b) { return (std::uint64_t(a) << 32) | std::uint64_t(b); }
  std::size_t next(std::size_t i) const { return (i + 1) & (keys_.size() - 1); }
  std::size_t slot(std::uint64_t k) const {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    return static_cast<std::size_t>(k) & (keys_.size() - 1);
  }
  void grow() {
    auto keys = std::move(keys_);
    auto values = std::move(values_);
    keys_.assign(2 * keys.size(), kEmpty);
    values_.assign(2 * keys.size(), {});
    used_ = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != kEmpty) set(keys[i] >> 32, keys[i] & 0xFFFFFFFFull, values[i]);
  }
  std::vector<std::uint64_t> keys_;
  std::vector<EdgeSide> values_;
  std::size_t used_ = 0;
};

}  // namespace

std::vector<RegionPolygon> region_polygons(const Rings& rings) { return *region_polygons(rings, cdt::Limits{}); }

std::expected<std::vector<RegionPolygon>, cdt::Refusal> region_polygons(const Rings& rings, const cdt::Limits& limits) {
  Box b = rings_bounds(rings);
  if (!std::isfinite(b.min_x)) return std::vector<RegionPolygon>{};
  float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
  float sf = (w < h) ? h : w;  // a NaN comparison takes the width
  double s = static_cast<double>(sf);
  if (!(s >= 1e-6)) s = 1e-6;
  const double sliver = 1e-12 * s * s;
  const double convex_tol = -1e-9 * s * s;

  std::vector<std::vector<std::array<float, 2>>> in(rings.begin(), rings.end());
  cdt::Limits with_windings = limits;
  with_windings.windings = true;
  auto triangulated = cdt::triangulate(in, with_windings);
  if (!triangulated) return std::unexpected(triangulated.error());
  const auto& tri = *triangulated;
  const auto& V = tri.vertices;
  auto stopped = [&] { return limits.stop && limits.stop->load(std::memory_order_relaxed); };

  // The triangulation's own windings where it has them; else the winding test at each centroid.
  std::optional<WindingIndex> index;
  if (tri.windings.size() != tri.triangles.size()) index.emplace(rings);
  std::vector<std::vector<std::size_t>> polys;
  for (std::size_t ti = 0; ti < tri.triangles.size(); ++ti) {
    const auto& t = tri.triangles[ti];
    auto [ax, ay] = V[t[0]];
    auto [bx, by] = V[t[1]];
    auto [cx, cy] = V[t[2]];
    double cross = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (!(std::fabs(cross) > sliver)) continue;
    if (index) {
      Point centroid{static_cast<float>((ax + bx + cx) / 3.0), static_cast<float>((ay + by + cy) / 3.0)};
      if (index->winding(centroid) == 0) continue;
    } else if (tri.windings[ti] == 0) {
      continue;
    }
    if (cross > 0)
      polys.push_back({t[0], t[1], t[2]});
    else
      polys.push_back({t[0], t[2], t[1]});
  }
  if (stopped()) return std::unexpected(cdt::Refusal::Stopped);

  EdgeMap edges(3 * polys.size());
  auto enter = [&](const std::vector<std::size_t>& P, std::size_t pi, std::size_t i) {
    std::size_t n = P.size();
    edges.set(P[i], P[(i + 1) % n], {pi, P[(i + n - 1) % n], P[(i + 2) % n]});
  };
  for (std::size_t i = 0; i < polys.size(); ++i)
    for (std::size_t m = 0; m < polys[i].size(); ++m) enter(polys[i], i, m);

  std::vector<char> gone(polys.size(), 0);
  // A polygon whose every merge failed stays unmergeable until it or a neighbour changes, so passes
  // look only at polygons marked since (the merges made are the same as trying them all).
  std::vector<char> dirty(polys.size(), 1);
  auto corner_ok = [&](std::size_t a, std::size_t b, std::size_t c) {
    auto [ax, ay] = V[a];
    auto [bx, by] = V[b];
    auto [cx, cy] = V[c];
    double cr = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
    return cr >= convex_tol;
  };
  auto mark_across = [&](std::size_t a, std::size_t b) {
    if (auto* nb = edges.find(b, a)) dirty[nb->poly] = 1;
  };
  // Each merge rebuilds one vertex list; past this many rebuilt vertices the merging stops and the
  // polygons stay as they are (still convex and covering the region), so that a huge convex region
  // cannot make the merging quadratic.
  std::size_t budget = 64 * (polys.size() + 16);
  bool merged = true;
  while (merged && budget > 0) {
    merged = false;
    if (stopped()) return std::unexpected(cdt::Refusal::Stopped);
    std::size_t count = polys.size();
    for (std::size_t pi = 0; pi < count && budget > 0; ++pi) {
      if (gone[pi] || !dirty[pi]) continue;
      dirty[pi] = 0;
      auto& P = polys[pi];
      std::size_t n = P.size();
      for (std::size_t m = 0; m < n; ++m) {
        std::size_t pm = P[m], pm1 = P[(m + 1) % n];
        auto* it = edges.find(pm1, pm);
        if (!it || it->poly == pi || gone[it->poly]) continue;
        std::size_t qi = it->poly;
        // Only the two corners at the shared edge change; every other corner passed before.
        std::size_t q_before = it->prev, q_after = it->next;
        std::size_t p_before = P[(m + n - 1) % n], p_after = P[(m + 2) % n];
        if (!corner_ok(q_before, pm1, p_after) || !corner_ok(p_before, pm, q_after)) continue;
        const auto& Q = polys[qi];
        std::size_t k = Q.size();
        std::size_t qs = 0;
        while (!(Q[qs] == pm && Q[(qs + k - 1) % k] == pm1)) ++qs;  // a pinched polygon repeats vertices
        // P from the corner after the seam round to its start, then Q's corners between the seam's ends.
        std::vector<std::size_t> cand = ring_points_from_offset(P, 0, n, m + 1);
        const auto q_part = ring_points_from_offset(Q, 1, k - 1, qs);
        cand.reserve(n + k - 2);
        cand.insert(cand.end(), q_part.begin(), q_part.end());
        edges.erase(pm, pm1);
        edges.erase(pm1, pm);
        // Q's edges now belong to P; P's edges next to the seam have new neighbours.
        for (std::size_t i = n - 2; i < cand.size(); ++i) enter(cand, pi, i);
        enter(cand, pi, 0);
        budget -= std::min(budget, cand.size());
        P = std::move(cand);
        gone[qi] = 1;
        dirty[pi] = 1;
        for (std::size_t i = n - 2; i < P.size(); ++i) mark_across(P[i], P[(i + 1) % P.size()]);
        mark_across(P[0], P[1]);
        merged = true;
        break;
      }
    }
  }

  return polygon_point_lists(std::move(polys), gone, V);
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
    // hypot: squaring in f32 would call an edge of length 2e19 infinite and one of 1e-24 empty.
    float len = std::hypot(dx, dy);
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

std::optional<StampShape> shape_region(const Rings& rings, std::array<float, 2> size) {
  StampShape s;
  s.polygons = region_polygons(rings);
  if (s.polygons.empty()) {
    float w = size[0], h = size[1];
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return std::nullopt;
    s.polygons.push_back({{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}});
  }
  if (s.polygons.size() >= 25) s.polygons = {convex_hull(all_ring_points(s.polygons))};
  for (const auto& poly : s.polygons) {
    for (const auto& p : poly) s.radius = nan_max(s.radius, std::hypot(p[0], p[1]));
    s.area += std::fabs(signed_area(poly));
  }
  if (!(s.radius > 0 && s.area > 0)) return std::nullopt;
  return s;
}

}  // namespace ostrel_physics::region
