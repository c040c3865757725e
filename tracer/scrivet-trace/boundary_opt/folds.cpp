// Fold count: boundary segments that cross or touch, by a 1-pixel grid of cells and exact orientation.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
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

namespace {

struct CellBox {
  std::int64_t xl, xh, yl, yh;
};

// The cells a segment is filed under: its box widened by half a pixel, whole cells, both ends in.
// A box of more than 64 cells' area is not filed (the segment is never counted).
std::optional<CellBox> cell_box(Point a, Point b) {
  const std::int64_t xl = to_i64(std::floor(std::min(a.x, b.x) - 0.5)), xh = to_i64(std::ceil(std::max(a.x, b.x) + 0.5));
  const std::int64_t yl = to_i64(std::floor(std::min(a.y, b.y) - 0.5)), yh = to_i64(std::ceil(std::max(a.y, b.y) + 0.5));
  const long double area = static_cast<long double>(xh - xl) * static_cast<long double>(yh - yl);
  if (area > 64) return std::nullopt;
  return CellBox{xl, xh, yl, yh};
}

// Pairs of segments filed in cell (x, y) that cross or touch, as (lower, higher) segment index. Two
// segments share every cell of their boxes' overlap; only its first cell tests them.
// With `asked` (a flag a segment), only the pairs with an asked segment are tested.
void cell_hits(std::span<const std::uint32_t> l, std::span<const std::pair<std::uint32_t, std::uint32_t>> segs,
               std::span<const std::optional<CellBox>> boxes, std::int64_t x, std::int64_t y,
               std::span<const Point> pos, const std::vector<std::uint8_t>& asked,
               std::vector<std::pair<std::uint32_t, std::uint32_t>>& hits) {
  for (std::size_t i = 0; i < l.size(); ++i)
    for (std::size_t j = i + 1; j < l.size(); ++j) {
      if (!asked.empty() && !asked[l[i]] && !asked[l[j]]) continue;
      const auto [a, b] = segs[l[i]];
      const auto [c, d] = segs[l[j]];
      if (b == d || b == c || c == a || d == a) continue;
      const CellBox &bi = *boxes[l[i]], &bj = *boxes[l[j]];
      if (std::max(bi.xl, bj.xl) != x || std::max(bi.yl, bj.yl) != y) continue;
      const Point A = pos[a], B = pos[b], C = pos[c], D = pos[d];
      // Segments whose boxes lie apart by more than the touch tolerance cannot meet: most pairs of a
      // cell end here, before the exact orientations.
      constexpr double kSlack = 1e-9;
      if (std::max(A.x, B.x) + kSlack < std::min(C.x, D.x) || std::max(C.x, D.x) + kSlack < std::min(A.x, B.x) ||
          std::max(A.y, B.y) + kSlack < std::min(C.y, D.y) || std::max(C.y, D.y) + kSlack < std::min(A.y, B.y))
        continue;
      const int oc = sgn(scrivet_core::orient2d(A, B, C)), od = sgn(scrivet_core::orient2d(A, B, D));
      const int oa = sgn(scrivet_core::orient2d(C, D, A)), ob = sgn(scrivet_core::orient2d(C, D, B));
      const bool hit = (oc != 0 && od != 0 && oc != od && oa != 0 && ob != 0 && oa != ob) ||
                       (oc == 0 && in_box(C, A, B)) || (od == 0 && in_box(D, A, B)) ||
                       (oa == 0 && in_box(A, C, D)) || (ob == 0 && in_box(B, C, D));
      if (hit) hits.push_back({std::min(l[i], l[j]), std::max(l[i], l[j])});
    }
}

}  // namespace

