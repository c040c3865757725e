#include "physics/jelly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "physics/cdt.hpp"
#include "physics/fragments.hpp"
#include "physics/moving.hpp"
#include "physics/rings.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::jelly {
namespace {

constexpr float kDt = 0.00083333335f;
constexpr int kSubsteps = 40;
constexpr float kInf = std::numeric_limits<float>::infinity();
// Cost of a start: outline points of one piece before refinement, points of all pieces together.
constexpr std::uint64_t kMaxPiecePoints = 250'000;
constexpr std::uint64_t kMaxRunPoints = 1'000'000;
constexpr std::size_t kMaxAdded = 20'000;

float len(Point v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
Point sub(Point a, Point b) { return {a[0] - b[0], a[1] - b[1]}; }
Point add(Point a, Point b) { return {a[0] + b[0], a[1] + b[1]}; }
Point mul(Point a, float k) { return {a[0] * k, a[1] * k}; }
float dot(Point a, Point b) { return a[0] * b[0] + a[1] * b[1]; }
float cross(Point a, Point b) { return a[0] * b[1] - a[1] * b[0]; }
float mass_of(float w) { return w > 0 ? 1.0f / w : 0.0f; }
bool differs(const moving::Pose& a, const moving::Pose& b) {
  return !(a.x == b.x && a.y == b.y && a.angle == b.angle && a.sx == b.sx && a.sy == b.sy);
}

std::uint64_t edge_key(std::uint64_t a, std::uint64_t b) {
  if (a > b) std::swap(a, b);
  return (a << 32) ^ b;
}

// Nearest point of the outline's segments to p.
Point project_outline(const region::PolylineShape& s, Point p) {
  Point best = p;
  float best_d = kInf;
  for (const auto& seg : s.segments) {
    Point a = s.vertices[seg[0]], b = s.vertices[seg[1]];
    Point e = sub(b, a);
    float q = dot(e, e);
    float t = q > 0 ? std::clamp(dot(sub(p, a), e) / q, 0.0f, 1.0f) : 0.0f;
    Point c = add(a, mul(e, t));
    Point d = sub(p, c);
    float dd = dot(d, d);
    if (dd < best_d) {
      best_d = dd;
      best = c;
    }
  }
  return best;
}

// First time in [0, 1] at which o + h d meets the outline.
std::optional<float> cast_outline(const region::PolylineShape& s, Point o, Point d) {
  std::optional<float> best;
  for (const auto& seg : s.segments) {
    Point a = s.vertices[seg[0]], b = s.vertices[seg[1]];
    Point e = sub(b, a);
    float den = cross(d, e);
    if (den == 0) continue;
    Point r = sub(a, o);
    float h = cross(r, e) / den;
    float u = cross(r, d) / den;
    if (h >= 0 && h <= 1 && u >= 0 && u <= 1 && (!best || h < *best)) best = h;
  }
  return best;
}


// Value noise of the hang line: a hashed value per integer cell, smoothstepped between cells.
float noise_value(std::uint32_t seed, std::int64_t ix) {
  std::uint32_t t = (seed * 1274126177u) ^ (static_cast<std::uint32_t>(ix) * 374761393u);
  t = (t ^ (t >> 13)) * 1274126177u;
  return static_cast<float>(static_cast<double>(t ^ (t >> 16)) / 4294967296.0);
}

float noise_at(float x, float cell, std::uint32_t seed) {
  float u = x / cell;
  float f = std::floor(u);
  std::int64_t ix = 0;
  if (f == f) ix = f >= 9.2e18f ? std::numeric_limits<std::int64_t>::max()
                   : f <= -9.2e18f ? std::numeric_limits<std::int64_t>::min()
                                   : static_cast<std::int64_t>(f);
  float d = u - static_cast<float>(ix);
  float e = d * d * (3 - 2 * d);
  return noise_value(seed, ix) * (1 - e) + noise_value(seed, ix + 1) * e;
}

// 2x2 matrices in the element layout (column-major: e1.x, e1.y, e2.x, e2.y).
using Mat = std::array<float, 4>;
float det(const Mat& m) { return m[0] * m[3] - m[2] * m[1]; }
Mat inverse_of(const Mat& m) {
  float d = det(m);
  return {m[3] / d, -m[1] / d, -m[2] / d, m[0] / d};
}
Mat blend(const Mat& a, const Mat& b, float t) {
  return {(1 - t) * a[0] + t * b[0], (1 - t) * a[1] + t * b[1], (1 - t) * a[2] + t * b[2], (1 - t) * a[3] + t * b[3]};
}
Mat mat_mul(const Mat& a, const Mat& b) {
  return {a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3]};
}
float frobenius(const Mat& m) { return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]); }

bool in_box(Point p, Point lo, Point hi) { return !(p[0] < lo[0] || p[1] < lo[1] || p[0] > hi[0] || p[1] > hi[1]); }

// Placement of a moved obstacle at one frame fraction.
struct Placement {
  float c = 1, s = 0;
  Point t{0, 0}, pivot{0, 0}, scale{1, 1};
  bool unit = true;
  Point to_world(Point l) const {
    Point q = unit ? l : Point{pivot[0] + scale[0] * (l[0] - pivot[0]), pivot[1] + scale[1] * (l[1] - pivot[1])};
    return {c * q[0] - s * q[1] + t[0], s * q[0] + c * q[1] + t[1]};
  }
  Point to_local(Point w) const {
    Point d = sub(w, t);
    Point q{c * d[0] + s * d[1], -s * d[0] + c * d[1]};
    if (unit) return q;
    return {pivot[0] + (q[0] - pivot[0]) / scale[0], pivot[1] + (q[1] - pivot[1]) / scale[1]};
  }
};

Placement placement_at(const moving::MovingObstacles& m, const ObstacleMesh& o, float tau) {
  moving::Pose p = moving::interpolated_pose(m, o.body, tau);
  Placement pl;
  pl.pivot = m.centres.at(o.body);
  if (!(p.sx == o.scale[0] && p.sy == o.scale[1])) {
    pl.unit = false;
    pl.scale = {p.sx / o.scale[0], p.sy / o.scale[1]};
  }
  pl.c = std::cos(p.angle);
  pl.s = std::sin(p.angle);
  Point rc{pl.c * pl.pivot[0] - pl.s * pl.pivot[1], pl.s * pl.pivot[0] + pl.c * pl.pivot[1]};
  pl.t = {p.x + pl.pivot[0] - rc[0], p.y + pl.pivot[1] - rc[1]};
  return pl;
}

std::vector<std::vector<Point>> ring_points(const std::vector<std::vector<std::uint32_t>>& loops, std::uint64_t first,
                                            const std::vector<Point>& positions) {
  std::vector<std::vector<Point>> out;
  out.reserve(loops.size());
  for (const auto& l : loops) {
    std::vector<Point> r;
    r.reserve(l.size());
    for (auto k : l) r.push_back(positions.at(first + k));
    out.push_back(std::move(r));
  }
  return out;
}

Box points_box(const std::vector<Point>& pts, std::uint64_t first, std::uint64_t last) {
  Box b;
  for (std::uint64_t i = first; i < last; ++i) fold_point(b, pts[i]);
  return b;
}

}  // namespace

bool inside_even_odd(const std::vector<std::vector<Point>>& rings, Point p) {
  bool in = false;
  float x = p[0], y = p[1];
  for (const auto& r : rings) {
    std::size_t n = r.size();
    for (std::size_t i = 0; i < n; ++i) {
      Point q = r[i], q2 = r[(i + 1) % n];
      if ((q[1] > y) != (q2[1] > y) && q[0] + (q2[0] - q[0]) * ((y - q[1]) / (q2[1] - q[1])) > x) in = !in;
    }
  }
  return in;
}

Ring resample_ring(const Ring& ring, float sp) {
  Ring r;
  std::size_t n = ring.size();
  float near = 0.3f * sp;
  for (std::size_t j = 0; j < n; ++j) {
    Point p = ring[j], q = ring[(j + 1) % n];
    if (r.empty() || len(sub(p, r.back())) > near) r.push_back(p);
    float k_f = std::floor(len(sub(q, p)) / sp);
    std::uint64_t k = k_f > 0 ? static_cast<std::uint64_t>(std::min(k_f, 1e9f)) : 0;
    for (std::uint64_t t = 1; t < k; ++t) {
      float f = static_cast<float>(t) / static_cast<float>(k);
      r.push_back({p[0] + (q[0] - p[0]) * f, p[1] + (q[1] - p[1]) * f});
    }
  }
  if (r.size() < 3) return {};
  if (len(sub(r.front(), r.back())) < near) {
    if (r.size() == 3) return {};
    r.pop_back();
  }
  if (std::fabs(signed_area(r)) < sp * sp) return {};
  return r;
}

std::expected<PieceMesh, cdt::Refusal> mesh_piece(const Rings& rings, float sp, const std::atomic<bool>* stop) {
  // The outline points are counted before any is made.
  std::uint64_t count = 0;
  for (const auto& ring : rings)
    for (std::size_t j = 0; j < ring.size(); ++j) {
      float k = std::floor(len(sub(ring[(j + 1) % ring.size()], ring[j])) / sp);
      count += 1 + (k > 0 ? static_cast<std::uint64_t>(std::min(k, 1e12f)) : 0);
      if (count > kMaxPiecePoints) return std::unexpected(cdt::Refusal::TooComplex);
    }
  std::vector<std::vector<std::array<float, 2>>> resampled;
  for (const auto& ring : rings) {
    Ring r = resample_ring(ring, sp);
    if (!r.empty()) resampled.push_back(std::move(r));
  }
  PieceMesh out;
  if (resampled.empty()) return out;
  double s2 = double(sp) * sp;
  cdt::RefineSettings rs{0.02 * s2, 0.5 * s2, 25.0 * 3.14159265358979323846 / 180.0, kMaxAdded};
  cdt::Limits limits;
  limits.max_vertices = kMaxPiecePoints;
  limits.stop = stop;
  auto mesh = cdt::refined_mesh(resampled, rs, limits);
  if (!mesh) return std::unexpected(mesh.error());
  std::vector<std::uint64_t> local(mesh->vertices.size(), std::numeric_limits<std::uint64_t>::max());
  for (const auto& t : mesh->triangles) {
    std::array<std::uint64_t, 3> tri{};
    for (int i = 0; i < 3; ++i) {
      auto v = t[i];
      if (local[v] == std::numeric_limits<std::uint64_t>::max()) {
        local[v] = out.points.size();
        out.points.push_back({static_cast<float>(mesh->vertices[v].first), static_cast<float>(mesh->vertices[v].second)});
      }
      tri[i] = local[v];
    }
    out.triangles.push_back(tri);
  }
  std::unordered_map<std::uint64_t, int> counts;
  counts.reserve(out.triangles.size() * 3);
  for (const auto& t : out.triangles)
    for (int i = 0; i < 3; ++i) ++counts[edge_key(t[i], t[(i + 1) % 3])];
  std::unordered_map<std::uint64_t, std::uint64_t> successor;
  for (const auto& t : out.triangles)
    for (int i = 0; i < 3; ++i) {
      auto a = t[i], b = t[(i + 1) % 3];
      if (counts[edge_key(a, b)] == 1) {
        out.boundary_edges.push_back({a, b});
        successor[a] = b;
      }
    }
  std::vector<char> visited(out.points.size(), 0);
  for (const auto& e : out.boundary_edges) {
    auto start = e[0];
    if (visited[start]) continue;
    std::vector<std::uint64_t> loop{start};
    visited[start] = 1;
    auto cur = start;
    for (;;) {
      auto it = successor.find(cur);
      if (it == successor.end() || it->second == start || visited[it->second]) break;
      cur = it->second;
      loop.push_back(cur);
      visited[cur] = 1;
    }
    if (loop.size() >= 3) out.loops.push_back(std::move(loop));
  }
  return out;
}

std::vector<Point> ring_corners(const Ring& p, float o) {
  std::vector<Point> out;
  out.reserve(4);
  std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) {
    Point e1 = sub(p[i], p[(i + n - 1) % n]);
    if (dot(e1, e1) < 1e-12f) continue;
    Point e2 = sub(p[(i + 1) % n], p[i]);
    if (dot(e2, e2) < 1e-12f) continue;
    float turn = std::atan2(cross(e1, e2), dot(e1, e2)) * o;
    if (turn > 0.4f) out.push_back(p[i]);
  }
  return out;
}

