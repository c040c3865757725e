// Meshing of the jelly's pieces and obstacles, and the measures of a piece: mass centre, rotation,
// enclosed area and the points near the pointer.
#include "physics/jelly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "physics/cdt.hpp"
#include "physics/fragments.hpp"
#include "physics/jelly_shared.hpp"
#include "physics/moving.hpp"
#include "physics/rings.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::jelly {

using namespace detail;

// Counts the edges crossed by a ray running right from p; an odd count means inside, so a point in
// a hole comes out as outside. For p = (5, 5) in a square from 0 to 10, only the side at x = 10
// counts.
bool inside_even_odd(const std::vector<std::vector<Point>>& rings, Point p) {
  bool in = false;
  float x = p[0], y = p[1];
  for (const auto& r : rings) {
    std::size_t n = r.size();
    for (std::size_t i = 0; i < n; ++i) {
      Point q = r[i], q2 = r[(i + 1) % n];
      // One strict comparison per end counts a corner on the ray once where the outline passes
      // through, and skips level edges, whose height of zero would be a divisor.
      if ((q[1] > y) != (q2[1] > y) && q[0] + (q2[0] - q[0]) * ((y - q[1]) / (q2[1] - q[1])) > x) in = !in;
    }
  }
  return in;
}

// Splits long edges and drops crowded points so that neighbours lie roughly sp apart. An empty
// ring is returned if too little remains to mesh.
Ring resample_ring(const Ring& ring, float sp) {
  Ring r;
  std::size_t n = ring.size();
  float near = 0.3f * sp;
  for (std::size_t j = 0; j < n; ++j) {
    Point p = ring[j], q = ring[(j + 1) % n];
    if (r.empty() || len(sub(p, r.back())) > near) r.push_back(p);
    // An edge of length 10 with sp = 3 gives k = 3, so points are added at 3.33 and 6.67. Edges
    // shorter than 2 * sp get none.
    float k_f = std::floor(len(sub(q, p)) / sp);
    std::uint64_t k = k_f > 0 ? static_cast<std::uint64_t>(std::min(k_f, 1e9f)) : 0;
    // (q - p) x t / k, the product before the quotient.
    const float kf = static_cast<float>(k);
    for (std::uint64_t t = 1; t < k; ++t) {
      const float tf = static_cast<float>(t);
      r.push_back({p[0] + (q[0] - p[0]) * tf / kf, p[1] + (q[1] - p[1]) * tf / kf});
    }
  }
  if (r.size() < 3) return {};
  // The ring closes on itself, so its last point must also keep its distance from the first.
  // Removing one of only three points would leave no area.
  if (len(sub(r.front(), r.back())) < near) {
    if (r.size() == 3) return {};
    r.pop_back();
  }
  // Shapes smaller than one square of the spacing are discarded.
  if (std::fabs(signed_area(r)) < sp * sp) return {};
  return r;
}

// Resamples the rings, triangulates them and extracts the boundary as directed edges and closed
// loops. If no ring survives resampling, the result is an empty mesh and not a refusal.
std::expected<PieceMesh, cdt::Refusal> mesh_piece(const Rings& rings, float sp, const std::atomic<bool>* stop) {
  // The outline points are counted before any is made.
  std::uint64_t count = 0;
  for (const auto& ring : rings)
    for (std::size_t j = 0; j < ring.size(); ++j) {
      // Uses the same division as resample_ring, and its count is at least what that function
      // produces. The cap keeps the conversion to an integer defined when the quotient is huge or
      // infinite.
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
  // Both area values grow with the square of the spacing, so the mesh scales with sp: for sp = 10
  // they are 2 and 50. The angle is 25 degrees in radians.
  cdt::RefineSettings rs{0.02 * s2, 0.5 * s2, 25.0 * 3.14159265358979323846 / 180.0, kMaxAdded};
  cdt::Limits limits;
  limits.max_vertices = kMaxPiecePoints;
  limits.stop = stop;
  auto mesh = cdt::refined_mesh(resampled, rs, limits);
  if (!mesh) return std::unexpected(mesh.error());
  // Renumbers vertices in the order in which triangles first use them, the largest value meaning
  // not yet numbered. Vertices without a triangle are left out.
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
  // An edge used by one triangle lies on the boundary, one used by two lies inside. This relies on
  // edge_key giving the same key for both directions.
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
        // The edge keeps its triangle's direction, so with evenly wound triangles the material is
        // on the same side of every boundary edge and holes run opposite to the outline.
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
      // The walk also stops at a missing successor or a visited point, so it ends even where the
      // boundary does not lead back to its start.
      if (it == successor.end() || it->second == start || visited[it->second]) break;
      cur = it->second;
      loop.push_back(cur);
      visited[cur] = 1;
    }
    if (loop.size() >= 3) out.loops.push_back(std::move(loop));
  }
  return out;
}

// Returns point i if the ring turns there by more than 0.4 radians, about 23 degrees, in the
// direction given by o. A regular 12-gon turns 30 degrees per point and passes; a 16-gon turns
// 22.5 and does not. Neighbours that coincide with the point give no direction and so no corner.
std::optional<Point> corner_at(const Ring& p, std::size_t n, std::size_t i, float o) {
  Point e1 = sub(p[i], p[(i + n - 1) % n]);
  if (dot(e1, e1) < 1e-12f) return std::nullopt;
  Point e2 = sub(p[(i + 1) % n], p[i]);
  if (dot(e2, e2) < 1e-12f) return std::nullopt;
  float turn = std::atan2(cross(e1, e2), dot(e1, e2)) * o;
  if (!(turn > 0.4f)) return std::nullopt;
  return p[i];
}

