/*
 * Builds gradient meshes from sampled functions or a triangle and turns them into grid lines,
 * coloured quads or a closed outline. Points lie row by row, cols + 1 to a row, and the handles
 * are offsets from their own point, so they are added to its position before use. The readers that
 * return lists or paths check the mesh first and give an empty result for an inconsistent one;
 * mesh_color_at leaves that check to its caller. Patch positions come from mesh_patch_point,
 * colours from a blend of the four corners.
 */
#include "engine/doc/mesh.hpp"

#include <algorithm>
#include <cmath>

#include "engine/color/ops.hpp"
#include "engine/doc/mesh_patch.hpp"

namespace tindrel_doc::live {

using tindrel_geom::path::Anchor;
using tindrel_geom::path::SubPath;

namespace {

// Zero becomes 1, which keeps the later divisions by the count valid.
std::uint32_t clamp_count(std::uint32_t n, std::uint32_t most) { return n == 0 ? 1 : std::min(n, most); }

// The bounds check covers the whole list and not the row: a column past cols lands on a point of
// the next row, so callers must keep c within 0..cols.
const MeshPoint& at(const GradientMesh& m, std::size_t r, std::size_t c) {
  return m.points.at(r * (static_cast<std::size_t>(m.cols) + 1) + c);
}

// Makes one cubic segment. The outer handles, before p and after q, are set on the anchors
// themselves because nothing continues there.
SubPath edge(const MeshPoint& p, Point p_out, const MeshPoint& q, Point q_in) {
  SubPath sp;
  sp.anchors.push_back(Anchor::make(p.pos, p.pos, p.pos + p_out));
  sp.anchors.push_back(Anchor::make(q.pos, q.pos + q_in, q.pos));
  return sp;
}

}  // namespace

std::optional<std::uint64_t> mesh_grid_point_count(std::uint32_t rows, std::uint32_t cols) {
  // 4294967295 rows and columns would wrap to 0 points.
  std::uint64_t n = 0;
  // Both counts are widened before 1 is added, so the sums cannot wrap. The largest case, 2^32 by
  // 2^32, is 2^64, one more than 64 bits hold, and gives none.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(rows) + 1, static_cast<std::uint64_t>(cols) + 1, &n))
    return std::nullopt;
  return n;
}

bool mesh_grid_consistent(std::uint32_t rows, std::uint32_t cols, std::size_t points) {
  // Zero needs its own test: 0 rows and 3 columns would match a list of 4 points, yet such a mesh
  // has no patch to draw.
  if (rows == 0 || cols == 0) return false;
  const auto want = mesh_grid_point_count(rows, cols);
  return want && *want == points;
}

bool mesh_is_valid(const GradientMesh& m) { return mesh_grid_consistent(m.rows, m.cols, m.points.size()); }

// Samples both functions on an even grid over 0..1, end points included: 4 columns give u = 0,
// 0.25, 0.5, 0.75, 1. Every point is fully opaque. Clamping comes first, so the lists stay small
// and no division is by zero.
GradientMesh mesh_from_function(std::uint32_t rows, std::uint32_t cols, const MeshGeometry& geometry,
                                const MeshColorFn& color) {
  rows = clamp_count(rows, kMaxMeshCount);
  cols = clamp_count(cols, kMaxMeshCount);
  std::vector<double> us(cols + 1), vs(rows + 1);
  for (std::uint32_t j = 0; j <= cols; ++j) us[j] = static_cast<double>(j) / static_cast<double>(cols);
  for (std::uint32_t i = 0; i <= rows; ++i) vs[i] = static_cast<double>(i) / static_cast<double>(rows);
  GradientMesh m = mesh_points_from_samples(us, vs, geometry, [&](std::size_t i, std::size_t j, Point) {
    return std::pair<Color, float>{color(us[j], vs[i]), 1.0f};
  });
  m.rows = rows;
  m.cols = cols;
  return m;
}

// Builds a point for each pair of samples, with handles taken from the surface's slope there. The
// samples should ascend within 0..1; the spacing may be uneven. Fewer than two values in either
// list give a count of 0, which mesh_is_valid refuses.
GradientMesh mesh_points_from_samples(const std::vector<double>& us, const std::vector<double>& vs,
                                      const MeshGeometry& geometry, const MeshColorCallback& color) {
  GradientMesh m;
  m.points.reserve(us.size() * vs.size());
  // The empty test keeps size() - 1 from wrapping to a huge value.
  const std::size_t cm = us.empty() ? 0 : us.size() - 1;
  const std::size_t rk = vs.empty() ? 0 : vs.size() - 1;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    const double v = vs[i];
    for (std::size_t j = 0; j < us.size(); ++j) {
      const double u = us[j];
      MeshPoint mp;
      mp.pos = geometry(u, v);
      // The slope is a central difference, cut short at the ends of 0..1 so that geometry is not
      // asked for points outside. Dividing by the step really taken keeps it right there: at u = 0
      // the step is 0.001 instead of 0.002.
      const double up = std::min(u + 0.001, 1.0), um = std::max(u - 0.001, 0.0);
      const Point gup = geometry(up, v), gum = geometry(um, v);
      const Point du = (gup - gum) / (up - um);
      const double vp = std::min(v + 0.001, 1.0), vm = std::max(v - 0.001, 0.0);
      const Point gvp = geometry(u, vp), gvm = geometry(u, vm);
      const Point dv = (gvp - gvm) / (vp - vm);
      // A cubic's control point lies a third of the way along the tangent. For x = 100u sampled at
      // 0, 0.5 and 1, the middle point gets 100 * 0.5 / 3 = 16.67 forwards and -16.67 backwards,
      // since the gap to the previous sample is negative. Handles that would leave the grid stay
      // zero.
      if (j < cm) mp.handles[0] = du * (us[j + 1] - u) / 3.0;
      if (j > 0) mp.handles[1] = du * (us[j - 1] - u) / 3.0;
      if (i < rk) mp.handles[2] = dv * (vs[i + 1] - v) / 3.0;
      if (i > 0) mp.handles[3] = dv * (vs[i - 1] - v) / 3.0;
      auto [c, op] = color(i, j, mp.pos);
      mp.color = c;
      mp.opacity = op;
      m.points.push_back(mp);
    }
  }
  m.rows = static_cast<std::uint32_t>(rk);
  m.cols = static_cast<std::uint32_t>(cm);
  return m;
}