std::optional<ObstacleMesh> mesh_obstacle(std::uint64_t body, const Rings& rings, Rings unscaled, Point scale) {
  auto reg = region::compound_collider_shape(rings);
  if (!reg) return std::nullopt;
  auto outline = region::ring_polyline_shape(rings);
  if (!outline) return std::nullopt;
  ObstacleMesh m;
  Box b;
  for (const auto& ring : rings) {
    bool inside = region::ring_encloses_fill(rings, ring);
    float a = signed_area(ring);
    float o = std::copysign(1.0f, a);
    if (!inside) o = -o;
    if (a != a) o = a;
    auto c = ring_corners(ring, o);
    m.corners.insert(m.corners.end(), c.begin(), c.end());
    for (const auto& p : ring) fold_point(b, p);
  }
  m.rings = std::move(unscaled);
  m.region = std::move(*reg);
  m.outline = std::make_shared<const region::PolylineShape>(std::move(*outline));
  m.body = body;
  m.bounds_min = {b.min_x, b.min_y};
  m.bounds_max = {b.max_x, b.max_y};
  m.scale = scale;
  return m;
}

std::vector<Point> piece_mass_centres(const std::vector<PieceSpan>& ranges, const std::vector<Point>& positions,
                                      const std::vector<float>& inverse_masses) {
  std::vector<Point> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges) {
    float M = 0, x = 0, y = 0;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float m = mass_of(inverse_masses.at(i));
      M += m;
      x += m * positions[i][0];
      y += m * positions[i][1];
    }
    out.push_back(M > 0 ? Point{x / M, y / M} : Point{0, 0});
  }
  return out;
}

float piece_rotation(const PieceSpan& r, const std::vector<Point>& positions, const std::vector<float>& inverse_masses,
                     const std::vector<Point>& rest_offsets, Point c) {
  float S = 0, D = 0;
  for (auto i = r.first_point; i < r.end_point; ++i) {
    float m = mass_of(inverse_masses[i]);
    if (!(m > 0)) continue;
    Point d = sub(positions[i], c);
    Point o = rest_offsets[i];
    S += m * (o[0] * d[1] - o[1] * d[0]);
    D += m * (o[0] * d[0] + o[1] * d[1]);
  }
  return std::atan2(S, D);
}

std::vector<GrabEntry> points_near_pointer(const std::vector<Point>& positions, std::uint64_t first,
                                           std::uint64_t last, Point at, float radius) {
  std::vector<GrabEntry> out;
  for (auto j = first; j < last; ++j) {
    Point o = sub(positions[j], at);
    float d = len(o);
    if (radius > d) out.push_back({j, o, 1.0f - d / radius});
  }
  return out;
}

float indexed_rings_area(const JellyRun& run, std::size_t piece, const std::vector<Point>& points) {
  float total = -0.0f;
  auto first = run.piece_ranges.at(piece).first_point;
  for (const auto& loop : run.piece_loops.at(piece)) {
    float a = 0;
    for (std::size_t k = 0; k < loop.size(); ++k)
      a += cross(points.at(first + loop[k]), points.at(first + loop[(k + 1) % loop.size()]));
    total += 0.5f * a;
  }
  return total;
}

namespace {

Point perp(Point u) { return {u[1], -u[0]}; }

float ring_signed_area(const std::vector<Point>& r) {
  float a = 0;
  for (std::size_t k = 0; k < r.size(); ++k) a += cross(r[k], r[(k + 1) % r.size()]);
  return 0.5f * a;
}

std::vector<Point> offset_ring(const JellyRun& run, const std::vector<std::uint64_t>& loop,
                               const std::vector<Point>& normals, const std::vector<float>& w, std::uint64_t passes,
                               float sigma) {
  std::size_t n = loop.size();
  std::vector<Point> p(n);
  for (std::size_t k = 0; k < n; ++k) p[k] = add(run.positions.at(loop[k]), mul(normals[k], w[k]));
  std::vector<Point> sm = p, c;
  for (std::uint64_t it = 0; it < passes; ++it) {
    c = sm;
    for (std::size_t k = 0; k < n; ++k) {
      Point mid = mul(add(c[(k + n - 1) % n], c[(k + 1) % n]), 0.5f);
      sm[k] = add(c[k], mul(sub(mid, c[k]), 0.5f));
    }
  }
  float Ap = ring_signed_area(p), As = ring_signed_area(sm);
  float P = 0;
  for (std::size_t k = 0; k < n; ++k) P += len(sub(sm[(k + 1) % n], sm[k]));
  if (P > 1e-6f) {
    float delta = (std::fabs(Ap) - std::fabs(As)) / P;
    bool same = As == As && std::copysign(1.0f, As) == sigma;
    float F = same ? delta : -delta;
    c = sm;
    for (std::size_t k = 0; k < n; ++k) {
      Point chord = sub(c[(k + 1) % n], c[(k + n - 1) % n]);
      sm[k] = add(c[k], mul(perp(chord), F * sigma / std::max(len(chord), 1e-9f)));
    }
  }
  return sm;
}

bool properly_cross(Point a, Point b, Point c, Point d) {
  auto orient = [](Point p, Point q, Point x) { return (q[0] - p[0]) * (x[1] - p[1]) - (q[1] - p[1]) * (x[0] - p[0]); };
  return orient(c, d, a) * orient(c, d, b) < 0 && orient(a, b, c) * orient(a, b, d) < 0;
}

}  // namespace

void grow_piece(const JellyRun& run, std::size_t piece, float amount, float softness, float start_area,
                std::vector<Point>& points) {
  const auto& range = run.piece_ranges.at(piece);
  const auto& x = run.positions;
  auto first = range.first_point;
  std::vector<std::vector<std::uint64_t>> loops;
  for (const auto& l : run.piece_loops.at(piece)) {
    std::vector<std::uint64_t> g;
    for (auto k : l) g.push_back(first + k);
    loops.push_back(std::move(g));
  }
  float L = 0;
  std::size_t segments = 0;
  for (const auto& l : loops)
    for (std::size_t k = 0; k < l.size(); ++k) {
      L += len(sub(x.at(l[k]), x.at(l[(k + l.size() - 1) % l.size()])));
      ++segments;
    }
  if (loops.empty() || !(L > 0)) return;
  float A0 = indexed_rings_area(run, piece, x);
  float sigma = std::copysign(1.0f, A0);
  std::vector<std::array<Point, 2>> segs;
  for (const auto& l : loops)
    for (std::size_t k = 0; k < l.size(); ++k) segs.push_back({x[l[k]], x[l[(k + 1) % l.size()]]});
  float R = amount * 1.1f * start_area / L;
  float h = L / static_cast<float>(std::max<std::size_t>(1, segments));
  float nf = (1.2f * softness + 0.6f) * R / std::max(h, 1e-6f);
  nf *= nf;
  std::uint64_t N = nf >= 1 ? static_cast<std::uint64_t>(std::min(nf, 400.0f)) : 0;
  if (N == 0) N = 1;
  std::size_t count = range.end_point - range.first_point;
  std::vector<Point> targets(count, Point{0, 0});
  std::vector<std::uint8_t> flags(count, 0);
  for (const auto& l : loops) {
    std::size_t n = l.size();
    std::vector<Point> normals(n);
    std::vector<float> d(n);
    for (std::size_t k = 0; k < n; ++k) {
      Point xp = x[l[(k + n - 1) % n]], xk = x[l[k]], xn = x[l[(k + 1) % n]];
      Point ein = sub(xk, xp), eout = sub(xn, xk);
      Point nv = mul(add(mul(perp(ein), 1 / std::max(len(ein), 1e-9f)), mul(perp(eout), 1 / std::max(len(eout), 1e-9f))),
                     sigma);
      if (dot(nv, nv) < 1e-12f) {
        Point chord = sub(xn, xp);
        nv = mul(perp(chord), sigma / std::max(len(chord), 1e-9f));
      }
      float nl = len(nv);
      if (nl > 0) nv = mul(nv, 1 / nl);
      normals[k] = nv;
      float v = kInf;
      for (const auto& sg : segs) {
        Point a = sg[0], b = sg[1];
        Point da = sub(a, xk), db = sub(b, xk);
        if (dot(da, da) < 1e-12f || dot(db, db) < 1e-12f) continue;
        Point g = sub(b, a);
        float D = cross(nv, g);
        if (std::fabs(D) < 1e-12f) continue;
        float t = cross(da, g) / D, u = cross(da, nv) / D;
        if (t > 1e-6f && u >= 0 && u <= 1 && t < v) v = t;
      }
      d[k] = std::min(R, 0.32f * v);
    }
    std::vector<float> w = d, c;
    for (std::uint64_t it = 0; it < N; ++it) {
      c = w;
      for (std::size_t k = 0; k < n; ++k) w[k] = std::min(d[k], 0.5f * c[k] + 0.25f * (c[(k + n - 1) % n] + c[(k + 1) % n]));
    }
    auto q = offset_ring(run, l, normals, w, N, sigma);
    for (int pass = 0; pass < 8; ++pass) {
      std::vector<std::size_t> hit;
      for (std::size_t j = 0; j + 3 <= n; ++j) {
        for (std::size_t m = j + 2; m <= n - 1; ++m) {
          if ((m + 1) % n == j) continue;
          if (!properly_cross(q[j], q[j + 1], q[m], q[(m + 1) % n])) continue;
          if (m - j <= n / 2) {
            for (std::size_t k = j; k <= m + 1; ++k) hit.push_back(k % n);
          } else {
            for (std::size_t k = m; k <= n + j + 1; ++k) hit.push_back(k % n);
          }
        }
      }
      std::sort(hit.begin(), hit.end());
      hit.erase(std::unique(hit.begin(), hit.end()), hit.end());
      if (hit.empty()) break;
      for (auto k : hit) w[k] *= 0.6f;
      q = offset_ring(run, l, normals, w, N, sigma);
    }
    for (std::size_t k = 0; k < n; ++k) {
      targets.at(l[k] - first) = q[k];
      flags.at(l[k] - first) = 1;
    }
  }
  std::vector<std::vector<std::size_t>> neighbours(count);
  for (auto e = range.first_element; e < range.end_element; ++e) {
    const auto& el = run.elements.at(e);
    std::uint64_t v[3] = {el.a - first, el.b - first, el.c - first};
    for (int i = 0; i < 3; ++i) {
      auto a = v[i], b = v[(i + 1) % 3];
      if (a >= count || b >= count) continue;
      neighbours[a].push_back(b);
      neighbours[b].push_back(a);
    }
  }
  std::vector<Point> delta(count, Point{0, 0});
  for (std::size_t k = 0; k < count; ++k)
    if (flags[k]) delta[k] = sub(targets[k], x[first + k]);
  std::vector<Point> c;
  for (int pass = 0; pass < 200; ++pass) {
    c = delta;
    for (std::size_t k = 0; k < count; ++k) {
      if (flags[k] || neighbours[k].empty()) continue;
      Point sum{0, 0};
      for (auto j : neighbours[k]) sum = add(sum, c[j]);
      delta[k] = mul(sum, 1.0f / static_cast<float>(neighbours[k].size()));
    }
  }
  float J = 1;
  for (int pass = 0; pass < 8; ++pass) {
    bool ok = true;
    for (auto e = range.first_element; e < range.end_element && ok; ++e) {
      const auto& el = run.elements[e];
      Point ya = add(x[el.a], mul(delta[el.a - first], J));
      Point yb = add(x[el.b], mul(delta[el.b - first], J));
      Point yc = add(x[el.c], mul(delta[el.c - first], J));
      float rest = el.dm[0] * el.dm[3] - el.dm[1] * el.dm[2];
      if (!(rest * cross(sub(yb, ya), sub(yc, ya)) > 0)) ok = false;
    }
    if (ok) break;
    J *= 0.8f;
  }
  for (std::size_t k = 0; k < count; ++k) points.at(first + k) = add(x[first + k], mul(delta[k], J));
}

std::vector<float> element_hang_weights(const std::vector<JellyElement>& elements, const std::vector<Point>& points,
                                        const std::vector<PieceSpan>& ranges, const std::vector<HangLine>& lines,
                                        HangNoise n1, HangNoise n2, shapes::SplitMix& rng) {
  std::vector<std::array<float, 2>> extents;
  for (const auto& r : ranges) {
    float lo = kInf, hi = -kInf;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float x = points.at(i)[0];
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
    extents.push_back({lo, hi});
  }
  std::vector<float> out;
  out.reserve(elements.size());
  for (const auto& e : elements) {
    Point pa = points.at(e.a), pb = points.at(e.b), pc = points.at(e.c);
    Point g{(pc[0] + (pb[0] + pa[0])) / 3, (pc[1] + (pb[1] + pa[1])) / 3};
    float L = g[0], R = g[0], level = 3.4028235e38f, height = 1;
    for (std::size_t k = 0; k < ranges.size(); ++k)
      if (e.a >= ranges[k].first_point && e.a < ranges[k].end_point) {
        L = extents[k][0];
        R = extents[k][1];
        level = lines.at(k).level;
        height = lines.at(k).height;
        break;
      }
    float H = std::min(g[0] - L, R - g[0]);
    if (H != H) H = g[0] - L;
    float D = ((noise_at(g[0], n1.cell, n1.seed) - 0.5f) * -0.16f) * height + (g[1] - level);
    float O = std::min(1.0f, std::max(0.0f, D / (0.14f * height)));
    float Q = std::min(1.0f, std::max(0.0f, H / (0.12f * std::max(R - L, 0.001f))));
    float k = noise_at(g[0], n2.cell, n2.seed);
    float r = rng.uniform();
    out.push_back((3 - 2 * O) * (((0.25f + 0.75f * Q * Q) * (1.5f * k + 0.12f)) * (0.85f + 0.3f * r) * O * O));
  }
  return out;
}

