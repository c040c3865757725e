/*
 * Computes the height of a surface pattern at a position from seeded value noise and lattice
 * hashes. pattern_value selects the pattern and leaves the two woven ones to weave_height, which
 * differ in thread size and coarseness. No state is kept between calls, so they can run in any
 * order.
 */
#include "engine/effects/raster/noise.hpp"

#include <algorithm>
#include <numbers>

namespace tindrel_effects {

double weave_height(double x, double y, double size, bool coarse) {
  const double amp = coarse ? 0.35 : 0.08, fibre = coarse ? 0.35 : 0.12;
  const double wy = value_noise_2d(115, y / (4.0 * size), 0.5);
  const double u = (2.0 * wy - 1.0) * amp + x / size;
  const double wx = value_noise_2d(116, x / (4.0 * size), 0.5);
  const double v = (2.0 * wx - 1.0) * amp + y / size;
  const double fu0 = std::floor(u), fv0 = std::floor(v);
  if (!lattice_ok(fu0) || !lattice_ok(fv0)) return 0.0;
  const auto iu = static_cast<std::int64_t>(fu0), iv = static_cast<std::int64_t>(fv0);
  const double fu = u - fu0, fv = v - fv0;
  // The sign alternates like a chessboard, and so does the upper thread: at the centre of an even
  // cell A = 1 and B = 0, and in an odd cell the reverse.
  const double t = ((iu + iv) & 1) == 0 ? 0.5 : -0.5;
  const double su = std::sin(std::numbers::pi * fu), sv = std::sin(std::numbers::pi * fv);
  const double A = (0.5 + t * sv) * std::sqrt(std::max(su, 0.0));
  const double B = (0.5 - t * su) * std::sqrt(std::max(sv, 0.0));
  const double m = B > A ? B : A;
  const double fuzz = value_noise_2d(117, x / (0.25 * size), y / (0.25 * size));
  return (fibre * fuzz + m) * size / std::numbers::pi;
}

}  // namespace tindrel_effects

namespace tindrel_effects::pixel {

double pattern_value(std::uint8_t kind, double x, double y) {
  switch (kind) {
    case 1: return weave_height(x, y, 7.0, true);
    case 2: return weave_height(x, y, 4.0, false);
    case 3: {
      const double oa = value_noise_2d(120, x * 0.125, y * 0.125), ob = value_noise_2d(121, x * 0.25, y * 0.25);
      const double oc = value_noise_2d(122, x * 0.5, y * 0.5), od = value_noise_2d(123, x, y);
      const double gx = std::floor(2.0 * x), gy = std::floor(2.0 * y);
      double g = 0.0;
      if (lattice_ok(gx) && lattice_ok(gy))
        g = (2.0 * unit_value(lattice_hash(noise_key(124), static_cast<std::int64_t>(gx), static_cast<std::int64_t>(gy))) - 1.0) * 0.06;
      return ((((1.6 * oa + 0.0) + 0.8 * ob) + 0.4 * oc) + 0.2 * od) + g;
    }
    default: {
      const double rowf = std::floor(0.125 * y);
      if (!lattice_ok(rowf)) return 0.0;
      const auto row = static_cast<std::int64_t>(rowf);
      // Odd rows move by half of the 20-unit width, so the vertical joints do not line up.
      const double xs = (row & 1) != 0 ? x + 10.0 : x;
      const double colf = std::floor(xs / 20.0);
      if (!lattice_ok(colf)) return 0.0;
      const auto col = static_cast<std::int64_t>(colf);
      const double bx = xs - colf * 20.0, by = y - rowf * 8.0;
      auto keep_min = [](double a, double b) { return b < a ? b : a; };
      double d = keep_min(bx, 20.0 - bx);
      d = keep_min(d, by);
      d = keep_min(d, 8.0 - by);
      // d is the distance to the nearest side of the cell. Up to 0.75 the point is in the joint
      // and stays low; beyond it the face rises over one unit, so d = 1.25 adds 0.5.
      const double e = d - 0.75;
      if (e <= 0.0) return 0.2 * value_noise_2d(112, x / 0.6, y / 0.6);
      const double r = unit_value(lattice_hash(0xCB0829948877945Bull, col, row));
      return (r * 0.4 + std::min(e, 1.0)) + 0.3 * value_noise_2d(113, x / 1.5, y / 1.5);
    }
  }
}

}  // namespace tindrel_effects::pixel
