#include <algorithm>
#include <bit>
#include <cstdint>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-fit/ellipse_kernels.hpp"
#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-fit/trig.hpp"

namespace scrivet_fit::primitives::ellipse {

using scrivet_cli::pathdata::Cubic;

namespace {
double to_half_turn(double th) {
  // into (-pi/2, pi/2]
  while (th > std::numbers::pi / 2.0) th -= std::numbers::pi;
  while (th <= -std::numbers::pi / 2.0) th += std::numbers::pi;
  return th;
}
}  // namespace

namespace {

// project with the rotation's cosine and sine given (an evaluation projects every point onto one ellipse).
EllipseProjection project_turned(const Ellipse& e, double cp, double sp, double px, double py) {
  const double a = e.rx, b = e.ry;
  const double dx = px - e.cx, dy = py - e.cy;
  const double x = dx * cp + dy * sp;
  const double y = -dx * sp + dy * cp;
  double t = trig::atan2(a * y, b * x);
  const double L = a * a - b * b;
  // The sine and cosine of the last angle stepped from: where the last step leaves the angle as it
  // was to the bit (most converged points), they are the final angle's.
  double from = std::numeric_limits<double>::quiet_NaN(), from_sin = 0.0, from_cos = 1.0;
  for (int k = 0; k < 12; ++k) {
    const auto [st, ct] = trig::sincos(t);
    from = t, from_sin = st, from_cos = ct;
    const double f = L * st * ct - a * x * st + b * y * ct;
    const double fp = L * (ct * ct - st * st) - a * x * ct - b * y * st;
    if (std::fabs(fp) < 1e-300) break;
    const double step = std::clamp(f / fp, -0.5, 0.5);
    t -= step;
    if (std::fabs(step) < 1e-13) break;
  }
  const bool same = std::bit_cast<std::uint64_t>(t) == std::bit_cast<std::uint64_t>(from);
  const trig::SinCos at = same ? trig::SinCos{from_sin, from_cos} : trig::sincos(t);
  const double ct = at.cos, st = at.sin;
  const double h = trig::hypot(b * ct, a * st);
  const Point n = h < 1e-300 ? Point{1.0, 0.0} : Point{b * ct / h, a * st / h};
  const double d = (x - a * ct) * n.x + (y - b * st) * n.y;
  return {d, t, n, ct, st};
}

}  // namespace

EllipseProjection project(const Ellipse& e, double px, double py) {
  return project_turned(e, std::cos(e.rotation), std::sin(e.rotation), px, py);
}

double ellipse_cost(const std::vector<Point>& pts, const std::vector<double>& sig, const Ellipse& e) {
  const auto w = point_weights(pts.size(), sig);
  const double cp = std::cos(e.rotation), sp = std::sin(e.rotation);
  double c = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double d = project_turned(e, cp, sp, pts[i].x, pts[i].y).distance;
    c += w[i] * d * d;
  }
  return c;
}

std::vector<std::vector<double>> row_lists(const std::vector<std::array<double, 5>>& rows) {
  std::vector<std::vector<double>> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.emplace_back(r.begin(), r.end());
  return out;
}

std::optional<EllipseFit> fit_weighted(const std::vector<Point>& pts, const std::vector<double>& sig) {
  return fit_weighted(std::span<const Point>(pts), std::span<const double>(sig));
}

namespace {
V2 splat(double v) { return V2{v, v}; }
}  // namespace

void scatter_plain(const ScatterInput& in, ScatterSums& out, bool finite) {
  if (finite) {
    scatter_sums<true>(in, out);
  } else {
    scatter_sums<false>(in, out);
  }
}

namespace {
using scrivet_core::cpu::has_avx;
}  // namespace

