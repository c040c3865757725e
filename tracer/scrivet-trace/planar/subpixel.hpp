#pragma once
// Sub-pixel refinement helpers: the left-face share of the image at a point, and the contrast pair.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_trace::gradient {
// The two fills at (x, y) and their distance; representative colours when a gradient side has a
// weaker local contrast than its representative colours (or the distance is NaN).
std::tuple<Rgb, Rgb, float> contrast_pair(const RegionFill& a, const RegionFill& b, double x, double y);
}  // namespace scrivet_trace::gradient

namespace scrivet_trace::planar {

struct FractionSampler {
  std::size_t width = 0;
  std::size_t height = 0;
  std::span<const gradient::Rgb> rgb;
  gradient::Rgb cb{};
  gradient::Rgb diff{};  // cA - cB
  float d = 0;           // squared contrast
  std::span<const float> alpha;  // empty: no opacity term
  float al = 1, ar = 1;
};

std::optional<double> sample_fraction(const FractionSampler& s, double x, double y);
// sample_fraction at a pixel centre (x and y whole) of a picture whose colours and opacities are all
// finite, from that one pixel.
std::optional<double> sample_fraction_at_centre(const FractionSampler& s, double x, double y);

// Offset along the normal n (towards the right face) of point P's edge on a hairline face, placed so
// that the line keeps the width its coverage across sums to, about the line's centre; none where the
// profile across shows no line of its own.
std::optional<double> hairline_side(const FractionSampler& s, Point P, Point n, bool line_is_left);

// std::round inline, as a libm call costs more than the rounding: half-way cases away from zero, the
// sign kept (a zero's too). Below 2^52 the truncation through a 64-bit integer is exact, and so is the
// fraction it leaves; from there on every double is whole (or not a number) and stays.
inline double round_half_away(double v) {
  const double a = std::fabs(v);
  if (!(a < 4503599627370496.0)) return v;
  double t = static_cast<double>(static_cast<std::int64_t>(a));
  if (a - t >= 0.5) t += 1.0;
  return std::copysign(t, v);
}

// Edge offset of a straight edge covering fraction f of a unit pixel, normal components a_max >= a_min.
double edge_offset(double f, double a_max, double a_min);

}  // namespace scrivet_trace::planar
