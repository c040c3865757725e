// Conjugate-gradient descent of the boundary energy with a backtracking line search, every move kept
// within one pixel, and a fold guard that scales the move back or refuses it.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/boundary_opt/boundary_opt.hpp"

namespace scrivet_trace::boundary_opt {

BoundaryVars build_vars(const planar::PlanarMap& map) {
  BoundaryVars v;
  std::unordered_map<planar::NodeId, std::uint32_t> node_var;
  auto add = [&](Point p, bool node) {
    v.positions.push_back(p);
    v.is_node.push_back(node ? 1 : 0);
    return static_cast<std::uint32_t>(v.positions.size() - 1);
  };
  auto node = [&](planar::NodeId id, Point p) {
    auto it = node_var.find(id);
    if (it != node_var.end()) return it->second;
    const std::uint32_t k = add(p, true);
    node_var.emplace(id, k);
    return k;
  };
  for (const auto& e : map.edges) {
    std::vector<std::uint32_t> ev;
    const std::size_t n = e.points.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (e.closed) ev.push_back(add(e.points[k], false));
      else if (k == 0) ev.push_back(node(e.start, e.points[k]));
      else if (k + 1 == n) ev.push_back(node(e.end, e.points[k]));
      else ev.push_back(add(e.points[k], false));
    }
    v.edge_vars.push_back(std::move(ev));
  }
  v.start_positions = v.positions;
  return v;
}

