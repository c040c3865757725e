#pragma once
// Constrained Delaunay triangulation in f64 whose crossing constraints are split at their crossing
// points. CGAL stays inside cdt.cpp.
#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <limits>
#include <utility>
#include <vector>

namespace ostrel_physics::cdt {

struct Triangulation {
  std::vector<std::pair<double, double>> vertices;
  std::vector<std::array<std::size_t, 3>> triangles;  // inner faces, in the triangulation's face order
  // Per triangle the rings' winding number (nonzero rule), found by crossing the constrained edges
  // from the outside in: linear in the triangles however often the rings cross. Empty when asked not
  // to, when a ring lost a point (non-finite or out of range) or when the walk could not be followed.
  std::vector<std::int64_t> windings;
};

// What a triangulation may cost: its vertex count (input points plus the crossings it splits at) and
// a stop flag polled between insertions.
struct Limits {
  std::size_t max_vertices = std::numeric_limits<std::size_t>::max();
  const std::atomic<bool>* stop = nullptr;
  bool windings = false;
};
enum class Refusal { TooComplex, Stopped };

// Rings of f32 points: each ring's finite points are inserted in order and, when it keeps 3 or more
// distinct vertices, its closed outline becomes constraint edges.
Triangulation triangulate(const std::vector<std::vector<std::array<float, 2>>>& rings);
std::expected<Triangulation, Refusal> triangulate(const std::vector<std::vector<std::array<float, 2>>>& rings,
                                                  const Limits& limits);

// A refined mesh of the region the rings enclose by the even-odd rule (crossing a ring edge toggles
// between outside and inside): faces below `min_area` are never split, faces above `max_area` always,
// faces with an angle below `min_angle` (radians) when they can; at most `max_added` vertices are added.
struct RefineSettings {
  double min_area = 0;
  double max_area = std::numeric_limits<double>::infinity();
  double min_angle = 0;
  std::size_t max_added = 0;
};
struct Mesh {
  std::vector<std::pair<double, double>> vertices;
  std::vector<std::array<std::size_t, 3>> triangles;  // inside faces, counter-clockwise, in face order
};
// Each ring's finite points are inserted in order and consecutive distinct ones joined by constraint
// edges, the last back to the first. `limits` bounds the triangulation before refinement.
std::expected<Mesh, Refusal> refined_mesh(const std::vector<std::vector<std::array<float, 2>>>& rings,
                                          const RefineSettings& settings, const Limits& limits);

}  // namespace ostrel_physics::cdt