void JellyRun::update_cartoon_shapes() {
  for (std::size_t i = 0; i < cartoon_states.size(); ++i) {
    const auto& st = cartoon_states[i];
    auto& shape = cartoon_shapes.at(i);
    const auto& r = piece_ranges.at(i);
    Point sv = st.a;
    float L = len(sv);
    if (!(L >= 1e-4f)) {
      shape.active = 0;
      continue;
    }
    float M = 0;
    Point c{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) {
      float m = mass_of(inverse_masses[j]);
      M += m;
      c = add(c, mul(positions[j], m));
    }
    if (r.first_point >= r.end_point || !(M > 0)) continue;
    c = mul(c, 1 / M);
    float th = piece_rotation(r, positions, inverse_masses, rest_offsets, c);
    float ch = std::cosh(L), k = L > 1e-6f ? std::sinh(L) / L : 1.0f;
    std::array<float, 4> E{ch + k * sv[0], k * sv[1], k * sv[1], ch - k * sv[0]};  // row-major
    float co = std::cos(th), si = std::sin(th);
    // Q = R^T E R, row-major, with R = [[co, -si], [si, co]].
    float er00 = E[0] * co + E[1] * si, er01 = -E[0] * si + E[1] * co;
    float er10 = E[2] * co + E[3] * si, er11 = -E[2] * si + E[3] * co;
    float q00 = co * er00 + si * er10, q01 = co * er01 + si * er11;
    float q10 = -si * er00 + co * er10, q11 = -si * er01 + co * er11;
    float dq = q00 * q11 - q01 * q10;
    if (dq == 0) {
      shape.active = 0;
      continue;
    }
    shape.active = 1;
    shape.E = E;
    // The inverse in the element layout (column-major).
    shape.Q_inverse = {q11 / dq, -q10 / dq, -q01 / dq, q00 / dq};
  }
}

void JellyRun::bounce_and_spring() {
  float kb = jump ? 0.1f : bounce;
  float gl = len(gravity);
  float g5 = 0.05f * std::max(gl, 1.0f);
  auto mean_velocity = [&](const PieceSpan& r) {
    float M = 0;
    Point P{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) {
      float m = mass_of(inverse_masses[j]);
      M += m;
      P = add(P, mul(velocities[j], m));
    }
    return M > 0 ? mul(P, 1 / M) : Point{0, 0};
  };
  for (std::size_t i = 0; i < piece_ranges.size(); ++i) {
    const auto& r = piece_ranges[i];
    float M = 0;
    Point P{0, 0}, C{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) {
      float m = mass_of(inverse_masses[j]);
      M += m;
      P = add(P, mul(velocities[j], m));
      C = add(C, mul(contact_velocities[j], m));
      contact_velocities[j] = {0, 0};
    }
    if (!(M > 0)) continue;
    float q = dot(C, C);
    if (i < cartoon_states.size()) {
      auto& cnt = cartoon_states[i].counter;
      if (q > 1e-12f) cnt = 0;
      else if (cnt < 65535) ++cnt;
    }
    auto& b = bounce_states.at(i);
    std::uint16_t f = (q > 1e-12f || b.phase == 2) ? 0 : static_cast<std::uint16_t>(b.free_substeps + 1);
    Point V = mul(P, 1 / M);
    Point dv{0, 0};
    if (b.phase == 0) {
      float vn = dot(V, b.normal);
      if ((q <= 1e-12f && f >= 8) || vn >= -0.05f * b.impact) {
        dv = mul(b.normal, std::max(kb * b.impact - vn, 0.0f));
        b.phase = 1;
      }
    } else if (b.phase == 1) {
      float vn = dot(V, b.normal);
      if (q > 1e-12f && vn < -2 * g5) {
        b.phase = 0;
        b.impact = -vn;
      } else {
        if (vn > kb * b.impact) dv = mul(b.normal, -(vn - kb * b.impact));
        if (f >= 120) b.phase = 2;
      }
    } else if (q > 1e-12f) {
      Point n = mul(C, 1 / std::sqrt(q));
      float vn = dot(V, n);
      if (-vn > g5) {
        b.phase = 0;
        b.normal = n;
        b.impact = -vn;
        f = 0;
      }
    }
    b.free_substeps = f;
    if (dv[0] != 0 || dv[1] != 0)
      for (auto j = r.first_point; j < r.end_point; ++j) velocities[j] = add(velocities[j], dv);
  }
  if (cartoon_states.empty()) return;
  Point up = gl * gl > 0 ? mul(gravity, -1 / gl) : Point{0, -1};
  float uu = dot(up, up);
  Point cs_up = uu < 1e-12f ? Point{0, 0} : Point{(up[0] * up[0] - up[1] * up[1]) / uu, 2 * up[0] * up[1] / uu};
  float ks = jump ? 1.0f : bounce;
  for (std::size_t i = 0; i < cartoon_states.size(); ++i) {
    auto& st = cartoon_states[i];
    const auto& r = piece_ranges.at(i);
    const auto& b = bounce_states.at(i);
    Point V = mean_velocity(r);
    float vscale = std::max(std::sqrt(6 * gl * st.extent), 3 * st.extent);
    if (vscale != vscale) vscale = std::sqrt(6 * gl * st.extent);
    Point T{0, 0};
    float z = 0.45f, w = st.rate;
    if (st.counter >= 8) {
      float u = dot(V, V);
      Point dir = u >= 1e-12f ? Point{(V[0] * V[0] - V[1] * V[1]) / u, 2 * V[0] * V[1] / u} : Point{0, 0};
      T = mul(dir, std::tanh(std::sqrt(u) / vscale) * st.half_factor);
    }
    if (b.phase == 0) {
      float nn = dot(b.normal, b.normal);
      Point cn = nn < 1e-12f ? Point{0, 0}
                             : Point{(b.normal[0] * b.normal[0] - b.normal[1] * b.normal[1]) / nn,
                                     2 * b.normal[0] * b.normal[1] / nn};
      T = mul(cn, -std::min(b.impact / vscale, 1.4f) * st.factor * ks);
      z = 0.7f;
      w = 3 * st.rate;
    }
    if (jump) {
      st.value += kDt;
      if (st.flag == 0) {
        if (st.counter >= 8 || len(V) > 0.1f * vscale || grab.kind != PointerHold::Kind::None) {
          st.value = 0;
        } else if (st.value > 0.5f) {
          st.flag = 1;
          st.value = 0;
        }
      } else if (st.flag == 1) {
        T = mul(cs_up, -st.factor * 0.8f);
        w = 1.5f * st.rate;
        z = 0.9f;
        if (st.value > 0.3f) {
          float H = std::sqrt((1.2f * bounce + 0.4f) * st.extent * 2 * gl);
          for (auto j = r.first_point; j < r.end_point; ++j)
            velocities[j] = add(velocities[j], mul(up, H - dot(velocities[j], up)));
          st.b = add(st.b, mul(cs_up, st.factor * st.rate));
          bounce_states.at(i).phase = 2;
          st.counter = 65535;
          st.flag = 2;
          st.value = 0;
        }
      } else if (st.counter <= 7 && st.value > 0.15f) {
        st.flag = 0;
        st.value = 0;
      }
    }
    st.b = add(st.b, mul(sub(mul(sub(T, st.a), w * w), mul(st.b, 2 * z * w)), kDt));
    st.a = add(st.a, mul(st.b, kDt));
    float sl = len(st.a);
    if (sl > 0.9f) st.a = mul(st.a, 0.9f / sl);
  }
}

std::array<float, 4> JellyRun::current_edges(const JellyElement& e) const {
  Point d1 = sub(positions.at(e.b), positions.at(e.a)), d2 = sub(positions.at(e.c), positions.at(e.a));
  return {d1[0], d1[1], d2[0], d2[1]};
}

void JellyRun::reshape_plastically() {
  if (!(plasticity > 0) || grab.kind == PointerHold::Kind::None) return;
  for (const auto& r : piece_ranges) {
    if (r.first_point >= r.end_point) continue;
    float M = 0;
    Point c{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float m = mass_of(inverse_masses.at(i));
      M += m;
      c = add(c, mul(positions[i], m));
    }
    if (!(M > 0)) continue;
    c = mul(c, 1 / M);
    float th = piece_rotation(r, positions, inverse_masses, rest_offsets, c);
    float co = std::cos(th), si = std::sin(th);
    Point mean{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point d = sub(positions[i], c);
      Point target{co * d[0] + si * d[1], co * d[1] - si * d[0]};
      rest_offsets[i] = add(rest_offsets[i], mul(sub(target, rest_offsets[i]), plasticity));
      mean = add(mean, mul(rest_offsets[i], mass_of(inverse_masses[i])));
    }
    mean = mul(mean, 1 / M);
    for (auto i = r.first_point; i < r.end_point; ++i) rest_offsets[i] = sub(rest_offsets[i], mean);
  }
  for (auto& e : elements) {
    Mat Ds = current_edges(e);
    Mat F = mat_mul(Ds, e.inverse);
    float dev = std::fabs(frobenius(F) - 1.4142135f) + std::fabs(det(F) - 1);
    if (!(dev >= 0.05f)) continue;
    Mat M = blend(e.dm, Ds, plasticity);
    float d0 = det(e.dm), d1 = det(M);
    if (!(d0 * d1 > 0) || !(std::fabs(d1) >= 1e-9f)) continue;
    float k = std::sqrt(std::fabs(d0 / d1));
    for (auto& v : M) v *= k;
    if (det(M) == 0) continue;
    e.dm = M;
    e.inverse = inverse_of(M);
  }
}

void JellyRun::flow_hanging() {
  if (!hang_weights || elements.empty()) return;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto& e = elements[i];
    Mat Ds = current_edges(e);
    Mat F = mat_mul(Ds, e.inverse);
    float n = frobenius(F);
    float dev = std::fabs(n - 1.4142135f) + std::fabs(det(F) - 1);
    if (!(dev >= 0.003f && n <= 7.0f)) continue;
    float a = std::min((dev - 0.003f) / (dev + 0.3f) * hang_weights->at(i) * hang_flow, 0.5f);
    Mat M = blend(e.dm, Ds, a);
    float d0 = det(e.dm), d1 = det(M);
    if (!(d0 * d1 > 0) || !(std::fabs(d1) >= 1e-9f)) continue;
    float k = std::sqrt(std::fabs(d0 / d1));
    for (auto& v : M) v *= k;
    if (det(e.initial) != 0 && frobenius(mat_mul(M, inverse_of(e.initial))) > 2.2f) continue;
    if (det(M) == 0) continue;
    e.dm = M;
    e.inverse = inverse_of(M);
  }
}

void JellyRun::repair_outlines() {
  smoothing.clear();
  auto orient = [](Point a, Point b, Point x) { return (b[0] - a[0]) * (x[1] - a[1]) - (b[1] - a[1]) * (x[0] - a[0]); };
  struct Edge {
    std::size_t ring, pos;
    Point a, b;
    Box box;
  };
  for (std::size_t k = 0; k < piece_ranges.size(); ++k) {
    auto base = piece_ranges[k].first_point;
    const auto& loops = piece_loops.at(k);
    std::vector<Edge> edges;
    for (std::size_t r = 0; r < loops.size(); ++r)
      for (std::size_t j = 0; j < loops[r].size(); ++j) {
        Point a = positions.at(base + loops[r][j]), b = positions.at(base + loops[r][(j + 1) % loops[r].size()]);
        Box bx;
        fold_point(bx, a);
        fold_point(bx, b);
        edges.push_back({r, j, a, b, bx});
      }
    std::vector<std::pair<std::size_t, std::size_t>> crossings;
    for (std::size_t j = 0; j < edges.size(); ++j)
      for (std::size_t m = j + 1; m < edges.size(); ++m) {
        const Edge& E = edges[j];
        const Edge& G = edges[m];
        // Boxes apart cannot cross (a NaN point gives an empty box and never crosses).
        if (E.box.max_x < G.box.min_x || G.box.max_x < E.box.min_x || E.box.max_y < G.box.min_y ||
            G.box.max_y < E.box.min_y)
          continue;
        if (E.ring == G.ring) {
          std::size_t L = loops[E.ring].size();
          if ((E.pos + 1) % L == G.pos || (G.pos + 1) % L == E.pos) continue;
        }
        if (orient(G.a, G.b, E.b) * orient(G.a, G.b, E.a) < 0 && orient(E.a, E.b, G.b) * orient(E.a, E.b, G.a) < 0) {
          crossings.emplace_back(E.ring, E.pos);
          crossings.emplace_back(G.ring, G.pos);
        }
      }
    auto& count = crossing_frames.at(k);
    if (grab.kind != PointerHold::Kind::None) count = 0;
    else if (crossings.empty()) count = 0;
    else if (count < 65535) ++count;
    if (count <= 5) continue;
    for (auto [ring, pos] : crossings) {
      const auto& loop = loops[ring];
      std::size_t L = loop.size();
      for (std::size_t o : {L - 1, std::size_t(0), std::size_t(1), std::size_t(2)}) {
        std::size_t q = (pos + o) % L, prev = (q + L - 1) % L, next = (q + 1) % L;
        smoothing.push_back({base + loop[q], base + loop[prev], base + loop[next]});
      }
    }
  }
  if (smoothing.size() >= 2) {
    std::sort(smoothing.begin(), smoothing.end());
    smoothing.erase(std::unique(smoothing.begin(), smoothing.end()), smoothing.end());
  }
}

