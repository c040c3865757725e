// The boundary energy: exact per-pixel areas of the two faces along each boundary, rendered against
// the image, plus smoothness and anchor terms, with the gradient through the cut points.
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "common/numbers.hpp"
#include "tracer/scrivet-trace/boundary_opt/boundary_opt.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::boundary_opt {
namespace {

struct Crossing {
  double t = 0;
  PointDep dep;
};

[[gnu::always_inline]] inline double wrap4(double v) {
  // What fmod gives, without its cost on every boundary pixel: within a turn either side the
  // subtraction is exact, and fmod's -0 < r < 0 adds the same 4.
  if (v >= 0 && v < 4) return v;
  if (v >= 4 && v < 8) return v - 4;
  if (v >= -4 && v < 0) return v + 4.0;
  double r = std::fmod(v, 4.0);
  if (r < 0) r += 4.0;
  return r;
}

// std::round without the library call (the sign of a zero aside, which no caller sees).
double round_half_away(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return v;  // 2^52 and more are whole, and NaN stays
  const double t = static_cast<double>(static_cast<std::int64_t>(v));
  const double f = v - t;  // exact
  return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

[[gnu::always_inline]] inline Point corner_point(int k, double x, double y) {
  switch (k) {
    case 0: return {x - 0.5, y - 0.5};
    case 1: return {x + 0.5, y - 0.5};
    case 2: return {x + 0.5, y + 0.5};
    default: return {x - 0.5, y + 0.5};
  }
}

[[gnu::always_inline]] inline void add_axis(std::vector<Crossing>& out, double a0, double a1, DepKind kind,
                                            std::uint32_t from, std::uint32_t to) {
  if (!(std::fabs(a1 - a0) > 1e-12)) return;
  const double lo = std::min(a0, a1), hi = std::max(a0, a1);
  if (!(lo > -1e9) || !(hi < 1e9) || !(hi - lo < 1048576)) return;
  for (double X = std::ceil(lo - 0.5) + 0.5; X < hi; X += 1.0) {
    const double t = (X - a0) / (a1 - a0);
    if (t > 1e-9 && t < 0.999999999) out.push_back({t, PointDep{kind, from, to, X}});
  }
}

// The gradient of a point that depends on `d` as (variable, axis 0 x / 1 y, value) steps, in the
// order they are added.
template <class Add>
void gradient_steps(const PointDep& d, double gx, double gy, std::span<const Point> pos, Add add) {
  switch (d.kind) {
    case DepKind::Vertex:
      add(d.from, 0, gx);
      add(d.from, 1, gy);
      return;
    case DepKind::VerticalCrossing: {
      const Point P = pos[d.from], Q = pos[d.to];
      const double dx = Q.x - P.x;
      if (std::fabs(dx) < 1e-9) return;
      const double s = (d.coord - P.x) / dx, dy = Q.y - P.y;
      add(d.from, 1, (1 - s) * gy);
      add(d.from, 0, (s - 1) * dy * gy / dx);
      add(d.to, 0, -(s * dy * gy / dx));
      add(d.to, 1, s * gy);
      return;
    }
    case DepKind::HorizontalCrossing: {
      const Point P = pos[d.from], Q = pos[d.to];
      const double dy = Q.y - P.y;
      if (std::fabs(dy) < 1e-9) return;
      const double s = (d.coord - P.y) / dy, dx = Q.x - P.x;
      add(d.from, 0, (1 - s) * gx);
      add(d.from, 1, (s - 1) * dx * gx / dy);
      add(d.to, 1, -(s * dx * gx / dy));
      add(d.to, 0, s * gx);
      return;
    }
    case DepKind::Corner: return;
  }
}

}  // namespace

void PointDep::add_gradient(double gx, double gy, std::span<const Point> pos, std::span<Point> g) const {
  gradient_steps(*this, gx, gy, pos, [&](std::uint32_t v, int axis, double value) { (axis == 0 ? g[v].x : g[v].y) += value; });
}

EnergyContext::EnergyContext(const planar::PlanarMap& m, const BoundaryVars& v, std::span<const gradient::Rgb> image,
                             std::span<const gradient::RegionFill> f, const AlphaInput& a)
    : map(&m), vars(&v), rgb(image), fills(f), width(m.width), height(m.height), alpha(&a) {
  pieces.reserve(4096);
  pixel_head.assign(width * height, -1);
  flags.assign(width * height, 0);
  record_of.assign(width * height, -1);
}

namespace {

// Whether the pool gives this thread any helpers.
bool one_thread() {
  return std::min<std::size_t>(static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())),
                               tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) <= 1;
}

