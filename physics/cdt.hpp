#pragma once
// Constrained Delaunay triangulation in f64 whose crossing constraints are split at their crossing
// points. CGAL stays inside cdt.cpp.
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace ostrel_physics::cdt {

struct Triangulation {
  std::vector<std::pair<double, double>> vertices;
  std::vector<std::array<std::size_t, 3>> triangles;  // inner faces, in the triangulation's face order
};

// Rings of f32 points: each ring's finite points are inserted in order and, when it keeps 3 or more
// distinct vertices, its closed outline becomes constraint edges.
Triangulation triangulate(const std::vector<std::vector<std::array<float, 2>>>& rings);

}  // namespace ostrel_physics::cdt
