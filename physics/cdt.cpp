#include "physics/cdt.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_mesh_face_base_2.h>
#include <CGAL/Delaunay_mesh_vertex_base_2.h>
#include <CGAL/Delaunay_mesher_2.h>
#include <CGAL/Mesh_2/Face_badness.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <queue>
#include <unordered_map>
#include <utility>

namespace ostrel_physics::cdt {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<std::size_t, K>;
using Fb = CGAL::Triangulation_face_base_with_info_2<std::int64_t, K, CGAL::Constrained_triangulation_face_base_2<K>>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
using VH = CDT::Vertex_handle;

// Coordinates beyond this cannot be squared safely in the predicates.
constexpr double kLimit = 1e150;

constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();

std::uint64_t edge_key(std::size_t a, std::size_t b) { return (std::uint64_t(a) << 32) ^ std::uint64_t(b); }

// The constrained edges from a to b: every step goes to the constrained neighbour ahead that lies
// nearest the line a-b (crossings split a constraint at points computed in f64, so they lie on it up
// to rounding). None when the walk finds no way.
std::optional<std::vector<VH>> constraint_chain(const CDT& t, VH a, VH b) {
  std::vector<VH> chain{a};
  double dx = b->point().x() - a->point().x(), dy = b->point().y() - a->point().y();
  double len = std::hypot(dx, dy);
  if (!(len > 0)) return std::nullopt;
  VH w = a;
  for (std::size_t steps = 0; w != b; ++steps) {
    if (steps > t.number_of_vertices()) return std::nullopt;
    VH best;
    double best_off = std::numeric_limits<double>::infinity();
    double ahead_of_w = (w->point().x() - a->point().x()) * dx + (w->point().y() - a->point().y()) * dy;
    auto e = t.incident_edges(w), done = e;
    do {
      if (!t.is_infinite(*e) && t.is_constrained(*e)) {
        VH x = e->first->vertex(CDT::ccw(e->second));
        if (x == w) x = e->first->vertex(CDT::cw(e->second));
        double px = x->point().x() - a->point().x(), py = x->point().y() - a->point().y();
        double along = px * dx + py * dy;
        double off = std::fabs(px * dy - py * dx) / len;
        if (along > ahead_of_w && along <= len * len * (1 + 1e-12) + 1e-300 && off < best_off) {
          best_off = off;
          best = x;
        }
      }
    } while (++e != done);
    if (best == VH() || best_off > 1e-6 * len) return std::nullopt;
    chain.push_back(best);
    w = best;
  }
  return chain;
}

// Winding numbers of the faces by crossing from the outside inwards: across a constrained edge the
// winding changes by the rings' net count of traversals of it (the left side of a ring edge counts one
// more). Empty when a chain cannot be followed or two ways into a face disagree.
std::vector<std::int64_t> face_windings(CDT& t, const std::vector<std::pair<VH, VH>>& constraints) {
  std::unordered_map<std::uint64_t, std::int64_t> net;  // key (low, high): traversals low -> high
  net.reserve(2 * constraints.size());
  for (const auto& [a, b] : constraints) {
    auto chain = constraint_chain(t, a, b);
    if (!chain) return {};
    for (std::size_t i = 0; i + 1 < chain->size(); ++i) {
      std::size_t u = (*chain)[i]->info(), v = (*chain)[i + 1]->info();
      net[u < v ? edge_key(u, v) : edge_key(v, u)] += u < v ? 1 : -1;
    }
  }
  for (auto f = t.all_faces_begin(); f != t.all_faces_end(); ++f) f->info() = kUnset;
  std::deque<CDT::Face_handle> queue;
  auto inf = t.infinite_vertex();
  for (auto f = t.all_faces_begin(); f != t.all_faces_end(); ++f)
    if (f->has_vertex(inf)) {
      f->info() = 0;
      queue.push_back(f);
    }
  while (!queue.empty()) {
    auto f = queue.front();
    queue.pop_front();
    for (int i = 0; i < 3; ++i) {
      auto g = f->neighbor(i);
      VH a = f->vertex(CDT::ccw(i)), b = f->vertex(CDT::cw(i));
      std::int64_t d = 0;
      if (a != inf && b != inf) {
        std::size_t u = a->info(), v = b->info();
        auto it = net.find(u < v ? edge_key(u, v) : edge_key(v, u));
        if (it != net.end()) d = u < v ? it->second : -it->second;
      }
      std::int64_t wg = f->info() - d;  // f lies left of a -> b
      if (g->info() == kUnset) {
        g->info() = wg;
        queue.push_back(g);
      } else if (g->info() != wg) {
        return {};
      }
    }
  }
  std::vector<std::int64_t> out;
  for (auto f = t.finite_faces_begin(); f != t.finite_faces_end(); ++f) {
    if (f->info() == kUnset) return {};
    out.push_back(f->info());
  }
  return out;
}

}  // namespace