std::vector<Point> ring_corners(const Ring& p, float o) {
  std::vector<Point> out;
  out.reserve(4);
  for (std::size_t i = 0; i < p.size(); ++i)
    if (auto c = corner_at(p, p.size(), i, o)) out.push_back(*c);
  return out;
}

// Builds the collision region, outline, corners and bounds from rings, while unscaled is only
// stored together with scale. Nothing is returned if the region or the outline cannot be built.
std::optional<ObstacleMesh> mesh_obstacle(std::uint64_t body, const Rings& rings, Rings unscaled, Point scale) {
  auto reg = region::compound_collider_shape(rings);
  if (!reg) return std::nullopt;
  auto outline = region::ring_polyline_shape(rings);
  if (!outline) return std::nullopt;
  ObstacleMesh m;
  Box b;
  for (const auto& ring : rings) {
    bool inside = region::bbox_pretest(rings, ring);
    float a = signed_area(ring);
    float o = std::copysign(1.0f, a);
    // Flipping the sign makes ring_corners pick the points that turn against the ring's own
    // winding.
    if (!inside) o = -o;
    // copysign would turn a NaN area into an ordinary sign. Putting the NaN back makes corner_at
    // reject every point of the ring.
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

// The shape is already at its final size, so the same rings serve for both arguments with a scale
// of 1.
std::optional<ObstacleMesh> piece_from_shape(const Rings& shape, std::uint64_t index) {
  Rings rings;
  for (const auto& r : shape)
    if (r.size() > 2) rings.push_back(r);
  return mesh_obstacle(index, rings, rings, {1, 1});
}

// Gives one entry per span, so results line up with the pieces; a piece without mass gets the
// origin as a placeholder.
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

// Same weighted mean as piece_mass_centres, but it also returns the mass and reports an empty or
// massless piece as no value.
std::optional<PieceMass> piece_centre(const PieceSpan& r, const std::vector<Point>& positions,
                                      const std::vector<float>& inverse_masses) {
  float M = 0;
  Point c{0, 0};
  for (auto i = r.first_point; i < r.end_point; ++i) {
    float m = mass_of(inverse_masses.at(i));
    M += m;
    c = add(c, mul(positions[i], m));
  }
  if (r.first_point >= r.end_point || !(M > 0)) return std::nullopt;
  return PieceMass{M, mul(c, 1 / M)};
}

// Finds the single angle that best turns the rest offsets onto the current ones, weighted by mass.
// S sums the cross products and D the dot products: offset (1, 0) now at (0, 1) gives S = 1, D = 0
// and a quarter turn. c must be the centre that matches the rest offsets. Without mass the angle
// is 0.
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

// Collects the points strictly within radius, with their offset from the pointer and a weight that
// falls from 1 at the pointer to 0 at the rim. A distance of 4 with radius 10 gives 0.6. A radius
// of 0 selects nothing, so the division is not reached.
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

// The ring's indices count from the piece's first point, so first has to belong to the same piece;
// at() throws on an index beyond the array.
std::vector<Point> points_by_index(const std::vector<std::uint32_t>& ring, std::uint64_t first,
                                   const std::vector<Point>& positions) {
  std::vector<Point> r;
  r.reserve(ring.size());
  for (auto k : ring) r.push_back(positions.at(first + k));
  return r;
}

std::vector<std::vector<Point>> loop_point_lists(const std::vector<std::vector<std::uint32_t>>& loops, std::uint64_t first,
                                                 const std::vector<Point>& positions) {
  std::vector<std::vector<Point>> out;
  out.reserve(loops.size());
  for (const auto& l : loops) out.push_back(points_by_index(l, first, positions));
  return out;
}

// Covers the pieces from first up to but not including last. Entry 0 of the result belongs to
// piece first, not to piece 0.
std::vector<std::vector<std::vector<Point>>> piece_ring_points(const std::vector<PieceSpan>& pieces,
                                                               const std::vector<Point>& positions,
                                                               const std::vector<std::vector<std::vector<std::uint32_t>>>& loops,
                                                               std::size_t first, std::size_t last) {
  std::vector<std::vector<std::vector<Point>>> out;
  for (std::size_t k = first; k < last; ++k) out.push_back(loop_point_lists(loops.at(k), pieces.at(k).first_point, positions));
  return out;
}

// A piece without points keeps the default Box, so the result still has one box per piece.
std::vector<Box> piece_bounds(const std::vector<std::vector<std::vector<Point>>>& rings) {
  std::vector<Box> out(rings.size());
  for (std::size_t k = 0; k < rings.size(); ++k)
    for (const auto& r : rings[k])
      for (const auto& p : r) fold_point(out[k], p);
  return out;
}

std::vector<std::vector<Point>> piece_point_lists(const std::vector<PieceSpan>& pieces, const std::vector<Point>& positions) {
  std::vector<std::vector<Point>> out;
  out.reserve(pieces.size());
  for (const auto& r : pieces) {
    // Checked before the iterators are formed, because moving them past the end of positions is
    // undefined.
    if (r.end_point > positions.size() || r.first_point > r.end_point) throw std::out_of_range("piece range");
    out.emplace_back(positions.begin() + r.first_point, positions.begin() + r.end_point);
  }
  return out;
}

// Sums the signed areas of a piece's loops, so a loop wound the other way subtracts: an outline of
// 100 with a hole of -16 gives 84. Taking points as an argument lets start_grow measure its
// working copy as well as the run's positions.
float indexed_rings_area(const JellyRun& run, std::size_t piece, const std::vector<Point>& points) {
  // Negative zero is the neutral start for a float sum: adding a term returns that term exactly,
  // even when it is itself negative zero.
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

}  // namespace ostrel_physics::jelly
