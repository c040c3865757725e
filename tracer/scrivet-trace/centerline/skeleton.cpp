/*
 * Reduces an ink mask to one-pixel lines, reads those as a graph of pixels and turns the graph's
 * branches into polylines in image coordinates. thin comes first, since the graph takes a pixel
 * with two neighbours to be the middle of a line; prune_spurs then erases short side branches from
 * the mask, and stroke_polylines traces what remains. The last two each build their graph anew
 * from the mask, so the mask is the state passed between the stages. Node ids are positions in one
 * graph's pixel list and mean nothing in another graph.
 */
#include "tracer/scrivet-trace/centerline/skeleton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace scrivet_trace::centerline::skeleton {

// Peels the ink from its edges with two alternating passes until neither removes anything. Pixels
// on the outermost rows and columns are not examined, as they lack a full ring of neighbours, so
// ink there stays as it was; a mask under 3 pixels wide or high comes back unchanged.
std::vector<std::uint8_t> thin(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h) {
  std::vector<std::uint8_t> m(mask.begin(), mask.end());
  if (w < 3 || h < 3) return m;
  std::vector<std::size_t> marked;
  // Marks first and erases after the scan, so that decisions within a pass see the same picture.
  // Erasing at once would let a pass eat through a line in scan direction.
  auto sub = [&](int pass) {
    marked.clear();
    for (std::size_t r = 1; r + 1 < h; ++r)
      for (std::size_t c = 1; c + 1 < w; ++c) {
        const std::size_t i = r * w + c;
        if (!m[i]) continue;
        const int p2 = m[i - w] != 0, p3 = m[i - w + 1] != 0, p4 = m[i + 1] != 0, p5 = m[i + w + 1] != 0,
                  p6 = m[i + w] != 0, p7 = m[i + w - 1] != 0, p8 = m[i - 1] != 0, p9 = m[i - w - 1] != 0;
        const int b = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
        // Fewer than two neighbours is a line's end, which must stay or the line would shrink
        // away; more than six is the inside of the ink.
        if (b < 2 || b > 6) continue;
        const int seq[9] = {p2, p3, p4, p5, p6, p7, p8, p9, p2};
        int a = 0;
        for (int k = 0; k < 8; ++k) a += (!seq[k] && seq[k + 1]);
        // Counts the steps from empty to ink around the pixel. One step means the neighbours form
        // a single run. With ink only at p2, p3 and p6 there are two steps, and removing the pixel
        // could part what it joins.
        if (a != 1) continue;
        if (pass == 1 ? (p2 * p4 * p6 == 0 && p4 * p6 * p8 == 0) : (p2 * p4 * p8 == 0 && p2 * p6 * p8 == 0))
          marked.push_back(i);
      }
    for (const auto i : marked) m[i] = 0;
    return !marked.empty();
  };
  for (;;) {
    // Both passes run before the test, because the second can still find work when the first has
    // none.
    const bool a = sub(1);
    const bool b = sub(2);
    if (!a && !b) break;
  }
  return m;
}

