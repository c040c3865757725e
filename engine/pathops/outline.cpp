// Outline: the shapes' edges cut at the arrangement's junctions into open runs, shared edges once.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "engine/pathops/fit.hpp"
#include "engine/pathops/pathfinder.hpp"

namespace tindrel_pathops::pathfinder {
namespace {

using boolean::CurvePiece;
using tindrel_geom::CubicBez;

// Puts -0.0 before +0.0, which plain < calls equal, so points that differ only in the sign of a
// zero still sort into one fixed order.
bool total_less(double a, double b) {
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}

// Serves two maps: exact coordinate bits in junction_points, and grid cell numbers cast to
// unsigned in outline.
struct Key {
  std::uint64_t x, y;
  friend bool operator==(Key, Key) = default;
};
struct KeyHash {
  std::size_t operator()(Key k) const {
    return static_cast<std::size_t>(k.x * 0x9E3779B97F4A7C15ull ^ (k.y + 0x632BE59BD9B4E019ull + (k.x << 7)));
  }
};

// Converting a double outside the 64-bit range to an integer is undefined, so huge values are
// pinned to the end cells and NaN goes to cell 0.
std::int64_t cell_of(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::floor(v));
}

}  // namespace

// Counts the live segment ends at each position. A point an edge merely passes through has two
// ends, and a point where two edges cross has four, so more than two marks a junction. Counting by
// coordinates and not by vertex index lets vertices that share a position count together.
std::vector<Point> junction_points(const sweep::Topology& topo) {
  std::unordered_map<Key, std::size_t, KeyHash> count;
  std::vector<Point> seen;
  for (const auto& s : topo.segments) {
    if (s.deleted) continue;
    for (std::uint32_t v : {s.a, s.b}) {
      const Point p = topo.vertices[v];
      auto [it, fresh] = count.try_emplace({std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y)}, 0);
      if (fresh) seen.push_back(p);
      ++it->second;
    }
  }
  std::vector<Point> out;
  for (Point p : seen)
    if (count[{std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y)}] > 2) out.push_back(p);
  // The order by x is a precondition of the binary search in outline.
  std::sort(out.begin(), out.end(), [](Point a, Point b) {
    if (total_less(a.x, b.x)) return true;
    if (total_less(b.x, a.x)) return false;
    return total_less(a.y, b.y);
  });
  return out;
}

// The midpoint tells apart edges that share both ends, such as the two arcs of a lens. The ends
// may match in either order, since neighbouring shapes can run along a shared edge in opposite
// directions.
bool same_edge(const OutlineEdge& e, Point start, Point end, Point mid, double tol) {
  auto near = [&](Point a, Point b) { return (a - b).hypot() <= tol; };
  if (!near(mid, e.mid)) return false;
  return (near(start, e.start) && near(end, e.end)) || (near(start, e.end) && near(end, e.start));
}