std::optional<EllipseFit> fit_weighted(std::span<const Point> pts, std::span<const double> sig) {
  // The weights, mean and moments as point_weights / weighted_mean would give them, without their
  // lists: each sum adds the same terms in the same order.
  const std::size_t n = pts.size();
  if (n < 6) return std::nullopt;
  // Each point's weight worked out once for the four passes (on the stack for spans up to 1,024
  // points, the scan's usual).
  solver::ScratchList<double, 1024> weight_list(n);
  double* weights = weight_list.data();
  // The weights and their sums in one pass (points past the sigmas weigh 4).
  double W = 0.0, mx = 0.0, my = 0.0;
  const std::size_t given = std::min(n, sig.size());
  auto add = [&](std::size_t i, double w) {
    weights[i] = w;
    W += w;
    mx += w * pts[i].x;
    my += w * pts[i].y;
  };
#pragma GCC unroll 4
  for (std::size_t i = 0; i < given; ++i) {
    const double s = std::max(sig[i], 0.001);
    add(i, 1.0 / (s * s));
  }
  for (std::size_t i = given; i < n; ++i) add(i, 4.0);
  auto weight = [&](std::size_t i) { return weights[i]; };
  mx /= W;
  my /= W;
  if (!(W > 0.0)) return std::nullopt;
  double ss = 0.0;
#pragma GCC unroll 4
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = pts[i].x - mx, dy = pts[i].y - my;
    ss += weight(i) * (dx * dx + dy * dy);
  }
  const double S = std::sqrt(ss / W);
  if (!(S > 1e-12)) return std::nullopt;
  const V2 mean{mx, my}, scale2 = splat(S);
  auto normalised = [&](std::size_t i) { return (V2{pts[i].x, pts[i].y} - mean) / scale2; };
  double muu = 0, muv = 0, mvv = 0, mu = 0, mv = 0;
  // Kept for the last pass, which takes the same points.
  solver::ScratchList<V2, 1024> normalised_list(n);
  V2* normalised_points = normalised_list.data();
#pragma GCC unroll 4
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weight(i);
    const V2 q = normalised(i);
    normalised_points[i] = q;
    const double U = q[0], V = q[1];
    muu += w * U * U;
    muv += w * U * V;
    mvv += w * V * V;
    mu += w * U;
    mv += w * V;
  }
  const double wu = mu, wv = mv;
  // Where the sums of w u and w v are finite, so is every u and v: a u or v that is not makes its
  // term infinite or NaN (each weight is finite: at most 1e6, and a NaN one would have left W NaN),
  // and the sum so from then on. Only where a sum is not are the points looked at one by one.
  bool finite = std::isfinite(wu) && std::isfinite(wv);
  if (!finite) {
    finite = true;
    for (std::size_t i = 0; i < n; ++i) {
      const V2 q = normalised_points[i];
      finite = finite & std::isfinite(q[0]) & std::isfinite(q[1]) & std::isfinite(weight(i));
    }
  }
  muu /= W;
  muv /= W;
  mvv /= W;
  mu /= W;
  mv /= W;
  ScatterSums sums;
  (has_avx() ? scatter_avx : scatter_plain)(
      ScatterInput{n, normalised_points, weights, muu, muv, mvv, mu, mv, W, wu, wv}, sums, finite);
  const double Nu[5][5] = {{sums.N0[0], sums.N0[1], sums.N0[2], sums.N0[3], sums.N04},
                           {0.0, sums.N1[0], sums.N1[1], sums.N1[2], sums.N1[3]},
                           {0.0, 0.0, sums.N23[0], sums.N23[1], sums.N24},
                           {0.0, 0.0, 0.0, sums.N23[2], sums.N23[3]},
                           {0.0, 0.0, 0.0, 0.0, sums.N44}};
  solver::Matrix5 M, N;
  for (int r = 0; r < 5; ++r) {
    M[r] = {sums.M[r][0], sums.M[r][1], sums.M[r][2], sums.M[r][3], sums.M4[r]};
    for (int c = 0; c < 5; ++c) N[r][c] = r <= c ? Nu[r][c] : Nu[c][r];
  }
  auto a = solver::smallest_generalized_eigenvector(M, N);
  if (!a) return std::nullopt;
  const double A = (*a)[0], B = (*a)[1], C = (*a)[2], D = (*a)[3], E = (*a)[4];
  const double F = -(A * muu + B * muv + C * mvv + D * mu + E * mv);
  if (!(B * B - 4.0 * A * C < 0.0)) return std::nullopt;
  const double den = 4.0 * A * C - B * B;
  const double uc = (B * E - 2.0 * C * D) / den;
  const double vc = (B * D - 2.0 * A * E) / den;
  const double Fc = (D * uc + E * vc) / 2.0 + F;
  if (Fc == 0.0) return std::nullopt;
  double th = 0.5 * std::atan2(B, A - C);
  const double c = std::cos(th), s = std::sin(th);
  const double l1 = A * c * c + B * c * s + C * s * s;
  const double l2 = A * s * s - B * c * s + C * c * c;
  const double a2 = -Fc / l1, b2 = -Fc / l2;
  if (!(a2 > 0.0) || !(b2 > 0.0)) return std::nullopt;
  const double ax = std::sqrt(a2), bx = std::sqrt(b2);
  if (ax < bx) th += std::numbers::pi / 2.0;
  th = to_half_turn(th);
  EllipseFit f;
  f.cx = mx + S * uc;
  f.cy = my + S * vc;
  f.major = S * std::max(ax, bx);
  f.minor = S * std::min(ax, bx);
  f.rotation = th;
  return f;
}

