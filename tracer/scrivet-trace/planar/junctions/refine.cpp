// Junctions move to where their boundaries really meet: the intersection of the incident edges'
// tangent lines, else the tip of a taper, else the lattice corner.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/contour/shared_routines.hpp"
#include "tracer/scrivet-trace/planar/junctions/junctions.hpp"
#include "tracer/scrivet-trace/planar/junctions/refine_kernels.hpp"
#include "tracer/scrivet-trace/planar/refine.hpp"

namespace scrivet_trace::planar::junctions {
namespace {

double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

void err(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }
}  // namespace

// Diagnostic text only; no fitted value passes through here. For example 0.00005 prints as "5e-5"
// and 0.0001 as "0.0001", while zero, infinities and NaN go straight to the shared form.
std::string debug_number(double v) {
  // Shortest round-trip digits; exponent form below 1e-4 (the shared form starts it below 1e-5).
  if (std::isfinite(v) && v != 0 && std::fabs(v) < 1e-4) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    int exp10 = 0;
    // to_chars pads the exponent to two digits, "5e-05"; reading it as an int drops the padding.
    // from_chars takes a minus but no plus, which is enough because values below 1e-4 have
    // negative exponents.
    std::from_chars(sci.data() + e + 1, sci.data() + sci.size(), exp10);
    return std::string(sci.substr(0, e)) + "e" + std::to_string(exp10);
  }
  return tl::num::shortest(v);
}

namespace {

std::string dbgf(double v) { return debug_number(v); }
std::string list(std::span<const double> v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + dbgf(v[i]);
  return s + "]";
}
// Rounded to 1 / per: dividing by the whole number gives the double nearest k / per (0.35, where
// 35 times 0.01 gives 0.35000000000000003).
double round_to(double v, double per) { return std::round(v * per) / per; }

bool no_taper() {
  // Read once, at the first call; a later change of the environment has no effect in the same
  // process.
  static const bool value = scrivet_core::env_flag("SCRIVET_NO_TAPER");
  return value;
}

// Needs a non-empty edge. The reference points into the edge's own vector, so copy the point
// before erasing from or writing to that edge.
const Point& end_point(const PlanarEdge& e, bool at_start) { return at_start ? e.points.front() : e.points.back(); }

}  // namespace

// Weighted least squares for degree 1 or 2 over the first n samples, by the normal equations.
// Gauss-Jordan elimination on [M | I] leaves the inverse of M in the right half, which gives both
// the coefficients and, on its diagonal, their variances. Returns none when the samples don't
// determine the polynomial, such as too few distinct xs.
std::optional<PolyFit> poly_fit(std::span<const double> xs, std::span<const double> ys, std::span<const double> ws,
                                int d, std::size_t n) {
  const int m = d + 1;
  n = std::min({n, xs.size(), ys.size(), ws.size()});
  double M[3][6] = {};
  double v[3] = {};
  for (std::size_t i = 0; i < n; ++i) {
    // Entry (j, k) of the normal matrix sums x^(j + k), so a parabola needs powers up to x^4.
    double xp[5] = {1, xs[i], xs[i] * xs[i], xs[i] * xs[i] * xs[i], xs[i] * xs[i] * xs[i] * xs[i]};
    for (int j = 0; j < m; ++j) {
      for (int k = 0; k < m; ++k) M[j][k] += ws[i] * xp[j + k];
      v[j] += ws[i] * xp[j] * ys[i];
    }
  }
  for (int j = 0; j < m; ++j) M[j][m + j] = 1;
  // Taken before elimination changes M, so the pivot test below is relative to the size of the
  // data and not to a fixed number.
  double scale = std::max(std::fabs(M[0][0]), std::fabs(M[1][1]));
  if (d == 2) scale = std::max(scale, std::fabs(M[2][2]));
  for (int j = 0; j < m; ++j) {
    int piv = j;
    for (int r = j; r < m; ++r)
      if (std::fabs(M[r][j]) >= std::fabs(M[piv][j])) piv = r;
    // Written as a negated comparison so that a NaN pivot is refused along with a vanishing one.
    if (!(std::fabs(M[piv][j]) > 1e-12 * scale)) return std::nullopt;
    for (int k = 0; k < 2 * m; ++k) std::swap(M[j][k], M[piv][k]);
    const double p = M[j][j];
    for (int k = 0; k < 2 * m; ++k) M[j][k] /= p;
    for (int r = 0; r < m; ++r) {
      if (r == j) continue;
      const double f = M[r][j];
      for (int k = 0; k < 2 * m; ++k) M[r][k] -= f * M[j][k];
    }
  }
  PolyFit out;
  for (int j = 0; j < m; ++j) {
    double c = 0;
    for (int k = 0; k < m; ++k) c += M[j][m + k] * v[k];
    out.coef[j] = c;
  }
  double chi2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // For a line fit coef[2] is still 0, so one formula serves both degrees.
    const double f = out.coef[0] + out.coef[1] * xs[i] + out.coef[2] * xs[i] * xs[i];
    chi2 += ws[i] * (ys[i] - f) * (ys[i] - f);
  }
  chi2 /= static_cast<double>(static_cast<long>(n) - m);
  // The variances grow when the scatter exceeds what the weights promise, but never shrink for a
  // lucky fit. With exactly m samples the division above has no degrees of freedom left, and the m
  // < n test keeps its result out.
  const double s = (static_cast<std::size_t>(m) < n && chi2 > 1) ? chi2 : 1.0;
  for (int j = 0; j < m; ++j) out.var[j] = M[j][m + j] * s;
  return out;
}