namespace {

bool coordinates_in_range(const Rings& rings) {
  for (const auto& r : rings)
    for (const auto& p : r)
      for (float v : p)
        if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return false;
  return true;
}

float reach(const Rings& rings, Point o) {
  Box b = rings_bounds(rings);
  float r = 0;
  for (float v : {b.min_x, b.max_x})
    if (std::isfinite(v)) r = nan_max(r, std::fabs(v - o[0]));
  for (float v : {b.min_y, b.max_y})
    if (std::isfinite(v)) r = nan_max(r, std::fabs(v - o[1]));
  return r;
}

std::string refusal_text(cdt::Refusal r) {
  return r == cdt::Refusal::Stopped ? rigid::kSetupStopped : rigid::kTooComplex;
}

}  // namespace

namespace {

struct PieceSource {
  Rings rings;
  std::uint32_t source = 0;
  std::optional<std::vector<Point>> cell;
};

struct ShapeOutline {
  Rings rings;
  Point origin{0, 0};
  float size = 0.001f;
};

std::optional<ShapeOutline> shape_outline(const rigid::Source& src, const JellyBurst& b) {
  ShapeOutline o;
  for (const auto& r : src.loops)
    if (r.size() >= 3) o.rings.push_back(r);
  if (o.rings.empty()) return std::nullopt;
  Box box = rings_bounds(o.rings);
  if (!std::isfinite(box.min_x)) return std::nullopt;
  if (std::isfinite(b.origin[0]) && std::isfinite(b.origin[1])) {
    o.origin = b.origin;
  } else if (auto c = region::region_centroid(o.rings)) {
    o.origin = *c;
  } else {
    o.origin = {0.5f * box.min_x + 0.5f * box.max_x, 0.5f * box.min_y + 0.5f * box.max_y};
  }
  o.size = std::max(nan_max(box.max_x - box.min_x, box.max_y - box.min_y), 0.001f);
  return o;
}

std::int64_t saturated_cell(float v) {
  float f = std::floor(v);
  if (f != f) return 0;
  if (f >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

struct MergeGrid {
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> cells;
  std::vector<Point> points;
};

std::vector<std::size_t> dedup_points(const std::vector<Point>& ring, float t, MergeGrid& g) {
  std::vector<std::size_t> out;
  for (const auto& v : ring) {
    std::int64_t cx = saturated_cell(v[0] / t), cy = saturated_cell(v[1] / t);
    std::optional<std::size_t> found;
    for (int dx = -1; dx <= 1 && !found; ++dx)
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        auto it = g.cells.find({cx + dx, cy + dy});
        if (it == g.cells.end()) continue;
        for (auto m : it->second)
          if (std::fabs(g.points[m][0] - v[0]) <= t && std::fabs(g.points[m][1] - v[1]) <= t) {
            found = m;
            break;
          }
      }
    if (!found) {
      found = g.points.size();
      g.points.push_back(v);
      g.cells[{cx, cy}].push_back(*found);
    }
    out.push_back(*found);
  }
  return out;
}

std::expected<std::vector<PieceSource>, std::string> burst_split(const std::vector<rigid::Source>& sources,
                                                                  const JellyBurst& b, const std::atomic<bool>* stop) {
  std::vector<PieceSource> out;
  float f = std::isfinite(b.density) ? b.density : 0.5f;
  float c = std::clamp(f, 0.0f, 1.0f);
  float w = std::pow(2.0f, 2 * (2 * c - 1));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    auto o = shape_outline(sources[i], b);
    if (!o) continue;
    cdt::Limits cl{kMaxPiecePoints, stop};
    auto polys = region::region_polygons(o->rings, cl);
    if (!polys) return std::unexpected(refusal_text(polys.error()));
    float a = 0;
    for (const auto& p : *polys) a += std::fabs(signed_area(p));
    float n = a / (200 / w);
    std::uint32_t count = 1;
    if (std::isfinite(n)) count = static_cast<std::uint32_t>(std::min(std::clamp(std::round(n), 1.0f, 200.0f), 150.0f));
    std::uint32_t seed = b.seed + 7919u * static_cast<std::uint32_t>(i);
    float t = o->size * 0.0001f;
    for (auto& frag : shatter::fragments_of_polygons(*polys, o->rings, o->origin, count, 0.0f, seed)) {
      MergeGrid g;
      std::vector<std::vector<std::size_t>> rings;
      for (const auto& r : frag.pieces) rings.push_back(dedup_points(r, t, g));
      std::map<std::pair<std::size_t, std::size_t>, std::int32_t> counts;
      for (const auto& r : rings)
        for (std::size_t j = 0; j < r.size(); ++j) {
          auto p = r[j], q = r[(j + 1) % r.size()];
          if (p != q) ++counts[{p, q}];
        }
      std::map<std::size_t, std::vector<std::size_t>> successors;
      std::size_t E = 0;
      for (const auto& [k, v] : counts) {
        auto back = counts.find({k.second, k.first});
        std::int32_t d = v - (back == counts.end() ? 0 : back->second);
        for (std::int32_t m = 0; m < d; ++m) {
          successors[k.first].push_back(k.second);
          ++E;
        }
      }
      Rings loops;
      for (;;) {
        auto start = std::find_if(successors.begin(), successors.end(), [](const auto& e) { return !e.second.empty(); });
        if (start == successors.end()) break;
        std::size_t first = start->first, cur = first;
        std::vector<std::size_t> loop{first};
        for (;;) {
          auto it = successors.find(cur);
          if (it == successors.end() || it->second.empty()) break;
          std::size_t next = it->second.back();
          it->second.pop_back();
          if (next == first || loop.size() > E) break;
          loop.push_back(next);
          cur = next;
        }
        if (loop.size() < 3) continue;
        Ring ring;
        for (auto k : loop) ring.push_back(g.points[k]);
        loops.push_back(std::move(ring));
      }
      if (!loops.empty()) out.push_back({std::move(loops), static_cast<std::uint32_t>(i), std::move(frag.cell)});
    }
  }
  return out;
}

void burst_velocities(JellyRun& run, const std::vector<rigid::Source>& sources, const JellyBurst& b,
                      const std::vector<std::uint32_t>& piece_sources, float S) {
  float k = std::clamp(b.strength, 0.0f, 1.0f);
  std::vector<std::pair<Point, float>> origins;
  for (const auto& src : sources) {
    auto o = shape_outline(src, b);
    origins.push_back(o ? std::pair{o->origin, o->size / 2} : std::pair{Point{0, 0}, 1.0f});
  }
  float gl2 = dot(run.gravity, run.gravity);
  Point up = gl2 > 0 ? mul(run.gravity, -1 / std::sqrt(gl2)) : Point{0, 0};
  float V = 3 * S * k, U = V / 2;
  shapes::SplitMix rng{0x736861741E003281ull ^ static_cast<std::uint64_t>(b.seed)};
  auto centres = piece_mass_centres(run.piece_ranges, run.positions, run.inverse_masses);
  for (std::size_t p = 0; p < run.piece_ranges.size(); ++p) {
    auto [o, r] = origins.at(piece_sources.at(p));
    float R = r / 2, e = 0.001f * r;
    Point c = centres[p];
    Point d = sub(c, o);
    float L = len(d);
    Point B{0, 0}, A{0, 0};
    if (L > e) {
      float speed = (0.65f / (L / R + 1) + 0.35f) * V;
      B = A = mul(d, speed / L);
    } else {
      float ang = rng.uniform() * 2 * 3.14159265f;
      B = mul(Point{std::cos(ang), std::sin(ang)}, V);
    }
    float u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform();
    float lift = (0.6f + 0.39999998f * u2) * U;
    float jitter = 0.8f + 0.40000004f * u1;
    float spin = (2 * u3 - 1) * 3.14159265f * (k + 0.5f);
    Point P = add(mul(up, lift), mul(B, jitter));
    const auto& rg = run.piece_ranges[p];
    for (auto i = rg.first_point; i < rg.end_point; ++i) {
      Point pt = run.positions[i];
      Point q = sub(pt, o);
      float l = len(q);
      Point radial{0, 0};
      if (l > e) radial = mul(sub(mul(q, (0.65f / (l / R + 1) + 0.35f) * V / l), A), 0.3f);
      run.velocities[i] = add(radial, Point{P[0] - (pt[1] - c[1]) * spin, P[1] + (pt[0] - c[0]) * spin});
    }
  }
}

}  // namespace