// Cuts edge `ei` into pieces, one a pixel it crosses, handed to `put(piece)` in order.
template <class Put>
void cut_edge(const EnergyContext& ctx, std::span<const Point> pos, std::size_t ei, std::vector<Crossing>& cr,
              Put put) {
  const auto& e = ctx.map->edges[ei];
  if (e.left >= ctx.fills.size() || e.right >= ctx.fills.size()) return;
  const auto& v = ctx.vars->edge_vars[ei];
  const std::size_t h = v.size();
  if (h < 2) return;
  const std::size_t segs = e.closed ? h : h - 1;
  // The sides as doubles once; a pixel's place from the whole doubles below them by signed conversions
  // (the same values, where an unsigned 64-bit one takes several instructions).
  const double width = static_cast<double>(ctx.width), height = static_cast<double>(ctx.height);
  for (std::size_t k = 0; k < segs; ++k) {
    const std::uint32_t a = v[k], b = v[k + 1 == h ? 0 : k + 1];
    const Point P0 = pos[a], P1 = pos[b];
    cr.clear();
    add_axis(cr, P0.x, P1.x, DepKind::VerticalCrossing, a, b);
    add_axis(cr, P0.y, P1.y, DepKind::HorizontalCrossing, a, b);
    // A segment mostly crosses a few grid lines: there a stable insertion sort, cheaper than the
    // buffer stable_sort takes.
    auto earlier = [](const Crossing& x, const Crossing& y) { return x.t < y.t; };
    if (cr.size() > 16) std::stable_sort(cr.begin(), cr.end(), earlier);
    else
      for (std::size_t q = 1; q < cr.size(); ++q)
        for (std::size_t r = q; r > 0 && earlier(cr[r], cr[r - 1]); --r) std::swap(cr[r], cr[r - 1]);
    cr.push_back({1.0, PointDep{DepKind::Vertex, b, b, 0}});
    double ts = 0;
    PointDep ds{DepKind::Vertex, a, a, 0};
    for (const Crossing& c : cr) {
      if (c.t - ts > 1e-9) {
        const double m = (ts + c.t) / 2;
        const double px = round_half_away(P0.x + m * (P1.x - P0.x)), py = round_half_away(P0.y + m * (P1.y - P0.y));
        if (px >= 0 && py >= 0 && px < width && py < height)
          put(PixelPiece{ds.coord, c.dep.coord,
                         static_cast<std::size_t>(static_cast<std::int64_t>(py)) * ctx.width +
                             static_cast<std::size_t>(static_cast<std::int64_t>(px)),
                         a, b, static_cast<std::uint32_t>(ei), -1, ds.kind, c.dep.kind});
      }
      ts = c.t;
      ds = c.dep;
    }
  }
}

bool same_bits(Point a, Point b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y);
}

}  // namespace

