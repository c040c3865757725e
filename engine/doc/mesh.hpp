#pragma once
// Gradient meshes: building them from sampled functions or a shading triangle, their grid lines,
// their subdivision into coloured quads and their outline.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_doc::live {

using GradientMesh = node::kind::Mesh;
using MeshPoint = node::MeshPoint;
using tindrel_color::Color;
using tindrel_geom::Point;
using tindrel_geom::path::PathData;

// Most patches across or down that `mesh_from_function` builds.
inline constexpr std::uint32_t kMaxMeshCount = 200;
// Most subdivisions per patch side that `mesh_patches` makes.
inline constexpr std::uint32_t kMaxMeshSubdivisions = 64;

struct MeshQuad {
  std::array<Point, 4> corners{};
  float opacity = 1.0f;
  Color color;  // always of the model Rgb
  friend bool operator==(const MeshQuad&, const MeshQuad&) = default;
};

using MeshGeometry = std::function<Point(double u, double v)>;
using MeshColorFn = std::function<Color(double u, double v)>;
using MeshColorCallback = std::function<std::pair<Color, float>(std::size_t row, std::size_t col, Point p)>;

struct MeshVertex {
  Point point;
  Color color;
};

// (rows + 1)·(cols + 1), none when the product does not fit in 64 bits.
std::optional<std::uint64_t> mesh_grid_point_count(std::uint32_t rows, std::uint32_t cols);
// rows > 0, cols > 0 and exactly (rows + 1)·(cols + 1) points.
bool mesh_grid_consistent(std::uint32_t rows, std::uint32_t cols, std::size_t points);
bool mesh_is_valid(const GradientMesh& m);

GradientMesh mesh_from_function(std::uint32_t rows, std::uint32_t cols, const MeshGeometry& geometry,
                                const MeshColorFn& color);
GradientMesh mesh_points_from_samples(const std::vector<double>& us, const std::vector<double>& vs,
                                      const MeshGeometry& geometry, const MeshColorCallback& color);
std::optional<GradientMesh> mesh_from_triangle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c);
PathData mesh_grid_lines(const GradientMesh& m);
std::vector<MeshQuad> mesh_patches(const GradientMesh& m, std::uint32_t subdivisions);
PathData mesh_outline(const GradientMesh& m);
// The caller guarantees a valid mesh and a patch inside it.
std::pair<Color, float> mesh_color_at(const GradientMesh& m, std::uint32_t r, std::uint32_t c, double u, double v);

}  // namespace tindrel_doc::live