std::expected<JellyRun, std::string> JellyRun::start(const JellyRequest& req, const std::atomic<bool>* stop) {
  const auto& set = req.settings;
  // Range and size before any work.
  std::uint64_t total = 0;
  for (const auto& s : req.sources) {
    if (!coordinates_in_range(s.loops)) return std::unexpected(rigid::kOutOfRange);
    for (const auto& r : s.loops) total += r.size();
  }
  for (const auto& ob : req.obstacles) {
    if (!coordinates_in_range(ob)) return std::unexpected(rigid::kOutOfRange);
    for (const auto& r : ob) total += r.size();
  }
  if (req.board)
    for (float v : *req.board)
      if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return std::unexpected(rigid::kOutOfRange);
  if (total > kMaxRunPoints) return std::unexpected(rigid::kTooComplex);

  // 1 - 3. Points, frames, box.
  Box box;
  bool any = false;
  for (const auto& s : req.sources)
    for (const auto& r : s.loops) {
      any = any || !r.empty();
      for (const auto& p : r) fold_point(box, p);
    }
  if (!any) return std::unexpected(kSelectShapes);
  JellyRun run;
  run.frames = set.frames ? std::clamp<std::uint32_t>(*set.frames, 10, 1800) : 300;
  float w = nan_max(box.max_x - box.min_x, 0.001f);
  float H = nan_max(box.max_y - box.min_y, 0.001f);
  float S = std::max(w, H);
  // Everything within a bounded reach of the middle, where f32 still resolves the mesh.
  if (std::isfinite(box.min_x) && std::isfinite(box.min_y)) {
    Point mid{0.5f * box.min_x + 0.5f * box.max_x, 0.5f * box.min_y + 0.5f * box.max_y};
    float limit = rigid::kMaxReach * S;
    for (const auto& ob : req.obstacles)
      if (!(reach(ob, mid) <= limit)) return std::unexpected(rigid::kOutOfRange);
    if (req.board && !(reach(Rings{{{0, 0}, *req.board}}, mid) <= limit)) return std::unexpected(rigid::kOutOfRange);
  }
  // 4 - 8.
  double A = 0;
  for (const auto& s : req.sources)
    for (const auto& r : s.loops) A += std::fabs(double(signed_area(r)));
  float D = 1.0f;
  if (set.density && std::isfinite(*set.density)) {
    float d = std::clamp(*set.density, 0.0f, 1.0f);
    D = d < 0.5f ? std::pow(1.6f, 1 - 2 * d) : std::pow(0.6f, 2 * d - 1);
  }
  float s = std::clamp(set.softness, 0.0f, 1.0f);
  float b = std::clamp(set.springback, 0.0f, 1.0f);
  if (s != s) s = 0;
  if (b != b) b = 0;
  std::vector<PieceSource> sources;
  if (set.burst) {
    auto split = burst_split(req.sources, *set.burst, stop);
    if (!split) return std::unexpected(split.error());
    sources = std::move(*split);
  } else {
    for (std::size_t i = 0; i < req.sources.size(); ++i)
      sources.push_back({req.sources[i].loops, static_cast<std::uint32_t>(i), std::nullopt});
  }
  float h = std::min(S / 12, std::max(S / 150, static_cast<float>(std::sqrt(std::max(A, 0.001) / 630)))) * D;

  // 9. Pieces.
  std::vector<Point> points;
  std::vector<std::uint32_t> piece_sources;
  for (const auto& ps : sources) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    float sp = h;
    if (ps.cell) {
      double a = 0;
      for (const auto& r : ps.rings) a += signed_area(r);
      a = std::fabs(a);
      if (a < 0.25 * double(h) * h) continue;
      sp = std::min(1.3f * h, static_cast<float>(std::sqrt(a) / 2.5));
      if (sp != sp) sp = 1.3f * h;
    }
    auto mesh = mesh_piece(ps.rings, sp, stop);
    if (!mesh) return std::unexpected(refusal_text(mesh.error()));
    if (mesh->triangles.empty()) continue;
    if (run.pieces.size() >= 65536 || points.size() + mesh->points.size() > kMaxRunPoints)
      return std::unexpected(rigid::kTooComplex);
    auto k = static_cast<std::uint16_t>(run.pieces.size());
    std::uint64_t base = points.size(), ebase = run.elements.size();
    Box pb;
    for (const auto& p : mesh->points) fold_point(pb, p);
    float L = nan_max(pb.max_x - pb.min_x, pb.max_y - pb.min_y);
    float stiff = 2 * L * (5 - 4 * s);
    stiff *= stiff;
    for (const auto& t : mesh->triangles) {
      Point e1 = sub(mesh->points[t[1]], mesh->points[t[0]]);
      Point e2 = sub(mesh->points[t[2]], mesh->points[t[0]]);
      float det = e1[0] * e2[1] - e1[1] * e2[0];
      if (det == 0) continue;
      JellyElement el;
      el.dm = {e1[0], e1[1], e2[0], e2[1]};
      el.inverse = {e2[1] / det, -e1[1] / det, -e2[0] / det, e1[0] / det};
      el.initial = el.dm;
      el.a = base + t[0];
      el.b = base + t[1];
      el.c = base + t[2];
      el.rest_area = std::fabs(det) / 2;
      el.stiffness = stiff;
      run.elements.push_back(el);
    }
    run.on_boundary.resize(base + mesh->points.size(), 0);
    for (const auto& e : mesh->boundary_edges) run.on_boundary[base + e[0]] = 1;
    std::vector<std::array<std::uint64_t, 2>> edges;
    for (const auto& e : mesh->boundary_edges) edges.push_back({e[0] + base, e[1] + base});
    run.piece_boundary_edges.push_back(std::move(edges));
    std::vector<std::vector<std::uint32_t>> loops;
    for (const auto& l : mesh->loops) {
      std::vector<std::uint32_t> l32;
      for (auto v : l) l32.push_back(static_cast<std::uint32_t>(v));
      loops.push_back(std::move(l32));
    }
    JellyPiece piece;
    piece.owner = req.sources[ps.source].owner;
    for (const auto& p : mesh->points) {
      piece.rest.push_back(p[0]);
      piece.rest.push_back(p[1]);
    }
    for (const auto& t : mesh->triangles)
      for (auto v : t) piece.triangles.push_back(static_cast<std::uint32_t>(v));
    piece.boundary = loops;
    if (ps.cell) piece.piece = PieceCell{*ps.cell, ps.source};
    piece_sources.push_back(ps.source);
    run.piece_loops.push_back(std::move(loops));
    run.pieces.push_back(std::move(piece));
    run.point_piece.insert(run.point_piece.end(), mesh->points.size(), k);
    points.insert(points.end(), mesh->points.begin(), mesh->points.end());
    run.piece_ranges.push_back({base, points.size(), ebase, run.elements.size()});
    run.piece_owners.push_back(req.sources[ps.source].owner);
  }
  // 10.
  if (run.pieces.empty()) return std::unexpected(kSelectShapes);
  // 11. Lumped masses.
  std::vector<float> m(points.size(), 0.0f);
  for (const auto& e : run.elements)
    for (auto i : {e.a, e.b, e.c}) m[i] += e.rest_area / 3;
  run.inverse_masses.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) run.inverse_masses[i] = m[i] > 0 ? 1.0f / m[i] : 0.0f;
  // 12. Hang pins: the top of every piece above a wavy line holds still.
  if (set.gravity && set.hang) {
    const Hang& hg = *set.hang;
    float fr = hg.free != hg.free ? 0.0f : std::clamp(hg.free, 0.0f, 1.0f);
    shapes::SplitMix rng{static_cast<std::uint64_t>(hg.seed + 5u) ^ 0x7368617474655EEDull};
    HangNoise n1{0.05f * S, 77u + hg.seed * 2654435761u}, n2{0.025f * S, hg.seed * 7919u + 31u};
    std::vector<HangLine> lines;
    for (const auto& r : run.piece_ranges) {
      float y0 = kInf, y1 = -kInf;
      for (auto i = r.first_point; i < r.end_point; ++i) {
        float y = points[i][1];
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
      float height = y1 - y0;
      float q = std::max((0.8f + 0.4f * rng.uniform()) * fr, 0.05f);
      float level = (1 - std::min(q, 0.95f)) * height + y0;
      lines.push_back({level, height});
      for (auto i = r.first_point; i < r.end_point; ++i)
        if (points[i][1] <= level + (noise_at(points[i][0], n1.cell, n1.seed) - 0.5f) * 0.16f * height)
          run.inverse_masses[i] = 0;
    }
    shapes::SplitMix rng2{static_cast<std::uint64_t>(hg.seed + 1u) ^ 0x7368617474655EEDull};
    run.hang_weights = element_hang_weights(run.elements, points, run.piece_ranges, lines, n1, n2, rng2);
    float fl = hg.flow != hg.flow ? 0.0f : std::clamp(hg.flow, 0.0f, 1.0f);
    run.hang_flow = 0.01f + 0.2f * fl;
  }
  // 13. Obstacles: an entry without a ring of three or more points is dropped, and the moving bodies
  // (the indexes the obstacle command uses) count the kept entries only.
  std::vector<Rings> kept;
  for (const auto& ob : req.obstacles) {
    Rings rings;
    for (const auto& r : ob)
      if (r.size() > 2) rings.push_back(r);
    if (!rings.empty()) kept.push_back(std::move(rings));
  }
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (auto mesh = mesh_obstacle(i, kept[i], kept[i], {1, 1})) run.obstacle_meshes.push_back(std::move(*mesh));
  // 14. Rest offsets about the mass centres of the lumped masses.
  run.rest_offsets.resize(points.size());
  for (const auto& r : run.piece_ranges) {
    float M = 0, x = 0, y = 0;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      M += m[i];
      x += m[i] * points[i][0];
      y += m[i] * points[i][1];
    }
    Point c = M > 0 ? Point{x / M, y / M} : Point{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) run.rest_offsets[i] = sub(points[i], c);
  }
  // 16. Element ranges by the piece of each element's first point.
  run.piece_elements.assign(run.pieces.size(), {0, 0});
  for (std::uint64_t j = 0; j < run.elements.size(); ++j) {
    auto& r = run.piece_elements.at(run.point_piece.at(run.elements[j].a));
    r = {r[0] < r[1] ? r[0] : j, j + 1};
  }
  // 17.
  run.positions = points;
  run.previous = std::move(points);
  run.velocities.assign(run.positions.size(), {0, 0});
  run.contacts.assign(run.positions.size(), {0, 0});
  run.contact_velocities.assign(run.positions.size(), {0, 0});
  run.impact_speeds.assign(run.pieces.size(), 0.0f);
  run.crossing_frames.assign(run.pieces.size(), 0);
  run.bounce_states.assign(run.pieces.size(), BounceState{});
  run.cartoon_shapes.assign(run.pieces.size(), CartoonShape{});
  if (set.cartoon && (set.ball || set.jump)) {
    std::vector<PieceRange> spans;
    for (const auto& r : run.piece_ranges) spans.push_back({r.first_point, r.end_point});
    run.cartoon_states = piece_values(spans, run.rest_offsets, s);
  }
  {
    auto sb = shapes_bounds(kept);
    run.obstacle_bounds.centres = std::move(sb.centres);
    run.obstacle_bounds.radii = std::move(sb.radii);
    run.obstacle_bounds.half_extents = std::move(sb.half_extents);
    run.obstacle_bounds.start_poses = std::move(sb.start_poses);
    run.obstacle_bounds.target_poses = std::move(sb.target_poses);
    run.obstacle_bounds.moved = std::move(sb.moved);
  }
  // 18, 19. Scalars.
  float tall = std::max(H, 0.25f * S);
  run.gravity = set.gravity ? Point{0, 4 * tall} : Point{0, 0};
  run.max_fall_speed = 5 * tall;
  run.bounce = std::clamp(set.bounce, 0.0f, 1.0f);
  if (run.bounce != run.bounce) run.bounce = 0;
  run.plasticity = (1 - b) * 0.15f;
  run.rest_speed = 0.01f * S;
  run.ball_motion = set.ball || set.jump;
  run.jump = set.jump && set.gravity && set.cartoon;
  run.weightless = !set.gravity;
  run.stir = set.stir;
  run.has_board = req.board.has_value();
  if (req.board) {
    run.board_width = (*req.board)[0];
    run.board_height = (*req.board)[1];
  }
  run.burst_motion = kInf;
  // 20. Burst bookkeeping and the first velocities.
  if (set.burst) {
    run.burst_positions = std::vector<Point>(run.positions.size(), Point{0, 0});
    run.burst_start_positions.assign(run.positions.size(), {0, 0});
    run.burst_damping = set.gravity ? 0.99983335f : 0.9983347f;
    run.burst_rest_speed = 0.15f * S;
    const auto& bs = *set.burst;
    if (std::isfinite(bs.strength) && std::clamp(bs.strength, 0.0f, 1.0f) > 0)
      burst_velocities(run, req.sources, bs, piece_sources, S);
  }
  bool hanging = set.gravity && set.hang;
  if (hanging) {
    run.shape_pull = 0;
  } else {
    float mp = 0.1f * b * b + 0.45f * std::pow(1 - s, 6.0f);
    if (set.cartoon && (set.ball || set.jump)) mp = std::max(mp, 0.05f);
    mp = std::min(mp, 0.6f);
    run.shape_pull = 1 - std::pow(1 - mp, 0.025f);
  }
  return run;
}

std::expected<JellyRun, std::string> JellyRun::start_grow(const GrowRequest& req, const std::atomic<bool>* stop) {
  auto run = start(req.request, stop);
  if (!run) return run;
  float inflate = std::min(1.0f, std::max(0.0f, req.grow.inflate));
  float fill = std::min(1.0f, std::max(0.0f, req.grow.fill));
  if (!(inflate > 0) && !(fill > 0)) return run;
  std::size_t np = run->piece_ranges.size();
  std::vector<float> start_areas(np);
  for (std::size_t i = 0; i < np; ++i) start_areas[i] = std::max(std::fabs(indexed_rings_area(*run, i, run->positions)), 1e-6f);
  Mould mould;
  float mould_area = 0;
  if (fill > 0) {
    Rings rings;
    for (const auto& shape : req.container) {
      if (!coordinates_in_range(shape)) return std::unexpected(rigid::kOutOfRange);
      for (const auto& r : shape)
        if (r.size() > 2) rings.push_back(r);
    }
    if (rings.empty()) {
      if (!req.request.board) return std::unexpected(kSelectMould);
      mould.kind = Mould::Kind::Board;
      mould.width = (*req.request.board)[0];
      mould.height = (*req.request.board)[1];
      mould_area = mould.width * mould.height;
    } else {
      cdt::Limits cl{kMaxPiecePoints, stop};
      auto polys = region::region_polygons(rings, cl);
      if (!polys) return std::unexpected(refusal_text(polys.error()));
      auto reg = region::compound_of(region::convex_pieces(*polys));
      auto outline = region::ring_polyline_shape(rings);
      if (!reg || !outline) return std::unexpected(kEmptyMould);
      mould.kind = Mould::Kind::Container;
      mould.region = std::move(*reg);
      mould.outline = std::make_shared<const region::PolylineShape>(std::move(*outline));
      for (const auto& p : *polys) mould_area += std::fabs(signed_area(p));
    }
  }
  float s = std::min(1.0f, std::max(0.0f, req.request.settings.softness));
  std::vector<Point> working = run->positions;
  if (fill > 0) {
    float total = 0;
    for (float a : start_areas) total += a;
    float factor = std::min(6.0f, std::max(1.0f, mould_area * fill / total));
    for (std::size_t i = 0; i < np; ++i) {
      if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
      grow_piece(*run, i, 1.0f, s, start_areas[i], working);
      float a = std::max(std::fabs(indexed_rings_area(*run, i, working)), 1e-6f);
      float k = std::max(1.0f, start_areas[i] * factor / a);
      const auto& r = run->piece_ranges[i];
      if (r.first_point >= r.end_point) continue;
      Point c{0, 0};
      for (auto j = r.first_point; j < r.end_point; ++j) c = add(c, working[j]);
      c = mul(c, 1.0f / static_cast<float>(r.end_point - r.first_point));
      float sk = std::sqrt(k);
      for (auto j = r.first_point; j < r.end_point; ++j) working[j] = add(mul(sub(working[j], c), sk), c);
    }
  } else {
    for (std::size_t i = 0; i < np; ++i) {
      if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
      grow_piece(*run, i, inflate, s, start_areas[i], working);
    }
  }
  GrowState g;
  g.mould = std::move(mould);
  for (const auto& e : run->elements) {
    g.start_rest_edges.push_back(e.dm);
    Point e1 = sub(working.at(e.b), working.at(e.a)), e2 = sub(working.at(e.c), working.at(e.a));
    g.grown_rest_edges.push_back({e1[0], e1[1], e2[0], e2[1]});
  }
  g.grown_rest_offsets.assign(working.size(), Point{0, 0});
  for (const auto& r : run->piece_ranges) {
    if (r.first_point >= r.end_point) continue;
    float W = 0;
    Point c{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) {
      float wk = mass_of(run->inverse_masses[j]);
      W += wk;
      c = add(c, mul(working[j], wk));
    }
    c = W > 0 ? mul(c, 1 / W) : Point{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) g.grown_rest_offsets[j] = sub(working[j], c);
  }
  g.start_rest_offsets = run->rest_offsets;
  g.start_areas = std::move(start_areas);
  g.start_positions = run->positions;
  g.grow_frames = fill > 0 ? 60.0f : 30.0f;
  g.grow_progress = 0;
  g.grow_motion = kInf;
  g.grow_quiet_frame = 0;
  run->grow = std::move(g);
  return run;
}

