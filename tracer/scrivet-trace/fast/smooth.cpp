#include "tracer/scrivet-trace/fast/smooth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scrivet_trace::fast::smooth {
namespace {

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double segment_distance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double dd = dx * dx + dy * dy;
  if (dd <= 1e-18) return dist(p, a);
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / dd, 0.0, 1.0);
  return dist(p, {a.x + t * dx, a.y + t * dy});
}

// Smaller value with a NaN operand ignored.
double min_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

double quad(const LineQuadric& m, double x, double y) {
  return m[0] * x * x + m[4] * y * y + m[8] + 2 * m[1] * x * y + 2 * m[2] * x + 2 * m[5] * y;
}

}  // namespace

CurvePiece straight_piece(Point a, Point b, bool joined) {
  const Point d{b.x - a.x, b.y - a.y};
  return {{a, {a.x + d.x / 3, a.y + d.y / 3}, {a.x + 2 * d.x / 3, a.y + 2 * d.y / 3}, b}, joined};
}

std::vector<Point> smooth_ring(std::span<const Point> p, bool closed, bool grain) {
  const std::size_t n = p.size();
  std::vector<Point> out(p.begin(), p.end());
  if (n < 4) return out;
  // An index in range is its own place; only the ring's wrap needs the modulo.
  auto at = [&](std::ptrdiff_t i) {
    const auto nn = static_cast<std::ptrdiff_t>(n);
    return p[static_cast<std::size_t>(i >= 0 && i < nn ? i : (i % nn + nn) % nn)];
  };
  // |p[i] - p[i-2]|: the step two back from i is the step two ahead of i-2, so each is worked out once.
  std::vector<double> back2(n, 0.0);
  for (std::size_t i = closed ? 0 : 2; i < n; ++i) {
    const auto si = static_cast<std::ptrdiff_t>(i);
    back2[i] = std::hypot(p[i].x - at(si - 2).x, p[i].y - at(si - 2).y);
  }
  // Whether point i turns sharply between the points k before and k after it.
  auto sharp = [&](std::size_t i, std::ptrdiff_t k) {
    const auto si = static_cast<std::ptrdiff_t>(i);
    if (!closed && (si < k || si + k > static_cast<std::ptrdiff_t>(n) - 1)) return false;
    const Point a{p[i].x - at(si - k).x, p[i].y - at(si - k).y};
    const Point b{at(si + k).x - p[i].x, at(si + k).y - p[i].y};
    const double la = k == 2 ? back2[i] : std::hypot(a.x, a.y);
    const double lb = k == 2 ? back2[(i + 2) % n] : std::hypot(b.x, b.y);
    return la > 1e-9 && lb > 1e-9 && (a.x * b.x + a.y * b.y) / (la * lb) < 0.64;
  };
  // In grain a boundary steps a pixel out and back all along; two points either side each step turns
  // as sharply as a corner, so it was kept and the fit drew it (a noisy logo's outline at twice the
  // clean trace's bytes). A corner of the art still turns three points either side; where the grain's
  // steps come close together, they do not. A short ring keeps the one test: there three points span
  // most of a small piece.
  const bool two_scales = grain && n >= kGrainRing;
  for (std::size_t i = 0; i < n; ++i) {
    if (sharp(i, 2) && (!two_scales || sharp(i, 3))) continue;
    if (!closed && (i == 0 || i == n - 1)) continue;
    const auto si = static_cast<std::ptrdiff_t>(i);
    const Point l = at(si - 1), r = at(si + 1);
    out[i] = {0.5 * p[i].x + 0.25 * (l.x + r.x), 0.5 * p[i].y + 0.25 * (l.y + r.y)};
  }
  return out;
}