std::optional<BoundaryOptReport> optimize_boundaries(planar::PlanarMap& map, std::span<const gradient::Rgb> rgb,
                                                     std::span<const gradient::RegionFill> fills, const SolveLimit& limit,
                                                     const AlphaInput& alpha,
                                                     std::span<const std::uint8_t> held_faces) {
  namespace progress = scrivet_core::progress;
  using Clock = std::chrono::steady_clock;
  auto now = [&] { return limit.now ? limit.now() : Clock::now(); };
  if (map.width == 0 || map.height == 0 || map.edges.empty() || rgb.size() < map.width * map.height) return std::nullopt;
  BoundaryVars vars = build_vars(map);
  const std::size_t N = vars.positions.size();
  if (N < 3) return std::nullopt;
  const bool dbg = scrivet_core::env_flag("SCRIVET_BOPTDBG");
  // Held only through the descent: the fold guard after it takes the memory back.
  std::optional<EnergyContext> held_ctx(std::in_place, map, vars, rgb, fills, alpha);
  EnergyContext& ctx = *held_ctx;
  ctx.cell_trace = scrivet_core::env_flag("SCRIVET_BOPT_CELLS");
  ctx.smooth_weight = 1;
  ctx.anchor_weight = 0;
  std::vector<Point> x = vars.positions;
  rasterize_pieces(ctx, x);
  const double ed0 = data_energy(ctx, x, {});
  const double es0 = regularizer_energy(ctx, x, {});
  if (!(ed0 > 0) || !(es0 > 0)) return std::nullopt;
  ctx.smooth_weight = 0.05 * ed0 / es0;
  ctx.anchor_weight = 0.1 * ed0 / static_cast<double>(N);
  // The outlines of held faces keep their points: a zero gradient there never moves them.
  std::vector<std::uint8_t> held(N, 0);
  bool any_held = false;
  for (std::size_t ei = 0; ei < map.edges.size(); ++ei) {
    const auto& e = map.edges[ei];
    auto is_held = [&](planar::FaceId f) { return f < held_faces.size() && held_faces[f] != 0; };
    if (!is_held(e.left) && !is_held(e.right)) continue;
    for (const std::uint32_t v : vars.edge_vars[ei]) held[v] = 1;
    any_held = true;
  }
  std::vector<Point> g(N, Point{0, 0});
  auto hold = [&](std::vector<Point>& grad) {
    if (any_held)
      for (std::size_t i = 0; i < N; ++i)
        if (held[i]) grad[i] = Point{0, 0};
  };
  auto evaluate = [&](std::span<const Point> p, std::vector<Point>& grad) {
    std::fill(grad.begin(), grad.end(), Point{0, 0});
    rasterize_pieces(ctx, p);
    const double ed = data_energy(ctx, p, grad);
    const double e = ed + regularizer_energy(ctx, p, grad);
    hold(grad);
    return e;
  };
  const double E0 = evaluate(x, g);
  double E = E0;
  std::vector<Point> d(N);
  double G = 0;
  for (std::size_t i = 0; i < N; ++i) {
    d[i] = {-g[i].x, -g[i].y};
    G += g[i].x * g[i].x + g[i].y * g[i].y;
  }
  // The allowance's clock starts here, after the first evaluations.
  const Clock::time_point started = limit.allowance_ms ? now() : Clock::time_point{};
  auto out_of_time = [&] {
    if (!limit.allowance_ms) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started).count();
    return ms > 0 && static_cast<std::uint64_t>(ms) > *limit.allowance_ms;
  };
  std::uint64_t accepted = 0;
  std::vector<Point> xt(N), gt(N);
  for (int it = 0; it < 48; ++it) {
    if (out_of_time()) break;
    progress::set_work("iterations", static_cast<std::uint64_t>(it), 48);
    double dmax = 0;
    for (const auto& di : d) {
      // Most points do not move: their zero length cannot be the longest.
      if (di.x == 0 && di.y == 0) continue;
      const double l = std::hypot(di.x, di.y);
      if (l > dmax) dmax = l;
    }
    if (dmax < 1e-12) break;
    double step = 0.35 / dmax, Et = 0;
    bool ok = false;
    for (int trial = 0; trial < 6; ++trial) {
      progress::checkpoint();
      for (std::size_t i = 0; i < N; ++i) {
        Point p{x[i].x + step * d[i].x, x[i].y + step * d[i].y};
        const Point s = vars.start_positions[i];
        // Only a move near a pixel long needs the exact length.
        const double ox = p.x - s.x, oy = p.y - s.y;
        if (ox * ox + oy * oy > 0.999) {
          const double off = std::hypot(ox, oy);
          if (off > 1) p = {s.x + ox / off, s.y + oy / off};
        }
        xt[i] = p;
      }
      // The energy alone decides a trial (the same sum with or without the gradient); only the one
      // taken works its gradient out. The cell trace shows every trial's pixels once.
      if (ctx.cell_trace) {
        Et = evaluate(xt, gt);
      } else {
        rasterize_pieces(ctx, xt);
        Et = data_energy(ctx, xt, {}) + regularizer_energy(ctx, xt, {});
        if (Et < E) {
          // The pieces are cut at xt and every pixel's share is kept: its gradient is the kept steps,
          // then the smoothness's, as evaluate adds them.
          std::fill(gt.begin(), gt.end(), Point{0, 0});
          data_gradient(ctx, xt, gt);
          regularizer_energy(ctx, xt, gt);
          hold(gt);
        }
      }
      if (Et < E) {
        ok = true;
        break;
      }
      step *= 0.4;
    }
    if (!ok) break;
    const double rel = (E - Et) / std::max(E, 1e-12);
    E = Et;
    x = xt;
    accepted = static_cast<std::uint64_t>(it) + 1;
    if (dbg) {
      const std::string line = "  [bopt] it " + std::to_string(it) + " step " + tl::num::fixed(step, 4) + " E " +
                               tl::num::fixed(Et, 2) + " rel " + tl::num::fixed(rel, 5) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (rel < 1e-4) break;
    double Gp = 0;
    for (const auto& gi : gt) Gp += gi.x * gi.x + gi.y * gi.y;
    const double beta = G > 1e-30 ? Gp / G : 0;
    double dg = 0;
    for (std::size_t i = 0; i < N; ++i) {
      d[i] = {beta * d[i].x - gt[i].x, beta * d[i].y - gt[i].y};
      dg += d[i].x * gt[i].x + d[i].y * gt[i].y;
    }
    if (dg >= 0)
      for (std::size_t i = 0; i < N; ++i) d[i] = {-gt[i].x, -gt[i].y};
    G = Gp;
  }
  held_ctx.reset();
  if (accepted == 0 || !(E < E0)) return std::nullopt;
  // Only a segment with a point the descent moved can meet others otherwise than at the start (the
  // scaled moves below leave the other points where they started): the guard compares the counts of
  // the pairs with such a segment, a few of a map's thousands.
  std::vector<std::uint8_t> moved(N, 0);
  for (std::size_t i = 0; i < N; ++i) {
    const Point a = x[i], b = vars.start_positions[i];
    moved[i] = std::bit_cast<std::uint64_t>(a.x) != std::bit_cast<std::uint64_t>(b.x) ||
               std::bit_cast<std::uint64_t>(a.y) != std::bit_cast<std::uint64_t>(b.y);
  }
  const std::uint64_t before = count_folds(map.edges, vars.edge_vars, vars.start_positions, moved);
  const std::vector<Point> xopt = x;
  double scale = 1;
  std::uint64_t after = count_folds(map.edges, vars.edge_vars, x, moved);
  while (after > before && scale > 0.1) {
    scale *= 0.5;
    for (std::size_t i = 0; i < N; ++i) {
      const Point s = vars.start_positions[i];
      x[i] = {s.x + scale * (xopt[i].x - s.x), s.y + scale * (xopt[i].y - s.y)};
    }
    after = count_folds(map.edges, vars.edge_vars, x, moved);
  }
  if (dbg) {
    const std::uint64_t all_before = count_folds(map.edges, vars.edge_vars, vars.start_positions);
    const std::string line = "  [bopt] folds before " + std::to_string(all_before) + ", scale kept " +
                             tl::num::fixed(scale, 3) + ", accepted " + (after > before ? "false" : "true") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (after > before) return std::nullopt;
  BoundaryOptReport rep{E0, E, accepted, 0, scale};
  for (std::size_t ei = 0; ei < map.edges.size(); ++ei) {
    auto& pts = map.edges[ei].points;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const Point nw = x[vars.edge_vars[ei][k]];
      if (std::hypot(nw.x - pts[k].x, nw.y - pts[k].y) > 1e-6) ++rep.moved_points;
      pts[k] = nw;
    }
  }
  return rep;
}

}  // namespace scrivet_trace::boundary_opt
