#pragma once
// Boundary optimisation: the map's boundary points move to minimise a rendering energy against the
// image, without folding. The energy renders each boundary pixel as an area-weighted mix of the two
// faces' fills; a robust smoothness term and an anchor keep boundaries in shape.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/planar.hpp"
#include "tracer/scrivet-trace/trace_types.hpp"

namespace scrivet_trace::boundary_opt {

using planar::Point;

struct BoundaryOptReport {
  double initial_energy = 0;
  double final_energy = 0;
  std::uint64_t iterations = 0;
  std::uint64_t moved_points = 0;
  double scale = 1;
};

struct BoundaryVars {
  std::vector<Point> positions;
  std::vector<std::uint8_t> is_node;
  std::vector<std::vector<std::uint32_t>> edge_vars;
  std::vector<Point> start_positions;
};
BoundaryVars build_vars(const planar::PlanarMap& map);

enum class DepKind : std::uint8_t { Vertex = 0, VerticalCrossing = 1, HorizontalCrossing = 2, Corner = 3 };

struct PointDep {
  DepKind kind = DepKind::Vertex;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  double coord = 0;
  void add_gradient(double gx, double gy, std::span<const Point> positions, std::span<Point> gradient) const;
};

// A piece of an edge inside one pixel. Its deps name only its segment's ends (`from`, `to`): the start
// is `from` itself or a crossing of the segment with a grid line, the end a crossing or `to` itself.
// Its points are worked out from those, by the same operations the cut takes, wherever asked: a piece
// is kept only while its segment's ends keep their bits, so they come out as they were cut.
struct PixelPiece {
  double start_coord = 0, end_coord = 0;
  std::uint64_t pixel = 0;
  std::uint32_t from = 0, to = 0;
  std::uint32_t edge = 0;
  std::int32_t next = -1;
  DepKind start_kind = DepKind::Vertex, end_kind = DepKind::Vertex;
  PointDep start_dep() const {
    return start_kind == DepKind::Vertex ? PointDep{DepKind::Vertex, from, from, start_coord}
                                         : PointDep{start_kind, from, to, start_coord};
  }
  PointDep end_dep() const {
    return end_kind == DepKind::Vertex ? PointDep{DepKind::Vertex, to, to, end_coord} : PointDep{end_kind, from, to, end_coord};
  }
  // Where the segment from P0 to P1 crosses the grid line at `coord`, x (vertical) or y.
  static Point crossing(DepKind kind, double coord, Point P0, Point P1) {
    const double t = kind == DepKind::VerticalCrossing ? (coord - P0.x) / (P1.x - P0.x) : (coord - P0.y) / (P1.y - P0.y);
    return {P0.x + t * (P1.x - P0.x), P0.y + t * (P1.y - P0.y)};
  }
  Point start_point(std::span<const Point> pos) const {
    return start_kind == DepKind::Vertex ? pos[from] : crossing(start_kind, start_coord, pos[from], pos[to]);
  }
  Point end_point(std::span<const Point> pos) const {
    return end_kind == DepKind::Vertex ? pos[to] : crossing(end_kind, end_coord, pos[from], pos[to]);
  }
};
static_assert(sizeof(PixelPiece) <= 48);

// What one run of boundary pixels adds to the data energy: its energy terms and gradient steps in the
// order the serial sum takes them, and its cell trace lines.
struct PixelSums {
  // Packed: 13 bytes where the aligned one took 16, in pools that hold several a boundary pixel.
  struct [[gnu::packed]] Step {
    std::uint32_t var;
    std::uint8_t axis;  // 0 x, 1 y
    double value;
  };
  std::vector<double> terms;
  std::vector<Step> steps;
  std::string cells;
};

// What each of a run of boundary pixels adds to the data energy, pixel after pixel: pixel k's terms
// end at term_end[k] and its gradient steps at step_end[k].
struct PixelRecords {
  std::vector<double> terms;
  std::vector<PixelSums::Step> steps;
  std::vector<std::size_t> term_end, step_end;
  void clear() {
    terms.clear();
    steps.clear();
    term_end.clear();
    step_end.clear();
  }
};

// One pixel's share kept in the context's pools.
struct PixelRecord {
  std::uint64_t pixel = 0;
  std::size_t term_at = 0, step_at = 0;
  std::uint32_t terms = 0, steps = 0;
};

// The energy of a pixel depends only on the pieces in it and on the points they were cut from: a
// line-search trial moves few points, so each evaluation cuts again only the edges whose points
// moved and works out again only the pixels those edges touch, before or after. The data energy
// must be given the positions the pieces were last cut at.
struct EnergyContext {
  std::vector<PixelPiece> pieces;
  std::vector<std::int32_t> pixel_head;
  std::vector<std::uint64_t> active_pixels;
  const planar::PlanarMap* map = nullptr;
  const BoundaryVars* vars = nullptr;
  std::span<const gradient::Rgb> rgb;
  std::span<const gradient::RegionFill> fills;
  std::size_t width = 0;
  std::size_t height = 0;
  const AlphaInput* alpha = nullptr;
  double smooth_weight = 1;
  double anchor_weight = 0;
  bool cell_trace = false;
  // Work buffers the evaluations reuse.
  std::vector<PixelSums> pixel_sums;
  // Each edge's pieces as last cut (each held at its exact length), and the positions they were cut at.
  std::vector<std::vector<PixelPiece>> edge_cuts;
  std::vector<Point> cut_positions;
  std::vector<std::uint32_t> cut_again;
  // A pixel's flags, in one byte: listed (a boundary pixel of the last cut), relinked (its list is
  // linked again by the cut under way) and stale (its pieces changed since the last data energy).
  static constexpr std::uint8_t kListed = 1, kRelinked = 2, kStale = 4;
  std::vector<std::uint8_t> flags;
  // The last cut's boundary pixels, and the ones a new cut adds.
  std::vector<std::uint64_t> last_active, newly_active;
  // The pixels whose lists a cut links again, a flag an edge cut again, and how many pieces the
  // edges' cuts hold (`pieces` holds those linked and some left).
  std::vector<std::uint8_t> recut;
  std::vector<std::uint64_t> relink;
  std::size_t live_pieces = 0;
  // Pixels whose pieces changed since the last data energy.
  std::vector<std::uint64_t> stale_pixels;
  // Each pixel's share as last worked out: record_of[pixel] indexes `records`, or is -1. The pools
  // only grow between compactions, so a share kept stays where it is.
  std::vector<PixelRecord> records;
  std::vector<double> term_pool;
  std::vector<PixelSums::Step> step_pool;
  std::vector<std::int32_t> record_of;
  std::vector<std::size_t> fresh;
  std::vector<PixelRecords> fresh_runs;