// Stores the triangle as one patch whose right side is collapsed: row 0 runs from a to c and row 1
// from b to c. A coordinate that is not finite gives none.
std::optional<GradientMesh> mesh_from_triangle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
  for (const MeshVertex* v : {&a, &b, &c})
    if (!std::isfinite(v->point.x) || !std::isfinite(v->point.y)) return std::nullopt;
  GradientMesh m;
  m.rows = 1;
  m.cols = 1;
  for (const MeshVertex* v : {&a, &c, &b, &c}) {
    MeshPoint mp;
    mp.pos = v->point;
    mp.color = v->color;
    mp.opacity = 1.0f;
    m.points.push_back(mp);
  }
  // Straight edges at a third of their length: each edge runs at an even pace, so the patch is the
  // corners' bilinear blend and the colours spread over the triangle as its vertices give them.
  // Handles at the corners themselves would ease every edge in and out, the colour changing fast
  // mid-edge and hardly near the vertices (a gouraud-shaded surface turns to diamonds).
  const Point A = a.point, B = b.point, C = c.point;
  // With A at (0, 0) and C at (30, 0), the two handles put the control points at x = 10 and x =
  // 20. The handles between the two copies of c stay zero, as that side has no length.
  m.points[0].handles[0] = (C - A) / 3.0;
  m.points[0].handles[2] = (B - A) / 3.0;
  m.points[1].handles[1] = (A - C) / 3.0;
  m.points[2].handles[0] = (C - B) / 3.0;
  m.points[2].handles[3] = (A - B) / 3.0;
  m.points[3].handles[1] = (B - C) / 3.0;
  return m;
}

// Gives every grid segment a subpath of its own, first those along the rows, then those down the
// columns. A mesh of 2 rows and 3 columns gives 3 * 3 + 4 * 2 = 17.
PathData mesh_grid_lines(const GradientMesh& m) {
  PathData out;
  if (!mesh_is_valid(m)) return out;
  out.subpaths.reserve((m.rows + 1) * static_cast<std::size_t>(m.cols) + (m.cols + 1) * static_cast<std::size_t>(m.rows));
  for (std::uint32_t r = 0; r <= m.rows; ++r)
    for (std::uint32_t c = 0; c < m.cols; ++c) {
      const MeshPoint &p = at(m, r, c), &q = at(m, r, c + 1);
      out.subpaths.push_back(edge(p, p.handles[0], q, q.handles[1]));
    }
  for (std::uint32_t c = 0; c <= m.cols; ++c)
    for (std::uint32_t r = 0; r < m.rows; ++r) {
      const MeshPoint &p = at(m, r, c), &q = at(m, r + 1, c);
      out.subpaths.push_back(edge(p, p.handles[2], q, q.handles[3]));
    }
  return out;
}