std::optional<EllipseFit> fit_ellipse_algebraic(const std::vector<Point>& pts, const std::vector<double>& sig) {
  auto f = fit_weighted(pts, sig);
  if (f) f->cost = ellipse_cost(pts, sig, f->as_ellipse());
  return f;
}

namespace {

// What the equations take of a point's projection.
struct Foot {
  double distance, nx, ny, ct, st;
};

void accumulate_projection(solver::EquationSums& eq, const Ellipse& e, double cp, double sp, const Foot& f,
                           double w) {
  const double ux = cp * f.nx - sp * f.ny;
  const double uy = sp * f.nx + cp * f.ny;
  const double row[5] = {-ux, -uy, -f.nx * f.ct, -f.ny * f.st, f.nx * e.ry * f.st - f.ny * e.rx * f.ct};
  eq.add<5>(row, w, f.distance);
}

Foot foot_of(const EllipseProjection& pr) {
  return {pr.distance, pr.normal.x, pr.normal.y, pr.cos_angle, pr.sin_angle};
}

// normal_equations for a trial step: nothing once its cost passes `bound` (the terms are never
// negative, so the rest could not bring it back) or is not finite.
std::optional<solver::NormalEquations> trial_equations(const std::vector<Point>& pts, const std::vector<double>& w,
                                                       bool nonnegative, const std::vector<double>& p, double bound,
                                                       const solver::StepEnd& end) {
  const Ellipse e{p.at(0), p.at(1), p.at(2), p.at(3), p.at(4)};
  const std::size_t n = std::min(pts.size(), w.size());
  // On the stack for the usual outline: a step is tried about twice an iteration.
  solver::ScratchList<Foot, 512> foot_list(n);
  Foot* feet = foot_list.data();
  const double cp = std::cos(e.rotation), sp = std::sin(e.rotation);
  // The cost summed as the equations sum it.
  double cost = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    feet[i] = foot_of(project_turned(e, cp, sp, pts[i].x, pts[i].y));
    if (!std::isfinite(feet[i].distance)) return std::nullopt;
    cost += w[i] * feet[i].distance * feet[i].distance;
    if (nonnegative && cost > bound) return std::nullopt;
  }
  if (!(std::isfinite(cost) && cost <= bound)) return std::nullopt;
  // The equations sum the same terms in the same order, so the cost is theirs.
  if (end.ends(cost)) return solver::NormalEquations{.size = 5, .cost = cost};
  solver::EquationSums eq(5);
  for (std::size_t i = 0; i < n; ++i) accumulate_projection(eq, e, cp, sp, feet[i], w[i]);
  return eq.equations();
}

}  // namespace

std::optional<solver::NormalEquations> normal_equations(const std::vector<Point>& pts, const std::vector<double>& w,
                                                        const std::vector<double>& p) {
  solver::EquationSums eq(5);
  const Ellipse e{p.at(0), p.at(1), p.at(2), p.at(3), p.at(4)};
  const double cp = std::cos(e.rotation), sp = std::sin(e.rotation);
  const std::size_t n = std::min(pts.size(), w.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto pr = project_turned(e, cp, sp, pts[i].x, pts[i].y);
    if (!std::isfinite(pr.distance)) return std::nullopt;
    accumulate_projection(eq, e, cp, sp, foot_of(pr), w[i]);
  }
  return eq.equations();
}

solver::PrimitiveModel model(const std::vector<Point>& pts, const std::vector<double>& w) {
  const bool nonnegative = std::none_of(w.begin(), w.end(), [](double v) { return v < 0.0; });
  return {[](std::vector<double>& p) {
            p.at(2) = std::max(std::fabs(p.at(2)), 0.001);
            p.at(3) = std::max(std::fabs(p.at(3)), 0.001);
          },
          [&pts, &w](const std::vector<double>& p) { return normal_equations(pts, w, p); },
          [&pts, &w, nonnegative](const std::vector<double>& p, double bound, const solver::StepEnd& end) {
            return trial_equations(pts, w, nonnegative, p, bound, end);
          },
          finite_nonnegative(w)};
}

std::optional<EllipseFit> fit_ellipse(const std::vector<Point>& pts, const std::vector<double>& sig, double give_up) {
  if (pts.size() < 6) return std::nullopt;
  return fit_ellipse(pts, sig, give_up, fit_circle(pts, sig));
}