// Makes a node of each ink pixel and links touching ones. The mask should hold 0 and 1, since
// links are made only to pixels equal to 1.
SkeletonGraph build_graph(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h) {
  SkeletonGraph g;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> id(w * h, kNone);
  for (std::size_t i = 0; i < w * h; ++i)
    if (mask[i]) {
      id[i] = g.pixels.size();
      g.pixels.push_back(i);
    }
  g.adjacency.resize(g.pixels.size());
  // Side neighbours come before diagonal ones. This order becomes the order of the adjacency
  // lists, and so of the branches traced from them.
  static constexpr int kOffsets[8][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
  for (std::size_t k = 0; k < g.pixels.size(); ++k) {
    const auto c = static_cast<std::ptrdiff_t>(g.pixels[k] % w), r = static_cast<std::ptrdiff_t>(g.pixels[k] / w);
    auto set = [&](std::ptrdiff_t cc, std::ptrdiff_t rr) {
      return cc >= 0 && rr >= 0 && cc < static_cast<std::ptrdiff_t>(w) && rr < static_cast<std::ptrdiff_t>(h) &&
             mask[static_cast<std::size_t>(rr) * w + static_cast<std::size_t>(cc)] == 1;
    };
    for (const auto& o : kOffsets) {
      const std::ptrdiff_t cc = c + o[0], rr = r + o[1];
      if (cc < 0 || rr < 0 || cc >= static_cast<std::ptrdiff_t>(w) || rr >= static_cast<std::ptrdiff_t>(h)) continue;
      if (!set(cc, rr)) continue;
      // Leaves out a diagonal link where a side neighbour already connects the two pixels. In a
      // corner of (0,0), (1,0) and (1,1) the outer two are joined through (1,0) only; a direct
      // link would make the corner a three-pixel ring with no ends.
      if (o[0] != 0 && o[1] != 0 && (set(c + o[0], r) || set(c, r + o[1]))) continue;
      g.adjacency[k].push_back(id[static_cast<std::size_t>(rr) * w + static_cast<std::size_t>(cc)]);
    }
  }
  return g;
}

std::vector<std::vector<bool>> edge_flags(const std::vector<std::vector<std::size_t>>& adjacency) {
  std::vector<std::vector<bool>> out;
  out.reserve(adjacency.size());
  for (const auto& a : adjacency) out.emplace_back(a.size(), false);
  return out;
}

// Splits the graph into chains that run between nodes whose degree is not 2, then collects the
// closed rings that have no such node. An isolated pixel gives no branch.
std::vector<SkeletonBranch> trace_branches(const SkeletonGraph& g) {
  const std::size_t n = g.pixels.size();
  std::vector<bool> visited(n, false);
  auto used = edge_flags(g.adjacency);
  // Flags the link in both directions, or the same branch would be traced again from its far end.
  auto mark = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < g.adjacency[a].size(); ++k)
      if (g.adjacency[a][k] == b) {
        used[a][k] = true;
        break;
      }
    for (std::size_t k = 0; k < g.adjacency[b].size(); ++k)
      if (g.adjacency[b][k] == a) {
        used[b][k] = true;
        break;
      }
  };
  auto degree = [&](std::size_t v) { return g.adjacency[v].size(); };
  std::vector<SkeletonBranch> out;
  for (std::size_t v = 0; v < n; ++v) {
    if (degree(v) == 2) continue;
    visited[v] = true;
    for (std::size_t k = 0; k < g.adjacency[v].size(); ++k) {
      if (used[v][k]) continue;
      std::size_t prev = v, cur = g.adjacency[v][k];
      mark(v, cur);
      SkeletonBranch b;
      b.nodes = {v, cur};
      visited[cur] = true;
      // Goes on through nodes with exactly two links, leaving by the one it did not come from. A
      // chain may return to v; it then has equal ends but is not marked as a loop.
      while (degree(cur) == 2) {
        const auto& adj = g.adjacency[cur];
        std::size_t next;
        if (adj[0] != prev) {
          next = adj[0];
        } else if (adj[1] != prev) {
          next = adj[1];
        } else {
          break;
        }
        mark(cur, next);
        b.nodes.push_back(next);
        visited[next] = true;
        prev = cur;
        cur = next;
      }
      b.start = v;
      b.end = cur;
      out.push_back(std::move(b));
    }
  }
  // A node of degree 2 still unvisited lies on a ring with no end or junction. Its first node is
  // not repeated at the end of the list.
  for (std::size_t l = 0; l < n; ++l) {
    if (visited[l] || degree(l) != 2) continue;
    SkeletonBranch b;
    b.nodes = {l};
    visited[l] = true;
    std::size_t prev = l, cur = g.adjacency[l][0];
    while (cur != l) {
      b.nodes.push_back(cur);
      visited[cur] = true;
      const auto& adj = g.adjacency[cur];
      const std::size_t next = adj[0] != prev ? adj[0] : adj[1];
      prev = cur;
      cur = next;
    }
    b.start = b.end = l;
    b.is_loop = true;
    out.push_back(std::move(b));
  }
  return out;
}

double branch_length(std::span<const std::size_t> pixels, std::size_t w, std::span<const std::size_t> nodes) {
  double len = 0;
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    const std::size_t a = pixels[nodes[k - 1]], b = pixels[nodes[k]];
    // Converts before subtracting, as the unsigned difference would wrap. A side step adds 1 and a
    // diagonal one about 1.414; a loop's closing step is not counted.
    const double dx = static_cast<double>(a % w) - static_cast<double>(b % w);
    const double dy = static_cast<double>(a / w) - static_cast<double>(b / w);
    len += std::sqrt(dx * dx + dy * dy);
  }
  return len;
}

std::vector<Point> node_points(std::span<const std::size_t> nodes, std::span<const std::size_t> pixels,
                               std::size_t w, const RegionCrop& crop) {
  std::vector<Point> out;
  out.reserve(nodes.size());
  for (const auto v : nodes) {
    const std::size_t p = pixels[v];
    // With w = 10 and the origin at (100, 50), mask index 23 is column 3, row 2, and becomes (103,
    // 52).
    out.push_back({static_cast<double>(crop.origin_x + static_cast<std::int64_t>(p % w)),
                   static_cast<double>(crop.origin_y + static_cast<std::int64_t>(p / w))});
  }
  return out;
}