std::uint64_t count_folds(std::span<const planar::PlanarEdge> edges,
                          std::span<const std::vector<std::uint32_t>> edge_vars, std::span<const Point> pos,
                          std::span<const std::uint8_t> moved) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segs;
  std::size_t seg_count = 0;
  for (std::size_t ei = 0; ei < edges.size() && ei < edge_vars.size(); ++ei)
    if (edge_vars[ei].size() >= 2) seg_count += edge_vars[ei].size() - (edges[ei].closed ? 0 : 1);
  segs.reserve(seg_count);
  for (std::size_t ei = 0; ei < edges.size() && ei < edge_vars.size(); ++ei) {
    const auto& v = edge_vars[ei];
    const std::size_t h = v.size();
    if (h < 2) continue;
    for (std::size_t k = 0; k + 1 < h; ++k) segs.push_back({v[k], v[k + 1]});
    if (edges[ei].closed) segs.push_back({v[h - 1], v[0]});
  }
  // The segments asked about: those with a moved point, or every one.
  std::vector<std::uint8_t> asked;
  if (!moved.empty()) {
    asked.resize(segs.size());
    bool any = false;
    for (std::size_t s = 0; s < segs.size(); ++s) {
      const auto [a, b] = segs[s];
      asked[s] = (a < moved.size() && moved[a]) || (b < moved.size() && moved[b]);
      any = any || asked[s];
    }
    if (!any) return 0;
  }
  std::vector<std::optional<CellBox>> boxes(segs.size());
  std::int64_t gx0 = std::numeric_limits<std::int64_t>::max(), gy0 = gx0;
  std::int64_t gx1 = std::numeric_limits<std::int64_t>::min(), gy1 = gx1;
  long double filed = 0;
  for (std::size_t s = 0; s < segs.size(); ++s) {
    boxes[s] = cell_box(pos[segs[s].first], pos[segs[s].second]);
    if (!boxes[s]) continue;
    const CellBox& b = *boxes[s];
    gx0 = std::min(gx0, b.xl), gx1 = std::max(gx1, b.xh), gy0 = std::min(gy0, b.yl), gy1 = std::max(gy1, b.yh);
    filed += static_cast<long double>(b.xh - b.xl + 1) * static_cast<long double>(b.yh - b.yl + 1);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;
  if (filed == 0) return 0;
  const long double span = (static_cast<long double>(gx1) - gx0 + 1) * (static_cast<long double>(gy1) - gy0 + 1);
  if (span <= std::max<long double>(4 * filed, 1 << 20) && span < (1 << 28) && filed < (1u << 31)) {
    // Points stay within a pixel of the lattice: one dense table of cells, each cell's segments in
    // segment order, as a hash of cells would hold them at a fraction of the cost.
    const std::size_t cols = static_cast<std::size_t>(gx1 - gx0 + 1);
    std::vector<std::uint32_t> first(static_cast<std::size_t>(span) + 1, 0);
    auto for_cells = [&](const CellBox& b, auto&& f) {
      for (std::int64_t y = b.yl; y <= b.yh; ++y) {
        const std::size_t row = static_cast<std::size_t>(y - gy0) * cols;
        for (std::int64_t x = b.xl; x <= b.xh; ++x) f(row + static_cast<std::size_t>(x - gx0));
      }
    };
    for (const auto& b : boxes)
      if (b) for_cells(*b, [&](std::size_t c) { ++first[c + 1]; });
    for (std::size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
    std::vector<std::uint32_t> filed_segs(first.back());
    // Filed by moving each cell's start along, which leaves it at the next cell's start; moved back one
    // cell after, rather than filed from a copy of the table (a fresh one the table's size a call).
    for (std::uint32_t s = 0; s < segs.size(); ++s)
      if (boxes[s]) for_cells(*boxes[s], [&](std::size_t c) { filed_segs[first[c]++] = s; });
    for (std::size_t c = first.size() - 1; c > 0; --c) first[c] = first[c - 1];
    first[0] = 0;
    auto cell = [&](std::size_t c) {
      if (first[c + 1] - first[c] >= 2)
        cell_hits(std::span(filed_segs).subspan(first[c], first[c + 1] - first[c]), segs, boxes,
                  gx0 + static_cast<std::int64_t>(c % cols), gy0 + static_cast<std::int64_t>(c / cols), pos, asked,
                  hits);
    };
    if (asked.empty()) {
      for (std::size_t c = 0; c + 1 < first.size(); ++c) cell(c);
    } else {
      // A pair is tested in the first cell the two share, which lies in an asked segment's box: only
      // those boxes' cells are looked at, each once. The hits are sorted below, so the cells' order
      // does not count: a few are sorted to drop repeats, many are flagged in a table of cells.
      std::size_t listed = 0;
      for (std::uint32_t s = 0; s < segs.size(); ++s)
        if (asked[s] && boxes[s])
          listed += static_cast<std::size_t>((boxes[s]->xh - boxes[s]->xl + 1) * (boxes[s]->yh - boxes[s]->yl + 1));
      if (listed < first.size() / 16) {
        std::vector<std::size_t> cells;
        cells.reserve(listed);
        for (std::uint32_t s = 0; s < segs.size(); ++s)
          if (asked[s] && boxes[s]) for_cells(*boxes[s], [&](std::size_t c) { cells.push_back(c); });
        std::sort(cells.begin(), cells.end());
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        for (const std::size_t c : cells) cell(c);
      } else {
        std::vector<std::uint8_t> seen(first.size(), 0);
        for (std::uint32_t s = 0; s < segs.size(); ++s)
          if (asked[s] && boxes[s]) for_cells(*boxes[s], [&](std::size_t c) {
              if (seen[c]) return;
              seen[c] = 1;
              cell(c);
            });
      }
    }
  } else {
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint32_t>, CellHash> grid;
    for (std::uint32_t s = 0; s < segs.size(); ++s) {
      if (!boxes[s]) continue;
      const CellBox& b = *boxes[s];
      for (std::int64_t x = b.xl; x <= b.xh; ++x)
        for (std::int64_t y = b.yl; y <= b.yh; ++y) grid[{x, y}].push_back(s);
    }
    for (const auto& [cell, l] : grid) cell_hits(l, segs, boxes, cell.first, cell.second, pos, asked, hits);
  }
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return hits.size();
}

}  // namespace scrivet_trace::boundary_opt
