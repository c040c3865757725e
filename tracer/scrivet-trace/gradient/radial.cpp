// The radial fill fit: a centre estimated from the colours' gradient field, refined by a compass
// search on the colour line's residual.
#include "tracer/scrivet-trace/gradient.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tracer/scrivet-trace/gradient/fit_shared.hpp"

namespace scrivet_trace::gradient {

using namespace detail;

namespace detail {

std::optional<RegionFill> radial_through(Point2 c, const std::vector<double>& rs, const std::vector<Colour64>& col,
                                         InterpSpace interp, double aspect, double angle,
                                         const ColourMoments* moments) {
  double R = 0;
  for (double r : rs) R = std::max(R, r);
  if (R < 0.5) return std::nullopt;
  ColourLine line = colour_line(col, rs, moments);
  RadialFill f;
  f.c = c;
  f.r = R;
  f.c0 = store_colour(line.intercept, interp);
  f.c1 = store_colour(line.at(R), interp);
  f.interp = interp;
  f.aspect = aspect;
  f.angle = angle;
  return RegionFill(std::move(f));
}

}  // namespace detail

std::optional<RegionFill> fit_radial(const RegionSamples& s, const std::vector<Colour64>& col,
                                     InterpSpace interp, std::size_t width, const ColourMoments* moments,
                                     std::optional<RadiusScratch>* fine) {
  std::size_t n = s.size();
  if (n < 16) return std::nullopt;
  double dn = static_cast<double>(n);
  double sm[3][3] = {};
  if (moments && moments->count == n && col.size() == n) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) sm[r][c] = moments->cross[r][c];
  } else {
    Colour64 mu{};
    for (const auto& c : col)
      for (int k = 0; k < 3; ++k) mu[k] += c[k];
    for (int k = 0; k < 3; ++k) mu[k] /= dn;
    for (std::size_t i = 0; i < n; ++i) {
      double d[3] = {col[i][0] - mu[0], col[i][1] - mu[1], col[i][2] - mu[2]};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sm[r][c] += d[r] * d[c];
    }
  }
  if (sm[0][0] + sm[1][1] + sm[2][2] <= 1e-12) return std::nullopt;
  double v[3] = {0.5773502691896258, 0.5773502691896258, 0.5773502691896258};
  for (int round = 0; round < 30; ++round) {
    double w[3];
    for (int r = 0; r < 3; ++r) w[r] = sm[r][0] * v[0] + sm[r][1] * v[1] + sm[r][2] * v[2];
    double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (norm <= 1e-15) return std::nullopt;
    for (int r = 0; r < 3; ++r) v[r] = w[r] / norm;
  }
  // Each colour's place along the axis. Past 8,191 samples only the neighbours of every step-th sample
  // are read, so there each is worked out where it is read, by the same expression.
  const std::size_t step = sample_step(n);
  auto place = [&](std::size_t i) { return v[0] * col[i][0] + v[1] * col[i][1] + v[2] * col[i][2]; };
  std::vector<double> q;
  if (step == 1) {
    q.resize(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = place(i);
  }
  auto q_at = [&](std::size_t i) { return step == 1 ? q[i] : place(i); };

  // Binary search for a pixel among list positions [first, last).
  auto find_in = [&](std::size_t pixel, std::size_t first, std::size_t last) -> std::optional<std::size_t> {
    auto end = s.pixels.begin() + static_cast<std::ptrdiff_t>(last);
    auto it = std::lower_bound(s.pixels.begin() + static_cast<std::ptrdiff_t>(first), end, pixel);
    if (it == end || *it != pixel) return std::nullopt;
    return static_cast<std::size_t>(it - s.pixels.begin());
  };
  auto find = [&](std::size_t pixel) { return find_in(pixel, 0, n); };
  // In a strictly ascending list a neighbour lies next to the entry or at most a row away from it, so
  // the search narrows to those positions and finds what the whole-list search finds.
  const bool ascending = std::adjacent_find(s.pixels.begin(), s.pixels.end(),
                                            [](std::size_t a, std::size_t b) { return a >= b; }) == s.pixels.end();
  // The rows above and below are met in ascending order too: two cursors walk forward to them.
  std::size_t up_at = 0, down_at = 0;
  auto walk_to = [&](std::size_t& at, std::size_t pixel) -> std::optional<std::size_t> {
    while (at < n && s.pixels[at] < pixel) ++at;
    if (at == n || s.pixels[at] != pixel) return std::nullopt;
    return at;
  };
  auto neighbours = [&](std::size_t i, std::size_t L) {
    std::array<std::optional<std::size_t>, 4> out;
    if (!ascending) return std::array{find(L - 1), find(L + 1), find(L - width), find(L + width)};
    if (i > 0 && s.pixels[i - 1] == L - 1) out[0] = i - 1;
    if (i + 1 < n && s.pixels[i + 1] == L + 1) out[1] = i + 1;
    out[2] = walk_to(up_at, L - width);
    out[3] = walk_to(down_at, L + width);
    return out;
  };
  double a00 = 0, a01 = 0, a11 = 0, b0 = 0, b1 = 0;
  for (std::size_t i = 0; i < n && width > 0; i += step) {
    std::size_t L = s.pixels[i];
    if (L < width || L % width == 0 || L % width == width - 1) continue;
    auto [l, r, up, dw] = neighbours(i, L);
    if (!l || !r || !up || !dw) continue;
    double gx = (q_at(*r) - q_at(*l)) / 2, gy = (q_at(*dw) - q_at(*up)) / 2;
    double g = std::sqrt(gx * gx + gy * gy);
    if (g <= 1e-9) continue;
    double m0 = -gy / g, m1 = gx / g;
    double mp = m0 * s.xs[i] + m1 * s.ys[i];
    a00 += g * m0 * m0;
    a01 += g * m0 * m1;
    a11 += g * m1 * m1;
    b0 += g * m0 * mp;
    b1 += g * m1 * mp;
  }
  Point2 estimate;
  double adet = a00 * a11 - a01 * a01;
  double atr = a00 + a11;
  if (adet > 1e-9 * atr * atr) {
    estimate = {(a11 * b0 - a01 * b1) / adet, (a00 * b1 - a01 * b0) / adet};
  } else {
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) mx += s.xs[i], my += s.ys[i];
    estimate = {mx / dn, my / dn};
  }
  Box box = search_box(s);
  std::optional<RadiusScratch> own;
  const RadiusScratch& scratch = (fine ? *fine : own).emplace(s, strided(n, std::max<std::size_t>(1, n / 1024)), col);
  PairScorer scorer(scratch);
  auto score2 = [&](Point2 a, Point2 b) {
    const Pair cx{a.x, b.x}, cy{a.y, b.y};
    return scorer.score([&](std::size_t i) {
      const Pair dx = scratch.xs[i] - cx, dy = scratch.ys[i] - cy;
      return root(dx * dx + dy * dy);
    });
  };
  static constexpr double kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  // Compass search: the first of the eight directions that improves is taken and the list restarts;
  // when none does, the step halves.
  struct Walk {
    Point2 c;
    double best = 0;
  };
  Walk st{box.clamp(estimate)};
  st.best = score2(st.c, st.c)[0];
  double stride = 4.0;
  int evals = 0;
  while (true) {
    bool improved = false;
    // Four directions scored in one pass where the processor has AVX (else two), one a lane; a later
    // one is taken (and counted) only where no earlier one is, as if scored after it.
    for (std::size_t k = 0; k < 8 && !improved;) {
      Point2 cand[4];
      for (std::size_t l = 0; l < 4; ++l) {
        const std::size_t d = std::min<std::size_t>(k + l, 7);
        cand[l] = box.clamp({st.c.x + stride * kDirs[d][0], st.c.y + stride * kDirs[d][1]});
      }
      std::array<double, 4> sc{};
      std::size_t lanes = 4;
      Trials4 quad;
      for (std::size_t l = 0; l < 4; ++l) quad.cx[l] = cand[l].x, quad.cy[l] = cand[l].y;
      if (!scorer.score4(quad, sc)) {
        const auto two = score2(cand[0], cand[1]);
        sc[0] = two[0], sc[1] = two[1], lanes = 2;
      }
      k += lanes;
      for (std::size_t l = 0; l < lanes; ++l) {
        ++evals;
        if (!(st.best - 1e-12 > sc[l])) continue;
        st.c = cand[l];
        st.best = sc[l];
        improved = true;
        break;
      }
    }
    if (!improved) stride /= 2;
    if (!(stride > 0.03 && evals < 600)) break;
  }
  const Point2 c = st.c;
  std::vector<double> rs(n);
  for (std::size_t i = 0; i < n; ++i)
    rs[i] = std::sqrt((s.xs[i] - c.x) * (s.xs[i] - c.x) + (s.ys[i] - c.y) * (s.ys[i] - c.y));
  return radial_through(c, rs, col, interp, 1, 0, moments);
}

}  // namespace scrivet_trace::gradient
