#pragma once
// Golden-section search for the minimum of a one-dimensional function over a bracket.

namespace scrivet_fit {

inline constexpr double kGoldenRatio = 0.6180339887498949;

// The final bracket [lo, hi] and its two probes a < b with their values.
struct GoldenBracket {
  double lo = 0.0, hi = 0.0, a = 0.0, b = 0.0, fa = 0.0, fb = 0.0;
};

// `steps` shrinking steps; the bracket keeps the side of the lower probe (the upper side on ties and
// NaN). `ratio` is the golden ratio's inverse unless a caller's constant differs in the last digit.
template <class F>
GoldenBracket golden_section(F&& f, double lo, double hi, int steps, double ratio = kGoldenRatio) {
  GoldenBracket g{lo, hi, hi - ratio * (hi - lo), lo + ratio * (hi - lo), 0.0, 0.0};
  g.fa = f(g.a);
  g.fb = f(g.b);
  for (int k = 0; k < steps; ++k) {
    if (g.fa < g.fb) {
      g.hi = g.b;
      g.b = g.a;
      g.fb = g.fa;
      g.a = g.hi - ratio * (g.hi - g.lo);
      g.fa = f(g.a);
    } else {
      g.lo = g.a;
      g.a = g.b;
      g.fa = g.fb;
      g.b = g.lo + ratio * (g.hi - g.lo);
      g.fb = f(g.b);
    }
  }
  return g;
}

}  // namespace scrivet_fit