// The edge's tangent where it passes the node, as a line normal . p = offset with the variance of
// that offset. The points are turned into a frame along and across their main direction, with the
// node's lattice corner as zero; a low-degree fit there gives position and slope at s = 0.
std::optional<EndLine> end_line(const PlanarMap& map, Point origin, const EdgeEnd& e) {
  const PlanarEdge& edge = map.edges.at(e.edge);
  const std::size_t n = edge.points.size();
  if (n < 2) return std::nullopt;
  if (edge.left == OUTSIDE_FACE || edge.right == OUTSIDE_FACE) {
    // An edge on the raster's border isn't fitted: its first segment is taken as exact. The
    // variance 1e-6 gives it a weight of a million in intersect_lines, which holds the junction on
    // the border.
    const Point p = end_point(edge, e.at_start), q = e.at_start ? edge.points[1] : edge.points[n - 2];
    const Point d = sub(q, p);
    const double L = std::hypot(d.x, d.y);
    if (L < 1e-9) return std::nullopt;
    const Point nrm{-d.y / L, d.x / L};
    return EndLine{nrm, dot(nrm, p), 1e-6};
  }
  // At most sixteen points: held in place, not in vectors grown (and so allocated) a step at a time.
  constexpr std::size_t kMost = 16;
  std::array<Point, kMost> ps;
  std::array<double, kMost> ws;
  std::size_t count = 0;
  // Starts two points in and stops before the far end point, so neither the end being placed nor
  // its neighbour sways the fit. An edge needs 5 points to give the two samples required below;
  // with n = 5 and at_start, indices 2 and 3 are used.
  for (std::size_t c = 2; c + 1 < n && count < kMost; ++c, ++count) {
    const std::size_t idx = e.at_start ? c : n - 1 - c;
    ps[count] = edge.points[idx];
    const double s = idx < edge.sigmas.size() ? edge.sigmas[idx] : 0.5;
    // The inverse variance, with sigma floored at 0.001 so that a zero sigma can't divide by zero.
    // The default 0.5 weighs 4.
    ws[count] = 1.0 / (std::max(s, 0.001) * std::max(s, 0.001));
  }
  if (count < 2) return std::nullopt;
  double sw = 0, mx = 0, my = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sw += ws[i];
    mx += ws[i] * ps[i].x;
    my += ws[i] * ps[i].y;
  }
  mx /= sw;
  my /= sw;
  double sxx = 0, sxy = 0, syy = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double dx = ps[i].x - mx, dy = ps[i].y - my;
    sxx += ws[i] * dx * dx;
    sxy += ws[i] * dx * dy;
    syy += ws[i] * dy * dy;
  }
  // The angle of greatest weighted spread about the mean. Fitting across this axis instead of over
  // x keeps steep and vertical edges from having an infinite slope.
  const double th = 0.5 * std::atan2(2 * sxy, sxx - syy);
  const Point a{std::cos(th), std::sin(th)}, b{-std::sin(th), std::cos(th)};
  std::array<double, kMost> s_at, r_at;
  for (std::size_t i = 0; i < count; ++i) {
    s_at[i] = dot(sub(ps[i], origin), a);
    r_at[i] = dot(sub(ps[i], origin), b);
  }
  const std::span<const double> s(s_at.data(), count), r(r_at.data(), count), wsp(ws.data(), count);
  // The straight fit uses just the six samples nearest the node, since a bend further along would
  // tilt it; the parabola below may use all sixteen.
  const std::size_t k = std::min<std::size_t>(count, 6);
  const auto lin = poly_fit(s, r, wsp, 1, k);
  if (!lin) return std::nullopt;
  std::optional<PolyFit> quad;
  if (count >= 5) quad = poly_fit(s, r, wsp, 2, count);
  if (scrivet_core::env_flag("SCRIVET_JDBG")) {
    std::vector<double> ts, rs, wr;
    for (std::size_t i = 0; i < count; ++i) {
      ts.push_back(round_to(s[i], 100));
      rs.push_back(round_to(r[i], 1000));
      wr.push_back(std::round(ws[i]));
    }
    err("JFIT n=" + std::to_string(count) + "/" + std::to_string(k) + " ts=" + list(ts) + " rs=" + list(rs) +
        " ws=" + list(wr) + " lin=" + list(lin->coef) + "/" + list(lin->var) + " quad=" +
        (quad ? "Some((" + list(quad->coef) + ", " + list(quad->var) + "))" : std::string("None")) + "\n");
  }
  PolyFit chosen = *lin;
  // The parabola is taken only when its curvature stands more than three standard errors from
  // zero; otherwise the line stays, with its smaller variance at the node.
  if (quad && std::fabs(quad->coef[2]) > 3 * std::sqrt(std::max(quad->var[2], 0.0))) {
    if (count > 6) {
      // The long fit only decides that the edge bends. The tangent itself comes from a parabola
      // through the six nearest samples; with five or six samples the two fits are the same.
      const auto six = poly_fit(s, r, wsp, 2, 6);
      if (!six) return std::nullopt;
      chosen = *six;
    } else {
      chosen = *quad;
    }
  }
  // The direction (1, slope) at s = 0, turned back from the fitted frame to image coordinates.
  Point t{a.x + chosen.coef[1] * b.x, a.y + chosen.coef[1] * b.y};
  const double tl = std::hypot(t.x, t.y);
  t = {t.x / tl, t.y / tl};
  const Point nrm{-t.y, t.x};
  const Point through{origin.x + chosen.coef[0] * b.x, origin.y + chosen.coef[0] * b.y};
  // The cosine between tangent and axis. It turns the variance measured across the axis into one
  // measured square to the line: a slope of 1 gives 0.707, so the variance is halved.
  const double kk = std::max(std::fabs(dot(t, a)), 0.001);
  double var = chosen.var[0] * kk * kk;
  // The floor also catches NaN, and keeps the division by variance in intersect_lines finite.
  if (!(var > 1e-6)) var = 1e-6;
  return EndLine{nrm, dot(nrm, through), var};
}

