#pragma once
// Sums on a grid: each term is rounded once onto a power of two fine enough that the sums of up to
// a list's terms add up exactly as integers, so a span's difference of prefix sums is the sum of its
// own terms' grid values, the same bits wherever the sums start (a ring cut at any seam).
#include <cmath>
#include <cstddef>
#include <optional>

namespace scrivet_fit::grid {

// The power of two 2^-f of a grid on which `count` terms of at most `largest` in size, each rounded to
// it, add up exactly as integers of at most `bits` bits; none where the terms are too large or not
// finite for one.
inline std::optional<int> scale_for(double largest, std::size_t count, int bits) {
  const double bound = largest * static_cast<double>(count > 0 ? count : 1);
  if (!std::isfinite(bound) || bound > 0x1p900) return std::nullopt;
  if (!(bound > 0.0)) return 0;
  int e = 0;
  std::frexp(bound, &e);  // bound < 2^e; a rounded term adds at most half a step
  return bits - 1 - e;
}

// A grid of steps 2^-f. Products with powers of two round as ldexp does; ldexp where a double has no
// such power.
struct Grid {
  int f = 0;
  double up = 0.0, down = 0.0;  // 2^f and 2^-f, 0 where a double has none
  Grid() = default;
  explicit Grid(int scale) : f(scale) {
    if (f >= -1022 && f <= 1022) up = std::ldexp(1.0, f), down = std::ldexp(1.0, -f);
  }
  // The term's whole steps. Adding and taking away 1.5 * 2^52 rounds to the nearest whole number (ties
  // to even, as nearbyint under the default rounding) wherever |x| < 2^51, without nearbyint's call.
  double steps(double v) const {
    const double x = up != 0.0 ? v * up : std::ldexp(v, f);
    if (std::fabs(x) < 0x1p51) return (x + 0x1.8p52) - 0x1.8p52;
    return std::nearbyint(x);
  }
  // The value of a count of steps.
  double value(double steps) const { return down != 0.0 ? steps * down : std::ldexp(steps, -f); }
};

}  // namespace scrivet_fit::grid