void JellyRun::ease_growth() {
  auto& g = *grow;
  float t = std::min(static_cast<float>(frame) / g.grow_frames, 1.0f);
  if (t != t) t = 1;
  float e = t * t * (3 - 2 * t);
  if (e == g.grow_progress) return;
  g.grow_progress = e;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    Mat M = blend(g.start_rest_edges.at(i), g.grown_rest_edges.at(i), e);
    float d = M[0] * M[3] - M[2] * M[1];
    if (d == 0) continue;
    elements[i].dm = M;
    elements[i].inverse = {M[3] / d, -M[1] / d, -M[2] / d, M[0] / d};
    elements[i].rest_area = std::fabs(d) * 0.5f;
  }
  for (std::size_t j = 0; j < rest_offsets.size(); ++j)
    rest_offsets[j] = add(mul(g.start_rest_offsets.at(j), 1 - e), mul(g.grown_rest_offsets.at(j), e));
}

void JellyRun::set_mould() {
  if (!grow || grow->mould.kind == Mould::Kind::None || !weightless ||
      !(static_cast<float>(frame) > grow->grow_frames + 60))
    return;
  for (auto& e : elements) {
    Mat Ds = current_edges(e);
    Mat M = blend(e.dm, Ds, 0.1f);
    float d = det(M);
    if (d == 0 || !(det(e.dm) * d > 0)) continue;
    e.dm = M;
    e.inverse = inverse_of(M);
    e.rest_area = std::fabs(d) * 0.5f;
  }
  for (const auto& r : piece_ranges) {
    if (r.first_point >= r.end_point) continue;
    float M = 0;
    Point c{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float m = mass_of(inverse_masses[i]);
      M += m;
      c = add(c, mul(positions[i], m));
    }
    if (!(M > 0)) continue;
    c = mul(c, 1 / M);
    float th = piece_rotation(r, positions, inverse_masses, rest_offsets, c);
    float co = std::cos(th), si = std::sin(th);
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point d = sub(positions[i], c);
      Point target{co * d[0] + si * d[1], co * d[1] - si * d[0]};
      rest_offsets[i] = add(rest_offsets[i], mul(sub(target, rest_offsets[i]), 0.1f));
    }
  }
}

void JellyRun::set_pointer(const Pointer& p) {
  bool was_down = pointer.down;
  pointer = p;
  if (!p.down) {
    grab = {};
    return;
  }
  if (was_down) return;
  last_pointer = {p.x, p.y};
  if (stir) {
    grab = {};
    grab.kind = PointerHold::Kind::Stir;
    return;
  }
  float radius = nan_max(p.r, 0.001f);
  if (radius < 0.001f) radius = 0.001f;
  for (std::size_t k = 0; k < piece_ranges.size(); ++k) {
    auto rings = ring_points(piece_loops.at(k), piece_ranges[k].first_point, positions);
    if (inside_even_odd(rings, {p.x, p.y})) {
      auto list = points_near_pointer(positions, 0, positions.size(), {p.x, p.y}, radius);
      grab = {};
      if (!list.empty()) {
        grab.kind = PointerHold::Kind::Grab;
        grab.grab = std::move(list);
      }
      return;
    }
  }
  grab = {};
  grab.kind = PointerHold::Kind::Push;
  grab.press = {p.x, p.y};
}

bool JellyRun::set_obstacle_target(std::size_t index, const moving::Pose& pose) {
  auto checked = moving::checked_pose(pose);
  if (!checked || index >= obstacle_bounds.target_poses.size()) return false;
  if (!(std::fabs(checked->x) <= rigid::kMaxCoordinate && std::fabs(checked->y) <= rigid::kMaxCoordinate &&
        std::fabs(checked->angle) <= rigid::kMaxPoseAngle))
    return false;
  obstacle_bounds.target_poses[index] = *checked;
  obstacle_bounds.moved.at(index) = 1;
  return true;
}

bool JellyRun::is_at_rest() const {
  if (jump) return false;
  if (grab.kind != PointerHold::Kind::None) return false;
  if (grow) return static_cast<float>(frame) > grow->grow_frames + 15 && rest_speed * 3 / 30 > grow->grow_motion;
  for (const auto& v : velocities)
    if (!(len(v) < rest_speed)) return false;
  return true;
}

std::optional<std::vector<moving::Pose>> JellyRun::flagged_poses() const {
  return moving::copy_poses_if_any_flagged(obstacle_bounds);
}

std::vector<std::vector<Point>> JellyRun::shapes() const {
  std::vector<std::vector<Point>> out;
  out.reserve(piece_ranges.size());
  for (const auto& r : piece_ranges) {
    if (r.end_point > positions.size() || r.first_point > r.end_point) throw std::out_of_range("piece range");
    out.emplace_back(positions.begin() + r.first_point, positions.begin() + r.end_point);
  }
  return out;
}

void JellyRun::solve_element(std::uint64_t ei) {
  const JellyElement& e = elements.at(ei);
  Point& xa = positions.at(e.a);
  Point& xb = positions.at(e.b);
  Point& xc = positions.at(e.c);
  float wa = inverse_masses[e.a], wb = inverse_masses[e.b], wc = inverse_masses[e.c];
  Mat P = e.inverse;  // columns: (P0, P1), (P2, P3)
  std::size_t piece = point_piece.at(e.a);
  if (piece < cartoon_shapes.size() && cartoon_shapes[piece].active) P = mat_mul(P, cartoon_shapes[piece].Q_inverse);
  auto deformation = [&](float F[4]) {
    Point d1 = sub(xb, xa), d2 = sub(xc, xa);
    // F row-major: [[f00, f01], [f10, f11]]
    F[0] = d1[0] * P[0] + d2[0] * P[1];
    F[1] = d1[0] * P[2] + d2[0] * P[3];
    F[2] = d1[1] * P[0] + d2[1] * P[1];
    F[3] = d1[1] * P[2] + d2[1] * P[3];
  };
  // Gradients for b and c are the columns of G P^T; for a minus their sum.
  auto project = [&](const float G[4], float C, float alpha) {
    Point gb{G[0] * P[0] + G[1] * P[2], G[2] * P[0] + G[3] * P[2]};
    Point gc{G[0] * P[1] + G[1] * P[3], G[2] * P[1] + G[3] * P[3]};
    Point ga{-gb[0] - gc[0], -gb[1] - gc[1]};
    float den = wa * dot(ga, ga) + wb * dot(gb, gb) + wc * dot(gc, gc) + alpha;
    if (!(den >= 1e-12f)) return;
    float lambda = -C / den;
    xa = add(xa, mul(ga, wa * lambda));
    xb = add(xb, mul(gb, wb * lambda));
    xc = add(xc, mul(gc, wc * lambda));
  };
  float k = e.stiffness, A = e.rest_area;
  float F[4];
  deformation(F);
  float n = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2] + F[3] * F[3]);
  if (n >= 1e-9f) {
    float C = n - 1.4142135f;
    if (std::isfinite(C)) {
      float G[4] = {F[0] / n, F[1] / n, F[2] / n, F[3] / n};
      project(G, C, 1.0f / (k * A * kDt * kDt));
    }
  }
  deformation(F);
  float C = F[0] * F[3] - F[1] * F[2] - 1;
  if (!std::isfinite(C)) return;
  float G[4] = {F[3], -F[2], -F[1], F[0]};
  project(G, C, 1.0f / (k * 8 * A * kDt * kDt));
}

float JellyRun::min_area_ratio(std::uint64_t first, std::uint64_t last) const {
  if (last > elements.size() || first > last) throw std::out_of_range("element range");
  float best = kInf;
  for (auto i = first; i < last; ++i) {
    const auto& e = elements[i];
    Point d1 = sub(positions.at(e.b), positions.at(e.a)), d2 = sub(positions.at(e.c), positions.at(e.a));
    const auto& P = e.inverse;
    float f00 = d1[0] * P[0] + d2[0] * P[1], f01 = d1[0] * P[2] + d2[0] * P[3];
    float f10 = d1[1] * P[0] + d2[1] * P[1], f11 = d1[1] * P[2] + d2[1] * P[3];
    float det = f00 * f11 - f01 * f10;
    if (det < best) best = det;
  }
  return best;
}

void JellyRun::damp_deformation() {
  for (const auto& r : piece_ranges) {
    if (r.first_point >= r.end_point) continue;
    float M = 0;
    Point c{0, 0}, P{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float m = mass_of(inverse_masses.at(i));
      M += m;
      c = add(c, mul(positions[i], m));
      P = add(P, mul(velocities[i], m));
    }
    if (!(M > 0)) continue;
    c = mul(c, 1 / M);
    float I = 0, L = 0;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float m = mass_of(inverse_masses[i]);
      Point d = sub(positions[i], c);
      I += m * dot(d, d);
      L += m * cross(d, velocities[i]);
    }
    float w = I > 0 ? L / I : 0;
    Point V = mul(P, 1 / M);
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point t{V[0] - w * (positions[i][1] - c[1]), V[1] + w * (positions[i][0] - c[0])};
      velocities[i] = add(t, mul(sub(velocities[i], t), 0.998f));
    }
  }
}

void JellyRun::pull_shapes() {
  for (const auto& r : piece_ranges) {
    if (r.first_point >= r.end_point) continue;
    float M = 0;
    Point c{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float m = mass_of(inverse_masses.at(i));
      M += m;
      c = add(c, mul(positions[i], m));
    }
    if (!(M > 0)) continue;
    c = mul(c, 1 / M);
    float th = piece_rotation(r, positions, inverse_masses, rest_offsets, c);
    float co = std::cos(th), si = std::sin(th);
    const CartoonShape* cs = nullptr;
    std::size_t k = static_cast<std::size_t>(&r - piece_ranges.data());
    if (k < cartoon_shapes.size() && cartoon_shapes[k].active) cs = &cartoon_shapes[k];
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point o = rest_offsets[i];
      Point q{co * o[0] - si * o[1], si * o[0] + co * o[1]};
      if (cs) q = {cs->E[0] * q[0] + cs->E[1] * q[1], cs->E[2] * q[0] + cs->E[3] * q[1]};
      Point target = add(c, q);
      positions[i] = add(positions[i], mul(sub(target, positions[i]), shape_pull));
    }
  }
}

void JellyRun::grab_pull() {
  Point at{pointer.x, pointer.y};
  for (const auto& g : grab.grab) {
    Point& p = positions.at(g.point);
    p = add(p, mul(sub(add(at, g.offset), p), g.weight * 0.7f));
  }
}

void JellyRun::stir_brush() {
  float R = nan_max(pointer.r, 0.5f);
  if (R < 0.5f) R = 0.5f;
  R *= 2.5f;
  Point L = last_pointer, C{pointer.x, pointer.y};
  Point a = add(L, mul(sub(C, L), substep_fraction - 0.025f));
  Point bpt = add(L, mul(sub(C, L), substep_fraction));
  Point d = sub(bpt, a);
  float nf = std::ceil(len(d) / (0.25f * R));
  // A pointer that jumps across thousands of brush widths in one substep takes longer strides.
  std::uint64_t n = nf >= 1 ? static_cast<std::uint64_t>(std::min(nf, 4096.0f)) : 1;
  Point st = mul(d, 1.0f / static_cast<float>(n));
  float R2 = R * R;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    Point p = positions[i];
    Point pa = sub(p, a);
    if (!(dot(pa, pa) <= 9 * R2)) continue;
    Point q = p;
    for (std::uint64_t k = 0; k < n; ++k) {
      Point e = sub(q, add(a, mul(st, static_cast<float>(k))));
      float w = std::exp(-dot(e, e) / R2);
      float sv = 2 * (e[1] * st[0] - e[0] * st[1]);
      q = add(q, add(mul(st, w), mul(Point{-e[1], e[0]}, w * sv / R2)));
    }
    float f = 0.85f * std::exp(-dot(pa, pa) / R2);
    positions[i] = add(p, mul(sub(sub(q, p), sub(p, previous[i])), f));
  }
}

