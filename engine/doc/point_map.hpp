#pragma once
// Point mappings that bend paths (warp box, projective, envelope parameter maps behind a
// normalising wrapper) and the one routine that carries a path through any of them.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/doc/mesh_patch.hpp"

namespace tindrel_doc::live {

inline constexpr std::uint32_t kMaxWarpPieces = 64;

// The cubic of segment i, a straight one with its control points at a third and two thirds.
tindrel_geom::CubicBez segment_cubic(const tindrel_geom::path::SubPath& sp, std::size_t i);
// Every segment cut into at most 64 pieces by its control-polygon length over the tolerance.
PathData warp_path_data(const PathData& p, double tolerance, const PointMap& map);
// The anchor count of `warp_path_data` of the path, found without building it.
std::uint64_t warp_anchor_count(const PathData& p, double tolerance);
std::vector<Point> ring_slice(const std::vector<Point>& ring, std::size_t i, std::size_t j);

struct WarpBox {
  Point centre;
  double half_width = 1e-9, half_height = 1e-9;  // each at least 1e-9
  std::uint8_t style = 0;
  double bend = 0.0, h = 0.0, v = 0.0;  // fractions
  bool vertical = false;
};
Point warp_box_point(const WarpBox& w, Point p);
// Every point and handle of the path through the warp box, segments cut at the tolerance.
PathData warp_paths(const PathData& p, double tolerance, const WarpBox& w);
// Row-major 3 × 3; a point whose weight is at most 1e-9 stays where it is.
Point projective_point(const std::array<double, 9>& m, Point p);
Affine local_affine_estimate(const PointMap& f, Point p, double h);
// Document points through the affine into the rectangle's unit square, then the inner mapping.
PointMap normalising_wrapper(PointMap inner, const Affine& xf, const Rect& box);
// The mesh point of a shading function at (us[col], vs[row]), opacity 1.
MeshPoint mesh_sample(const std::function<MeshPoint(double u, double v)>& fn, const std::vector<double>& us,
                      const std::vector<double>& vs, std::size_t row, std::size_t col);

}  // namespace tindrel_doc::live
