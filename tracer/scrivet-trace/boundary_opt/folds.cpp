// Fold count: boundary segments that cross or touch, by a 1-pixel hash grid and exact orientation.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "tracer/scrivet-core/predicates.hpp"
#include "tracer/scrivet-trace/boundary_opt/boundary_opt.hpp"

namespace scrivet_trace::boundary_opt {
namespace {

std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

int sgn(double v) { return (v > 0) - (v < 0); }

bool in_box(Point p, Point a, Point b) {
  return p.x >= std::min(a.x, b.x) - 1e-12 && p.x <= std::max(a.x, b.x) + 1e-12 && p.y >= std::min(a.y, b.y) - 1e-12 &&
         p.y <= std::max(a.y, b.y) + 1e-12;
}

struct CellHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& c) const {
    return std::hash<std::int64_t>()(c.first) * 1000003u ^ std::hash<std::int64_t>()(c.second);
  }
};

}  // namespace

std::uint64_t count_folds(std::span<const planar::PlanarEdge> edges,
                          std::span<const std::vector<std::uint32_t>> edge_vars, std::span<const Point> pos) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segs;
  for (std::size_t ei = 0; ei < edges.size() && ei < edge_vars.size(); ++ei) {
    const auto& v = edge_vars[ei];
    const std::size_t h = v.size();
    if (h < 2) continue;
    for (std::size_t k = 0; k + 1 < h; ++k) segs.push_back({v[k], v[k + 1]});
    if (edges[ei].closed) segs.push_back({v[h - 1], v[0]});
  }
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint32_t>, CellHash> grid;
  std::vector<std::pair<std::int64_t, std::int64_t>> cell_order;
  for (std::uint32_t s = 0; s < segs.size(); ++s) {
    const Point a = pos[segs[s].first], b = pos[segs[s].second];
    const std::int64_t xl = to_i64(std::floor(std::min(a.x, b.x) - 0.5)), xh = to_i64(std::ceil(std::max(a.x, b.x) + 0.5));
    const std::int64_t yl = to_i64(std::floor(std::min(a.y, b.y) - 0.5)), yh = to_i64(std::ceil(std::max(a.y, b.y) + 0.5));
    const long double area = static_cast<long double>(xh - xl) * static_cast<long double>(yh - yl);
    if (area > 64) continue;
    for (std::int64_t x = xl; x <= xh; ++x)
      for (std::int64_t y = yl; y <= yh; ++y) {
        auto& l = grid[{x, y}];
        if (l.empty()) cell_order.push_back({x, y});
        l.push_back(s);
      }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;
  for (const auto& cell : cell_order) {
    const auto& l = grid[cell];
    for (std::size_t i = 0; i < l.size(); ++i)
      for (std::size_t j = i + 1; j < l.size(); ++j) {
        const auto [a, b] = segs[l[i]];
        const auto [c, d] = segs[l[j]];
        if (b == d || b == c || c == a || d == a) continue;
        const Point A = pos[a], B = pos[b], C = pos[c], D = pos[d];
        const int oc = sgn(scrivet_core::orient2d(A, B, C)), od = sgn(scrivet_core::orient2d(A, B, D));
        const int oa = sgn(scrivet_core::orient2d(C, D, A)), ob = sgn(scrivet_core::orient2d(C, D, B));
        const bool hit = (oc != 0 && od != 0 && oc != od && oa != 0 && ob != 0 && oa != ob) ||
                         (oc == 0 && in_box(C, A, B)) || (od == 0 && in_box(D, A, B)) ||
                         (oa == 0 && in_box(A, C, D)) || (ob == 0 && in_box(B, C, D));
        if (hit) hits.push_back({std::min(l[i], l[j]), std::max(l[i], l[j])});
      }
  }
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return hits.size();
}

}  // namespace scrivet_trace::boundary_opt