namespace {

// The best geometric fit from these starts [cx, cy, rx, ry, phi].
std::optional<EllipseFit> best_of_starts(const std::vector<Point>& pts, const std::vector<double>& sig,
                                         const std::vector<std::vector<double>>& starts, double give_up) {
  const auto w = point_weights(pts.size(), sig);
  const auto m = model(pts, w);
  // give_up is a hundred budgets: no start of the corpus's ellipses that came within a budget was more
  // than 8.9 budgets off after 20 iterations, 0.96 after 50 or 0.77 after 100, and one three times as
  // far off then is given up (most outlines are no ellipse, and their starts crept on to the cap).
  const solver::Checkpoint checkpoints[] = {{20, 0.3 * give_up}, {50, 0.03 * give_up}, {100, 0.025 * give_up}};
  std::optional<EllipseFit> best;
  for (const auto& s : starts) {
    auto r = solver::levenberg_marquardt(s, 200, m, give_up, checkpoints);
    if (!r) continue;
    const auto& q = r->parameters;
    double rot = q[4];
    if (q[2] < q[3]) rot += std::numbers::pi / 2.0;
    rot = to_half_turn(rot);
    EllipseFit f{q[0], q[1], std::max(q[2], q[3]), std::min(q[2], q[3]), rot, r->cost};
    if (!best || f.cost < best->cost) best = f;
  }
  return best;
}

}  // namespace

std::optional<EllipseFit> fit_ellipse(const std::vector<Point>& pts, const std::vector<double>& sig, double give_up,
                                      const std::optional<CircleFit>& c) {
  if (pts.size() < 6) return std::nullopt;
  std::vector<std::vector<double>> starts;
  if (auto alg = fit_weighted(pts, sig)) starts.push_back({alg->cx, alg->cy, alg->major, alg->minor, alg->rotation});
  if (c) {
    for (int i = 0; i < 4; ++i)
      starts.push_back({c->cx, c->cy, 1.02 * c->radius, 0.98 * c->radius, i * std::numbers::pi / 4.0});
  }
  if (starts.empty()) return std::nullopt;
  return best_of_starts(pts, sig, starts, give_up);
}

std::optional<EllipseFit> refine_ellipse(const std::vector<Point>& pts, const std::vector<double>& sig,
                                         const EllipseFit& start) {
  if (pts.size() < 6) return std::nullopt;
  return best_of_starts(pts, sig, {{start.cx, start.cy, start.major, start.minor, start.rotation}},
                        std::numeric_limits<double>::infinity());
}

std::vector<Segment> cubic_pieces(const std::vector<double>& el, double t0, double step, double h, Point end,
                                  std::int32_t i0, std::int32_t i1) {
  std::vector<Segment> out;
  out.reserve(i1 > i0 ? static_cast<std::size_t>(i1 - i0) : 0);
  const double cx = el.at(0), cy = el.at(1), rx = el.at(2), ry = el.at(3), phi = el.at(4);
  const double cp = std::cos(phi), sp = std::sin(phi);
  auto P = [&](double t) {
    const double x = rx * std::cos(t), y = ry * std::sin(t);
    return Point{cx + cp * x - sp * y, cy + sp * x + cp * y};
  };
  auto D = [&](double t) {
    const double x = -rx * std::sin(t), y = ry * std::cos(t);
    return Point{cp * x - sp * y, sp * x + cp * y};
  };
  for (std::int32_t i = i0; i < i1; ++i) {
    const double ta = t0 + step * i;
    const double tb = step * (i + 1) + t0;
    const Point e = i == 3 ? end : P(tb);
    const Point c1 = add(P(ta), scale(D(ta), h));
    const Point c2 = sub(e, scale(D(tb), h));
    out.push_back(Cubic{c1, c2, e});
  }
  return out;
}

}  // namespace scrivet_fit::primitives::ellipse

namespace scrivet_fit::primitives {

std::vector<Segment> ellipse_segments(const ellipse::EllipseFit& e, Point start, double s, Point end) {
  const auto el = e.as_ellipse();
  const double t0 = ellipse::project(el, start.x, start.y).angle;
  const double step = s * std::numbers::pi / 2.0;
  const double kappa = 4.0 / 3.0 * std::tan(std::fabs(step) / 4.0);
  return ellipse::cubic_pieces({el.cx, el.cy, el.rx, el.ry, el.rotation}, t0, step, s * kappa, end, 0, 4);
}

}  // namespace scrivet_fit::primitives
