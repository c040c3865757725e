/*
 * Fits a rectangle with round corners to weighted points by least squares, then turns a fit into
 * line and arc segments. fit_round_rect starts from the points' bounding box with several corner
 * radii, runs the solver from each and keeps the cheapest result. The solver works through the
 * model built here, whose functions share one RoundRectContext: they bring parameters into range,
 * build the normal equations and price trial steps. Parameters run in the order centre x, centre
 * y, half width, half height and, when it is free, radius. outline_path is separate from the
 * fitting: it cuts a finished rectangle into sides and quarter arcs and walks them round from a
 * given point.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-fit/round_rect_kernels.hpp"

namespace scrivet_fit::primitives {

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Line;

// A line holds its start in a, b and its end in c, d; a quarter arc holds its radius in a, its
// start angle in b and its centre in c, d. The result's t runs from 0 at the piece's start to 1 at
// its end, whichever kind it is.
RectPiece::Projection RectPiece::project(double px, double py) const {
  double t = 0.0;
  Point foot;
  if (kind == Kind::Line) {
    const double dx = c - a, dy = d - b;
    const double len2 = dx * dx + dy * dy;
    // A line of no length would divide by zero, so its foot is its start.
    t = len2 > 0.0 ? std::clamp(((px - a) * dx + (py - b) * dy) / len2, 0.0, 1.0) : 0.0;
    foot = {a + t * dx, b + t * dy};
  } else {
    double al = std::atan2(py - d, px - c) - b;
    al = std::fmod(al, 2.0 * std::numbers::pi);
    if (al < 0.0) al += 2.0 * std::numbers::pi;
    // Adding a full turn to a tiny negative angle can round to exactly a full turn, which is the
    // arc's start and not a point far past its end.
    if (al >= 2.0 * std::numbers::pi) al = 0.0;
    if (al <= std::numbers::pi / 2.0) t = al / (std::numbers::pi / 2.0);
    else t = al < 5.0 * std::numbers::pi / 4.0 ? 1.0 : 0.0;
    const double th = b + t * std::numbers::pi / 2.0;
    foot = {c + a * std::cos(th), d + a * std::sin(th)};
  }
  return {t, std::hypot(px - foot.x, py - foot.y)};
}

// Drops pieces too short to draw: with radius 0 all four arcs go and four sides are left, and with
// a radius of half the height the two upright sides go.
std::vector<RectPiece> nonempty_pieces(const std::vector<RectPiece>& pieces) {
  std::vector<RectPiece> out;
  for (const auto& p : pieces) {
    const double len = p.kind == RectPiece::Kind::Line ? std::hypot(p.c - p.a, p.d - p.b) : p.a * std::numbers::pi / 2.0;
    if (len > 1e-9) out.push_back(p);
  }
  return out;
}

}  // namespace scrivet_fit::primitives

namespace scrivet_fit::primitives::round_rect {

// The largest |x| and |y| among the points that have a weight. equations_for uses them to bound
// rounding errors when it decides whether an offset can change sign.
std::array<double, 2> reach_of(const RoundRectContext& ctx) {
  double reach_x = 0.0, reach_y = 0.0;
  if (!ctx.points || !ctx.weights) return {reach_x, reach_y};
  const auto& pts = *ctx.points;
  const std::size_t n = std::min(pts.size(), ctx.weights->size());
  for (std::size_t i = 0; i < n; ++i)
    reach_x = std::max(reach_x, std::fabs(pts[i].x)), reach_y = std::max(reach_y, std::fabs(pts[i].y));
  return {reach_x, reach_y};
}

solver::NormalEquations equations_five(const RoundRectContext& ctx, const std::vector<double>& fp,
                                       const double* distances) {
  return equations_for<5>(ctx, fp, distances);
}

namespace {

solver::NormalEquations equations_from(const RoundRectContext& ctx, const std::vector<double>& fp,
                                       const double* distances) {
  if (ctx.free_count == 5)
    return (scrivet_core::cpu::has_avx() ? equations_five_avx : equations_five)(ctx, fp, distances);
  switch (ctx.free_count) {
    case 0: return equations_for<0>(ctx, fp, distances);
    case 1: return equations_for<1>(ctx, fp, distances);
    case 2: return equations_for<2>(ctx, fp, distances);
    case 3: return equations_for<3>(ctx, fp, distances);
    case 4: return equations_for<4>(ctx, fp, distances);
    case 5: return equations_for<5>(ctx, fp, distances);
    default: throw std::logic_error("round_rect: more than five free parameters");
  }
}

}  // namespace

// Negative inside, zero on the outline, positive outside. With centre (0, 0), half sizes 10 and 5
// and radius 2, the point (12, 0) has offsets 4 and -3 and gives 4 - 2 = 2; the centre has -8 and
// -3 and gives -3 - 2 = -5.
double signed_distance(const double* P, double x, double y) { return distance_at(P, x, y); }

solver::NormalEquations normal_equations(const RoundRectContext& ctx, const std::vector<double>& fp) {
  return equations_from(ctx, fp, nullptr);
}

namespace {

// A trial step's cost first, summed as the equations sum it, from one distance a point: the
// differenced gradient (ten more a point) only for a step that is kept, from the same distances.
std::optional<solver::NormalEquations> trial_equations(const RoundRectContext& ctx, bool nonnegative,
                                                       const std::vector<double>& fp, double bound,
                                                       const solver::StepEnd& end) {
  // Checked before any cost is summed, so a bad count throws even for a step that would be turned
  // down.
  if (ctx.free_count > 5) throw std::logic_error("round_rect: more than five free parameters");
  double P[5];
  full_parameters(ctx, fp, P);
  const auto& pts = *ctx.points;
  const auto& w = *ctx.weights;
  const std::size_t n = std::min(pts.size(), w.size());
  // On the stack for the usual outline: a step is tried about twice an iteration.
  solver::ScratchList<double, 1024> distance_list(n);
  double* distances = distance_list.data();
  double cost = 0.0;
#pragma GCC unroll 2
  for (std::size_t i = 0; i < n; ++i) {
    const double r = distance_at(P, pts[i].x, pts[i].y);
    distances[i] = r;
    cost += w[i] * r * r;
    // With no negative weight the sum can only grow, so once past the bound it stays past. A
    // negative weight could bring it back down, and then every point must be summed.
    if (nonnegative && cost > bound) return std::nullopt;
  }
  // Written as a negated test so that a NaN cost is refused too.
  if (!(std::isfinite(cost) && cost <= bound)) return std::nullopt;
  // The equations sum the same terms in the same order, so the cost is theirs.
  if (end.ends(cost)) return solver::NormalEquations{.size = ctx.free_count, .cost = cost};
  return equations_from(ctx, fp, distances);
}

}  // namespace

namespace {

// A distance is then finite, and so is each weighted square or +inf: no cost is NaN.
bool starts_by_trial(const RoundRectContext& ctx) {
  if (!ctx.weights || !ctx.points || !finite_nonnegative(*ctx.weights)) return false;
  // Squares of values up to 1e150 stay near 1e300, inside a double's range. The negated comparison
  // also refuses a NaN radius.
  if (ctx.fixed_radius && !(std::fabs(*ctx.fixed_radius) <= 1e150)) return false;
  return std::all_of(ctx.points->begin(), ctx.points->end(),
                     [](Point p) { return std::fabs(p.x) <= 1e150 && std::fabs(p.y) <= 1e150; });
}

}  // namespace

namespace {

const RoundRectContext& context_of(const RoundRectContext& ctx) { return ctx; }
const RoundRectContext& context_of(const RoundRectContext* ctx) { return *ctx; }

// model, with its functions holding the context itself or the address of one that outlives them.
template <class Held>
solver::PrimitiveModel model_holding(Held held) {
  const RoundRectContext& ctx = context_of(held);
  const bool nonnegative =
      !ctx.weights || std::none_of(ctx.weights->begin(), ctx.weights->end(), [](double v) { return v < 0.0; });
  const bool starts = starts_by_trial(ctx);
  return {[](std::vector<double>& p) {
            // Sizes are mended before the radius, whose upper limit is the smaller of the mended
            // half sizes: -4, 3 and radius 5 become 4, 3 and 3.
            p.at(2) = std::max(std::fabs(p.at(2)), 0.001);
            p.at(3) = std::max(std::fabs(p.at(3)), 0.001);
            if (p.size() >= 5) p[4] = std::min(std::max(p[4], 0.0), std::min(p[2], p[3]));
          },
          [held](const std::vector<double>& p) -> std::optional<solver::NormalEquations> {
            return normal_equations(context_of(held), p);
          },
          [held, nonnegative](const std::vector<double>& p, double bound, const solver::StepEnd& end) {
            return trial_equations(context_of(held), nonnegative, p, bound, end);
          },
          starts};
}

}  // namespace

solver::PrimitiveModel model(const RoundRectContext& ctx) { return model_holding(ctx); }

// Estimates the corner radius from where the points along one edge begin and end. For an edge
// spanning 0 to 10 whose points run from 2 to 8, it appends 2 and 2. Fewer than two points near
// the edge append nothing.
void edge_run_estimates(const std::vector<Point>& pts, bool select_by_y, double edge, double tol, double lower,
                        double upper, std::vector<double>& est) {
  bool any = false;
  std::size_t count = 0;
  double lo = 0.0, hi = 0.0;
  for (const auto& p : pts) {
    const double other = select_by_y ? p.y : p.x;
    const double v = select_by_y ? p.x : p.y;
    if (std::fabs(other - edge) <= tol) {
      if (!any) {
        lo = hi = v;
        any = true;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      ++count;
    }
  }
  if (count < 2) return;
  est.push_back(lo - lower);
  est.push_back(upper - hi);
}

using solver::total_key;

std::optional<RoundRectFit> fit_round_rect(const std::vector<Point>& pts, const std::vector<double>& sig,
                                           RadiusMode mode, double give_up) {
  if (pts.size() < 8) return std::nullopt;
  const auto w = point_weights(pts.size(), sig);
  const auto [minx, maxx, miny, maxy] = point_bounds(pts);
  const double hw = (maxx - minx) / 2.0, hh = (maxy - miny) / 2.0;
  // The negated tests turn away NaN sizes as well as flat outlines.
  if (!(hw >= 1e-6) || !(hh >= 1e-6)) return std::nullopt;
  const double R = std::min(hw, hh);
  const double cx = (minx + maxx) / 2.0, cy = (miny + maxy) / 2.0;
  std::vector<double> starts;
  if (mode.free) {
    starts = {0.0, 0.1 * R, 0.25 * R, 0.5 * R, 0.8 * R, R};
    double smax = 0.0;
    bool have = false;
    for (double s : sig) {
      smax = have ? std::max(smax, s) : s;
      have = true;
    }
    // Points within three times the largest sigma count as on an edge; the sigma is taken as at
    // least 0.05, which gives the same 0.15 as having none.
    const double tau = have ? 3.0 * std::max(smax, 0.05) : 0.15;
    std::vector<double> est;
    edge_run_estimates(pts, true, miny, tau, minx, maxx, est);
    edge_run_estimates(pts, true, maxy, tau, minx, maxx, est);
    edge_run_estimates(pts, false, minx, tau, miny, maxy, est);
    edge_run_estimates(pts, false, maxx, tau, miny, maxy, est);
    if (!est.empty()) {
      std::stable_sort(est.begin(), est.end(), [](double a, double b) { return total_key(a) < total_key(b); });
      // The median (the upper one of an even count) keeps one badly covered edge from setting the
      // radius, and the clamp keeps it within what the box allows.
      starts.push_back(std::clamp(est[est.size() / 2], 0.0, R));
    }
  } else {
    starts = {mode.fixed};
  }
  RoundRectContext ctx;
  ctx.fixed_radius = mode.free ? std::nullopt : std::optional<double>(mode.fixed);
  ctx.free_count = mode.free ? 5 : 4;
  // The gradient's difference step is a millionth of this: 5e-5 for a half size of 50, and never
  // under 1e-6 for small outlines.
  ctx.scale = std::max(R, 1.0);
  ctx.points = &pts;
  ctx.weights = &w;
  // Taken once here; without it equations_for would go through all the points again at each call.
  // It needs points and weights set first.
  ctx.reach = reach_of(ctx);
  // The context outlives the fit's model: held by address, the model's functions take no heap.
  const auto m = model_holding(&ctx);
  std::vector<std::vector<double>> params;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // A start the same to the bit as an earlier one fits the same, which could not replace it (the
    // edge runs' estimate often is one of the fixed fractions).
    const double r0 = starts[k];
    if (std::any_of(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(k),
                    [r0](double e) { return total_key(e) == total_key(r0); }))
      continue;
    // The starts differ only in radius. A fixed radius stays out of the parameters and reaches the
    // equations through the context.
    params.push_back({cx, cy, hw, hh});
    if (mode.free) params.back().push_back(r0);
  }
  // give_up is a hundred budgets: no start of the corpus's rectangles that came within a budget was
  // more than 2.7 budgets off after 30 iterations, 2.3 after 50 or 1.1 after 75, and one three times as
  // far off then is given up (most outlines are no rectangle, and their starts crept on to the cap).
  const solver::Checkpoint checkpoints[] = {{30, 0.09 * give_up}, {50, 0.075 * give_up}, {75, 0.035 * give_up}};
  std::optional<solver::DriverResult> best;
  for (auto& p : params) {
    auto r = solver::levenberg_marquardt(p, 100, m, give_up, checkpoints);
    if (!r) continue;
    // Strictly less, so on equal costs the earlier start wins.
    if (!best || r->cost < best->cost) best = std::move(r);
  }
  if (!best) return std::nullopt;
  const auto& q = best->parameters;
  const double rad = mode.free ? q[4] : mode.fixed;
  // Goes from centre and half sizes to left, top and full sizes; the cost is then summed afresh at
  // the final parameters.
  RoundRectFit f{q[0] - q[2], q[1] - q[3], 2.0 * q[2], 2.0 * q[3], rad, 0.0};
  const double full[5] = {q[0], q[1], q[2], q[3], rad};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double d = signed_distance(full, pts[i].x, pts[i].y);
    f.cost += w[i] * d * d;
  }
  return f;
}

// Walks once round the outline from the point nearest p0 and finishes at end. A non-negative s
// follows the pieces as listed, by rising angle; a negative one goes the other way.
std::vector<Segment> outline_path(const RoundRectFit& rect, Point p0, double s, Point end) {
  const double x = rect.left, y = rect.top, w = rect.width, h = rect.height, r = rect.radius;
  using K = RectPiece::Kind;
  const double pi = std::numbers::pi;
  const std::vector<RectPiece> all{
      {K::Line, x + w, y + r, x + w, y + h - r},       {K::QuarterArc, r, 0.0, x + w - r, y + h - r},
      {K::Line, x + w - r, y + h, x + r, y + h},       {K::QuarterArc, r, pi / 2.0, x + r, y + h - r},
      {K::Line, x, y + h - r, x, y + r},               {K::QuarterArc, r, pi, x + r, y + r},
      {K::Line, x + r, y, x + w - r, y},               {K::QuarterArc, r, 3.0 * pi / 2.0, x + w - r, y + r}};
  const auto pieces = nonempty_pieces(all);
  const std::size_t m = pieces.size();
  std::vector<Segment> out;
  if (m == 0) return out;
  const bool forward = s >= 0.0;
  // The t at which the walk leaves a piece: 1 going forward, 0 going back.
  const double f = forward ? 1.0 : 0.0;
  auto exit_point = [&](const RectPiece& p) {
    if (p.kind == K::Line) return forward ? Point{p.c, p.d} : Point{p.a, p.b};
    const double th = forward ? p.b + pi / 2.0 : p.b;
    return Point{p.c + p.a * std::cos(th), p.d + p.a * std::sin(th)};
  };
  auto seg_to = [&](const RectPiece& p, Point e) -> Segment {
    if (p.kind == K::Line) return Line{e};
    return Arc{p.a, p.a, 0.0, false, forward, e};
  };
  std::size_t b = 0;
  double bd = 0.0, bt = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const auto pr = pieces[k].project(p0.x, p0.y);
    // On a tie the earlier piece stays. At a square top right corner the right side (t 0)
    // therefore beats the top side (t 1).
    if (k == 0 || total_key(pr.distance) < total_key(bd)) {
      b = k;
      bd = pr.distance;
      bt = pr.t;
    }
  }
  // Runs the rest of the starting piece, unless p0 already lies where the walk leaves it.
  if (std::fabs(bt - f) > 1e-9) out.push_back(seg_to(pieces[b], exit_point(pieces[b])));
  for (std::size_t k = 1; k < m; ++k) {
    // Adding m before taking k away keeps the unsigned index from wrapping below zero.
    const std::size_t idx = forward ? (b + k) % m : (b + m - k) % m;
    out.push_back(seg_to(pieces[idx], exit_point(pieces[idx])));
  }
  out.push_back(seg_to(pieces[b], end));
  // When p0 lies where the walk enters its piece, that piece was drawn whole at the start and the
  // closing segment would have no length. It is dropped and the one before it ends at end instead:
  // a square-cornered rectangle walked from a corner gives four segments, and from mid-side five.
  if (std::fabs(bt - (1.0 - f)) <= 1e-9 && out.size() >= 2) {
    out.pop_back();
    std::visit([&](auto& sg) { sg.end = end; }, out.back().base());
  }
  return out;
}

}  // namespace scrivet_fit::primitives::round_rect
