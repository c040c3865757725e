#include "physics/cdt.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <limits>

namespace ostrel_physics::cdt {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<std::size_t, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
using VH = CDT::Vertex_handle;

// Coordinates beyond this cannot be squared safely in the predicates.
constexpr double kLimit = 1e150;

}  // namespace

Triangulation triangulate(const std::vector<std::vector<std::array<float, 2>>>& rings) {
  CDT t;
  for (const auto& ring : rings) {
    if (ring.size() < 3) continue;
    std::vector<VH> recorded;
    for (const auto& p : ring) {
      double x = p[0], y = p[1];
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      if (std::fabs(x) > kLimit || std::fabs(y) > kLimit) continue;
      VH v = t.insert(K::Point_2(x, y));
      if (recorded.empty() || recorded.back() != v) recorded.push_back(v);
    }
    while (recorded.size() > 2 && recorded.front() == recorded.back()) recorded.pop_back();
    if (recorded.size() < 3 || recorded.front() == recorded.back()) continue;
    for (std::size_t j = 0; j < recorded.size(); ++j) {
      VH a = recorded[j], b = recorded[(j + 1) % recorded.size()];
      if (a == b) continue;
      t.insert_constraint(a, b);
    }
  }
  Triangulation out;
  std::size_t n = 0;
  for (auto v = t.finite_vertices_begin(); v != t.finite_vertices_end(); ++v) {
    v->info() = n++;
    out.vertices.emplace_back(v->point().x(), v->point().y());
  }
  for (auto f = t.finite_faces_begin(); f != t.finite_faces_end(); ++f)
    out.triangles.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
  return out;
}

}  // namespace ostrel_physics::cdt
