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
  if (!std::isfinite(al1) || !std::isfinite(al2) || al1 < 1e-6 * d || al2 < 1e-6 * d) al1 = al2 = d / 3.0;
  al1 = std::min(al1, 4.0 * d + 1e-9);
  al2 = std::min(al2, 4.0 * d + 1e-9);
  return {q0, q0 + al1 * t1, qn - al2 * t2, qn};
}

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
  constexpr int kSamples = 16;
  double d[kSamples + 1];
  for (int i = 0; i <= kSamples; ++i) {
    const Point q = eval(c, static_cast<double>(i) / kSamples) - p;
    d[i] = q.dot(q);
  }
  Nearest best{d[0], 0.0};
  if (d[kSamples] < best.distance_sq) best = {d[kSamples], 1.0};
  for (int i = 0; i <= kSamples; ++i) {
    const bool local = (i == 0 || d[i] <= d[i - 1]) && (i == kSamples || d[i] <= d[i + 1]);
    if (!local) continue;
    // Newton on (B - p) . B' = 0, kept inside the bracket around the sample.
    const double lo = std::max(0.0, (i - 1.0) / kSamples), hi = std::min(1.0, (i + 1.0) / kSamples);
    double t = static_cast<double>(i) / kSamples;
    for (int it = 0; it < 32; ++it) {
      const Point r = eval(c, t) - p, d1 = deriv(c, t), d2 = second_deriv(c, t);
      const double f = r.dot(d1), fp = d1.dot(d1) + r.dot(d2);
      if (!(std::fabs(fp) > 0.0)) break;
      double nt = std::clamp(t - f / fp, lo, hi);
      if (!std::isfinite(nt)) break;
      const bool done = std::fabs(nt - t) * (std::sqrt(d1.dot(d1)) + 1.0) < accuracy * 1e-3;
      t = nt;
      if (done) break;
    }
    const Point r = eval(c, t) - p;
    const double ds = r.dot(r);
    if (ds < best.distance_sq) best = {ds, t};
    if (d[i] < best.distance_sq) best = {d[i], static_cast<double>(i) / kSamples};
  }
  return best;
}

}  // namespace tindrel_pathops::fit
