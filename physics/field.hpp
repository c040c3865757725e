#pragma once
// Grids the melt and particle runs share: a spatial index of outline segments, rings filled into a
// cell mask, the exact Euclidean distance transform, point density fields, marching squares into
// rings, and the clean-up of traced rings (even resampling with smoothing, simplification, flagged
// runs, the area and roundness test).
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "physics/geometry.hpp"

namespace ostrel_physics::field {

// ---- Segment grid ----

// A chain of points, closed back to its first unless `closed` is false.
struct Polyline {
  std::vector<Point> points;
  bool closed = true;
};

// A segment of the grid's polylines: polyline index, and segment k from point k to the next.
struct SegmentRef {
  std::uint32_t polyline = 0;
  std::uint32_t segment = 0;
};

// An integer cell of a grid.
struct CellKey {
  std::int32_t x = 0, y = 0;
  bool operator==(const CellKey&) const = default;
};
// FNV-1a over the key's eight bytes (x then y, little-endian).
struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const;
};

// Cell index of particles (dense up to `limit` cells, hashed beyond); cells keep the input order.
struct PointCellIndex;
using PointGrid = PointCellIndex;
PointGrid build_point_grid(const std::vector<std::array<std::int32_t, 3>>& items, std::uint64_t limit);
// Point ids by integer cell (x, y): one table of cells when the items' box holds at most `limit` cells,
// else a hash map. `cell` calls f(id) for each id in cell (cx, cy), nothing outside.
struct PointCellIndex {
  std::int32_t min_x = std::numeric_limits<std::int32_t>::max(), min_y = std::numeric_limits<std::int32_t>::max();
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint32_t> starts, ids;
  std::unordered_map<field::CellKey, std::vector<std::uint32_t>, field::CellKeyHash> map;
  static PointCellIndex build(const std::vector<std::array<std::int32_t, 3>>& items, std::uint64_t limit) {
    PointCellIndex g;
    if (items.empty()) return g;
    std::int32_t x1 = items[0][0], y1 = items[0][1];
    g.min_x = items[0][0];
    g.min_y = items[0][1];
    for (const auto& it : items) {
      g.min_x = std::min(g.min_x, it[0]);
      g.min_y = std::min(g.min_y, it[1]);
      x1 = std::max(x1, it[0]);
      y1 = std::max(y1, it[1]);
    }
    const std::uint64_t w = std::uint64_t(std::int64_t(x1) - g.min_x + 1), h = std::uint64_t(std::int64_t(y1) - g.min_y + 1);
    if (h <= limit && w <= limit / h) {
      g.width = w;
      g.height = h;
      g.starts.assign(w * h + 1, 0);
      auto idx = [&](const std::array<std::int32_t, 3>& it) {
        return std::uint64_t(std::int64_t(it[1]) - g.min_y) * w + std::uint64_t(std::int64_t(it[0]) - g.min_x);
      };
      for (const auto& it : items) ++g.starts[idx(it) + 1];
      for (std::uint64_t c = 0; c < w * h; ++c) g.starts[c + 1] += g.starts[c];
      g.ids.resize(items.size());
      std::vector<std::uint32_t> fill(g.starts.begin(), g.starts.end() - 1);
      for (const auto& it : items) g.ids[fill[idx(it)]++] = static_cast<std::uint32_t>(it[2]);
    } else {
      for (const auto& it : items) g.map[{it[0], it[1]}].push_back(static_cast<std::uint32_t>(it[2]));
    }
    return g;
  }
  template <class F>
  void cell(std::int64_t cx, std::int64_t cy, F f) const {
    if (width) {
      const std::int64_t x = cx - min_x, y = cy - min_y;
      if (x < 0 || y < 0 || std::uint64_t(x) >= width || std::uint64_t(y) >= height) return;
      const std::uint64_t k = std::uint64_t(y) * width + std::uint64_t(x);
      for (std::uint32_t e = starts[k]; e < starts[k + 1]; ++e) f(ids[e]);
    } else if (!map.empty()) {
      // A neighbour of a saturated cell lies past the i32 range: no entry can be there.
      constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      if (cx < lo || cx > hi || cy < lo || cy > hi) return;
      auto it = map.find({static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)});
      if (it != map.end())
        for (auto id : it->second) f(id);
    }
  }
};

inline PointGrid build_point_grid(const std::vector<std::array<std::int32_t, 3>>& items, std::uint64_t limit) {
  return PointCellIndex::build(items, limit);
}

// Polyline segments by square cell of side `cell` (at least 0.001), dense up to kDenseCellLimit cells.
struct SegmentGrid {
  std::vector<Polyline> polylines;
  std::vector<std::uint32_t> starts;  // dense mode: cells + 1 prefix offsets
  std::vector<SegmentRef> entries;
  std::int32_t min_x = 0, min_y = 0;
  std::uint64_t width = 0, height = 0;  // 0 in sparse mode
  std::optional<std::unordered_map<CellKey, std::vector<SegmentRef>, CellKeyHash>> sparse;
  float cell = 0.001f;
};