  EnergyContext(const planar::PlanarMap& m, const BoundaryVars& v, std::span<const gradient::Rgb> image,
                std::span<const gradient::RegionFill> f, const AlphaInput& a);
};

void rasterize_pieces(EnergyContext& ctx, std::span<const Point> positions);
double data_energy(EnergyContext& ctx, std::span<const Point> positions, std::span<Point> gradient);
// Adds to `gradient` what data_energy would, without the energy: where the pieces changed since the
// last data energy, it is worked out by data_energy itself.
void data_gradient(EnergyContext& ctx, std::span<const Point> positions, std::span<Point> gradient);
double regularizer_energy(const EnergyContext& ctx, std::span<const Point> positions, std::span<Point> gradient);
double border_param(Point p, double x, double y);
std::vector<Point> border_corners(double a, double b, bool forward, double x, double y);

// Pairs of boundary segments that cross or touch. With `moved` (a flag a point), only the pairs with
// a segment one of whose points is flagged: where no other point moved between two position sets, the
// counts of the two differ by what their full counts do.
std::uint64_t count_folds(std::span<const planar::PlanarEdge> edges,
                          std::span<const std::vector<std::uint32_t>> edge_vars, std::span<const Point> positions,
                          std::span<const std::uint8_t> moved = {});

// The descent's time allowance: its clock starts after the first evaluations, and an iteration starts
// only while the elapsed whole milliseconds do not exceed `allowance_ms`. `now`, where given, is the
// clock (steady_clock's otherwise).
struct SolveLimit {
  std::optional<std::uint64_t> allowance_ms;
  std::function<std::chrono::steady_clock::time_point()> now;
};

std::optional<BoundaryOptReport> optimize_boundaries(planar::PlanarMap& map, std::span<const gradient::Rgb> rgb,
                                                     std::span<const gradient::RegionFill> fills, const SolveLimit& limit,
                                                     const AlphaInput& alpha,
                                                     std::span<const std::uint8_t> held_faces = {});

}  // namespace scrivet_trace::boundary_opt