void rasterize_pieces(EnergyContext& ctx, std::span<const Point> pos) {
  const auto& edges = ctx.map->edges;
  // Only the edges one of whose points moved (by its bits) since the last cut are cut again; the
  // pixels of their old and new pieces off segments with a moved end are marked for the data energy
  // to work out again.
  const bool first = ctx.edge_cuts.size() != edges.size() || ctx.cut_positions.size() != pos.size();
  if (first) {
    ctx.edge_cuts.assign(edges.size(), {});
    ctx.cut_positions.assign(pos.begin(), pos.end());
    ctx.live_pieces = 0;
  }
  auto& again = ctx.cut_again;
  again.clear();
  for (std::size_t ei = 0; ei < edges.size(); ++ei) {
    bool moved = first;
    for (const std::uint32_t v : ctx.vars->edge_vars[ei]) {
      if (moved) break;
      moved = !same_bits(pos[v], ctx.cut_positions[v]);
    }
    if (moved) again.push_back(static_cast<std::uint32_t>(ei));
  }
  if (again.empty() && !first) return;  // the pieces are as they were
  std::swap(ctx.active_pixels, ctx.last_active);
  ctx.active_pixels.clear();
  ctx.relink.clear();
  auto mark = [&](std::size_t pixel) {
    if (!first && !(ctx.flags[pixel] & EnergyContext::kRelinked)) {  // the first cut links every list
      ctx.flags[pixel] |= EnergyContext::kRelinked;
      ctx.relink.push_back(pixel);
    }
    if (ctx.flags[pixel] & EnergyContext::kStale) return;
    ctx.flags[pixel] |= EnergyContext::kStale;
    ctx.stale_pixels.push_back(pixel);
  };
  // A piece's deps name only its segment's ends, the start's first and the end's second; a segment
  // whose ends kept their bits is cut into the same pieces, so a pixel with no piece, before or after,
  // off a segment with a moved end has the pieces it had, and the same positions behind their deps.
  auto off_moved = [&](const PixelPiece& c) {
    return first || !same_bits(pos[c.from], ctx.cut_positions[c.from]) || !same_bits(pos[c.to], ctx.cut_positions[c.to]);
  };
  for (const std::uint32_t ei : again) {
    for (const PixelPiece& c : ctx.edge_cuts[ei])
      if (off_moved(c)) mark(c.pixel);
    ctx.live_pieces -= ctx.edge_cuts[ei].size();
  }
  // An edge is cut into a buffer and its pieces copied to its own vector at their count: grown piece
  // by piece, the vectors held up to twice that.
  auto cut_run = [&](std::size_t from, std::size_t to, std::vector<Crossing>& cr, std::vector<PixelPiece>& cut) {
    for (std::size_t k = from; k < to; ++k) {
      cut.clear();
      cut_edge(ctx, pos, again[k], cr, [&](const PixelPiece& piece) { cut.push_back(piece); });
      ctx.edge_cuts[again[k]].assign(cut.begin(), cut.end());
    }
  };
  constexpr std::size_t kEdges = 64;
  if (one_thread() || again.size() <= kEdges) {
    std::vector<Crossing> cr;
    std::vector<PixelPiece> cut;
    cut_run(0, again.size(), cr, cut);
  } else {
    // Each edge's pieces go to its own slot: the cut does not depend on the thread count.
    par_for((again.size() + kEdges - 1) / kEdges, 1, [&](std::size_t r) {
      std::vector<Crossing> own;
      std::vector<PixelPiece> cut;
      cut_run(r * kEdges, std::min(again.size(), (r + 1) * kEdges), own, cut);
    });
  }
  // All marked before any position is kept: edges share their end points.
  for (const std::uint32_t ei : again)
    for (const PixelPiece& c : ctx.edge_cuts[ei])
      if (off_moved(c)) mark(c.pixel);
  std::size_t new_pieces = 0;
  for (const std::uint32_t ei : again) {
    for (const std::uint32_t v : ctx.vars->edge_vars[ei]) ctx.cut_positions[v] = pos[v];
    new_pieces += ctx.edge_cuts[ei].size();
  }
  ctx.live_pieces += new_pieces;
  // Pieces are linked in edge order, each pixel's list newest first. An unmarked pixel's list holds
  // pieces the same as the new cut's: only the marked pixels' lists are linked again, with new
  // pieces put after the old ones. Once those left over outnumber the ones linked, every list is
  // linked afresh, and so too where the new ones might not fit: the buffer is never moved with the
  // pieces in it (moved, its pages were held twice over).
  if (first || ctx.pieces.size() > 2 * ctx.live_pieces + 4096 || ctx.pieces.size() + new_pieces > ctx.pieces.capacity()) {
    for (std::uint64_t p : ctx.last_active) ctx.pixel_head[p] = -1;
    ctx.pieces.clear();
    // Room for the pieces left over until the next linking afresh; only the pages written are faulted in.
    const std::size_t room = ctx.live_pieces + ctx.live_pieces / 2 + 1024;
    if (ctx.pieces.capacity() < room) ctx.pieces.reserve(room);
    for (const std::vector<PixelPiece>& cuts : ctx.edge_cuts)
      for (const PixelPiece& c : cuts) {
        const std::int32_t head = ctx.pixel_head[c.pixel];
        ctx.pieces.push_back(c);
        ctx.pieces.back().next = head;
        ctx.pixel_head[c.pixel] = static_cast<std::int32_t>(ctx.pieces.size() - 1);
        if (head == -1 && first) ctx.active_pixels.push_back(c.pixel);
      }
  } else {
    // A marked pixel keeps the pieces of the edges not cut again, in their order (edges descending).
    auto& recut = ctx.recut;
    recut.resize(edges.size());
    for (const std::uint32_t ei : again) recut[ei] = 1;
    for (const std::uint64_t p : ctx.relink) {
      std::int32_t* link = &ctx.pixel_head[p];
      for (std::int32_t q = *link; q != -1; q = ctx.pieces[static_cast<std::size_t>(q)].next)
        if (!recut[ctx.pieces[static_cast<std::size_t>(q)].edge]) {
          *link = q;
          link = &ctx.pieces[static_cast<std::size_t>(q)].next;
        }
      *link = -1;
    }
    // The edges cut again, ascending, each piece in its order: it goes before the first of the list
    // off its own or a lower edge, as linking every piece in edge order would put it.
    for (const std::uint32_t ei : again)
      for (const PixelPiece& c : ctx.edge_cuts[ei]) {
        if (!(ctx.flags[c.pixel] & EnergyContext::kRelinked)) continue;
        const auto q = static_cast<std::int32_t>(ctx.pieces.size());
        ctx.pieces.push_back(c);
        std::int32_t* link = &ctx.pixel_head[c.pixel];
        while (*link != -1 && ctx.pieces[static_cast<std::size_t>(*link)].edge > ei)
          link = &ctx.pieces[static_cast<std::size_t>(*link)].next;
        ctx.pieces.back().next = *link;
        *link = q;
      }
    for (const std::uint32_t ei : again) recut[ei] = 0;
  }
  for (const std::uint64_t p : ctx.relink) ctx.flags[p] &= static_cast<std::uint8_t>(~EnergyContext::kRelinked);
  if (first) {
    for (const std::uint64_t p : ctx.last_active) ctx.flags[p] &= static_cast<std::uint8_t>(~EnergyContext::kListed);
    for (const std::uint64_t p : ctx.active_pixels) ctx.flags[p] |= EnergyContext::kListed;
    std::sort(ctx.active_pixels.begin(), ctx.active_pixels.end());
    return;
  }
  // The last list without the pixels left empty, merged with the few the edges cut again newly reach:
  // the same ascending list a sort would give.
  auto& extra = ctx.newly_active;
  extra.clear();
  for (const std::uint32_t ei : again)
    for (const PixelPiece& c : ctx.edge_cuts[ei])
      if (!(ctx.flags[c.pixel] & EnergyContext::kListed)) {
        ctx.flags[c.pixel] |= EnergyContext::kListed;
        extra.push_back(c.pixel);
      }
  std::sort(extra.begin(), extra.end());
  std::size_t j = 0;
  for (const std::uint64_t p : ctx.last_active) {
    if (ctx.pixel_head[p] == -1) {
      ctx.flags[p] &= static_cast<std::uint8_t>(~EnergyContext::kListed);
      continue;
    }
    while (j < extra.size() && extra[j] < p) ctx.active_pixels.push_back(extra[j++]);
    ctx.active_pixels.push_back(p);
  }
  ctx.active_pixels.insert(ctx.active_pixels.end(), extra.begin() + static_cast<std::ptrdiff_t>(j), extra.end());
}