// The nearest segment found: which one, its closest point and the distance; `found` false for none.
struct SegmentHit {
  bool found = false;
  std::size_t polyline = 0;
  std::size_t segment = 0;
  Point closest{0, 0};
  float distance = 0.0f;
};

inline constexpr std::uint64_t kDenseCellLimit = 1u << 20;

SegmentGrid build_segment_grid(std::vector<Polyline> polylines, float cell);
// The nearest point of any indexed segment within `radius` of p (a tie keeps the first met).
SegmentHit grid_neighbours_iter(const SegmentGrid& grid, Point p, float radius);

// The contact record of one outline point against the nearest obstacle segment.
struct SnapRecord {
  bool snapped = false;
  std::size_t polyline = 0, segment = 0;
  Point e{0, 0};
  float distance = 0.0f;
};
// Records of `count` points of `ring` from index `first`: a point is in contact when a segment lies
// within r and the point is blocked, or it faces the segment and the probe a quarter of r beyond
// the nearest point along its left normal is blocked.
std::vector<SnapRecord> ring_point_neighbours_job(const Ring& ring, std::size_t first, std::size_t count,
                                                  const SegmentGrid& grid, float r,
                                                  const std::function<bool(Point)>& blocked);

struct FlaggedRing;
// The stretches of a closed ring that rest on the outlines moved onto them (flag 1), short gaps between
// snapped points on one outline bridged with its own points. `query` gives one record per ring point
// for the snap radius; `settled` tells whether the liquid rests at a snapped point.
FlaggedRing snap_ring_to_outlines(const Ring& ring, const SegmentGrid& outlines, float reach, std::size_t min_run,
                                  const std::function<std::vector<SnapRecord>(float)>& query,
                                  const std::function<bool(Point)>& settled);

// ---- Rasterisation and distance ----

// A grid of columns × rows square cells from (origin_x, origin_y), and a window of its cells.
struct GridGeometry {
  std::uint64_t columns = 0, rows = 0;
  float origin_x = 0.0f, origin_y = 0.0f;
  float cell = 1.0f;
};
struct CellWindow {
  std::uint64_t first_column = 0, first_row = 0, columns = 0, rows = 0;
};

// The window's cells whose centre the rings cover under the nonzero rule (one byte each, row-major).
std::vector<std::uint8_t> rasterize_rings(const Rings& rings, const GridGeometry& grid, const CellWindow& window);
// Distance in cells from each cell to the nearest cell whose byte is not 0 (+infinity when none is).
std::vector<float> distance_transform(const std::vector<std::uint8_t>& mask, std::uint64_t width, std::uint64_t height);
// One line: the lower envelope of the parabolas (q - p)^2 + f(p). `v` holds n indices, `z` n + 1 values.
void distance_transform_1d(const double* f, double* out, std::size_t n, std::size_t* v, double* z);

// ---- Density fields ----

// The sum of the density kernel (1 - d²/h²)³ over a hexagonal lattice of unit spacing; +inf for h beyond 86 600.
float hex_kernel_sum(float h);
// Every point spreads (1 - d^2/R^2)^3 * norm over the nodes within R; node (i, j) at origin + (i, j) * cell.
std::vector<float> density_field(const std::vector<Point>& points, float origin_x, float origin_y,
                                 std::uint64_t columns, std::uint64_t rows, float cell, float radius, float norm);

// One group's density values over a window of the shared grid (row-major, width × height).
struct LocalField {
  std::vector<float> values;
  std::uint64_t first_column = 0, first_row = 0, width = 0, height = 0;
};
// The shared node grid a group's density is spread on, how many cells beyond its points' box it
// reaches, and the kernel's radius and norm.
struct GroupGridContext {
  float origin_x = 0, cell = 1;
  std::int64_t reach = 2;
  float origin_y = 0;
  std::uint64_t columns = 0, rows = 0;
  float radius = 1, norm = 1;
};
// The density of one group's points over their box grown by `reach` cells, clipped to the grid; none
// without finite points or when the box misses the grid.
std::optional<LocalField> shape_cells_job(const std::vector<Point>& points, const GroupGridContext& c);
// Per node of the shared grid: the groups' summed density, the largest and the runner-up, and the
// group that holds the largest.
struct CombinedGrids {
  std::vector<float> sum, maximum, runner_up;
  std::vector<std::int32_t> owner;
};
// Adds row `row` of every group's field into the combined grids (values ≤ 0 pass over).
void chunk_fill_job(std::uint64_t row, CombinedGrids& grids, std::uint64_t columns,
                    const std::vector<std::optional<LocalField>>& fields);

// ---- Contours ----

// Closed iso-rings of the node values at `level` (node coordinates; rings around values above the
// level have a negative shoelace sum).
Rings trace_contours(const std::vector<float>& values, std::uint64_t columns, std::uint64_t rows, float level);

