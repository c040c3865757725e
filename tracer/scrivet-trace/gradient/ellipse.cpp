// The elliptic fill fit: from the radial fit, a coarse angle and aspect sweep, then a pattern search
// over centre, angle and log aspect.
#include "tracer/scrivet-trace/gradient.hpp"

#include <algorithm>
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
  // Four trials a pass where the processor has AVX, each lane's bits as score_two's; false otherwise.
  Trials4 quad;
  quad.turned = true;
  auto score_four = [&](const std::array<Trial, 4>& t, std::array<double, 4>& out) {
    for (std::size_t l = 0; l < 4; ++l) {
      quad.cx[l] = t[l].c.x, quad.cy[l] = t[l].c.y, quad.a[l] = t[l].a;
      quad.ct[l] = std::cos(t[l].th), quad.st[l] = std::sin(t[l].th);
    }
    return scorer.score4(quad, out);
  };
  auto score = [&](Point2 c, double th, double a) { return score_two({c, th, a}, {c, th, a})[0]; };
  constexpr double kLn2 = 0.6931471805599453;
  constexpr double kLn3 = 1.0986122886681098;
  constexpr double kLn8 = 2.0794415416798357;
  Point2 centre = rf->c;
  double theta = 0, ell = 0;
  double best = score(centre, 0, 1);
  // Aspect 2 as such, aspect 3 as e^(ln 3) (3.0000000000000004), both about the clamped centre
  // (the first one taken moves the centre to it, where the clamp leaves it): every trial is known
  // before any is read, so two angles go in one four-lane pass where the processor has them.
  const Point2 cc = box.clamp(centre);
  auto angle = [](int k) { return static_cast<double>(15 * k) * (std::numbers::pi / 180.0); };
  for (int k = 0; k < 12;) {
    std::array<double, 4> sc{};
    int angles = 1;
    if (k + 1 < 12 && score_four({{{cc, angle(k), 2.0}, {cc, angle(k), std::exp(kLn3)},
                                   {cc, angle(k + 1), 2.0}, {cc, angle(k + 1), std::exp(kLn3)}}},
                                 sc)) {
      angles = 2;
    } else {
      const auto two = score_two({cc, angle(k), 2.0}, {cc, angle(k), std::exp(kLn3)});
      sc[0] = two[0], sc[1] = two[1];
    }
    for (int j = 0; j < angles; ++j, ++k) {
      const double th = angle(k);
      if (best - 1e-12 > sc[2 * j]) centre = cc, theta = th, ell = kLn2, best = sc[2 * j];
      if (best - 1e-12 > sc[2 * j + 1]) centre = cc, theta = th, ell = kLn3, best = sc[2 * j + 1];
    }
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
    // Where the processor has AVX, the next component's two steps ride along in the same pass: they
    // are the trials read next should neither of this component's be taken (vec unchanged), and are
    // dropped unread otherwise.
    for (std::size_t i = 0; i < 4 && !improved;) {
      std::array<std::array<double, 4>, 4> t{vec, vec, vec, vec};
      for (std::size_t l = 0; l < 4; ++l) {
        const std::size_t comp = std::min<std::size_t>(i + l / 2, 3);
        const double dir = l % 2 == 0 ? 1.0 : -1.0;
        t[l][comp] += dir * base[comp] * scale;
        t[l] = clamp_vec(t[l]);
      }
      auto trial = [&](std::size_t l) { return Trial{{t[l][0], t[l][1]}, t[l][2], std::exp(t[l][3])}; };
      std::array<double, 4> sc{};
      std::size_t comps = 1;
      if (i + 1 < 4 && score_four({trial(0), trial(1), trial(2), trial(3)}, sc)) {
        comps = 2;
      } else {
        const auto two = score_two(trial(0), trial(1));
        sc[0] = two[0], sc[1] = two[1];
      }
      for (std::size_t j = 0; j < comps && !improved; ++j, ++i) {
        for (const int dir : {1, -1}) {
          const std::size_t l = 2 * j + (dir > 0 ? 0 : 1);
          if (!(best - 1e-12 > sc[l])) continue;
          vec = t[l];
          best = sc[l];
          counter += dir > 0 ? 1 : 2;
          improved = true;
          break;
        }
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
