/*
 * Evaluates positions inside a mesh patch, moves whole meshes through a point mapping and builds a
 * one-patch mesh from twelve boundary points. All three rest on handles being offsets from their
 * point.
 */
#include "engine/doc/mesh_patch.hpp"

#include <cmath>

namespace tindrel_doc::live {

namespace {

Point bez(Point p0, Point p1, Point p2, Point p3, double t) {
  const double s = 1.0 - t;
  return p0 * (s * s * s) + p1 * (3.0 * t * s * s) + p2 * (3.0 * t * t * s) + p3 * (t * t * t);
}

}  // namespace

// Adds the surface between top and bottom to the one between left and right, then subtracts the
// bilinear blend of the corners, which both contain. At u = v = 0, top and left each give p00 and
// the blend removes one, leaving p00.
Point mesh_patch_point(const GradientMesh& m, std::uint32_t row, std::uint32_t col, double u, double v) {
  const std::size_t w = static_cast<std::size_t>(m.cols) + 1;
  const MeshPoint& p00 = m.points.at(row * w + col);
  const MeshPoint& p10 = m.points.at(row * w + col + 1);
  const MeshPoint& p01 = m.points.at((row + 1) * w + col);
  const MeshPoint& p11 = m.points.at((row + 1) * w + col + 1);
  const Point top = bez(p00.pos, p00.pos + p00.handles[0], p10.pos + p10.handles[1], p10.pos, u);
  const Point bottom = bez(p01.pos, p01.pos + p01.handles[0], p11.pos + p11.handles[1], p11.pos, u);
  const Point left = bez(p00.pos, p00.pos + p00.handles[2], p01.pos + p01.handles[3], p01.pos, v);
  const Point right = bez(p10.pos, p10.pos + p10.handles[2], p11.pos + p11.handles[3], p11.pos, v);
  const Point corners = p00.pos * ((1 - u) * (1 - v)) + p10.pos * (u * (1 - v)) + p01.pos * ((1 - u) * v) + p11.pos * (u * v);
  return top * (1 - v) + bottom * v + left * (1 - u) + right * u - corners;
}

void mesh_map_points(GradientMesh& m, const PointMap& map) {
  for (MeshPoint& p : m.points) {
    const Point a = map(p.pos);
    // Maps the handle's tip and takes the offset from the mapped point, so a pure shift leaves
    // handles unchanged. The old position is needed here, so p.pos is replaced only after the
    // loop.
    for (Point& h : p.handles) h = map(p.pos + h) - a;
    p.pos = a;
  }
}

std::optional<GradientMesh> mesh_from_coons_patch(const std::array<Point, 12>& q, const std::array<Color, 4>& colors) {
  for (const Point& p : q)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  GradientMesh m;
  m.rows = 1;
  m.cols = 1;
  const Point z{};
  auto mp = [](Point at, Color c, Point h0, Point h1, Point h2, Point h3) {
    MeshPoint p;
    p.pos = at;
    p.color = c;
    p.opacity = 1.0f;
    p.handles = {h0, h1, h2, h3};
    return p;
  };
  // The boundary's first side, q[0] to q[3], becomes the step from row 0 to row 1, so q[9] is the
  // next column and takes colors[3]. Absolute control points become offsets by subtracting their
  // corner.
  m.points.push_back(mp(q[0], colors[0], q[11] - q[0], z, q[1] - q[0], z));
  m.points.push_back(mp(q[9], colors[3], z, q[10] - q[9], q[8] - q[9], z));
  m.points.push_back(mp(q[3], colors[1], q[4] - q[3], z, z, q[2] - q[3]));
  m.points.push_back(mp(q[6], colors[2], z, q[5] - q[6], z, q[7] - q[6]));
  return m;
}

}  // namespace tindrel_doc::live
