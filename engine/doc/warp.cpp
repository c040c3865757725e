/*
 * Bends a point of the box -1..1 by a numbered style, without keeping state. warp_style_from_name
 * turns a style's text into the number that warp_point switches on; warp_point bends the point
 * first and then tapers the bent result by H and V.
 */
#include "engine/doc/warp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tindrel_doc::live {

namespace {

// A name's index is its case number in warp_point, so reordering the table would change which
// formula a name selects.
constexpr std::array<std::string_view, 15> kStyles{"arc",   "arcLower", "arcUpper", "arch",    "bulge",
                                                   "shellLower", "shellUpper", "flag", "wave", "fish",
                                                   "rise", "fisheye", "inflate", "squeeze", "twist"};

}  // namespace

std::uint8_t warp_style_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStyles.size(); ++i)
    if (kStyles[i] == name) return static_cast<std::uint8_t>(i);
  return kUnknownWarpStyle;
}

tindrel_geom::Point warp_point(std::uint8_t style, double b, double H, double V, double x, double y) {
  constexpr double pi = std::numbers::pi;
  // m is 1 midway and 0 at x = -1 and x = 1, so shifts scaled by it vanish at the side edges. In
  // case 1 with b = 0.5, (0, 1) moves to (0, 1.5) while (0, -1), where s is 0, stays.
  const double m = 1.0 - x * x;
  const double s = (y + 1.0) / 2.0;
  const double rho2 = x * x + y * y;
  const double rho = std::sqrt(rho2);
  double xo = x, yo = y;
  switch (style) {
    case 1: yo = y + b * m * s; break;
    case 2: yo = y - b * m * (1.0 - s); break;
    case 3: yo = y - b * m; break;
    case 4: yo = y + b * m * y; break;
    case 5:
      xo = x * (1.0 - 0.5 * b * (1.0 - s));
      yo = y + b * m * s;
      break;
    case 6:
      xo = x * (1.0 - 0.5 * b * s);
      yo = y - b * m * (1.0 - s);
      break;
    case 7: yo = y + 0.5 * b * std::sin(pi * x); break;
    case 8:
      xo = x + 0.1 * b * std::sin(pi * y);
      yo = y + (0.5 * s + 0.5) * 0.3 * b * std::sin(2.0 * pi * x);
      break;
    case 9: yo = y * (1.0 + 0.5 * b * std::sin(3.0 * pi / 4.0 * (x + 1.0))); break;
    case 10: {
      const double q = (x + 1.0) / 2.0;
      yo = y + b - 2.0 * b * q * q;
      break;
    }
    case 11: {
      const double k = rho2 < 1.0 ? 1.0 + 0.5 * b * (1.0 - rho2) : 1.0;
      xo = x * k;
      yo = y * k;
      break;
    }
    case 12:
      xo = x * (1.0 + 0.5 * b * (1.0 - y * y));
      yo = y * (1.0 + 0.5 * b * m);
      break;
    case 13:
      xo = x * (1.0 - 0.5 * b * (1.0 - y * y));
      yo = y * (1.0 + 0.3 * b * m);
      break;
    case 14: {
      const double th = -(pi / 2.0) * b * std::max(0.0, 1.0 - rho / std::numbers::sqrt2);
      xo = x * std::cos(th) - y * std::sin(th);
      yo = x * std::sin(th) + y * std::cos(th);
      break;
    }
    default:  // arc
      if (std::abs(b) >= 1e-6) {
        // x becomes arc length on a circle of radius R: b = 0.5 gives R = 1.273, and x = 1 turns
        // by pi / 4. A bend near 0 skips this because R would grow without bound.
        const double R = 2.0 / (pi * std::abs(b));
        const double th = x / R;
        if (b > 0) {
          xo = std::sin(th) * (R - y);
          yo = R - (R - y) * std::cos(th);
        } else {
          xo = std::sin(th) * (y + R);
          yo = (y + R) * std::cos(th) - R;
        }
      }
      break;
  }
  // The order matters: the bent xo tapers yo, then the tapered yo tapers xo. The floor of 0 stops
  // the shape from turning over.
  if (H != 0.0) yo *= std::max(0.0, 1.0 + 0.5 * H * xo);
  if (V != 0.0) xo *= std::max(0.0, 1.0 + 0.5 * V * yo);
  return {xo, yo};
}

}  // namespace tindrel_doc::live