std::vector<LineQuadric> edge_lines(std::span<const Point> s, std::span<const std::size_t> v, bool,
                                    std::size_t edge_count) {
  std::vector<LineQuadric> out;
  out.reserve(edge_count);
  for (std::size_t k = 0; k < edge_count; ++k) {
    const std::size_t a = v[k], b = v[(k + 1) % v.size()];
    std::vector<Point> pts;
    if (b >= a) {
      pts.assign(s.begin() + static_cast<std::ptrdiff_t>(a), s.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    } else {
      pts = wrapped_points(s, a, b);
    }
    double mx = 0, my = 0;
    for (const auto& q : pts) {
      mx += q.x;
      my += q.y;
    }
    mx /= static_cast<double>(pts.size());
    my /= static_cast<double>(pts.size());
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto& q : pts) {
      const double dx = q.x - mx, dy = q.y - my;
      sxx += dx * dx;
      sxy += dx * dy;
      syy += dy * dy;
    }
    const double th = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const double c = std::cos(th), sn = std::sin(th);
    const std::array<double, 3> q{sn, -c, c * my - sn * mx};
    LineQuadric m{};
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) m[static_cast<std::size_t>(r * 3 + col)] = q[static_cast<std::size_t>(r)] * q[static_cast<std::size_t>(col)];
    out.push_back(m);
  }
  return out;
}

Point minimize_in_box(const LineQuadric& m, Point centre, double c) {
  const double a = centre.x, b = centre.y;
  auto f = [&](double x, double y) { return quad(m, x, y) + 0.001 * ((x - a) * (x - a) + (y - b) * (y - b)); };
  const double m00 = m[0] + 0.001, m01 = m[1], m11 = m[4] + 0.001;
  const double r0 = 0.001 * a - m[2], r1 = 0.001 * b - m[5];
  const double det = m00 * m11 - m01 * m01;
  if (std::fabs(det) > 1e-12) {
    const double x = (r0 * m11 - m01 * r1) / det, y = (m00 * r1 - m01 * r0) / det;
    if (std::fabs(x - a) <= c && std::fabs(y - b) <= c) return {x, y};
  }
  Point best = centre;
  double bv = f(a, b);
  auto offer = [&](double x, double y) {
    const double v = f(x, y);
    if (v < bv) {
      bv = v;
      best = {x, y};
    }
  };
  // On a vertical side x fixed: minimise over y; on a horizontal side likewise over x.
  for (const double x : {a - c, a + c}) {
    const double y = m11 != 0 ? (r1 - m01 * x) / m11 : b;
    offer(x, std::clamp(std::isnan(y) ? b : y, b - c, b + c));
  }
  for (const double y : {b - c, b + c}) {
    const double x = m00 != 0 ? (r0 - m01 * y) / m00 : a;
    offer(std::clamp(std::isnan(x) ? a : x, a - c, a + c), y);
  }
  return best;
}

std::vector<Point> place_corners(std::span<const Point> s, std::span<const std::size_t> v, bool closed,
                                 std::span<const LineQuadric> quadrics, double corner_shift) {
  std::vector<Point> out;
  out.reserve(v.size());
  const std::size_t e = quadrics.size();
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Point c = s[v[i]];
    if ((!closed && (i == 0 || i + 1 == v.size())) || e == 0) {
      out.push_back(c);
      continue;
    }
    const auto& qa = quadrics[(i + e - 1) % e];
    const auto& qb = quadrics[i % e];
    LineQuadric sum{};
    for (std::size_t k = 0; k < 9; ++k) sum[k] = qa[k] + qb[k];
    out.push_back(minimize_in_box(sum, c, corner_shift));
  }
  return out;
}