void JellyRun::weightless_drag() {
  for (const auto& r : piece_ranges) {
    float M = 0;
    Point c{0, 0}, P{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float m = mass_of(inverse_masses.at(i));
      M += m;
      c = add(c, mul(positions[i], m));
      P = add(P, mul(velocities[i], m));
    }
    if (!(M > 0)) continue;
    c = mul(c, 1 / M);
    Point V = mul(P, 1 / M);
    float I = 0, Lm = 0;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float m = mass_of(inverse_masses[i]);
      Point d = sub(positions[i], c);
      I += m * dot(d, d);
      Lm += m * cross(d, velocities[i]);
    }
    float w = I > 0 ? Lm / I : 0;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point d = sub(positions[i], c);
      velocities[i] = sub(velocities[i], mul(Point{V[0] - w * d[1], V[1] + w * d[0]}, 0.15f));
    }
  }
}

void JellyRun::collide() {
  float t = substep_fraction;
  // 1. Push capsule.
  if (grab.kind == PointerHold::Kind::Push) {
    Point A = grab.press;
    Point B = add(last_pointer, mul(sub(Point{pointer.x, pointer.y}, last_pointer), t));
    Point v = sub(B, A);
    float q2 = dot(v, v);
    float r = pointer.r;
    Point n = q2 > 1e-12f ? mul(Point{-v[1], v[0]}, 1 / std::sqrt(q2)) : Point{1, 0};
    for (auto& p : positions) {
      float s = q2 > 1e-12f ? std::clamp(dot(sub(p, A), v) / q2, 0.0f, 1.0f) : 0.0f;
      Point Q = add(A, mul(v, s));
      Point d = sub(p, Q);
      float D = len(d);
      if (D < r) p = D > 1e-6f ? add(Q, mul(d, r / D)) : add(Q, mul(n, r));
    }
  }
  // 2. Obstacles.
  bool any_corners = false;
  for (const auto& o : obstacle_meshes) {
    any_corners = any_corners || !o.corners.empty();
    const auto& region = *o.region;
    const auto& outline = *o.outline;
    bool moved = obstacle_bounds.moved.at(o.body) != 0;
    if (!moved) {
      for (std::size_t i = 0; i < positions.size(); ++i) {
        Point& p = positions[i];
        if (!in_box(p, o.bounds_min, o.bounds_max) || !shapes::contains(region, p)) continue;
        Point q = project_outline(outline, p);
        if (ball_motion) {
          Point dl = sub(q, p);
          float dlen = len(dl);
          if (dlen > 1e-9f) {
            Point n = mul(dl, 1 / dlen);
            float vn = dot(velocities[i], n);
            if (vn < 0) contact_velocities[i] = mul(n, -vn);
          }
        }
        p = q;
      }
      continue;
    }
    Placement now = placement_at(obstacle_bounds, o, t);
    Placement before = placement_at(obstacle_bounds, o, std::max(t - 0.025f, 0.0f));
    bool in_motion = differs(obstacle_bounds.start_poses.at(o.body), obstacle_bounds.target_poses.at(o.body));
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Point& p = positions[i];
      Point l = now.to_local(p);
      std::optional<Point> k;
      if (in_motion) {
        Point l0 = before.to_local(previous[i]);
        Point dl = sub(l, l0);
        float m = len(dl);
        if (m > 1e-6f) {
          Point a = sub(l0, mul(dl, 0.05f / m));
          float lo_x = std::min(a[0], l[0]), hi_x = std::max(a[0], l[0]);
          float lo_y = std::min(a[1], l[1]), hi_y = std::max(a[1], l[1]);
          bool misses = hi_x < o.bounds_min[0] || hi_y < o.bounds_min[1] || lo_x > o.bounds_max[0] ||
                        lo_y > o.bounds_max[1];
          bool inside_a = in_box(a, o.bounds_min, o.bounds_max) && shapes::contains(region, a);
          if (!misses && !inside_a) {
            if (auto hit = cast_outline(outline, a, sub(l, a))) k = sub(add(a, mul(sub(l, a), *hit)), mul(dl, 0.01f / m));
          }
        }
      }
      if (!k) {
        if (!(in_box(l, o.bounds_min, o.bounds_max) && shapes::contains(region, l))) continue;
        k = project_outline(outline, l);
      }
      Point np = now.to_world(*k);
      if (ball_motion) {
        Point dw = sub(np, p);
        float dlen = len(dw);
        if (dlen > 1e-9f) {
          Point n = mul(dw, 1 / dlen);
          Point k0 = before.to_world(*k);
          Point u = mul(sub(np, k0), 1 / kDt);
          float vn = dot(sub(velocities[i], u), n);
          if (vn < 0) contact_velocities[i] = mul(n, -vn);
        }
      }
      p = np;
    }
  }
  // 3. Corners.
  if (any_corners) push_edges_off_corners();
  // 4. Board.
  std::vector<std::uint8_t> touched(piece_ranges.size(), 0);
  if (has_board) {
    float W = board_width, Hb = board_height;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Point& p = positions[i];
      auto g = point_piece[i];
      Point v = velocities[i];
      float cy = 0, cx = 0;
      if (p[1] > Hb) {
        p[1] = Hb;
        p[0] = previous[i][0] + 0.3f * (p[0] - previous[i][0]);
        touched.at(g) = 1;
        cy = -std::max(v[1], 0.0f);
      }
      if (!(W >= 0)) {
        // A board of negative or undefined width has no side walls.
      } else if (p[0] < 0) {
        p[0] = 0;
        touched.at(g) = 1;
        cx = std::max(-v[0], 0.0f);
      } else if (p[0] > W) {
        p[0] = W;
        touched.at(g) = 1;
        cx = -std::max(v[0], 0.0f);
      }
      if (ball_motion && (cx != 0 || cy != 0)) contact_velocities[i] = {cx, cy};
    }
  }
  // 5. Impact speeds.
  for (std::size_t k = 0; k < piece_ranges.size(); ++k) {
    float best = 0;
    if (touched[k])
      for (auto i = piece_ranges[k].first_point; i < piece_ranges[k].end_point; ++i)
        best = nan_max(best, nan_max(velocities[i][1], std::fabs(velocities[i][0])));
    impact_speeds.at(k) = best;
  }
  // 6. Pieces.
  if (piece_ranges.size() >= 2) separate_pieces();
}

void JellyRun::push_edges_off_corners() {
  float t = substep_fraction;
  for (std::size_t k = 0; k < piece_ranges.size(); ++k) {
    const auto& r = piece_ranges[k];
    Box pb = points_box(positions, r.first_point, r.end_point);
    std::optional<std::vector<std::vector<Point>>> rings;
    for (const auto& o : obstacle_meshes) {
      bool moved = obstacle_bounds.moved.at(o.body) != 0;
      std::optional<Placement> pl;
      Point lo = o.bounds_min, hi = o.bounds_max;
      if (moved) {
        pl = placement_at(obstacle_bounds, o, t);
        Box wb;
        for (Point c : {o.bounds_min, o.bounds_max, Point{o.bounds_min[0], o.bounds_max[1]},
                        Point{o.bounds_max[0], o.bounds_min[1]}})
          fold_point(wb, pl->to_world(c));
        lo = {wb.min_x, wb.min_y};
        hi = {wb.max_x, wb.max_y};
      }
      if (pb.min_x > hi[0] || lo[0] > pb.max_x || pb.min_y > hi[1] || lo[1] > pb.max_y || o.corners.empty()) continue;
      for (Point v : o.corners) {
        Point wpt = pl ? pl->to_world(v) : v;
        if (!in_box(wpt, {pb.min_x, pb.min_y}, {pb.max_x, pb.max_y})) continue;
        if (!rings) rings = ring_points(piece_loops.at(k), r.first_point, positions);
        if (!inside_even_odd(*rings, wpt)) continue;
        const std::array<std::uint64_t, 2>* best = nullptr;
        float best_d = kInf, best_s = 0;
        Point best_c{0, 0};
        for (const auto& e : piece_boundary_edges.at(k)) {
          Point A = positions.at(e[0]), B = positions.at(e[1]);
          Point ed = sub(B, A);
          float q = dot(ed, ed);
          float s = q > 1e-12f ? std::clamp(dot(sub(wpt, A), ed) / q, 0.0f, 1.0f) : 0.0f;
          Point C = add(A, mul(ed, s));
          Point dd = sub(wpt, C);
          float d2 = dot(dd, dd);
          if (d2 < best_d) {
            best_d = d2;
            best = &e;
            best_s = s;
            best_c = C;
          }
        }
        if (!best) continue;
        Point dd = sub(wpt, best_c);
        float D = len(dd);
        if (!(D >= 1e-9f)) continue;
        Point P = mul(dd, (D + 0.01f) / D);
        float wa = 1 - best_s, wb = best_s, m = wa * wa + wb * wb;
        positions[(*best)[0]] = add(positions[(*best)[0]], mul(P, wa / m));
        positions[(*best)[1]] = add(positions[(*best)[1]], mul(P, wb / m));
        rings = ring_points(piece_loops.at(k), r.first_point, positions);
      }
    }
  }
}

void JellyRun::separate_pieces() {
  std::size_t np = piece_ranges.size();
  std::vector<std::vector<std::vector<Point>>> rings(np);
  std::vector<Box> boxes(np);
  for (std::size_t k = 0; k < np; ++k) {
    rings[k] = ring_points(piece_loops.at(k), piece_ranges[k].first_point, positions);
    for (const auto& r : rings[k])
      for (const auto& p : r) fold_point(boxes[k], p);
  }
  auto centres = piece_mass_centres(piece_ranges, positions, inverse_masses);
  // The grid over the valid boxes.
  Box all;
  float mean_sum = 0;
  std::size_t valid = 0;
  auto ok = [](const Box& b) { return b.max_x >= b.min_x && b.max_y >= b.min_y; };
  for (const auto& b : boxes)
    if (ok(b)) {
      ++valid;
      all.min_x = std::min(all.min_x, b.min_x);
      all.min_y = std::min(all.min_y, b.min_y);
      all.max_x = std::max(all.max_x, b.max_x);
      all.max_y = std::max(all.max_y, b.max_y);
      float side = nan_max(b.max_x - b.min_x, b.max_y - b.min_y);
      if (side == side) mean_sum += side;
    }
  if (valid == 0) return;
  Point origin{all.min_x, all.min_y};
  Point E{all.max_x - all.min_x, all.max_y - all.min_y};
  float mean = std::max(mean_sum / static_cast<float>(valid), 1.0f);
  float cell = std::max(mean, std::sqrt(E[0] * E[1] / 4096.0f));
  if (cell != cell) cell = mean;
  cell = std::max(cell, 0.001f);
  auto cells_of = [](float v) -> std::uint64_t {
    float f = std::floor(v);
    if (!(f >= 0)) return 0;
    return f >= 1e9f ? 1'000'000'000ull : static_cast<std::uint64_t>(f);
  };
  std::uint64_t nx = cells_of(E[0] / cell) + 1, ny = cells_of(E[1] / cell) + 1;
  auto col = [&](float v, std::uint64_t n) { return std::min(cells_of(v / cell), n - 1); };
  std::vector<std::uint32_t> offsets(nx * ny + 1, 0);
  for (std::size_t k = 0; k < np; ++k) {
    if (!ok(boxes[k])) continue;
    auto x0 = col(boxes[k].min_x - origin[0], nx), x1 = col(boxes[k].max_x - origin[0], nx);
    auto y0 = col(boxes[k].min_y - origin[1], ny), y1 = col(boxes[k].max_y - origin[1], ny);
    for (auto y = y0; y <= y1; ++y)
      for (auto x = x0; x <= x1; ++x) ++offsets[y * nx + x + 1];
  }
  for (std::size_t c = 0; c + 1 < offsets.size(); ++c) offsets[c + 1] += offsets[c];
  std::vector<std::uint32_t> entries(offsets.back());
  auto cursor = offsets;
  for (std::size_t k = 0; k < np; ++k) {
    if (!ok(boxes[k])) continue;
    auto x0 = col(boxes[k].min_x - origin[0], nx), x1 = col(boxes[k].max_x - origin[0], nx);
    auto y0 = col(boxes[k].min_y - origin[1], ny), y1 = col(boxes[k].max_y - origin[1], ny);
    for (auto y = y0; y <= y1; ++y)
      for (auto x = x0; x <= x1; ++x) entries[cursor[y * nx + x]++] = static_cast<std::uint32_t>(k);
  }
  bool record_contacts = !burst_positions && grab.kind == PointerHold::Kind::None;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!on_boundary[i]) continue;
    std::size_t g = point_piece[i];
    long long prev = -1;
    for (;;) {
      Point p = positions[i];
      float rx = p[0] - origin[0], ry = p[1] - origin[1];
      if (!(rx >= 0 && rx <= static_cast<float>(nx) * cell && ry >= 0 && ry <= static_cast<float>(ny) * cell)) break;
      auto c = col(ry, ny) * nx + col(rx, nx);
      auto first = entries.begin() + offsets[c], last = entries.begin() + offsets[c + 1];
      auto it = prev < 0 ? first : std::upper_bound(first, last, static_cast<std::uint32_t>(prev));
      if (it == last) break;
      std::size_t j = *it;
      prev = static_cast<long long>(j);
      if (j == g || rings[j].empty()) continue;
      const Box& bj = boxes[j];
      if (!in_box(p, {bj.min_x, bj.min_y}, {bj.max_x, bj.max_y})) continue;
      if (!inside_even_odd(rings[j], p)) continue;
      Point q = previous[i];
      Point d = sub(q, p);
      if (inside_even_odd(rings[j], q) || !(dot(d, d) > 1e-12f)) {
        Point dir{1, 0};
        for (Point cand : {sub(centres[g], centres[j]), sub(p, centres[j])})
          if (dot(cand, cand) >= 1e-12f) {
            dir = mul(cand, 1 / len(cand));
            break;
          }
        d = mul(dir, (bj.max_x - bj.min_x) + (bj.max_y - bj.min_y));
      }
      const std::array<std::uint64_t, 2>* best = nullptr;
      float best_t = kInf, best_u = 0;
      for (const auto& e : piece_boundary_edges.at(j)) {
        Point A = positions.at(e[0]), B = positions.at(e[1]);
        Point ed = sub(B, A), rr = sub(A, p);
        float den = d[0] * ed[1] - d[1] * ed[0];
        if (std::fabs(den) < 1e-12f) continue;
        float tau = (rr[0] * ed[1] - rr[1] * ed[0]) / den;
        float u = (rr[0] * d[1] - rr[1] * d[0]) / den;
        if (tau > 1e-6f && tau <= 1 && u >= 0 && u <= 1 && tau < best_t) {
          best_t = tau;
          best_u = u;
          best = &e;
        }
      }
      if (!best) continue;
      Point H = add(p, mul(d, best_t));
      Point delta = sub(H, p);
      float D = len(delta);
      if (D < 1e-9f) continue;
      Point dp = mul(delta, (D + 0.01f) / D);
      auto a = (*best)[0], b = (*best)[1];
      if (record_contacts) {
        Point n = mul(dp, 1 / std::max(len(dp), 1e-9f));
        contacts[i] = add(contacts[i], n);
        contacts[a] = sub(contacts[a], n);
        contacts[b] = sub(contacts[b], n);
      }
      positions[i] = add(positions[i], mul(dp, 0.6f));
      positions[a] = sub(positions[a], mul(dp, 0.4f * (1 - best_u)));
      positions[b] = sub(positions[b], mul(dp, 0.4f * best_u));
    }
  }
}

