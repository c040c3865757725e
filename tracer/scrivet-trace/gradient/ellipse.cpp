// The elliptic fill fit: from the radial fit, a coarse angle and aspect sweep, then a pattern search
// over centre, angle and log aspect.
#include "tracer/scrivet-trace/gradient.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "tracer/scrivet-trace/gradient/fit_shared.hpp"

namespace scrivet_trace::gradient {

using namespace detail;

std::optional<RegionFill> fit_ellipse(const RegionSamples& s, const std::vector<Colour64>& col,
                                      InterpSpace interp, const RegionFill& radial, const ColourMoments* moments,
                                      const RadiusScratch* given_fine) {
  const RadialFill* rf = radial.as_radial();
  std::size_t n = s.size();
  if (!rf || n < 32) return std::nullopt;
  Box box = search_box(s);
  std::optional<RadiusScratch> own_fine;
  const RadiusScratch& fine =
      given_fine ? *given_fine : own_fine.emplace(s, strided(n, std::max<std::size_t>(1, n / 1024)), col);
  PairScorer scorer(fine);
  // Two trials in one pass, one a lane: each lane makes the operations its trial alone would.
  struct Trial {
    Point2 c;
    double th, a;
  };
  auto score_two = [&](const Trial& p, const Trial& q) {
    const Pair cx{p.c.x, q.c.x}, cy{p.c.y, q.c.y};
    const Pair ct{std::cos(p.th), std::cos(q.th)}, st{std::sin(p.th), std::sin(q.th)}, aa{p.a, q.a};
    return scorer.score([&](std::size_t i) {
      const Pair dx = fine.xs[i] - cx, dy = fine.ys[i] - cy;
      const Pair u = dx * ct + dy * st;
      const Pair v = dy * ct - dx * st;
      const Pair av = aa * v;
      return root(u * u + av * av);
    });
  };
  auto score = [&](Point2 c, double th, double a) { return score_two({c, th, a}, {c, th, a})[0]; };
  constexpr double kLn2 = 0.6931471805599453;
  constexpr double kLn3 = 1.0986122886681098;
  constexpr double kLn8 = 2.0794415416798357;
  Point2 centre = rf->c;
  double theta = 0, ell = 0;
  double best = score(centre, 0, 1);
  for (int k = 0; k < 12; ++k) {
    const double th = static_cast<double>(15 * k) * (std::numbers::pi / 180.0);
    // Aspect 2 as such, aspect 3 as e^(ln 3) (3.0000000000000004), both about the clamped centre
    // (the first one taken moves the centre to it, where the clamp leaves it).
    const Point2 cc = box.clamp(centre);
    const auto sc = score_two({cc, th, 2.0}, {cc, th, std::exp(kLn3)});
    if (best - 1e-12 > sc[0]) centre = cc, theta = th, ell = kLn2, best = sc[0];
    if (best - 1e-12 > sc[1]) centre = cc, theta = th, ell = kLn3, best = sc[1];
  }
  std::array<double, 4> vec = {centre.x, centre.y, theta, ell};
  const std::array<double, 4> base = {1, 1, 0.17453292519943295, 0.25};
  auto clamp_vec = [&](std::array<double, 4> t) {
    Point2 cc = box.clamp({t[0], t[1]});
    t[0] = cc.x;
    t[1] = cc.y;
    t[3] = std::clamp(t[3], 0.0, kLn8);
    return t;
  };
  // Pattern search over (cx, cy, angle, ln aspect): each component up, then down; an acceptance
  // restarts at the first component, a round without one halves the scale.
  double scale = 4;
  int counter = 0;
  while (scale > 0.03 && counter < 800) {
    bool improved = false;
    // Each component's step up and step down scored together; the step down is taken only where
    // the step up is not, as if scored after it.
    for (std::size_t i = 0; i < 4 && !improved; ++i) {
      std::array<std::array<double, 4>, 2> t{vec, vec};
      for (const int dir : {1, -1}) {
        auto& ti = t[dir > 0 ? 0 : 1];
        ti[i] += dir * base[i] * scale;
        ti = clamp_vec(ti);
      }
      const auto sc = score_two({{t[0][0], t[0][1]}, t[0][2], std::exp(t[0][3])},
                                {{t[1][0], t[1][1]}, t[1][2], std::exp(t[1][3])});
      for (const int dir : {1, -1}) {
        const std::size_t l = dir > 0 ? 0 : 1;
        if (!(best - 1e-12 > sc[l])) continue;
        vec = t[l];
        best = sc[l];
        counter += dir > 0 ? 1 : 2;
        improved = true;
        break;
      }
    }
    if (!improved) {
      scale /= 2;
      counter += 8;
    }
  }
  double a = std::exp(vec[3]);
  if (a < 1.02) return std::nullopt;
  Point2 c{vec[0], vec[1]};
  double ct = std::cos(vec[2]), st = std::sin(vec[2]);
  std::vector<double> rs(n);
  for (std::size_t i = 0; i < n; ++i) rs[i] = elliptic_r(s.xs[i], s.ys[i], c, ct, st, a);
  return radial_through(c, rs, col, interp, a, vec[2], moments);
}

}  // namespace scrivet_trace::gradient