// Works in two stages: first every sub-path is cut at the junctions into runs, then the runs are
// compared by ends and midpoint so that a shared edge is emitted once.
std::vector<PathfinderShape> outline(const SweepInput& sweep, const std::vector<PathfinderShape>& shapes) {
  const std::vector<Point> junctions = junction_points(sweep.topology);
  double D = 1.0;
  for (const auto& s : shapes)
    if (auto b = tindrel_geom::path::path_data_control_bounds(s.geometry))
      D = std::max({D, b->x1 - b->x0, b->y1 - b->y0});
  // The tolerance follows the largest shape extent: 1000 gives 1e-4, while an extent of 10 or less
  // gives the floor of 1e-6.
  const double e = std::max(1e-7 * D, 1e-6);

  std::vector<OutlineRun> runs;
  for (const auto& shape : shapes)
    for (const auto& sp : shape.geometry.subpaths) {
      const std::size_t m = sp.anchors.size();
      if (m < 2) continue;
      std::vector<CurvePiece> pieces;
      std::vector<char> marks;
      for (std::size_t i = 0; i < m; ++i) {
        const CubicBez c = tindrel_geom::path::sub_path_segment(sp, i);
        const auto& a0 = sp.anchors[i];
        // The index wraps, so the last segment leads back to the first anchor and each sub-path is
        // cut as a closed loop.
        const auto& a1 = sp.anchors[(i + 1) % m];
        const bool straight = (a0.out - a0.point).hypot() <= 1e-9 && (a1.in - a1.point).hypot() <= 1e-9;
        tindrel_geom::Rect box{std::min(c.p0.x, c.p3.x), std::min(c.p0.y, c.p3.y), std::max(c.p0.x, c.p3.x),
                               std::max(c.p0.y, c.p3.y)};
        for (double t : sweep::cubic_extrema(c)) tindrel_geom::rect_add(box, tindrel_geom::eval(c, t));
        // Grown by the tolerance, so a junction lying slightly off the curve is still found.
        box = {box.x0 - e, box.y0 - e, box.x1 + e, box.y1 + e};
        std::vector<double> ts;
        auto it = std::lower_bound(junctions.begin(), junctions.end(), box.x0, [](Point p, double x) { return p.x < x; });
        for (; it != junctions.end() && it->x <= box.x1; ++it) {
          if (it->y < box.y0 || it->y > box.y1) continue;
          const auto n = fit::nearest(c, *it, 1e-9);
          if (std::sqrt(n.distance_sq) <= e) ts.push_back(n.t);
        }
        std::sort(ts.begin(), ts.end(), total_less);
        // Only a junction at the segment's start is noted here. One at its end is noted by the
        // next segment, whose start it is.
        const bool starts_at_junction = !ts.empty() && ts.front() < 1e-9;
        std::vector<double> cuts{0.0};
        for (double t : ts)
          if (t > 1e-9 && t < 0.999999999) cuts.push_back(t);
        cuts.push_back(1.0);
        std::vector<double> kept;
        for (double t : cuts)
          if (kept.empty() || std::fabs(t - kept.back()) > 1e-9) kept.push_back(t);
        // With a junction at 0.4 and none at the start, the cuts 0, 0.4, 1 give two pieces, and
        // only the second is marked as beginning at a junction.
        for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
          const CubicBez q = tindrel_geom::subsegment(c, kept[k], kept[k + 1]);
          pieces.push_back(straight ? CurvePiece{q.p0, q.p0, q.p3, q.p3, true} : CurvePiece{q.p0, q.p1, q.p2, q.p3, false});
          marks.push_back(k > 0 || starts_at_junction);
        }
      }
      const auto firstmark = std::find(marks.begin(), marks.end(), 1);
      // A loop that meets no junction stays one run, starting at its first anchor.
      if (firstmark == marks.end()) {
        runs.push_back({std::move(pieces), shape.item});
        continue;
      }
      const std::size_t r = static_cast<std::size_t>(firstmark - marks.begin());
      // Rotating makes the first piece start at a junction, so the pieces before the first mark
      // join the last run. Marks 0 1 0 1 0 become 1 0 1 0 0: two runs, of two and three pieces. It
      // also ensures that runs.back() below belongs to this sub-path.
      std::rotate(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(r), pieces.end());
      std::rotate(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(r), marks.end());
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (marks[k]) runs.push_back({{}, shape.item});
        runs.back().pieces.push_back(pieces[k]);
      }
    }

  // The cell is as wide as the tolerance given to same_edge, so a matching midpoint can only be in
  // the same cell or one of its eight neighbours.
  const double cell = 10.0 * e;
  std::vector<OutlineEdge> edges;
  std::vector<OutlineRun> accepted;
  std::unordered_map<Key, std::vector<std::size_t>, KeyHash> grid;
  for (auto& run : runs) {
    std::vector<double> len;
    double T = 0.0;
    for (const auto& p : run.pieces) {
      len.push_back(tindrel_geom::arclen(CubicBez{p.p0, p.p1, p.p2, p.p3}, 1e-6));
      T += len.back();
    }
    // Halfway by arc length does not depend on how the run was cut or which way it goes. Pieces of
    // lengths 3 and 5 give h = 4, which is 1 into the second piece.
    const double h = T / 2.0;
    Point mid = run.pieces.front().p0;
    double c = 0.0;
    for (std::size_t k = 0; k < run.pieces.size(); ++k) {
      const double L = len[k];
      if (L > 0.0 && c + L >= h) {
        const double d = h - c;
        const CubicBez q{run.pieces[k].p0, run.pieces[k].p1, run.pieces[k].p2, run.pieces[k].p3};
        const double t = d <= 0.0 ? 0.0 : d >= L ? 1.0 : tindrel_geom::inv_arclen(q, d, 1e-6);
        mid = tindrel_geom::eval(q, t);
        break;
      }
      c += L;
    }
    const Point start = run.pieces.front().p0, end = run.pieces.back().p3;
    const std::int64_t cx = cell_of(mid.x / cell), cy = cell_of(mid.y / cell);
    std::optional<std::size_t> match;
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        // The sums are unsigned because signed ones would overflow at the pinned end cells.
        const auto it = grid.find({static_cast<std::uint64_t>(cx) + static_cast<std::uint64_t>(dx), static_cast<std::uint64_t>(cy) + static_cast<std::uint64_t>(dy)});
        if (it == grid.end()) continue;
        // The lowest matching index wins, so the result does not hang on the order in which cells
        // are visited.
        for (std::size_t k : it->second)
          if (same_edge(edges[k], start, end, mid, cell) && (!match || k < *match)) match = k;
      }
    if (match) {
      // Shapes come back-most first, so a later run lies further to the front: it hands over its
      // item, while the geometry accepted first stays.
      accepted[*match].item = run.item;
      continue;
    }
    grid[{static_cast<std::uint64_t>(cx), static_cast<std::uint64_t>(cy)}].push_back(edges.size());
    edges.push_back({start, end, mid});
    accepted.push_back(std::move(run));
  }
  std::vector<PathfinderShape> out;
  for (const auto& run : accepted)
    if (auto sp = boolean::pieces_to_sub_path(run.pieces, false))
      out.push_back({tindrel_geom::path::path_data_from_sub_path(std::move(*sp)), run.item, FillRule::NonZero});
  return out;
}

}  // namespace tindrel_pathops::pathfinder