struct OutlineSettings {
  float simplify = 0.0f;  // tolerance as a factor of the cell
  float min_area = 0.0f;
  float hole_keep_area = 0.0f;
  float hole_test_area = 0.0f;
  std::vector<std::array<float, 4>> boxes;  // x0, y0, x1, y1
};
// The world rings of the region the points cover (the 0.5 level of their normalised density).
Rings point_region_contours(const std::vector<Point>& points, float spacing, float cell_factor, float radius_factor,
                            const OutlineSettings& settings);
// One ring list per group for points that share the space (each index below `groups`).
std::vector<Rings> group_region_contours(const std::vector<Point>& points, const std::vector<std::uint32_t>& group,
                                         std::size_t groups, float spacing, float cell_factor, float radius_factor,
                                         const OutlineSettings& settings);

// ---- Ring clean-up ----

// The ring resampled to about `spacing` apart (at least 8 points), smoothed and offset as the clean-up
// asks; returned as it is when it has 2 points or fewer, `spacing` ≤ 0 or a perimeter within 3 spacings.
Ring resample_ring(const Ring& ring, float spacing, float smoothing, float offset);
// Each point the `weight_sum`-normalised weighted mean of the `weights.size()` points from `half_width` before it.
std::vector<Point> smooth_ring_job(const Ring& ring, const std::vector<float>& weights, std::size_t half_width,
                                   float weight_sum);
// Each point moved by d along the left normal of its neighbours' chord (kept where they coincide).
std::vector<Point> displace_ring_job(const Ring& ring, float d);
// Douglas–Peucker within `tolerance`; rings of 7 points or fewer, or a tolerance ≤ 0, come back as they are.
Ring simplify_ring(const Ring& ring, float tolerance);
// The points whose keep byte is not 0, in order; the walk ends with the shorter of the two lists.
Ring kept_points(const Ring& points, std::vector<char> keep);
// A ring with one flag byte per point (1: resting on an outline).
struct FlaggedRing {
  Ring points;
  std::vector<std::uint8_t> flags;
};
// Appends point i and marker byte i of every index in [a, b) whose keep flag is exactly 1.
void flagged_entries_job(std::size_t a, std::size_t b, const std::vector<char>& keep, const Ring& points,
                         const std::vector<std::uint8_t>& markers, Ring& kept_points, std::vector<std::uint8_t>& kept_markers);
// Simplifies within `tolerance` keeping every end of a flagged run; a ring flagged all round is
// simplified almost not at all and stays flagged.
FlaggedRing simplify_flagged_ring(const Ring& ring, const std::vector<std::uint8_t>& flags, float tolerance);
// Runs of flags equal to 1 as (first, last), walking the ring once from its first 0 (a run may wrap),
// runs of one point included; no 0 at all gives (0, n - 1).
std::vector<std::array<std::uint32_t, 2>> flagged_spans(const std::vector<std::uint8_t>& flags);
// Whether a traced ring is kept: an outer ring of at least `min_area`, a hole of at least `hole_keep_area`,
// or a hole of at least `hole_test_area` centred in one of `boxes` and round enough (4πA / P² ≥ 0.25).
bool ring_is_compact_in_boxes(const Ring& ring, float scale, float ox, float oy, float min_area, float hole_keep_area,
                              float hole_test_area, const std::vector<std::array<float, 4>>& boxes);
// Kept rings of a traced item, mapped by (scale, offset) and simplified by tolerance * scale.
Rings filter_shape_rings(Rings rings, float scale, float ox, float oy, const OutlineSettings& limits, float map_scale,
                         float map_ox, float map_oy, float tolerance);

// (i + q) mod n for i = a ... b inclusive (empty when b < a).
std::vector<std::uint64_t> wrapped_indices(std::uint64_t a, std::uint64_t b, std::uint64_t q, std::uint64_t n);
// (q + n - i) mod n for i = a ... b - 1, in wrapping u64 arithmetic: from q backward round a ring of n.
std::vector<std::uint64_t> reversed_wrapped_indices(std::uint64_t a, std::uint64_t b, std::uint64_t q, std::uint64_t n);
// The indices i of [a, b) whose flag is set and that start or end a run (cyclic over n flags).
std::vector<std::size_t> flag_run_ends(const std::vector<std::uint8_t>& flags, std::size_t n, std::size_t a,
                                       std::size_t b);
// The indices i in [a, b) whose list holds at least one entry, ascending.
std::vector<std::uint64_t> non_empty_indices(const std::vector<std::vector<Point>>& lists, std::uint64_t a,
                                             std::uint64_t b);

// Runs of 2 or more consecutive points whose byte is 1, as (first, last) pairs, found by walking the
// ring once from its first unmarked point (a run may wrap past the end); all marked gives (0, n - 1).
std::vector<std::array<std::uint32_t, 2>> mark_runs(const std::vector<std::uint8_t>& marks);

}  // namespace ostrel_physics::field