Triangulation triangulate(const std::vector<std::vector<std::array<float, 2>>>& rings) {
  return *triangulate(rings, Limits{});
}

std::expected<Triangulation, Refusal> triangulate(const std::vector<std::vector<std::array<float, 2>>>& rings,
                                                  const Limits& limits) {
  CDT t;
  std::size_t polled = 0;
  // The vertex count after every insertion (a constraint may add many crossings at once), the stop
  // flag every few hundred.
  auto refused = [&](bool now) -> std::optional<Refusal> {
    if (t.number_of_vertices() > limits.max_vertices) return Refusal::TooComplex;
    if (!now && ++polled % 256 != 0) return std::nullopt;
    if (limits.stop && limits.stop->load(std::memory_order_relaxed)) return Refusal::Stopped;
    return std::nullopt;
  };
  std::vector<std::pair<VH, VH>> constraints;
  bool skipped = false;  // a ring lost a point: its edges are no longer the rings' own
  for (const auto& ring : rings) {
    if (ring.size() < 3) continue;
    std::vector<VH> recorded;
    CDT::Face_handle hint;
    for (const auto& p : ring) {
      double x = p[0], y = p[1];
      if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > kLimit || std::fabs(y) > kLimit) {
        skipped = true;
        continue;
      }
      // Ring points lie near each other: the walk starts at the last one instead of anywhere.
      VH v = t.insert(K::Point_2(x, y), hint);
      hint = v->face();
      if (recorded.empty() || recorded.back() != v) recorded.push_back(v);
      if (auto r = refused(false)) return std::unexpected(*r);
    }
    while (recorded.size() > 2 && recorded.front() == recorded.back()) recorded.pop_back();
    if (recorded.size() < 3 || recorded.front() == recorded.back()) continue;
    for (std::size_t j = 0; j < recorded.size(); ++j) {
      VH a = recorded[j], b = recorded[(j + 1) % recorded.size()];
      if (a == b) continue;
      t.insert_constraint(a, b);
      constraints.emplace_back(a, b);
      if (auto r = refused(false)) return std::unexpected(*r);
    }
  }
  if (auto r = refused(true)) return std::unexpected(*r);
  Triangulation out;
  std::size_t n = 0;
  for (auto v = t.finite_vertices_begin(); v != t.finite_vertices_end(); ++v) {
    v->info() = n++;
    out.vertices.emplace_back(v->point().x(), v->point().y());
  }
  for (auto f = t.finite_faces_begin(); f != t.finite_faces_end(); ++f)
    out.triangles.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
  if (limits.windings && !skipped) out.windings = face_windings(t, constraints);
  return out;
}

namespace {

using MVb = CGAL::Triangulation_vertex_base_with_info_2<std::size_t, K, CGAL::Delaunay_mesh_vertex_base_2<K>>;
using MFb = CGAL::Delaunay_mesh_face_base_2<K>;
using MTds = CGAL::Triangulation_data_structure_2<MVb, MFb>;
using MCDT = CGAL::Constrained_Delaunay_triangulation_2<K, MTds, CGAL::Exact_predicates_tag>;

// Splits by area first (too large always, too small never), then by the smallest angle.
class AreaAngleCriteria {
 public:
  using Face_handle = MCDT::Face_handle;
  struct Quality : std::pair<double, double> {  // (squared sine of the smallest angle, area / max area)
    Quality() = default;
    Quality(double sine, double size) : std::pair<double, double>(sine, size) {}
    bool operator<(const Quality& q) const {
      if (second > 1) return q.second > 1 ? second > q.second : true;
      if (q.second > 1) return false;
      return first < q.first;
    }
  };
  AreaAngleCriteria(double min_area = 0, double max_area = 1, double sine2 = 0)
      : min_area_(min_area), max_area_(max_area), sine2_(sine2) {}

  class Is_bad {
   public:
    Is_bad(double min_area, double max_area, double sine2) : min_area_(min_area), max_area_(max_area), sine2_(sine2) {}
    CGAL::Mesh_2::Face_badness operator()(const Quality& q) const {
      if (q.second > 1) return CGAL::Mesh_2::IMPERATIVELY_BAD;
      if (q.second * max_area_ < min_area_) return CGAL::Mesh_2::NOT_BAD;
      return q.first < sine2_ ? CGAL::Mesh_2::BAD : CGAL::Mesh_2::NOT_BAD;
    }
    CGAL::Mesh_2::Face_badness operator()(const Face_handle& f, Quality& q) const {
      const auto& a = f->vertex(0)->point();
      const auto& b = f->vertex(1)->point();
      const auto& c = f->vertex(2)->point();
      double area = std::fabs(CGAL::to_double(CGAL::area(a, b, c)));
      double la = CGAL::to_double(CGAL::squared_distance(b, c));
      double lb = CGAL::to_double(CGAL::squared_distance(c, a));
      double lc = CGAL::to_double(CGAL::squared_distance(a, b));
      // sin^2 of the angle opposite the shortest side: (2 area)^2 / (product of the two longer sides).
      double longer = la < lb ? (la < lc ? lb * lc : la * lb) : (lb < lc ? la * lc : la * lb);
      double sine = longer > 0 ? 4 * area * area / longer : 0;
      q = Quality(sine, max_area_ > 0 ? area / max_area_ : 0);
      return (*this)(q);
    }