double border_param(Point p, double x, double y) {
  constexpr double tol = 1e-7;
  if (std::fabs(p.y - (y - 0.5)) <= tol) return std::clamp(p.x - (x - 0.5), 0.0, 1.0);
  if (std::fabs(p.x - (x + 0.5)) <= tol) return 1 + std::clamp(p.y - (y - 0.5), 0.0, 1.0);
  if (std::fabs(p.y - (y + 0.5)) <= tol) return 2 + std::clamp((x + 0.5) - p.x, 0.0, 1.0);
  if (std::fabs(p.x - (x - 0.5)) <= tol) return 3 + std::clamp((y + 0.5) - p.y, 0.0, 1.0);
  return std::nan("");
}

namespace {

// The pixel's corners passed going round its border from `a` to `b`, handed to `put` in order.
template <class Put>
[[gnu::always_inline]] inline void each_border_corner(double a, double b, bool forward, double x, double y, Put put) {
  if (a == b) return;
  if (forward) {
    const double span = wrap4(b - a) - 1e-9;
    const double k = std::floor(a);
    for (int i = 1; i <= 4; ++i) {
      const double cand = k + i, d = wrap4(cand - a);
      if (d <= 1e-9 || d >= span) break;
      put(corner_point(static_cast<int>(wrap4(cand)), x, y));
    }
  } else {
    const double span = wrap4(a - b) - 1e-9;
    const double k = std::ceil(a);
    for (int i = 1; i <= 4; ++i) {
      const double cand = k - i, d = wrap4(a - cand);
      if (d <= 1e-9 || d >= span) break;
      put(corner_point(static_cast<int>(wrap4(cand)), x, y));
    }
  }
}

}  // namespace

std::vector<Point> border_corners(double a, double b, bool forward, double x, double y) {
  std::vector<Point> out;
  each_border_corner(a, b, forward, x, y, [&](Point c) { out.push_back(c); });
  return out;
}

