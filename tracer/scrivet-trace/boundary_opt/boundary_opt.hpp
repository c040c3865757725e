#pragma once
// Boundary optimisation: the map's boundary points move to minimise a rendering energy against the
// image, without folding. The energy renders each boundary pixel as an area-weighted mix of the two
// faces' fills; a robust smoothness term and an anchor keep boundaries in shape.
#include <chrono>
#include <cstdint>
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

enum class DepKind : std::uint32_t { Vertex = 0, VerticalCrossing = 1, HorizontalCrossing = 2, Corner = 3 };

struct PointDep {
  DepKind kind = DepKind::Vertex;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  double coord = 0;
  void add_gradient(double gx, double gy, std::span<const Point> positions, std::span<Point> gradient) const;
};

struct PixelPiece {
  PointDep start_dep;
  PointDep end_dep;
  Point start_point;
  Point end_point;
  std::uint32_t edge = 0;
  std::int32_t next = -1;
};

// A piece of an edge inside one pixel, before it is linked into the pixel's list.
struct PixelCut {
  std::size_t pixel = 0;
  PixelPiece piece;
};

// What one run of boundary pixels adds to the data energy: its energy terms and gradient steps in the
// order the serial sum takes them, and its cell trace lines.
struct PixelSums {
  struct Step {
    std::uint32_t var;
    std::uint32_t axis;  // 0 x, 1 y
    double value;
  };
  std::vector<double> terms;
  std::vector<Step> steps;
  std::string cells;
};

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
  std::vector<std::vector<PixelCut>> cut_runs;
  std::vector<PixelSums> pixel_sums;

  EnergyContext(const planar::PlanarMap& m, const BoundaryVars& v, std::span<const gradient::Rgb> image,
                std::span<const gradient::RegionFill> f, const AlphaInput& a);
};

void rasterize_pieces(EnergyContext& ctx, std::span<const Point> positions);
double data_energy(EnergyContext& ctx, std::span<const Point> positions, std::span<Point> gradient);
double regularizer_energy(const EnergyContext& ctx, std::span<const Point> positions, std::span<Point> gradient);
double border_param(Point p, double x, double y);
std::vector<Point> border_corners(double a, double b, bool forward, double x, double y);

std::uint64_t count_folds(std::span<const planar::PlanarEdge> edges,
                          std::span<const std::vector<std::uint32_t>> edge_vars, std::span<const Point> positions);

// When the descent ends early: `allowance_ms` after the solve is entered (its set-up and first
// evaluations count), and in any case at `deadline`. A line-search trial that would start past
// either is not started: the last accepted step stands.
struct SolveLimit {
  std::optional<std::uint64_t> allowance_ms;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

std::optional<BoundaryOptReport> optimize_boundaries(planar::PlanarMap& map, std::span<const gradient::Rgb> rgb,
                                                     std::span<const gradient::RegionFill> fills, const SolveLimit& limit,
                                                     const AlphaInput& alpha,
                                                     std::span<const std::uint8_t> held_faces = {});

}  // namespace scrivet_trace::boundary_opt