// Finds the point with the least sum of squared distances to the lines, each divided by its
// variance. With two lines that is their crossing; with three or more it is a compromise.
std::optional<std::pair<Point, double>> intersect_lines(std::span<const EndLine> lines, Point origin) {
  double A = 0, B = 0, C = 0;
  for (const auto& l : lines) {
    A += l.normal.x * l.normal.x;
    B += l.normal.x * l.normal.y;
    C += l.normal.y * l.normal.y;
  }
  const double g = (A + C) / 2, h = std::sqrt(B * B + ((A - C) / 2) * ((A - C) / 2));
  // The ratio of the eigenvalues of the unweighted normal matrix, so only directions count here
  // and not how well each line is known. For two lines at angle t it equals tan(t / 2) squared, so
  // 0.02 refuses those closer than about 16 degrees. An empty list fails the first test.
  if (!(g + h > 0) || !((g - h) / (g + h) >= 0.02)) return std::nullopt;
  double Ap = 0, Bp = 0, Cp = 0, bx = 0, by = 0;
  for (const auto& l : lines) {
    const double u = 1.0 / l.variance;
    Ap += u * l.normal.x * l.normal.x;
    Bp += u * l.normal.x * l.normal.y;
    Cp += u * l.normal.y * l.normal.y;
    bx += u * l.normal.x * l.offset;
    by += u * l.normal.y * l.offset;
  }
  const double det = Ap * Cp - Bp * Bp;
  if (!(det > 1e-12 * (Ap + Cp) * (Ap + Cp))) return std::nullopt;
  const Point p{(Cp * bx - Bp * by) / det, (Ap * by - Bp * bx) / det};
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::hypot(p.x - origin.x, p.y - origin.y) > 1.5) return std::nullopt;
  // The smaller eigenvalue of the weighted matrix, which is the information in the least certain
  // direction, so sigma is the worst case. Two perpendicular lines of variance 0.04 give 25 and a
  // sigma of 0.2.
  const double lam = (Ap + Cp) / 2 - std::sqrt(Bp * Bp + ((Ap - Cp) / 2) * ((Ap - Cp) / 2));
  const double sigma = std::clamp(std::sqrt(1.0 / std::max(lam, 1e-12)), 0.02, 2.0);
  return std::pair{p, sigma};
}