std::vector<double> node_clearances(std::span<const std::size_t> nodes, const SkeletonGraph& graph,
                                    const RegionCrop& crop, std::size_t w, const BoundaryGrid& grid) {
  std::vector<double> out;
  out.reserve(nodes.size());
  for (const auto& p : node_points(nodes, graph.pixels, w, crop)) out.push_back(grid.nearest(p.x, p.y).distance);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  // Plain < gives no valid order once a NaN is present; strong_order gives NaN a fixed place.
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Works in rounds because erasing a spur can turn its junction into a plain middle pixel, merging
// two branches into one that must be judged afresh. Within a round the graph stays as it was at
// the start.
std::vector<std::uint8_t> prune_spurs(std::vector<std::uint8_t> mask, const RegionCrop& crop, const BoundaryGrid& grid,
                                      std::size_t w, std::size_t h, double spur_factor) {
  for (int round = 0; round < 16; ++round) {
    const SkeletonGraph g = build_graph(mask, w, h);
    if (g.pixels.empty()) break;
    const auto branches = trace_branches(g);
    bool removed = false;
    for (const auto& b : branches) {
      if (b.is_loop) continue;
      const std::size_t ds = g.adjacency[b.start].size(), de = g.adjacency[b.end].size();
      std::size_t tip, junction;
      // Only a branch with one free end and one junction can be a spur. A stroke standing alone
      // has two free ends and is kept however short it is.
      if (ds == 1 && de > 2) {
        tip = b.start;
        junction = b.end;
      } else if (de == 1 && ds > 2) {
        tip = b.end;
        junction = b.start;
      } else {
        continue;
      }
      const double len = branch_length(g.pixels, w, b.nodes);
      const std::size_t tip_node[1] = {tip};
      const double v = node_clearances(tip_node, g, crop, w, grid)[0];
      const std::vector<double> cl = node_clearances(b.nodes, g, crop, w, grid);
      if (cl.empty()) continue;
      const double hmed = median(cl);
      double mx = 0;
      for (const double c : cl)
        if (!std::isnan(c)) mx = std::max(mx, c);
      // With a largest clearance of 3 and a factor of 1, a branch shorter than 6 goes. Otherwise
      // it goes if its tip clearance is under 0.7 of the median and its length is at most 12. NaN
      // clearances fail these tests.
      const double e = 2 * mx * spur_factor;
      // A thin tip marks a spur only on a short branch: every stroke of anti-aliased art ends
      // thinner than its middle, and a long branch is a stroke of its own.
      const bool thin_tip = hmed > 0 && v < 0.7 * hmed && len <= 4 * mx;
      if (thin_tip || e > len) {
        for (const auto node : b.nodes)
          if (node != junction) mask[g.pixels[node]] = 0;
        removed = true;
      }
    }
    if (!removed) break;
  }
  return mask;
}

// Thinning tends to split a crossing into two junctions with a short link between them. Such links
// are dropped and their ends moved to the midpoint, so the strokes meet in one point.
std::vector<StrokePolyline> stroke_polylines(std::span<const std::uint8_t> mask, const RegionCrop& crop,
                                             const BoundaryGrid& grid, std::size_t w, std::size_t h) {
  std::vector<StrokePolyline> out;
  const SkeletonGraph g = build_graph(mask, w, h);
  if (g.pixels.empty()) return out;
  const auto branches = trace_branches(g);
  std::vector<std::optional<Point>> snap(g.pixels.size());
  std::vector<bool> dropped(branches.size(), false);
  for (std::size_t k = 0; k < branches.size(); ++k) {
    const auto& b = branches[k];
    if (b.is_loop || b.start == b.end || g.adjacency[b.start].size() < 3 || g.adjacency[b.end].size() < 3) continue;
    const std::size_t ends[2] = {b.start, b.end};
    const auto pts = node_points(ends, g.pixels, w, crop);
    const double len = branch_length(g.pixels, w, b.nodes);
    const double rs = grid.nearest(pts[0].x, pts[0].y).distance, re = grid.nearest(pts[1].x, pts[1].y).distance;
    // Takes the smaller clearance, or the one that is known. If both are NaN the test below fails
    // and the link stays.
    const double r = std::isnan(rs) ? re : (std::isnan(re) ? rs : std::min(rs, re));
    // With clearances 4 and 5, a link of length 7 is dropped, as 7 <= 8.
    if (len <= 2 * r) {
      const Point mid{(pts[0].x + pts[1].x) / 2, (pts[0].y + pts[1].y) / 2};
      snap[b.start] = mid;
      snap[b.end] = mid;
      dropped[k] = true;
    }
  }
  // A second pass, because a branch may be listed before the link that moves its end.
  for (std::size_t k = 0; k < branches.size(); ++k) {
    const auto& b = branches[k];
    if (dropped[k] || b.nodes.size() < 2) continue;
    StrokePolyline p;
    p.points = node_points(b.nodes, g.pixels, w, crop);
    if (snap[b.start]) p.points.front() = *snap[b.start];
    if (snap[b.end]) p.points.back() = *snap[b.end];
    p.closed = b.is_loop;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace scrivet_trace::centerline::skeleton