namespace {

struct PixelScratch {
  std::vector<const PixelPiece*> chain;
  std::vector<Point> poly;
  std::vector<Point> starts;  // each piece's start point
  std::vector<PixelSums::Step> steps;  // only grows: a pixel's steps are written in place
};

// Writes what the pixel adds to `out`: its energy terms (term), gradient steps (step) and cell trace
// line (cells), each in the order the sum takes them.
template <class Sink>
void pixel_energy(const EnergyContext& ctx, std::uint64_t pix, std::span<const Point> pos, bool with_gradient,
                  PixelScratch& scratch, Sink& out) {
  const auto& edges = ctx.map->edges;
  auto& chain = scratch.chain;
  auto& poly = scratch.poly;
  const float thr = 0.007843138f;
  // A pixel's place is below 2^63: its signed conversion gives the same double in one instruction.
  const double x = static_cast<double>(static_cast<std::int64_t>(pix % ctx.width));
  const double y = static_cast<double>(static_cast<std::int64_t>(pix / ctx.width));
  chain.clear();
  for (std::int32_t p = ctx.pixel_head[pix]; p != -1; p = ctx.pieces[static_cast<std::size_t>(p)].next)
    chain.push_back(&ctx.pieces[static_cast<std::size_t>(p)]);
  std::reverse(chain.begin(), chain.end());
  bool one_edge = true;
  for (const auto* pc : chain) one_edge = one_edge && pc->edge == chain[0]->edge;
  if (!one_edge) return;
  // The chain's points: its start and each piece's end (and each piece's start, for the test of the
  // chain and the lattice's case).
  auto& starts = scratch.starts;
  poly.clear();
  starts.clear();
  for (const auto* pc : chain) {
    starts.push_back(pc->start_point(pos));
    if (poly.empty()) poly.push_back(starts.back());
    poly.push_back(pc->end_point(pos));
  }
  bool chained = true;
  for (std::size_t i = 1; i < chain.size() && chained; ++i)
    chained = std::fabs(poly[i].x - starts[i].x) <= 1e-9 && std::fabs(poly[i].y - starts[i].y) <= 1e-9;
  if (!chained) return;
  // Two sides of one colour give nothing wherever the boundary runs: that is looked at first.
  const auto& e = edges[chain[0]->edge];
  const gradient::Rgb cl = ctx.fills[e.left].color_at(x, y), cr = ctx.fills[e.right].color_at(x, y);
  float D = 0;
  for (int c = 0; c < 3; ++c) D = std::max(D, std::fabs(cl[c] - cr[c]));
  bool opacity = false;
  float ol = 1, orr = 1;
  if (ctx.alpha->alpha_plane && D < thr) {
    ol = ctx.alpha->face(e.left);
    orr = ctx.alpha->face(e.right);
    if (std::max(D, std::fabs(ol - orr)) < thr) return;
    opacity = true;
  } else if (D < thr) {
    return;
  }
  const double entry = border_param(poly.front(), x, y);
  const double exit = border_param(poly.back(), x, y);
  if (!std::isfinite(entry) || !std::isfinite(exit)) return;
  // The chain's own points and its share of the area sum are the same both ways round the border.
  const std::size_t along = poly.size();
  double A_chain = 0;
  for (std::size_t k = 0; k + 1 < along; ++k) {
    const Point& p = poly[k];
    const Point& q = poly[k + 1];
    A_chain += p.x * q.y - q.x * p.y;
  }
  // The area one way round, summed in the polygon's order; the polygon itself is made only for the
  // way taken.
  auto area = [&](bool forward) {
    double A = A_chain;
    Point p = poly[along - 1];
    each_border_corner(exit, entry, forward, x, y, [&](Point c) {
      A += p.x * c.y - c.x * p.y;
      p = c;
    });
    A += p.x * poly[0].y - poly[0].x * p.y;
    return 0.5 * A;
  };
  bool forward = true;
  double A = area(true), Wa;
  if (std::fabs(A) <= 1e-12) {
    // The chain runs along the pixel's side (a boundary on the lattice): the walk round the border one
    // way gives the empty pixel and the other the whole one. The pixel lies wholly on the side of its
    // centre; taking the empty one for a left face's pixel pulled crisp edges off the lattice.
    Wa = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const Point s0 = starts[i], e0 = poly[i + 1];
      const Point d{e0.x - s0.x, e0.y - s0.y};
      if (!(std::hypot(d.x, d.y) > 1e-9)) continue;
      Wa = d.x * (y - s0.y) - d.y * (x - s0.x) < 0 ? 1 : 0;
      break;
    }
  } else if (A <= 0) Wa = -A;
  else {
    A = area(false);
    forward = false;
    if (A <= 0) Wa = -A;
    else return;
  }
  if (!std::isfinite(Wa) || Wa < -0.01 || Wa > 1.01) return;
  if (ctx.cell_trace)
    out.cells("  [bopt cell] (" + std::to_string(static_cast<long>(x)) + "," + std::to_string(static_cast<long>(y)) +
                 ") edge " + std::to_string(chain[0]->edge) + " pieces " + std::to_string(chain.size()) + " area " +
                 tl::num::fixed(Wa, 6) + " ends " + tl::num::fixed(entry, 3) + "->" + tl::num::fixed(exit, 3) + "\n");
  const double w = std::clamp(Wa, 0.0, 1.0);
  double s = 0;
  for (int c = 0; c < 3; ++c) {
    const double pred = w * cl[c] + (1 - w) * cr[c];
    const double r = pred - ctx.rgb[pix][c];
    out.term(r * r);
    s += 2 * r * (cl[c] - cr[c]);
  }
  if (opacity) {
    const double ro = w * ol + (1 - w) * orr - (*ctx.alpha->alpha_plane)[pix];
    out.term(ro * ro);
    s += 2 * ro * (ol - orr);
  }
  if (with_gradient && w > 1e-9 && w < 0.999999999) {
    each_border_corner(exit, entry, forward, x, y, [&](Point c) { poly.push_back(c); });
    const std::size_t n = poly.size();
    // At most four steps a point of the chain, handed over together; the pixel's corners, after the
    // chain's points, depend on no variable and give none.
    auto& steps = scratch.steps;
    if (steps.size() < 4 * along) steps.resize(4 * along);
    std::size_t used = 0;
    for (std::size_t k = 0; k < along; ++k) {
      const Point& prev = poly[k == 0 ? n - 1 : k - 1];
      const Point& next = poly[k + 1 == n ? 0 : k + 1];
      const double gx = -0.5 * (next.y - prev.y) * s, gy = -0.5 * (prev.x - next.x) * s;
      const PointDep dep = k == 0 ? chain.front()->start_dep() : chain[k - 1]->end_dep();
      gradient_steps(dep, gx, gy, pos, [&](std::uint32_t v, int axis, double value) {
        steps[used++] = {v, static_cast<std::uint8_t>(axis), value};
      });
    }
    out.steps(std::span<const PixelSums::Step>(steps.data(), used));
  }
}



