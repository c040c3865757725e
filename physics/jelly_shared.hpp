/*
 * Supplies the stateless arithmetic on which the jelly's start and its shape keeping rest. An
 * element's two edges form a column-major matrix; the current edges times the inverse of the rest
 * edges give the deformation, whose determinant and Frobenius norm measure change of area and
 * stretch. placement_at builds an obstacle's transform for one moment, and its two point mappings
 * undo each other, so outlines can stay in local coordinates. The hang noise depends on nothing
 * but position, cell size and seed, which lets separate passes find the same wavy line.
 */
#pragma once
// What the parts of the jelly share: its step constants and limits, small vector and 2x2 matrix
// helpers, the outline queries, the hang line's noise, the placement of moved obstacles and the
// checks of a start's outlines.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "physics/cdt.hpp"
#include "physics/jelly.hpp"
#include "physics/moving.hpp"
#include "physics/rings.hpp"

namespace ostrel_physics::jelly::detail {


// A step is 1/1200 s, so 40 of them cover 1/30 s.
inline constexpr float kDt = 0.00083333335f;
inline constexpr int kSubsteps = 40;
inline constexpr float kInf = std::numeric_limits<float>::infinity();
// Cost of a start: outline points of one piece before refinement, points of all pieces together.
inline constexpr std::uint64_t kMaxPiecePoints = 250'000;
// JellyRun::start applies this twice: to the points of the request before any work, and to the
// growing mesh.
inline constexpr std::uint64_t kMaxRunPoints = 1'000'000;
inline constexpr std::size_t kMaxAdded = 20'000;

inline float len(Point v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
inline Point sub(Point a, Point b) { return {a[0] - b[0], a[1] - b[1]}; }
inline Point add(Point a, Point b) { return {a[0] + b[0], a[1] + b[1]}; }
inline Point mul(Point a, float k) { return {a[0] * k, a[1] * k}; }
inline float dot(Point a, Point b) { return a[0] * b[0] + a[1] * b[1]; }
inline float cross(Point a, Point b) { return a[0] * b[1] - a[1] * b[0]; }
// Inverse mass 0 means held in place. Giving mass 0 instead of infinity lets such points drop out
// of weighted sums.
inline float mass_of(float w) { return w > 0 ? 1.0f / w : 0.0f; }
// Written as a negated equality so that a NaN in either pose counts as a difference.
inline bool differs(const moving::Pose& a, const moving::Pose& b) {
  return !(a.x == b.x && a.y == b.y && a.angle == b.angle && a.sx == b.sx && a.sy == b.sy);
}

// The same key for both directions of an edge: (5, 2) and (2, 5) both become 2 in the high half
// and 5 in the low. Keys are unique as long as both indexes fit in 32 bits.
inline std::uint64_t edge_key(std::uint64_t a, std::uint64_t b) {
  if (a > b) std::swap(a, b);
  return (a << 32) ^ b;
}

// Nearest point of the outline's segments to p.
inline Point project_outline(const region::PolylineShape& s, Point p) {
  // Stays the answer when the outline has no segments.
  Point best = p;
  float best_d = kInf;
  for (const auto& seg : s.segments) {
    Point a = s.vertices[seg[0]], b = s.vertices[seg[1]];
    Point e = sub(b, a);
    float q = dot(e, e);
    // The clamp keeps the foot point on the segment; a segment of no length is treated as its
    // first point.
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
inline std::optional<float> cast_outline(const region::PolylineShape& s, Point o, Point d) {
  std::optional<float> best;
  for (const auto& seg : s.segments) {
    Point a = s.vertices[seg[0]], b = s.vertices[seg[1]];
    Point e = sub(b, a);
    float den = cross(d, e);
    // Parallel segments are skipped, also those lying on the path itself.
    if (den == 0) continue;
    Point r = sub(a, o);
    // h runs along d and u along the edge. From (0, 0) with d (4, 0) against the edge (2, -1) to
    // (2, 1), both are 0.5: a hit halfway.
    float h = cross(r, e) / den;
    float u = cross(r, d) / den;
    if (h >= 0 && h <= 1 && u >= 0 && u <= 1 && (!best || h < *best)) best = h;
  }
  return best;
}


// Value noise of the hang line: a hashed value per integer cell, smoothstepped between cells.
inline float noise_value(std::uint32_t seed, std::int64_t ix) {
  // Unsigned arithmetic wraps by definition, so the hash is the same on each platform, also for
  // negative cells.
  std::uint32_t t = (seed * 1274126177u) ^ (static_cast<std::uint32_t>(ix) * 374761393u);
  t = (t ^ (t >> 13)) * 1274126177u;
  return static_cast<float>(static_cast<double>(t ^ (t >> 16)) / 4294967296.0);
}

inline float noise_at(float x, float cell, std::uint32_t seed) {
  float u = x / cell;
  float f = std::floor(u);
  std::int64_t ix = 0;
  // Converting a float beyond the integer's range is undefined, hence the limits just inside 2^63.
  // A NaN stays in cell 0 and still yields NaN through d.
  if (f == f) ix = f >= 9.2e18f ? std::numeric_limits<std::int64_t>::max()
                   : f <= -9.2e18f ? std::numeric_limits<std::int64_t>::min()
                                   : static_cast<std::int64_t>(f);
  float d = u - static_cast<float>(ix);
  // The weight has slope 0 at both ends, so neighbouring cells join without a kink; a quarter of
  // the way in it is about 0.156.
  float e = d * d * (3 - 2 * d);
  return noise_value(seed, ix) * (1 - e) + noise_value(seed, ix + 1) * e;
}

// 2x2 matrices in the element layout (column-major: e1.x, e1.y, e2.x, e2.y).
using Mat = std::array<float, 4>;
inline float det(const Mat& m) { return m[0] * m[3] - m[2] * m[1]; }
// Divides by the determinant without a test: the caller must have ruled out 0.
inline Mat inverse_of(const Mat& m) {
  float d = det(m);
  return {m[3] / d, -m[1] / d, -m[2] / d, m[0] / d};
}
inline Mat blend(const Mat& a, const Mat& b, float t) {
  return {(1 - t) * a[0] + t * b[0], (1 - t) * a[1] + t * b[1], (1 - t) * a[2] + t * b[2], (1 - t) * a[3] + t * b[3]};
}
// The order matters: current edges on the left, rest inverse on the right.
inline Mat mat_mul(const Mat& a, const Mat& b) {
  return {a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3]};
}
inline float frobenius(const Mat& m) { return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]); }

// The border belongs to the box, and a NaN coordinate counts as inside because each comparison
// with it fails.
inline bool in_box(Point p, Point lo, Point hi) { return !(p[0] < lo[0] || p[1] < lo[1] || p[0] > hi[0] || p[1] > hi[1]); }

// Placement of a moved obstacle at one frame fraction.
struct Placement {
  float c = 1, s = 0;
  Point t{0, 0}, pivot{0, 0}, scale{1, 1};
  bool unit = true;
  Point to_world(Point l) const {
    // Scaling about the pivot comes first, then rotation, then the shift; to_local undoes them in
    // the opposite order.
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

inline Placement placement_at(const moving::MovingObstacles& m, const ObstacleMesh& o, float tau) {
  moving::Pose p = moving::interpolated_pose(m, o.body, tau);
  Placement pl;
  pl.pivot = m.centres.at(o.body);
  // The mesh was built at o.scale, so just the ratio is applied: a mesh made at 2 and a pose at 3
  // give 1.5. Equal scales skip the step and its rounding.
  if (!(p.sx == o.scale[0] && p.sy == o.scale[1])) {
    pl.unit = false;
    pl.scale = {p.sx / o.scale[0], p.sy / o.scale[1]};
  }
  pl.c = std::cos(p.angle);
  pl.s = std::sin(p.angle);
  Point rc{pl.c * pl.pivot[0] - pl.s * pl.pivot[1], pl.s * pl.pivot[0] + pl.c * pl.pivot[1]};
  // Chosen so that the pivot lands on itself plus (p.x, p.y), whatever the angle.
  pl.t = {p.x + pl.pivot[0] - rc[0], p.y + pl.pivot[1] - rc[1]};
  return pl;
}

inline Box points_box(const std::vector<Point>& pts, std::uint64_t first, std::uint64_t last) {
  Box b;
  for (std::uint64_t i = first; i < last; ++i) fold_point(b, pts[i]);
  return b;
}


// Refuses infinities and values beyond the limit but lets NaN pass, so later code has to cope with
// NaN points.
inline bool coordinates_in_range(const Rings& rings) {
  for (const auto& r : rings)
    for (const auto& p : r)
      for (float v : p)
        if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return false;
  return true;
}

// Largest distance from o along one axis, not the straight-line distance. Sides of the box that
// are not finite are left out, so rings without usable points give 0.
inline float reach(const Rings& rings, Point o) {
  Box b = rings_bounds(rings);
  float r = 0;
  for (float v : {b.min_x, b.max_x})
    if (std::isfinite(v)) r = nan_max(r, std::fabs(v - o[0]));
  for (float v : {b.min_y, b.max_y})
    if (std::isfinite(v)) r = nan_max(r, std::fabs(v - o[1]));
  return r;
}

inline std::string refusal_text(cdt::Refusal r) {
  return r == cdt::Refusal::Stopped ? rigid::kSetupStopped : rigid::kTooComplex;
}


}  // namespace ostrel_physics::jelly::detail
