/*
 * Bends paths through an arbitrary point map by cutting each segment into short cubics and mapping
 * their control points. The rest supplies such maps or samples them: box warps, projective maps, a
 * wrapper that normalises coordinates and a local affine estimate. The anchor count and the warp
 * itself share the same cutting rule, so the size of a result can be known before it is built.
 */
#include "engine/doc/point_map.hpp"

#include <algorithm>
#include <cmath>

#include "engine/doc/warp.hpp"

namespace tindrel_doc::live {

namespace gp = tindrel_geom::path;

// A line whose handles sit on its ends moves unevenly with t. Handles at the thirds make it even:
// from 0 to 9 they become 3 and 6, and t = 0.25 gives 2.25 instead of about 1.41. Equal steps of t
// then cut equal lengths.
tindrel_geom::CubicBez segment_cubic(const gp::SubPath& sp, std::size_t i) {
  tindrel_geom::CubicBez c = gp::sub_path_segment(sp, i);
  if (distance(c.p1, c.p0) <= 1e-9 && distance(c.p2, c.p3) <= 1e-9) {
    c.p1 = c.p0 + (c.p3 - c.p0) / 3.0;
    c.p2 = c.p0 + (c.p3 - c.p0) * 2.0 / 3.0;
  }
  return c;
}

namespace {

// Divides the length of the control polygon, which is never shorter than the curve, by the
// tolerance: 25 at 10 gives 3 pieces. NaN gives 1, and the clamp comes before the cast so that the
// value fits the integer.
std::uint32_t warp_pieces(const tindrel_geom::CubicBez& c, double tol) {
  double kk = std::ceil((distance(c.p1, c.p0) + distance(c.p2, c.p1) + distance(c.p3, c.p2)) / tol);
  if (!(kk >= 1.0)) kk = 1.0;
  return static_cast<std::uint32_t>(std::min(kk, static_cast<double>(kMaxWarpPieces)));
}

// A closed path has one more segment, from last anchor to first: three anchors give 3 when closed
// and 2 when open. A single anchor has none either way.
std::size_t segment_count(const gp::SubPath& sp) {
  const std::size_t n = sp.anchors.size();
  return n <= 1 ? 0 : (sp.closed ? n : n - 1);
}

}  // namespace

// Must keep the same tolerance floor and cutting as `warp_path_data`. A closed square with sides
// of 10 at tolerance 4 has 3 pieces a side, so 4 + 4 * 2 = 12 anchors.
std::uint64_t warp_anchor_count(const PathData& p, double tolerance) {
  const double tol = std::max(tolerance, 0.001);
  std::uint64_t count = 0;
  for (const auto& sp : p.subpaths) {
    const std::size_t segs = segment_count(sp);
    count += sp.anchors.size();
    for (std::size_t i = 0; i < segs; ++i) count += warp_pieces(segment_cubic(sp, i), tol) - 1;
  }
  return count;
}

// Each piece sets the outgoing handle of the anchor before it and the incoming handle of the one
// after. `pending` carries that incoming handle over to the next original anchor.
PathData warp_path_data(const PathData& p, double tolerance, const PointMap& map) {
  const double tol = std::max(tolerance, 0.001);
  PathData out;
  for (const auto& sp : p.subpaths) {
    const std::size_t n = sp.anchors.size();
    if (n == 0) continue;
    const std::size_t segs = segment_count(sp);
    gp::SubPath r;
    r.closed = sp.closed;
    Point pending{};
    for (std::size_t i = 0; i < n; ++i) {
      const gp::Anchor& a = sp.anchors[i];
      r.anchors.push_back({map(a.point), i == 0 ? map(a.in) : pending, map(a.out), a.smooth});
      if (i >= segs) continue;
      const auto c = segment_cubic(sp, i);
      const std::uint32_t k = warp_pieces(c, tol);
      for (std::uint32_t j = 0; j < k; ++j) {
        const auto q = tindrel_geom::subsegment(c, static_cast<double>(j) / k, static_cast<double>(j + 1) / k);
        r.anchors.back().out = map(q.p1);
        if (j + 1 < k) {
          const Point p3 = map(q.p3);
          // The outgoing handle is a placeholder; the next piece overwrites it.
          r.anchors.push_back({p3, map(q.p2), p3, false});
        } else {
          pending = map(q.p2);
        }
      }
    }
    // The closing segment ends at the first anchor, which was written before its incoming handle
    // was known.
    if (sp.closed && segs > 0) r.anchors.front().in = pending;
    // Rebuilds each anchor from its mapped points alone; the smooth flags set above are not passed
    // on, since a map may change how the handles line up.
    for (auto& a : r.anchors) a = gp::Anchor::make(a.point, a.in, a.out);
    out.subpaths.push_back(std::move(r));
  }
  return out;
}

// Walks forward with both ends included and wraps past the end: in a ring of 5, from 3 to 1 gives
// 3, 4, 0, 1. Equal indices give one point, not the full ring.
std::vector<Point> ring_slice(const std::vector<Point>& ring, std::size_t i, std::size_t j) {
  std::vector<Point> out;
  if (ring.empty()) return out;
  const std::size_t n = ring.size();
  for (std::size_t k = i % n;; k = (k + 1) % n) {
    out.push_back(ring[k]);
    if (k == j % n) break;
  }
  return out;
}

// Works in units of the half size around the centre: with centre 100 and half width 50, x = 125
// becomes 0.5. A vertical warp swaps the axes before the call and back after it. The floor avoids
// dividing by zero in a flat box.
Point warp_box_point(const WarpBox& w, Point p) {
  const double hw = std::max(w.half_width, 1e-9), hh = std::max(w.half_height, 1e-9);
  const double u = (p.x - w.centre.x) / hw, v = (p.y - w.centre.y) / hh;
  Point r;
  if (w.vertical) {
    const Point s = warp_point(w.style, w.bend, w.h, w.v, v, u);
    r = {s.y, s.x};
  } else {
    r = warp_point(w.style, w.bend, w.h, w.v, u, v);
  }
  return {w.centre.x + hw * r.x, w.centre.y + hh * r.y};
}

PathData warp_paths(const PathData& p, double tolerance, const WarpBox& w) {
  return warp_path_data(p, tolerance, [w](Point q) { return warp_box_point(w, q); });
}

// The matrix is stored row by row. Where the divisor is not clearly positive, or a numerator is
// not finite, the point is returned unmapped.
Point projective_point(const std::array<double, 9>& m, Point p) {
  const double w = m[6] * p.x + m[7] * p.y + m[8];
  const double nx = m[0] * p.x + m[1] * p.y + m[2], ny = m[3] * p.x + m[4] * p.y + m[5];
  if (!(w > 1e-9) || !std::isfinite(nx) || !std::isfinite(ny)) return p;
  return {nx / w, ny / w};
}

// Central differences give the two columns, and the translation is chosen so that the result
// agrees with the map at p. For x squared at 3 with h = 1, the slope is (16 - 4) / 2 = 6. The step
// h must not be zero.
Affine local_affine_estimate(const PointMap& f, Point p, double h) {
  const Point ju = (f(p + Point{h, 0}) - f(p - Point{h, 0})) / (2 * h);
  const Point jv = (f(p + Point{0, h}) - f(p - Point{0, h})) / (2 * h);
  const Point t = f(p) - ju * p.x - jv * p.y;
  return {ju.x, ju.y, jv.x, jv.y, t.x, t.y};
}

// Captures everything by value, so the returned map may outlive its arguments. Points outside the
// box fall outside 0 to 1 and are not clamped.
PointMap normalising_wrapper(PointMap inner, const Affine& xf, const Rect& box) {
  return [inner = std::move(inner), xf, box](Point p) {
    const Point q = xf.apply(p);
    return inner({(q.x - box.x0) / std::max(box.x1 - box.x0, 1e-9), (q.y - box.y0) / std::max(box.y1 - box.y0, 1e-9)});
  };
}

// The column indexes `us` and the row `vs`; an index out of range throws from `at`. Opacity is
// forced to full whatever the function returned.
MeshPoint mesh_sample(const std::function<MeshPoint(double u, double v)>& fn, const std::vector<double>& us,
                      const std::vector<double>& vs, std::size_t row, std::size_t col) {
  MeshPoint p = fn(us.at(col), vs.at(row));
  p.opacity = 1.0f;
  return p;
}

}  // namespace tindrel_doc::live