// Unit direction leaving the node, measured to the third point in, or to the far end on shorter
// edges, so that a single pixel step doesn't decide it.
std::optional<Arm> arm_direction(const PlanarMap& map, const EdgeEnd& e) {
  const PlanarEdge& edge = map.edges.at(e.edge);
  const std::size_t n = edge.points.size();
  if (n < 2) return std::nullopt;
  const std::size_t k = std::min<std::size_t>(3, n - 1);
  const Point q = e.at_start ? edge.points[k] : edge.points[n - 1 - k];
  const Point d = sub(q, end_point(edge, e.at_start));
  const double L = std::hypot(d.x, d.y);
  if (!(L > 1e-9)) return std::nullopt;
  return Arm{e.edge, e.at_start, {d.x / L, d.y / L}};
}

// Fits a circle that touches the axis at the tip g: a point at distance t from g and width w
// satisfies t * t + w * w = 2 * R * w. For a given g the best R has a closed form, so only g is
// searched, first on a grid and then by halving steps.
std::optional<TaperFit> taper_fit(std::span<const std::pair<double, double>> pts) {
  std::vector<std::pair<double, double>> kept;
  kept.reserve(pts.size());
  for (const auto& p : pts)
    if (p.second > 0.05 && p.second < 6) kept.push_back(p);
  if (kept.size() < 4) return std::nullopt;
  double lo = kept[0].first, hi = kept[0].first;
  for (const auto& p : kept) {
    lo = std::min(lo, p.first);
    hi = std::max(hi, p.first);
  }
  // The grid runs from lo - 3e to hi + 3e, since the tip may lie outside the samples. With lo = 1
  // and hi = 9, e is 8, D is 56, and the grid covers -23 to 33 in steps of 0.028.
  const double e = std::max(hi - lo, 1.0), D = hi - lo + 6 * e;
  // The search evaluates F some two thousand times: what does not depend on g is worked out once,
  // each term still summed as written.
  const std::size_t n = kept.size();
  std::vector<double> ww(n), d2(n);
  double den = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ww[i] = kept[i].second * kept[i].second;
    den += ww[i];
  }
  const double den2 = 2 * den;
  // Also fills d2 for this g as a side effect, which F reads straight after; F must therefore call
  // R before its own loop.
  auto R = [&](double g) {
    double num = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = kept[i].first - g;
      d2[i] = t * t;
      num += (d2[i] + ww[i]) * kept[i].second;
    }
    return num / den2;
  };
  auto F = [&](double g) {
    const double r2 = 2 * R(g);
    double f = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double q = d2[i] + ww[i] - r2 * kept[i].second;
      f += q * q;
    }
    return f;
  };
  double best_g = 0, best_f = std::numeric_limits<double>::infinity();
  bool have = false;
  auto take = [&](double g, double f) {
    // Strictly less, so on a tie the lowest g stays, provided candidates are offered in ascending
    // order.
    if (std::isfinite(f) && (!have || f < best_f)) {
      best_f = f;
      best_g = g;
      have = true;
    }
  };
  auto place = [&](int k) { return lo - 3 * e + (k / 2000.0) * D; };
  int k = 0;