// Adds each pixel's share straight into the sums.
struct DirectSink {
  double& energy;
  std::span<Point> grad;
  void term(double t) { energy += t; }
  void step(std::uint32_t v, int axis, double value) { (axis == 0 ? grad[v].x : grad[v].y) += value; }
  void steps(std::span<const PixelSums::Step> all) {
    for (const PixelSums::Step& st : all) step(st.var, static_cast<int>(st.axis), st.value);
  }
  void cells(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }
};

// Keeps each pixel's share for adding up later.
struct RecordSink {
  PixelSums& sums;
  void term(double t) { sums.terms.push_back(t); }
  void steps(std::span<const PixelSums::Step> all) { sums.steps.insert(sums.steps.end(), all.begin(), all.end()); }
  void cells(const std::string& line) { sums.cells += line; }
};

// Keeps each pixel's share, pixel after pixel.
struct PoolSink {
  std::vector<double>& terms;
  std::vector<PixelSums::Step>& step_pool;
  void term(double t) { terms.push_back(t); }
  void steps(std::span<const PixelSums::Step> all) { step_pool.insert(step_pool.end(), all.begin(), all.end()); }
  void cells(const std::string&) {}
};

// Every pixel worked out, with its cell trace lines; nothing kept for the next evaluation.
double traced_energy(EnergyContext& ctx, std::span<const Point> pos, std::span<Point> grad) {
  const std::size_t n = ctx.active_pixels.size();
  const bool with_gradient = !grad.empty();
  double energy = 0;
  PixelScratch scratch;
  if (one_thread()) {
    DirectSink direct{energy, grad};
    for (const std::uint64_t pix : ctx.active_pixels) pixel_energy(ctx, pix, pos, with_gradient, scratch, direct);
    return energy;
  }
  // Pixels are worked out in parallel a block at a time and added up in pixel order on this thread:
  // the same sums as the direct pass, in the same order.
  constexpr std::size_t kChunk = 256, kBlock = 64 * kChunk;
  auto& sums = ctx.pixel_sums;
  sums.resize(std::min(n, kBlock) / kChunk + 1);
  for (std::size_t first = 0; first < n; first += kBlock) {
    const std::size_t count = std::min(kBlock, n - first), chunks = (count + kChunk - 1) / kChunk;
    par_for(chunks, 1, [&](std::size_t k) {
      PixelScratch own;
      PixelSums& out = sums[k];
      out.terms.clear();
      out.steps.clear();
      out.cells.clear();
      RecordSink record{out};
      const std::size_t a = first + k * kChunk, b = std::min(a + kChunk, first + count);
      for (std::size_t i = a; i < b; ++i) pixel_energy(ctx, ctx.active_pixels[i], pos, with_gradient, own, record);
    });
    DirectSink direct{energy, grad};
    for (std::size_t k = 0; k < chunks; ++k) {
      const PixelSums& s = sums[k];
      if (!s.cells.empty()) direct.cells(s.cells);
      for (const double t : s.terms) direct.term(t);
      for (const PixelSums::Step& st : s.steps) direct.step(st.var, static_cast<int>(st.axis), st.value);
    }
  }
  return energy;
}

}  // namespace