std::vector<EdgeBulge> edge_bulges(std::span<const Point> p, std::span<const std::size_t> v, std::span<const Point> s,
                                   bool closed) {
  const std::size_t nv = v.size(), n = s.size();
  const std::size_t e = closed ? nv : (nv == 0 ? 0 : nv - 1);
  std::vector<EdgeBulge> out;
  out.reserve(e);
  auto at = [&](std::ptrdiff_t j) {
    if (closed) return s[static_cast<std::size_t>((j % static_cast<std::ptrdiff_t>(n) + n) % n)];
    return s[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(j, 0, static_cast<std::ptrdiff_t>(n) - 1))];
  };
  for (std::size_t k = 0; k < e; ++k) {
    const Point a = p[k], b = p[(k + 1) % nv];
    const Point d{b.x - a.x, b.y - a.y};
    const double l = std::hypot(d.x, d.y);
    const Point u = l <= 1e-12 ? Point{1, 0} : Point{d.x / l, d.y / l};
    const Point h{a.x + d.x / 2, a.y + d.y / 2};
    const std::size_t w = (v[(k + 1) % nv] + n - v[k]) % n;
    const auto j = static_cast<std::ptrdiff_t>((v[k] + w / 2) % n);
    const Point g0 = at(j - 1), g1 = at(j), g2 = at(j + 1);
    const Point g{(g0.x + g1.x + g2.x) / 3, (g0.y + g1.y + g2.y) / 3};
    const double sv = std::clamp(u.x * (g.y - h.y) - u.y * (g.x - h.x), -0.5, 0.5);
    out.push_back({u, {h.x + sv * -u.y, h.y + sv * u.x}});
  }
  return out;
}

namespace {

// cubic_error's distances one sample at a time; the largest of them (NaN skipped) is its value. A
// chord too short to parameterise along makes every distance 0, as cubic_error is then.
class SampleErrors {
 public:
  SampleErrors(const CubicBezier& c, std::span<const Point> samples) : c_(c), samples_(samples), u_(samples.size()) {
    const std::size_t m = samples.size();
    if (m == 0) return;
    double d = dist(samples[0], c.start);
    u_[0] = d;
    for (std::size_t k = 1; k < m; ++k) {
      d += dist(samples[k], samples[k - 1]);
      u_[k] = d;
    }
    length_ = d + dist(c.end, samples[m - 1]);
  }

  double at(std::size_t k) const {
    if (!(length_ >= 1e-9)) return 0;
    double t = u_[k] / length_;
    for (int step = 0; step < 2; ++step) {
      const Point dv = c_.derivative(t);
      const double dd = dv.x * dv.x + dv.y * dv.y;
      if (dd > 1e-12) {
        const Point b = c_.at(t);
        t = std::clamp(t + ((samples_[k].x - b.x) * dv.x + (samples_[k].y - b.y) * dv.y) / dd, 0.0, 1.0);
      }
    }
    return dist(samples_[k], c_.at(t));
  }

 private:
  const CubicBezier& c_;
  std::span<const Point> samples_;
  std::vector<double> u_;
  double length_ = 0;
};

}  // namespace

double cubic_error(const CubicBezier& c, std::span<const Point> samples) {
  const SampleErrors errors(c, samples);
  double worst = 0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const double e = errors.at(k);
    if (!std::isnan(e)) worst = std::max(worst, e);
  }
  return worst;
}

std::vector<Point> wrapped_points(std::span<const Point> s, std::size_t from, std::size_t through) {
  std::vector<Point> out;
  extend_wrapped(out, s, std::pair{from, s.size()}, std::pair{std::size_t{0}, through});
  return out;
}

void extend_wrapped(std::vector<Point>& out, std::span<const Point> chain,
                    std::optional<std::pair<std::size_t, std::size_t>> first,
                    std::optional<std::pair<std::size_t, std::size_t>> second) {
  if (first)
    for (std::size_t i = first->first; i < first->second && i < chain.size(); ++i) out.push_back(chain[i]);
  if (second)
    for (std::size_t i = second->first; i <= second->second && i < chain.size(); ++i) out.push_back(chain[i]);
}