#ifdef TAPER_AVX2
  if (scrivet_core::cpu::has_avx2())
    for (; k + 4 <= 2001; k += 4) {
      // Blocks of four cover k = 0 to 1999 and leave k = 2000 to the plain loop below, which does
      // the whole grid when this one doesn't run.
      const double g[4] = {place(k), place(k + 1), place(k + 2), place(k + 3)};
      double f[4];
      taper_scan_avx2(kept.data(), ww.data(), n, den2, g, f);
      for (int q = 0; q < 4; ++q) take(g[q], f[q]);
    }
#endif
  for (; k <= 2000; ++k) take(place(k), F(place(k)));
  if (!have) return std::nullopt;
  double s = D / 2000.0;
  // Both neighbours are taken around the same centre; the right one wins only over a left one that
  // already improved on it.
  for (int it = 0; it < 50; ++it) {
    s /= 2;
    const double g = best_g;
    const double fm = F(g - s), fp = F(g + s);
    if (std::isfinite(fm) && fm < best_f) {
      best_f = fm;
      best_g = g - s;
    }
    if (std::isfinite(fp) && fp < best_f) {
      best_f = fp;
      best_g = g + s;
    }
  }
  const double r = R(best_g);
  const double count = static_cast<double>(kept.size());
  if (!std::isfinite(best_g) || !std::isfinite(r) || !(r > 0.5)) return std::nullopt;
  // The residual t * t + w * w - 2 * R * w is about 2 * R times the distance from the circle, so K
  // is roughly the root mean square miss in pixels.
  const double K = std::sqrt(best_f / count) / (2 * r);
  if (!(K <= 0.15)) return std::nullopt;
  const double h = std::max(0.001 * e, 1e-4);
  // Curvature of F at the minimum by central difference. A sharp minimum gives a small sigma; a
  // flat one gives infinity, which taper_step then refuses.
  const double f2 = (F(best_g + h) - 2 * best_f + F(best_g - h)) / (h * h);
  const double sigma = f2 > 1e-12 ? std::sqrt(best_f / std::max(count - 2, 1.0) * 2 / f2)
                                  : std::numeric_limits<double>::infinity();
  return TaperFit{best_g, sigma, r, kept.size(), K};
}