bool JellyRun::step() {
  std::uint32_t next = frame + 1;
  if (next >= frames) return false;
  // Every per-point and per-piece list is the start's; a mismatch stops the run before anything moves.
  std::size_t n = positions.size();
  if (previous.size() != n || velocities.size() != n || inverse_masses.size() != n || contacts.size() != n ||
      contact_velocities.size() != n || point_piece.size() != n || on_boundary.size() != n ||
      rest_offsets.size() != n || impact_speeds.size() != piece_ranges.size() ||
      piece_loops.size() != piece_ranges.size() || piece_boundary_edges.size() != piece_ranges.size() ||
      piece_elements.size() != piece_ranges.size() || crossing_frames.size() != piece_ranges.size() ||
      bounce_states.size() != piece_ranges.size() || cartoon_shapes.size() != piece_ranges.size() ||
      cartoon_states.size() > piece_ranges.size() ||
      (hang_weights && hang_weights->size() != elements.size()) ||
      (grow && (grow->start_rest_edges.size() != elements.size() || grow->grown_rest_edges.size() != elements.size() ||
                grow->start_rest_offsets.size() != n || grow->grown_rest_offsets.size() != n ||
                grow->start_positions.size() != n)) ||
      obstacle_bounds.start_poses.size() != obstacle_bounds.target_poses.size())
    throw std::out_of_range("jelly lists");
  for (const auto& r : piece_ranges)
    if (r.first_point > r.end_point || r.end_point > n) throw std::out_of_range("piece range");
  for (const auto& e : elements)
    if (e.a >= n || e.b >= n || e.c >= n) throw std::out_of_range("element");
  for (auto k : point_piece)
    if (k >= piece_ranges.size()) throw std::out_of_range("point piece");
  for (const auto& o : obstacle_meshes)
    if (o.body >= obstacle_bounds.start_poses.size() || o.body >= obstacle_bounds.centres.size() ||
        o.body >= obstacle_bounds.moved.size())
      throw std::out_of_range("obstacle body");
  frame = next;

  obstacles_moving = false;
  for (std::size_t i = 0; i < obstacle_bounds.start_poses.size(); ++i)
    if (differs(obstacle_bounds.start_poses[i], obstacle_bounds.target_poses[i])) obstacles_moving = true;
  if (grow) ease_growth();
  float t0 = 0;
  if (grow) {
    t0 = std::max(grow->grow_frames, grow->grow_quiet_frame);
    if (t0 != t0) t0 = grow->grow_frames;
  }
  const bool settling = grow && grab.kind == PointerHold::Kind::None && !obstacles_moving &&
                        static_cast<float>(frame) >= t0 + 15;
  const float ramp = settling ? std::min((static_cast<float>(frame) - t0 - 15) / 30, 1.0f) : 0.0f;

  for (int k = 0; k < kSubsteps; ++k) {
    substep_fraction = static_cast<float>(k + 1) / kSubsteps;
    previous = positions;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(inverse_masses[i] > 0)) continue;
      velocities[i] = add(velocities[i], mul(gravity, kDt));
      positions[i] = add(positions[i], mul(velocities[i], kDt));
    }
    if (!cartoon_states.empty()) update_cartoon_shapes();
    for (std::uint64_t e = 0; e < elements.size(); ++e) solve_element(e);
    if (shape_pull > 0) pull_shapes();
    for (const auto& t : smoothing) {
      Point& a = positions.at(t[0]);
      a = add(a, mul(sub(mul(add(positions.at(t[1]), positions.at(t[2])), 0.5f), a), 0.05f));
    }
    if (grab.kind == PointerHold::Kind::Grab) grab_pull();
    else if (grab.kind == PointerHold::Kind::Stir) stir_brush();
    if (burst_positions) *burst_positions = positions;
    collide();
    if (plasticity <= 0.06f) {
      float g = std::max(len(gravity), 1.0f);
      bool any = false;
      for (std::size_t p = 0; p < piece_ranges.size(); ++p) {
        auto [e0, e1] = piece_elements[p];
        if (e0 >= e1 || !(impact_speeds[p] >= 0.02f * g)) continue;
        float r0 = min_area_ratio(e0, e1);
        if (!(r0 < 0.7f)) continue;
        any = true;
        const auto& r = piece_ranges[p];
        std::vector<Point> saved(positions.begin() + r.first_point, positions.begin() + r.end_point);
        for (int pass = 1; pass <= 24; ++pass) {
          for (auto e = e0; e < e1; ++e) solve_element(e);
          if (has_board)
            for (auto i = r.first_point; i < r.end_point; ++i) {
              if (board_width >= 0) positions[i][0] = std::clamp(positions[i][0], 0.0f, board_width);
              positions[i][1] = std::min(positions[i][1], board_height);
            }
          if (pass % 4 == 0 && min_area_ratio(e0, e1) >= 0.7f) break;
        }
        if (min_area_ratio(e0, e1) < r0) std::copy(saved.begin(), saved.end(), positions.begin() + r.first_point);
      }
      if (any) collide();
    }
    if (grow && grow->mould.kind == Mould::Kind::Container) {
      for (auto& p : positions)
        if (!shapes::contains(*grow->mould.region, p)) p = project_outline(*grow->mould.outline, p);
    } else if (grow && grow->mould.kind == Mould::Kind::Board && grow->mould.width >= 0 && grow->mould.height >= 0) {
      for (auto& p : positions) p = {std::clamp(p[0], 0.0f, grow->mould.width), std::clamp(p[1], 0.0f, grow->mould.height)};
    }
    if (settling && 0.998f - 0.198f * ramp <= 0.8f && grow->grow_motion < 1.0f) positions = previous;
    if (burst_positions && !obstacles_moving) {
      float f = std::clamp((burst_calm_frames - 15) / 30, 0.0f, 1.0f);
      if (f >= 1 && burst_motion < 1.0f) positions = previous;
    }
    for (std::size_t i = 0; i < n; ++i) {
      Point v = mul(sub(positions[i], previous[i]), 1 / kDt);
      if (!burst_positions) v[1] = std::min(v[1], max_fall_speed);
      Point c = contacts[i];
      if (!(c[0] == 0 && c[1] == 0)) {
        contacts[i] = {0, 0};
        Point nrm = mul(c, 1 / std::max(len(c), 1e-9f));
        float vn = dot(v, nrm);
        Point vt = sub(v, mul(nrm, vn));
        v = add(mul(vt, 0.7f), mul(nrm, vn < 0 ? 0.4f * vn : vn));
      }
      velocities[i] = v;
    }
    if (ball_motion) {
      damp_deformation();
      bounce_and_spring();
    } else if (burst_positions) {
      damp_deformation();
      if (!piece_ranges.empty()) {
        float f = std::clamp((burst_calm_frames - 15) / 30, 0.0f, 1.0f);
        float s = (1 - 0.2f * f) * burst_damping;
        for (const auto& r : piece_ranges) {
          float k2 = s;
          if (frame >= 7)
            for (auto i = r.first_point; i < r.end_point; ++i) {
              Point d = sub(positions[i], (*burst_positions)[i]);
              if (dot(d, d) > 1e-12f) {
                k2 = s * 0.98f;
                break;
              }
            }
          for (auto i = r.first_point; i < r.end_point; ++i) velocities[i] = mul(velocities[i], k2);
        }
      }
    } else {
      float s = 0.998f;
      if (settling) s = 0.998f - 0.198f * ramp;
      if (hang_weights) s = std::min(s, 0.98f);
      for (auto& v : velocities) v = mul(v, s);
    }
    if (weightless && !burst_positions) weightless_drag();
  }
  reshape_plastically();
  flow_hanging();
  set_mould();
  repair_outlines();
  last_pointer = {pointer.x, pointer.y};
  if (grow) {
    float motion = 0;
    for (std::size_t i = 0; i < n; ++i) motion = nan_max(motion, len(sub(positions[i], grow->start_positions.at(i))));
    grow->grow_motion = motion;
    bool busy = grab.kind != PointerHold::Kind::None || obstacles_moving;
    for (const auto& r : piece_ranges) {
      Point sv{0, 0};
      for (auto i = r.first_point; i < r.end_point; ++i) sv = add(sv, velocities[i]);
      float cnt = std::max<float>(static_cast<float>(r.end_point - r.first_point), 1.0f);
      if (len(mul(sv, 1 / cnt)) > 10.0f) busy = true;
    }
    if (busy) grow->grow_quiet_frame = static_cast<float>(frame);
    grow->start_positions = positions;
  }
  if (burst_positions) {
    float motion = 0;
    for (std::size_t i = 0; i < n; ++i) motion = nan_max(motion, len(sub(positions[i], burst_start_positions.at(i))));
    burst_motion = motion;
    bool calm = true;
    for (const auto& r : piece_ranges) {
      Point s{0, 0};
      for (auto i = r.first_point; i < r.end_point; ++i) s = add(s, velocities[i]);
      float cnt = std::max<float>(static_cast<float>(r.end_point - r.first_point), 1.0f);
      if (!(len(mul(s, 1 / cnt)) < burst_rest_speed)) calm = false;
    }
    burst_calm_frames = calm && grab.kind == PointerHold::Kind::None && !obstacles_moving ? burst_calm_frames + 1 : 0;
    burst_start_positions = positions;
  }
  obstacle_bounds.start_poses = obstacle_bounds.target_poses;
  for (auto& o : obstacle_meshes) {
    moving::Pose p = moving::interpolated_pose(obstacle_bounds, o.body, 1.0f);
    if (p.sx == o.scale[0] && p.sy == o.scale[1]) continue;
    Rings rings = p.sx == 1 && p.sy == 1 ? o.rings : scale_rings_about(o.rings, obstacle_bounds.centres.at(o.body), {p.sx, p.sy});
    if (auto m = mesh_obstacle(o.body, rings, o.rings, {p.sx, p.sy})) o = std::move(*m);
  }
  return true;
}

}  // namespace ostrel_physics::jelly