// Cuts each patch into n by n flat quads, patch by patch in row order. The corner buffer is
// refilled for each patch, and neighbouring quads in a patch read the same stored corners, so they
// meet without gaps.
std::vector<MeshQuad> mesh_patches(const GradientMesh& m, std::uint32_t subdivisions) {
  std::vector<MeshQuad> out;
  if (!mesh_is_valid(m)) return out;
  const std::uint32_t n = clamp_count(subdivisions, kMaxMeshSubdivisions);
  out.reserve(static_cast<std::size_t>(m.rows) * m.cols * n * n);
  std::vector<Point> g(static_cast<std::size_t>(n + 1) * (n + 1));
  auto G = [&](std::uint32_t k, std::uint32_t l) -> Point& { return g[static_cast<std::size_t>(k) * (n + 1) + l]; };
  // A double, so that l / dn is not an integer division, which would give 0 for every l below n.
  const double dn = n;
  for (std::uint32_t r = 0; r < m.rows; ++r)
    for (std::uint32_t c = 0; c < m.cols; ++c) {
      for (std::uint32_t k = 0; k <= n; ++k)
        for (std::uint32_t l = 0; l <= n; ++l) G(k, l) = mesh_patch_point(m, r, c, l / dn, k / dn);
      for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t l = 0; l < n; ++l) {
          MeshQuad q;
          // Corners go round the quad, not row by row, so that joining them in order does not
          // cross over.
          q.corners = {G(k, l), G(k, l + 1), G(k + 1, l + 1), G(k + 1, l)};
          // Colour is taken at the middle of the cell: with n = 2, the first quad uses u = v =
          // 0.25.
          auto [col, op] = mesh_color_at(m, r, c, (l + 0.5) / dn, (k + 0.5) / dn);
          q.color = col;
          q.opacity = op;
          out.push_back(q);
        }
    }
  return out;
}

// Blends the corners bilinearly after converting them to RGB, whatever model they are stored in;
// handles play no part. At u = 0.25 and v = 0.5 the weights are 0.375 for both left corners and
// 0.125 for both right ones, and opacity uses the same weights.
std::pair<Color, float> mesh_color_at(const GradientMesh& m, std::uint32_t r, std::uint32_t c, double u, double v) {
  const MeshPoint &p00 = at(m, r, c), &p10 = at(m, r, c + 1), &p01 = at(m, r + 1, c), &p11 = at(m, r + 1, c + 1);
  const auto c00 = tindrel_color::color_to_rgb(p00.color), c10 = tindrel_color::color_to_rgb(p10.color);
  const auto c01 = tindrel_color::color_to_rgb(p01.color), c11 = tindrel_color::color_to_rgb(p11.color);
  const float w00 = static_cast<float>((1.0 - u) * (1.0 - v)), w10 = static_cast<float>(u * (1.0 - v));
  const float w01 = static_cast<float>((1.0 - u) * v), w11 = static_cast<float>(u * v);
  auto mix = [&](float a, float b, float cc, float d) {
    float s = w00 * a;
    s += w10 * b;
    s += w01 * cc;
    s += w11 * d;
    return s;
  };
  Color out = Color::rgb(mix(c00[0], c10[0], c01[0], c11[0]), mix(c00[1], c10[1], c01[1], c11[1]),
                         mix(c00[2], c10[2], c01[2], c11[2]));
  return {out, mix(p00.opacity, p10.opacity, p01.opacity, p11.opacity)};
}

// Walks the border as one loop: along the first row, down the last column, back along the last row
// and up the first column. The two return legs run against the grid, so there the "previous"
// handle leaves a point and the "next" handle enters it.
PathData mesh_outline(const GradientMesh& m) {
  PathData out;
  if (!mesh_is_valid(m)) return out;
  std::vector<tindrel_geom::CubicBez> e;
  e.reserve(2 * (static_cast<std::size_t>(m.rows) + m.cols));
  auto add = [&](const MeshPoint& p, Point ph, const MeshPoint& q, Point qh) {
    e.push_back({p.pos, p.pos + ph, q.pos + qh, q.pos});
  };
  for (std::uint32_t c = 0; c < m.cols; ++c) add(at(m, 0, c), at(m, 0, c).handles[0], at(m, 0, c + 1), at(m, 0, c + 1).handles[1]);
  for (std::uint32_t r = 0; r < m.rows; ++r)
    add(at(m, r, m.cols), at(m, r, m.cols).handles[2], at(m, r + 1, m.cols), at(m, r + 1, m.cols).handles[3]);
  // Counting down to 1 and reading c - 1 lets the unsigned counter end at 0 without wrapping.
  for (std::uint32_t c = m.cols; c >= 1; --c)
    add(at(m, m.rows, c), at(m, m.rows, c).handles[1], at(m, m.rows, c - 1), at(m, m.rows, c - 1).handles[0]);
  for (std::uint32_t r = m.rows; r >= 1; --r) add(at(m, r, 0), at(m, r, 0).handles[3], at(m, r - 1, 0), at(m, r - 1, 0).handles[2]);
  SubPath sp;
  sp.closed = true;
  const std::size_t E = e.size();
  // Each anchor joins two segments: its incoming handle is the previous segment's second control
  // point. Adding E before the modulo lets anchor 0 reach the last segment without an unsigned
  // wrap.
  for (std::size_t j = 0; j < E; ++j) sp.anchors.push_back(Anchor::make(e[j].p0, e[(j + E - 1) % E].p2, e[j].p1));
  out.subpaths.push_back(std::move(sp));
  return out;
}

}  // namespace tindrel_doc::live