// Used when the tangents give no crossing, as where a thin wedge closes between two boundaries.
// The two arms most nearly opposite set the axis, a third arm supplies the taper's profile, and
// the node slides along the axis to the fitted tip.
std::optional<std::pair<Point, double>> taper_step(const PlanarMap& map, Point origin, std::span<const EdgeEnd> ends) {
  std::vector<Arm> arms;
  arms.reserve(ends.size());
  for (const auto& e : ends)
    if (auto a = arm_direction(map, e)) arms.push_back(*a);
  if (arms.size() < 3) return std::nullopt;
  std::size_t bi = 0, bj = 1;
  double best = -1;
  for (std::size_t i = 0; i < arms.size(); ++i)
    for (std::size_t j = i + 1; j < arms.size(); ++j) {
      const double ang = std::fabs(std::atan2(cross(arms[i].dir, arms[j].dir), dot(arms[i].dir, arms[j].dir)));
      if (ang > best) {
        best = ang;
        bi = i;
        bj = j;
      }
    }
  const Point u = arms[bi].dir;
  std::optional<std::size_t> taper;
  for (std::size_t k = 0; k < arms.size(); ++k) {
    if (k == bi || k == bj) continue;
    double a = std::fabs(std::atan2(cross(u, arms[k].dir), dot(u, arms[k].dir))) * 57.29577951308232;
    // Folds the angle so that either direction along the axis counts: 150 degrees becomes 30 and
    // passes, 90 fails. If several arms pass, the last one is kept.
    a = std::min(a, 180 - a);
    if (a <= 55) taper = k;
  }
  if (!taper) return std::nullopt;
  const PlanarEdge& edge = map.edges.at(arms[*taper].edge);
  const std::vector<std::pair<double, double>> tw =
      project_to_axis(edge.points, AxisFrame{origin.x, origin.y, u.x, u.y, -u.y, u.x});
  const auto fit = taper_fit(tw);
  if (scrivet_core::env_flag("SCRIVET_TAPERDBG"))
    err("  taper node at (" + tl::num::fixed(origin.x, 1) + "," + tl::num::fixed(origin.y, 1) + "): edge " +
        std::to_string(arms[*taper].edge) + ", " + std::to_string(edge.points.size()) + " pts -> " +
        (fit ? "Some((" + dbgf(fit->tip) + ", " + dbgf(fit->sigma) + ", " + dbgf(fit->radius) + ", " +
                   dbgf(fit->residual) + "))"
             : std::string("None")) +
        "\n");
  if (!fit) return std::nullopt;
  // Length of the shortest edge at the node. It bounds the slide: with 10 px the tip may lie at
  // most 3.5 px away, so the node can't run past the end of a short edge.
  double L = std::numeric_limits<double>::infinity();
  for (const auto& e : ends) {
    const auto& pts = map.edges.at(e.edge).points;
    double len = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) len += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    L = std::min(L, len);
  }
  if (!(std::fabs(fit->tip) <= 8 && fit->sigma <= 1 && std::fabs(fit->tip) <= 0.35 * L)) return std::nullopt;
  // The tip is signed, so a negative one moves the node against u.
  return std::pair{Point{origin.x + fit->tip * u.x, origin.y + fit->tip * u.y}, std::max(0.05, fit->sigma)};
}