void vertex_piece(const SmoothContext& ctx, std::vector<CurvePiece>& pieces, std::size_t i) {
  const std::size_t e = ctx.edges.size(), nv = ctx.kept.size(), n = ctx.chain.size();
  const EdgeBulge& in = ctx.edges[(i + e - 1) % e];
  const EdgeBulge& outg = ctx.edges[i % e];
  const Point t = in.anchor, o = in.dir, w = outg.anchor, v = outg.dir;
  const Point c = ctx.vertices[i];
  const std::size_t kp = ctx.kept[(i + nv - 1) % nv], kc = ctx.kept[i], kn = ctx.kept[(i + 1) % nv];
  const std::size_t a = (kp + ((kc + n - kp) % n) / 2) % n;
  const std::size_t b = (kc + ((kn + n - kc) % n) / 2) % n;
  std::vector<Point> samples;
  for (std::size_t j = (a + 1) % n; j != b && (b + n - a) % n > 1; j = (j + 1) % n) samples.push_back(ctx.chain[j]);
  if (samples.empty()) {
    const double ht = 2.0 / 3.0 * dist(t, c), hw = 2.0 / 3.0 * dist(w, c);
    pieces.push_back({{t, {t.x + ht * o.x, t.y + ht * o.y}, {w.x - hw * v.x, w.y - hw * v.y}, w}, true});
    return;
  }
  const double room_in = std::max(0.0, (c.x - t.x) * o.x + (c.y - t.y) * o.y);
  const double room_out = std::max(0.0, (w.x - c.x) * v.x + (w.y - c.y) * v.y);
  // A fit whose handles overrun their room is cut back and measured again, so its own error is not.
  // The fit asks with its own curve, so the handle lengths it is asked about are the ones used below.
  double h1 = 0, h2 = 0;
  bool asked = false;
  const auto fits_room = [&](const CubicBezier& f) {
    h1 = dist(f.c1, t);
    h2 = dist(f.c2, w);
    asked = true;
    return h1 <= room_in && h2 <= room_out;
  };
  const auto fit = curve::fit_cubic_tangents(t, o, w, {-v.x, -v.y}, samples, fits_room);
  bool corner = !fit;
  CubicBezier smooth{};
  if (fit) {
    smooth = fit->curve;
    double err = fit->max_error;
    if (!asked) {
      h1 = dist(smooth.c1, t);
      h2 = dist(smooth.c2, w);
    }
    if (!(h1 <= room_in) || !(h2 <= room_out)) {
      const double l1 = min_nan(h1, room_in), l2 = min_nan(h2, room_out);
      smooth.c1 = {t.x + l1 * o.x, t.y + l1 * o.y};
      smooth.c2 = {w.x - l2 * v.x, w.y - l2 * v.y};
      // A corner is cubic_error's value W above the threshold and above 2 D, D being the samples' furthest
      // distance from the two sides. worst and d only grow towards W and D, so each is taken only as far
      // as the answer needs: worst > 2 d with every distance in is a corner, worst <= 2 d with every error
      // in is not.
      const SampleErrors errors(smooth, samples);
      const std::size_t m = samples.size();
      std::size_t ke = 0, kd = 0;
      double worst = 0, d = 0;
      auto next_error = [&] {
        const double e = errors.at(ke++);
        if (!std::isnan(e)) worst = std::max(worst, e);
      };
      while (ke < m && !(worst > ctx.corner_threshold)) next_error();
      corner = worst > ctx.corner_threshold;
      while (corner) {
        if (worst > 2 * d) {
          if (kd == m) break;
          const Point& s = samples[kd++];
          const double q = std::min(segment_distance(s, t, c), segment_distance(s, c, w));
          if (!std::isnan(q)) d = std::max(d, q);
        } else if (ke == m) {
          corner = false;
        } else {
          next_error();
        }
      }
    } else {
      // A corner needs err above the threshold and above twice the samples' furthest distance from the two
      // straight sides; that distance only grows, so it is measured only as far as it can still matter.
      corner = err > ctx.corner_threshold;
      double d = 0;
      for (std::size_t k = 0; corner && k < samples.size(); ++k) {
        const Point& s = samples[k];
        const double q = std::min(segment_distance(s, t, c), segment_distance(s, c, w));
        if (!std::isnan(q)) d = std::max(d, q);
        corner = err > 2 * d;
      }
    }
  }
  if (corner) {
    pieces.push_back(straight_piece(t, c, true));
    pieces.push_back(straight_piece(c, w, false));
  } else {
    pieces.push_back({smooth, true});
  }
}

}  // namespace scrivet_trace::fast::smooth
