/*
 * Fits circles to weighted points and turns runs of points that follow a circle into arc segments.
 * A closed-form algebraic fit gives the starting circle, Levenberg-Marquardt refines it, and the
 * cheaper of the two is kept. An arc run then checks that circle's cost and radius, adds up the
 * signed angle the points travel around its centre, and splits that sweep into arcs. Costs are
 * weighted squared radial distances, so a cost divided by the point count can be read in sigmas
 * squared.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "tracer/scrivet-fit/primitives.hpp"

namespace scrivet_fit::primitives {

using scrivet_cli::pathdata::Arc;

// Weights are 1 / sigma squared. A point without a sigma gets 4, the same as sigma 0.5, and the
// 0.001 floor caps a weight at 1e6 when a sigma is zero or negative.
std::vector<double> point_weights(std::size_t n, const std::vector<double>& sig) {
  std::vector<double> w(n, 4.0);
  for (std::size_t i = 0; i < n && i < sig.size(); ++i) {
    const double s = std::max(sig[i], 0.001);
    w[i] = 1.0 / (s * s);
  }
  return w;
}

bool finite_nonnegative(const std::vector<double>& w) {
  return std::all_of(w.begin(), w.end(), [](double v) { return std::isfinite(v) && v >= 0.0; });
}

// Needs one weight for each point and a non-zero total; the fits here check the point count before
// calling it.
WeightedMean weighted_mean(const std::vector<Point>& pts, const std::vector<double>& w) {
  WeightedMean m;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    m.weight += w[i];
    m.x += w[i] * pts[i].x;
    m.y += w[i] * pts[i].y;
  }
  m.x /= m.weight;
  m.y /= m.weight;
  return m;
}

double circle_cost(const std::vector<Point>& pts, const std::vector<double>& sig, double cx, double cy, double r) {
  const auto w = point_weights(pts.size(), sig);
  double c = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double d = std::hypot(pts[i].x - cx, pts[i].y - cy) - r;
    c += w[i] * d * d;
  }
  return c;
}

std::optional<CircleFit> fit_circle_taubin(const std::vector<Point>& pts, const std::vector<double>& sig) {
  if (pts.size() < 3) return std::nullopt;
  const auto w = point_weights(pts.size(), sig);
  // Centring on the mean removes the first-order moments, so the circle is solved relative to (mx,
  // my) and shifted back at the end.
  const auto [W, mx, my] = weighted_mean(pts, w);
  double Mxx = 0, Myy = 0, Mxy = 0, Mxz = 0, Myz = 0, Mzz = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double X = pts[i].x - mx, Y = pts[i].y - my, Z = X * X + Y * Y;
    Mxx += w[i] * X * X;
    Myy += w[i] * Y * Y;
    Mxy += w[i] * X * Y;
    Mxz += w[i] * X * Z;
    Myz += w[i] * Y * Z;
    Mzz += w[i] * Z * Z;
  }
  Mxx /= W;
  Myy /= W;
  Mxy /= W;
  Mxz /= W;
  Myz /= W;
  Mzz /= W;
  const double Mz = Mxx + Myy;
  const double Cov = Mxx * Myy - Mxy * Mxy;
  const double Var = Mzz - Mz * Mz;
  const double A3 = 4.0 * Mz;
  const double A2 = -3.0 * Mz * Mz - Mzz;
  const double A1 = Var * Mz + 4.0 * Cov * Mz - Mxz * Mxz - Myz * Myz;
  const double A0 = Mxz * (Mxz * Myy - Myz * Mxy) + Myz * (Myz * Mxx - Mxz * Mxy) - Var * Cov;
  auto P = [&](double x) { return A0 + x * (A1 + x * (A2 + x * A3)); };
  // Newton's method starts at zero, where P equals A0, to approach the small root that belongs to
  // the best fit.
  double x = 0.0, y = A0;
  for (int it = 0; it < 40; ++it) {
    const double D = A1 + x * (2.0 * A2 + 3.0 * A3 * x);
    if (std::fabs(D) < 1e-300) break;
    const double xn = x - y / D;
    if (xn == x || !std::isfinite(xn)) break;
    const double yn = P(xn);
    // A step is accepted only if it brings P closer to zero; the first one that does not ends the
    // search with the last good x.
    if (std::fabs(yn) < std::fabs(y)) {
      x = xn;
      y = yn;
    } else {
      break;
    }
  }
  x = std::max(x, 0.0);
  const double DET = x * x - x * Mz + Cov;
  // Points on a horizontal line have Myy, Mxy and Myz all zero, so x stays 0, DET is 0 and no
  // circle is returned.
  if (std::fabs(DET) < 1e-300) return std::nullopt;
  const double a = (Mxz * (Myy - x) - Myz * Mxy) / DET / 2.0;
  const double b = (Myz * (Mxx - x) - Mxz * Mxy) / DET / 2.0;
  // For (1,0), (0,1), (-1,0), (0,-1) with equal weights, a and b are 0 and Mz is 0.5 + 0.5, giving
  // radius 1.
  const double r2 = a * a + b * b + Mz;
  const double r = std::sqrt(r2);
  if (!std::isfinite(r) || r2 == 0.0) return std::nullopt;
  CircleFit f{mx + a, my + b, r, 0.0};
  f.cost = circle_cost(pts, sig, f.cx, f.cy, f.radius);
  return f;
}

solver::NormalEquations circle_normal_equations(const std::vector<Point>& pts, const std::vector<double>& w,
                                                const std::vector<double>& p) {
  solver::EquationSums eq(3);
  const std::size_t n = std::min(pts.size(), w.size());
  const double cx = p.at(0), cy = p.at(1), r = p.at(2);
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = pts[i].x - cx, dy = pts[i].y - cy;
    const double d = std::hypot(dx, dy);
    // At the centre the direction to the point is undefined, so the point adds neither a row nor
    // any cost.
    if (d < 1e-12) continue;
    // Derivatives of the residual d - r with respect to cx, cy and r, in the order of the
    // parameters.
    const double row[3] = {-dx / d, -dy / d, -1.0};
    eq.add<3>(row, w[i], d - r);
  }
  return eq.equations();
}

solver::PrimitiveModel circle_model(const std::vector<Point>& pts, const std::vector<double>& w) {
  // Keeps the radius positive: -2 becomes 2, and 0 becomes 1e-6. The other function holds
  // references to pts and w, so both must outlive the model.
  return {[](std::vector<double>& p) { p.at(2) = std::max(std::fabs(p.at(2)), 1e-6); },
          [&pts, &w](const std::vector<double>& p) -> std::optional<solver::NormalEquations> {
            return circle_normal_equations(pts, w, p);
          }};
}

std::optional<solver::DriverResult> solver::refine_circle(const std::vector<double>& start, std::size_t iterations,
                                                         const std::vector<Point>& pts, const std::vector<double>& w) {
  return levenberg_marquardt(start, iterations, circle_model(pts, w));
}

std::optional<CircleFit> fit_circle(const std::vector<Point>& pts, const std::vector<double>& sig) {
  auto t = fit_circle_taubin(pts, sig);
  if (!t) return std::nullopt;
  const auto w = point_weights(pts.size(), sig);
  auto r = solver::refine_circle({t->cx, t->cy, t->radius}, 100, pts, w);
  if (!r) return std::nullopt;
  // Refinement may not make the result worse: a higher or NaN cost falls through to the algebraic
  // fit.
  if (r->cost <= t->cost) return CircleFit{r->parameters[0], r->parameters[1], r->parameters[2], r->cost};
  return t;
}

// Solves x² + y² + Dx + Ey + F = 0 by weighted linear least squares in centred coordinates,
// without iterating. It minimises the algebraic error, but the reported cost is still the radial
// one.
std::optional<CircleFit> fit_circle_linear(const std::vector<Point>& pts, const std::vector<double>& sig) {
  if (pts.size() < 3) return std::nullopt;
  const auto w = point_weights(pts.size(), sig);
  const auto [W, mx, my] = weighted_mean(pts, w);
  solver::Matrix A(3, std::vector<double>(3, 0.0));
  std::vector<double> b(3, 0.0);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double vx = pts[i].x - mx, vy = pts[i].y - my, q = vx * vx + vy * vy;
    const double row[3] = {vx, vy, 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) A[r][c] += w[i] * row[r] * row[c];
      b[r] -= w[i] * q * row[r];
    }
  }
  auto x = solver::solve(std::move(A), std::move(b));
  if (!x) return std::nullopt;
  const double D = (*x)[0], E = (*x)[1], F = (*x)[2];
  const double r2 = (D / 2.0) * (D / 2.0) + (E / 2.0) * (E / 2.0) - F;
  // Written as a negation so that NaN is rejected along with zero and negative values.
  if (!(r2 > 0.0)) return std::nullopt;
  CircleFit f{mx - D / 2.0, my - E / 2.0, std::sqrt(r2), 0.0};
  f.cost = circle_cost(pts, sig, f.cx, f.cy, f.radius);
  return f;
}

namespace {
// One correction is enough because two atan2 results differ by at most a full turn: 3.0 - (-3.0) =
// 6.0 becomes about -0.28.
double wrap_pi(double d) {
  if (d > std::numbers::pi) return d - 2.0 * std::numbers::pi;
  if (d < -std::numbers::pi) return d + 2.0 * std::numbers::pi;
  return d;
}
}  // namespace

std::vector<Segment> arc_pieces(std::size_t count, Point c, double r, double alpha, double delta, Point end,
                                bool sweep_flag) {
  std::vector<Segment> out;
  out.reserve(count);
  for (std::size_t i = 1; i <= count; ++i) {
    const double th = alpha + static_cast<double>(i) * delta / static_cast<double>(count);
    // The last piece takes the given end point exactly, so rounding in the trigonometry cannot
    // leave a gap.
    const Point e = i == count ? end : Point{c.x + r * std::cos(th), c.y + r * std::sin(th)};
    out.push_back(Arc{r, r, 0.0, std::fabs(delta) / static_cast<double>(count) > std::numbers::pi, sweep_flag, e});
  }
  return out;
}

std::vector<Segment> arc_run_segments(double cx, double cy, double r, double start, double sweep, Point end) {
  // Each piece spans at most a third of a turn: a half turn gives 1.5, so 2 pieces, and a full
  // turn gives 3. The 1e-9 keeps rounding from adding a fourth.
  double nf = std::ceil(std::fabs(sweep) / (2.0 * std::numbers::pi / 3.0) - 1e-9);
  std::size_t n = nf >= 1.0 && std::isfinite(nf) ? static_cast<std::size_t>(nf) : 1;
  return arc_pieces(n, {cx, cy}, r, start, sweep, end, sweep > 0.0);
}

std::optional<ArcRunFit> fit_arc_run(const std::vector<Point>& pts, const std::vector<double>& sig, bool closed) {
  if (pts.size() < 4) return std::nullopt;
  return fit_arc_run(pts, closed, fit_circle(pts, sig));
}

std::optional<ArcRunFit> fit_arc_run(const std::vector<Point>& pts, bool closed, const std::optional<CircleFit>& c) {
  const std::size_t n = pts.size();
  if (n < 4) return std::nullopt;
  // Allows a mean weighted squared error of up to 4, which is a root mean square of two sigmas.
  if (!c || c->cost > 4.0 * static_cast<double>(n)) return std::nullopt;
  if (!std::isfinite(c->radius) || too_large(c->radius, pts)) return std::nullopt;
  auto ang = [&](const Point& p) { return std::atan2(p.y - c->cy, p.x - c->cx); };
  const double th0 = ang(pts[0]);
  double S = 0.0;
  const std::size_t steps = closed ? n : n - 1;
  // Summing wrapped steps keeps the direction and allows sweeps beyond half a turn. A closed run
  // includes the step from the last point back to the first.
  for (std::size_t k = 0; k < steps; ++k) S += wrap_pi(ang(pts[(k + 1) % n]) - ang(pts[k]));
  if (std::fabs(S) < 0.001) return std::nullopt;
  Point E = pts[n - 1];
  // A closed run ends on its first point, unless the last point already repeats it.
  if (closed && std::hypot(pts[n - 1].x - pts[0].x, pts[n - 1].y - pts[0].y) > 1e-9) E = pts[0];
  ArcRunFit out;
  out.segments = arc_run_segments(c->cx, c->cy, c->radius, th0, S, E);
  out.cx = c->cx;
  out.cy = c->cy;
  out.radius = c->radius;
  out.cost = c->cost;
  return out;
}

}  // namespace scrivet_fit::primitives