double data_energy(EnergyContext& ctx, std::span<const Point> pos, std::span<Point> grad) {
  const bool with_gradient = !grad.empty();
  if (ctx.cell_trace) {
    for (const std::uint64_t p : ctx.stale_pixels) ctx.flags[p] &= static_cast<std::uint8_t>(~EnergyContext::kStale);
    ctx.stale_pixels.clear();
    return traced_energy(ctx, pos, grad);
  }
  const auto& active = ctx.active_pixels;
  const std::size_t n = active.size();
  // A pixel whose pieces are as they were keeps its share from the last evaluation; the others are
  // worked out again, in parallel where there are many. A share keeps its gradient steps even when
  // none is asked for: a line-search trial asks for the energy only, and the gradient once it is
  // taken.
  auto& fresh = ctx.fresh;
  fresh.clear();
  for (std::size_t i = 0; i < n; ++i)
    if ((ctx.flags[active[i]] & EnergyContext::kStale) || ctx.record_of[active[i]] < 0) fresh.push_back(i);
  for (const std::uint64_t p : ctx.stale_pixels) ctx.flags[p] &= static_cast<std::uint8_t>(~EnergyContext::kStale);
  ctx.stale_pixels.clear();
  // Shares of pixels no longer on a boundary, or worked out again, are left in the pools; once they
  // outnumber the ones kept, the pools are packed in place. The records stay in pool order, so each
  // share moves down, never over one not yet moved; where a share sits changes no sum.
  if (ctx.records.size() > 2 * (n - fresh.size()) + 4096) {
    // No pixel is flagged stale here: the flag marks the kept pixels meanwhile.
    for (std::size_t i = 0, f = 0; i < n; ++i) {
      if (f < fresh.size() && fresh[f] == i) {
        ++f;
        continue;
      }
      ctx.flags[active[i]] |= EnergyContext::kStale;
    }
    std::size_t kept = 0, terms = 0, steps = 0;
    for (std::size_t k = 0; k < ctx.records.size(); ++k) {
      PixelRecord r = ctx.records[k];
      if (ctx.record_of[r.pixel] != static_cast<std::int32_t>(k)) continue;  // a share since replaced
      if (!(ctx.flags[r.pixel] & EnergyContext::kStale)) {
        ctx.record_of[r.pixel] = -1;
        continue;
      }
      for (std::size_t t = 0; t < r.terms; ++t) ctx.term_pool[terms + t] = ctx.term_pool[r.term_at + t];
      for (std::size_t t = 0; t < r.steps; ++t) ctx.step_pool[steps + t] = ctx.step_pool[r.step_at + t];
      r.term_at = terms;
      r.step_at = steps;
      terms += r.terms;
      steps += r.steps;
      ctx.record_of[r.pixel] = static_cast<std::int32_t>(kept);
      ctx.records[kept++] = r;
    }
    for (std::size_t i = 0, f = 0; i < n; ++i) {
      if (f < fresh.size() && fresh[f] == i) {
        ++f;
        continue;
      }
      ctx.flags[active[i]] &= static_cast<std::uint8_t>(~EnergyContext::kStale);
    }
    ctx.records.resize(kept);
    ctx.term_pool.resize(terms);
    ctx.step_pool.resize(steps);
  }
  // One record a fresh pixel: room for them is made before, so the records are not moved while they
  // fill.
  if (ctx.records.capacity() < ctx.records.size() + fresh.size())
    ctx.records.reserve(std::max(ctx.records.size() + fresh.size(), ctx.records.capacity() + ctx.records.capacity() / 2));
  auto keep = [&](std::uint64_t pixel, std::size_t t0, std::size_t s0) {
    ctx.record_of[pixel] = static_cast<std::int32_t>(ctx.records.size());
    ctx.records.push_back({pixel, t0, s0, static_cast<std::uint32_t>(ctx.term_pool.size() - t0),
                           static_cast<std::uint32_t>(ctx.step_pool.size() - s0)});
  };
  constexpr std::size_t kChunk = 256;
  const std::size_t chunks = (fresh.size() + kChunk - 1) / kChunk;
  if (chunks <= 1 || one_thread()) {
    PixelScratch scratch;
    PoolSink sink{ctx.term_pool, ctx.step_pool};
    for (const std::size_t i : fresh) {
      const std::size_t t0 = ctx.term_pool.size(), s0 = ctx.step_pool.size();
      pixel_energy(ctx, active[i], pos, true, scratch, sink);
      keep(active[i], t0, s0);
    }
  } else {
    auto& runs = ctx.fresh_runs;
    if (runs.size() < chunks) runs.resize(chunks);
    par_for(chunks, 1, [&](std::size_t k) {
      PixelScratch own;
      PixelRecords& out = runs[k];
      out.clear();
      PoolSink sink{out.terms, out.steps};
      for (std::size_t j = k * kChunk; j < std::min(fresh.size(), (k + 1) * kChunk); ++j) {
        pixel_energy(ctx, active[fresh[j]], pos, true, own, sink);
        out.term_end.push_back(out.terms.size());
        out.step_end.push_back(out.steps.size());
      }
    });
    for (std::size_t f = 0; f < fresh.size(); ++f) {
      const PixelRecords& run = runs[f / kChunk];
      const std::size_t k = f % kChunk;
      const std::size_t t0 = ctx.term_pool.size(), s0 = ctx.step_pool.size();
      ctx.term_pool.insert(ctx.term_pool.end(), run.terms.begin() + (k ? run.term_end[k - 1] : 0),
                           run.terms.begin() + run.term_end[k]);
      ctx.step_pool.insert(ctx.step_pool.end(), run.steps.begin() + (k ? run.step_end[k - 1] : 0),
                           run.steps.begin() + run.step_end[k]);
      keep(active[fresh[f]], t0, s0);
    }
  }
  // Added up in pixel order, as one pass over all the pixels would.
  double energy = 0;
  for (const std::uint64_t pix : active) {
    const PixelRecord& r = ctx.records[static_cast<std::size_t>(ctx.record_of[pix])];
    for (std::size_t t = r.term_at; t < r.term_at + r.terms; ++t) energy += ctx.term_pool[t];
    if (!with_gradient) continue;
    for (std::size_t s = r.step_at; s < r.step_at + r.steps; ++s) {
      const PixelSums::Step& st = ctx.step_pool[s];
      (st.axis == 0 ? grad[st.var].x : grad[st.var].y) += st.value;
    }
  }
  return energy;
}

