#pragma once
// Shared geometry of gradient-mesh patches: the Coons patch point, moving a mesh through a point
// mapping and the one-patch mesh of a Coons-patch shading. The control bounds `mesh_bounds` are
// declared with the node bounds (engine/doc/bounds.hpp).
#include <array>
#include <functional>
#include <optional>

#include "engine/doc/mesh.hpp"

namespace tindrel_doc::live {

using PointMap = std::function<Point(Point)>;

// The caller guarantees row < rows, col < cols and (rows + 1)·(cols + 1) points; u and v outside
// 0..1 extrapolate.
Point mesh_patch_point(const GradientMesh& m, std::uint32_t row, std::uint32_t col, double u, double v);
void mesh_map_points(GradientMesh& m, const PointMap& map);
// Points in the order a type-6 shading lists one patch; colours for Q0, Q3, Q6, Q9.
std::optional<GradientMesh> mesh_from_coons_patch(const std::array<Point, 12>& q, const std::array<Color, 4>& colors);

}  // namespace tindrel_doc::live