// Places one node after another, writing into the map as it goes, so later nodes see the moved
// ends and trimmed points of earlier ones. The ascending order thus matters to the result, notably
// for border edges and very short ones, whose directions are read from end points.
void refine_junctions(PlanarMap& map) {
  // Each node's edge ends in the order the edges give them, the nodes in ascending order: a stable
  // sort of all ends by node, in one buffer rather than a list for each node.
  struct NodeEnd {
    NodeId node;
    EdgeEnd end;
  };
  std::vector<NodeEnd> all;
  all.reserve(2 * map.edges.size());
  for (std::size_t i = 0; i < map.edges.size(); ++i) {
    const PlanarEdge& e = map.edges[i];
    // A closed edge has no junction to move. An open edge that starts and ends at the same node
    // still gives two ends.
    if (e.closed || e.points.size() < 2) continue;
    all.push_back({e.start, {i, true}});
    all.push_back({e.end, {i, false}});
  }
  std::stable_sort(all.begin(), all.end(), [](const NodeEnd& a, const NodeEnd& b) { return a.node < b.node; });
  std::vector<EdgeEnd> flat(all.size());
  std::vector<NodeId> nodes;
  std::vector<std::size_t> from;
  for (std::size_t k = 0; k < all.size(); ++k) {
    flat[k] = all[k].end;
    if (k == 0 || all[k].node != all[k - 1].node) nodes.push_back(all[k].node), from.push_back(k);
  }
  // A closing entry, so the last node's range also ends at from[g + 1].
  from.push_back(all.size());
  std::vector<EndLine> lines;  // each node's, in one list
  for (std::size_t g = 0; g < nodes.size(); ++g) {
    const NodeId id = nodes[g];
    const std::span<const EdgeEnd> ends(flat.data() + from[g], from[g + 1] - from[g]);
    if (ends.size() < 2) continue;
    const NodeId ids[1] = {id};
    const Point origin = node_points(ids, map.width, map.height)[0];
    lines.clear();
    for (const auto& e : ends)
      if (auto l = end_line(map, origin, e)) lines.push_back(*l);
    // The fallback if neither method succeeds: the lattice corner, with the sigma points are built
    // with.
    Point pos = origin;
    double sigma = 0.5;
    bool tapered = false;
    std::optional<std::pair<Point, double>> hit;
    if (lines.size() >= 2) hit = intersect_lines(lines, origin);
    if (!hit && ends.size() >= 3 && !no_taper()) {
      hit = taper_step(map, origin, ends);
      tapered = hit.has_value();
    }
    if (hit) {
      pos = hit->first;
      sigma = hit->second;
    }
    if (scrivet_core::env_flag("SCRIVET_JDBG")) {
      std::vector<double> vars;
      for (const auto& l : lines) vars.push_back(l.variance);
      err("JDBG node " + std::to_string(id) + " deg " + std::to_string(ends.size()) + " lines " +
          std::to_string(lines.size()) + " origin (" + tl::num::fixed(origin.x, 2) + "," + tl::num::fixed(origin.y, 2) +
          ") -> (" + tl::num::fixed(pos.x, 3) + "," + tl::num::fixed(pos.y, 3) + ") move " +
          tl::num::fixed(std::hypot(pos.x - origin.x, pos.y - origin.y), 3) + " sigma " + tl::num::fixed(sigma, 3) +
          " vars " + list(vars) + "\n");
    }
    // A taper can move the node several pixels, past points of the edges it moves along. Those
    // points would make the edge double back on itself, so they are dropped before the end is
    // placed.
    if (tapered) {
      const double dl = std::hypot(pos.x - origin.x, pos.y - origin.y);
      if (!(dl < 1e-9)) {
        const Point m{(pos.x - origin.x) / dl, (pos.y - origin.y) / dl};
        for (const auto& e : ends) {
          PlanarEdge& edge = map.edges[e.edge];
          const std::size_t n = edge.points.size();
          if (n < 4) continue;
          const Point ep = end_point(edge, e.at_start), q = e.at_start ? edge.points[3] : edge.points[n - 4];
          // Only edges that leave the node in the direction of the move are trimmed; the end point
          // still holds its old position here.
          if (!(dot(sub(q, ep), m) > 0)) continue;
          std::size_t cut = 0;
          // Counts the inner points lying behind the new position, stopping at the first one past
          // it, and leaves the edge at least 4 points.
          while (n - cut > 4) {
            const std::size_t idx = e.at_start ? 1 + cut : n - 2 - cut;
            if (!(dot(sub(edge.points[idx], pos), m) < 0)) break;
            ++cut;
          }
          if (cut == 0) continue;
          // First index of the run to erase. With n = 10 and cut = 3 that is points 1 to 3 at the
          // start, or 6 to 8 at the end; the end point itself stays.
          const auto first = static_cast<std::ptrdiff_t>(e.at_start ? 1 : n - 1 - cut);
          edge.points.erase(edge.points.begin() + first, edge.points.begin() + first + static_cast<std::ptrdiff_t>(cut));
          // Erases the same run, so that each remaining sigma still belongs to its point.
          if (edge.sigmas.size() == n)
            edge.sigmas.erase(edge.sigmas.begin() + first, edge.sigmas.begin() + first + static_cast<std::ptrdiff_t>(cut));
        }
      }
    }
    // Every end at the node gets the identical point, including those whose line could not be
    // fitted, so the edges still meet exactly. The last index is read afresh because trimming may
    // have shortened the edge.
    for (const auto& e : ends) {
      PlanarEdge& edge = map.edges[e.edge];
      const std::size_t k = e.at_start ? 0 : edge.points.size() - 1;
      edge.points[k] = pos;
      if (k < edge.sigmas.size()) edge.sigmas[k] = sigma;
    }
  }
}

}  // namespace scrivet_trace::planar::junctions