   private:
    double min_area_, max_area_, sine2_;
  };
  Is_bad is_bad_object() const { return Is_bad(min_area_, max_area_, sine2_); }

 private:
  double min_area_, max_area_, sine2_;
};

// Even-odd marks: the unbounded side is outside, and every constrained edge crossed toggles.
void mark_even_odd(MCDT& t) {
  for (auto f = t.all_faces_begin(); f != t.all_faces_end(); ++f) f->set_in_domain(false);
  std::unordered_map<MCDT::Face_handle, int, CGAL::Handle_hash_function> parity;
  std::queue<MCDT::Face_handle> queue;
  for (auto f = t.all_faces_begin(); f != t.all_faces_end(); ++f)
    if (t.is_infinite(f)) {
      parity[f] = 0;
      queue.push(f);
    }
  while (!queue.empty()) {
    auto f = queue.front();
    queue.pop();
    int pf = parity[f];
    for (int i = 0; i < 3; ++i) {
      auto g = f->neighbor(i);
      if (parity.count(g)) continue;
      int pg = f->is_constrained(i) ? 1 - pf : pf;
      parity[g] = pg;
      if (!t.is_infinite(g)) g->set_in_domain(pg == 1);
      queue.push(g);
    }
  }
}

}  // namespace

std::expected<Mesh, Refusal> refined_mesh(const std::vector<std::vector<std::array<float, 2>>>& rings,
                                          const RefineSettings& settings, const Limits& limits) {
  MCDT t;
  std::size_t polled = 0;
  auto refused = [&](bool now) -> std::optional<Refusal> {
    if (t.number_of_vertices() > limits.max_vertices) return Refusal::TooComplex;
    if (!now && ++polled % 256 != 0) return std::nullopt;
    if (limits.stop && limits.stop->load(std::memory_order_relaxed)) return Refusal::Stopped;
    return std::nullopt;
  };
  for (const auto& ring : rings) {
    std::vector<MCDT::Vertex_handle> handles;
    MCDT::Face_handle hint;
    for (const auto& p : ring) {
      double x = p[0], y = p[1];
      if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > kLimit || std::fabs(y) > kLimit) continue;
      auto v = t.insert(K::Point_2(x, y), hint);
      hint = v->face();
      handles.push_back(v);
      if (auto r = refused(false)) return std::unexpected(*r);
    }
    for (std::size_t i = 0; i < handles.size() && handles.size() > 1; ++i) {
      auto a = handles[i == 0 ? handles.size() - 1 : i - 1], b = handles[i];
      if (a == b) continue;
      t.insert_constraint(a, b);
      if (auto r = refused(false)) return std::unexpected(*r);
    }
  }
  if (auto r = refused(true)) return std::unexpected(*r);
  Mesh out;
  if (t.number_of_vertices() < 3 || t.dimension() < 2) return out;
  mark_even_odd(t);
  double angle = std::clamp(settings.min_angle, 0.0, 0.5);  // beyond about 30 degrees refinement may not end
  double sine = std::sin(angle);
  AreaAngleCriteria criteria(settings.min_area, settings.max_area, sine * sine);
  std::size_t cap = t.number_of_vertices() + settings.max_added;
  if (settings.max_added > 0) {
    CGAL::Delaunay_mesher_2<MCDT, AreaAngleCriteria> mesher(t, criteria);
    mesher.init(true);
    while (!mesher.is_refinement_done() && t.number_of_vertices() < cap) {
      mesher.step_by_step_refine_mesh();
      if (limits.stop && ++polled % 256 == 0 && limits.stop->load(std::memory_order_relaxed))
        return std::unexpected(Refusal::Stopped);
    }
    // Refinement splits constrained edges but keeps their pieces constrained: the parity is the same.
    mark_even_odd(t);
  }
  std::size_t n = 0;
  for (auto v = t.finite_vertices_begin(); v != t.finite_vertices_end(); ++v) {
    v->info() = n++;
    out.vertices.emplace_back(v->point().x(), v->point().y());
  }
  for (auto f = t.finite_faces_begin(); f != t.finite_faces_end(); ++f)
    if (f->is_in_domain())
      out.triangles.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
  return out;
}

}  // namespace ostrel_physics::cdt