void data_gradient(EnergyContext& ctx, std::span<const Point> pos, std::span<Point> grad) {
  // Every listed pixel has its share kept unless pieces changed since (or the cell trace keeps none).
  if (ctx.cell_trace || !ctx.stale_pixels.empty()) {
    data_energy(ctx, pos, grad);
    return;
  }
  for (const std::uint64_t pix : ctx.active_pixels)
    if (ctx.record_of[pix] < 0) {
      data_energy(ctx, pos, grad);
      return;
    }
  // The steps in the order data_energy adds them.
  for (const std::uint64_t pix : ctx.active_pixels) {
    const PixelRecord& r = ctx.records[static_cast<std::size_t>(ctx.record_of[pix])];
    for (std::size_t s = r.step_at; s < r.step_at + r.steps; ++s) {
      const PixelSums::Step& st = ctx.step_pool[s];
      (st.axis == 0 ? grad[st.var].x : grad[st.var].y) += st.value;
    }
  }
}

double regularizer_energy(const EnergyContext& ctx, std::span<const Point> P, std::span<Point> grad) {
  double energy = 0;
  const double lam = ctx.smooth_weight, mu = ctx.anchor_weight;
  const auto& edges = ctx.map->edges;
  for (std::size_t ei = 0; ei < edges.size(); ++ei) {
    const auto& v = ctx.vars->edge_vars[ei];
    const std::size_t h = v.size();
    if (h <= 2) continue;
    const bool closed = edges[ei].closed;
    const std::size_t j0 = closed ? 0 : 1, j1 = closed ? h : h - 1;
    for (std::size_t j = j0; j < j1; ++j) {
      const std::uint32_t a = v[j == 0 ? h - 1 : j - 1], b = v[j], c = v[j + 1 == h ? 0 : j + 1];
      const double dx = P[a].x - 2 * P[b].x + P[c].x, dy = P[a].y - 2 * P[b].y + P[c].y;
      const double e = std::sqrt(dx * dx + dy * dy + 1e-4);
      energy += lam * e;
      if (!grad.empty()) {
        const double f = lam / e;
        grad[a].x += f * dx;
        grad[a].y += f * dy;
        grad[b].x -= 2 * f * dx;
        grad[b].y -= 2 * f * dy;
        grad[c].x += f * dx;
        grad[c].y += f * dy;
      }
    }
  }
  const auto& st = ctx.vars->start_positions;
  for (std::size_t i = 0; i < P.size(); ++i) {
    const double wgt = ctx.vars->is_node[i] ? 4 * mu : mu;
    const double dx = P[i].x - st[i].x, dy = P[i].y - st[i].y;
    energy += wgt * (dx * dx + dy * dy);
    if (!grad.empty()) {
      grad[i].x += 2 * wgt * dx;
      grad[i].y += 2 * wgt * dy;
    }
  }
  return energy;
}

}  // namespace scrivet_trace::boundary_opt
