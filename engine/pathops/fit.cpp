/*
 * Fits one cubic to ordered samples with fixed end directions, and finds the point of a cubic
 * closest to a given point. The fit alternates between solving for the two handle lengths and
 * moving each sample's parameter by a Newton step, and keeps a pass only if the largest error
 * fell. The search scans the curve at even steps and refines around each local minimum. No state
 * is kept between calls.
 */
#include "engine/pathops/fit.hpp"

#include <algorithm>
#include <cmath>

namespace tindrel_pathops::fit {
namespace {

using tindrel_geom::deriv;
using tindrel_geom::eval;

Point second_deriv(const CubicBez& c, double t) {
  const Point a = c.p2 - 2.0 * c.p1 + c.p0, b = c.p3 - 2.0 * c.p2 + c.p1;
  return 6.0 * ((1.0 - t) * a + t * b);
}

// With ends and directions fixed, only the handle lengths al1 and al2 are unknown, and a 2 by 2
// least-squares system gives them. a2 is negated because the end handle points back from qn.
CubicBez solve(const std::vector<Point>& q, const std::vector<double>& u, Point t1, Point t2) {
  const std::size_t m = q.size();
  const Point q0 = q.front(), qn = q.back();
  double c11 = 0, c12 = 0, c22 = 0, x1 = 0, x2 = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const double s = u[i], r = 1.0 - s;
    const double b0 = r * r * r, b1 = 3 * s * r * r, b2 = 3 * s * s * r, b3 = s * s * s;
    const Point a1 = b1 * t1, a2 = -b2 * t2;
    const Point res = q[i] - (b0 + b1) * q0 - (b2 + b3) * qn;
    c11 += a1.dot(a1);
    c22 += a2.dot(a2);
    c12 += a1.dot(a2);
    x1 += a1.dot(res);
    x2 += a2.dot(res);
  }
  const double d = (q0 - qn).hypot();
  double al1 = d / 3.0, al2 = d / 3.0;
  const double det = c11 * c22 - c12 * c12;
  if (std::fabs(det) > 1e-12) {
    al1 = (c22 * x1 - c12 * x2) / det;
    al2 = (c11 * x2 - c12 * x1) / det;
  }
  // Negative or vanishing handles would turn the curve against its tangents, so a third of the
  // chord is used instead: 3 for ends 9 apart.
  if (!std::isfinite(al1) || !std::isfinite(al2) || al1 < 1e-6 * d || al2 < 1e-6 * d) al1 = al2 = d / 3.0;
  al1 = std::min(al1, 4.0 * d + 1e-9);
  al2 = std::min(al2, 4.0 * d + 1e-9);
  return {q0, q0 + al1 * t1, qn - al2 * t2, qn};
}

// Compares each sample with the curve at the sample's own parameter, not at the nearest point, so
// err can only overstate the distance.
void measure(const CubicBez& c, const std::vector<Point>& q, const std::vector<double>& u, double& err,
             std::size_t& idx) {
  err = 0.0;
  idx = q.size() / 2;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const double e = (eval(c, u[i]) - q[i]).hypot();
    if (e > err) err = e, idx = i;
  }
}

}  // namespace

CubicFit fit_cubic(const std::vector<Point>& q, Point t1, Point t2) {
  CubicFit out;
  // Empty input returns with max_error 0, so the error alone does not tell it from a perfect fit.
  if (q.empty()) return out;
  std::vector<double> u(q.size(), 0.0);
  for (std::size_t i = 1; i < q.size(); ++i) u[i] = u[i - 1] + (q[i] - q[i - 1]).hypot();
  if (u.back() > 0.0)
    for (double& v : u) v /= u.back();
  out.curve = solve(q, u, t1, t2);
  measure(out.curve, q, u, out.max_error, out.max_error_index);
  for (int pass = 0; pass < 6; ++pass) {
    for (std::size_t i = 0; i < q.size(); ++i) {
      const Point d = eval(out.curve, u[i]) - q[i];
      const Point d1 = deriv(out.curve, u[i]), d2 = second_deriv(out.curve, u[i]);
      // The step seeks the zero of (curve - sample) . tangent, the foot of the perpendicular; den
      // is the derivative of that product.
      const double den = d1.dot(d1) + d2.dot(d);
      if (std::fabs(den) < 1e-12) continue;
      const double nu = u[i] - d1.dot(d) / den;
      if (std::isfinite(nu)) u[i] = std::clamp(nu, 0.0, 1.0);
    }
    const CubicBez c = solve(q, u, t1, t2);
    double err;
    std::size_t idx;
    measure(c, q, u, err, idx);
    if (!(err < out.max_error)) break;
    out.curve = c;
    out.max_error = err;
    out.max_error_index = idx;
  }
  return out;
}

Nearest nearest(const CubicBez& c, Point p, double accuracy) {
  constexpr int kSamples = 32;
  auto dist = [&](double t) {
    const Point q = eval(c, t) - p;
    return q.dot(q);
  };
  double d[kSamples + 1];
  for (int i = 0; i <= kSamples; ++i) d[i] = dist(static_cast<double>(i) / kSamples);
  Nearest best{d[0], 0.0};
  for (int i = 1; i <= kSamples; ++i)
    if (d[i] < best.distance_sq) best = {d[i], static_cast<double>(i) / kSamples};
  for (int i = 0; i <= kSamples; ++i) {
    // Every local minimum is refined, as the lowest sample need not lie next to the true minimum.
    // Ties count as local, so flat stretches are not missed.
    const bool local = (i == 0 || d[i] <= d[i - 1]) && (i == kSamples || d[i] <= d[i + 1]);
    if (!local) continue;
    // Golden-section search inside the bracket around the sample, then Newton to polish.
    double lo = std::max(0.0, (i - 1.0) / kSamples), hi = std::min(1.0, (i + 1.0) / kSamples);
    constexpr double g = 0.6180339887498949;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), f1 = dist(x1), f2 = dist(x2);
    for (int it = 0; it < 48 && hi - lo > 1e-15; ++it) {
      if (f1 < f2) {
        hi = x2, x2 = x1, f2 = f1, x1 = hi - g * (hi - lo), f1 = dist(x1);
      } else {
        lo = x1, x1 = x2, f1 = f2, x2 = lo + g * (hi - lo), f2 = dist(x2);
      }
    }
    double t = 0.5 * (lo + hi);
    for (int it = 0; it < 4; ++it) {
      const Point r = eval(c, t) - p, d1 = deriv(c, t), d2 = second_deriv(c, t);
      const double fp = d1.dot(d1) + r.dot(d2);
      // Newton is trusted only where the squared distance curves upwards, and a step that would
      // raise the distance is refused.
      if (!(fp > 0.0)) break;
      const double nt = std::clamp(t - r.dot(d1) / fp, 0.0, 1.0);
      if (!std::isfinite(nt) || dist(nt) > dist(t)) break;
      const bool done = std::fabs(nt - t) * (std::sqrt(d1.dot(d1)) + 1.0) < accuracy * 1e-3;
      t = nt;
      if (done) break;
    }
    const double ds = dist(t);
    if (ds < best.distance_sq) best = {ds, t};
  }
  return best;
}

}  // namespace tindrel_pathops::fit
