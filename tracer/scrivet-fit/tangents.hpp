#pragma once
// Arriving and leaving tangents of every sample point, turn penalties and cumulative arc length.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-fit/sigma.hpp"

namespace scrivet_fit::tangents {

struct PointTangents {
  std::vector<Point> incoming;
  std::vector<Point> outgoing;
};

struct WindowRecord {
  double x = 0.0, y = 0.0, s = 0.0, w = 0.0;
};

enum class Side { Before, After };

double turn_penalty(Point u, Point v, double weight);
// The same with the lengths lu = hypot(u), lv = hypot(v) given. Inline: the scan charges two turns for
// nearly every span it prices (always: the circular arc's call of it had not been).
__attribute__((always_inline)) inline double turn_penalty(Point u, double lu, Point v, double lv, double weight) {
  // angle_between's cosine, worked out once for the test below and for the angle.
  const bool degenerate = lu < 1e-12 || lv < 1e-12;
  const double cosine = std::clamp(dot(u, v) / (lu * lv), -1.0, 1.0);
  const double corner = effective_corner_angle();
  if (degenerate) {
    const double r = 0.0 / corner;
    return weight * std::min(r * r, 1.0);
  }
  // A turn past the corner angle is charged in full: where the cosine is below 1 - corner^2 / 2
  // (never above the corner's cosine) by far more than acos's error, the angle is past the corner
  // and r * r at least 1, so acos is not needed.
  if (corner > 0.0 && corner < 1.0 && cosine <= 1.0 - corner * corner / 2.0 - 1e-9) return weight * 1.0;
  const double r = std::acos(cosine) / corner;
  return weight * std::min(r * r, 1.0);
}
double corner_penalty(const PointTangents& t, std::size_t i, const FitParams& params);
std::vector<double> arc_lengths(const std::vector<Point>& points);
PointTangents estimate_tangents(const SigmaPoints& points, const FitParams& params);
std::optional<Point> two_sided_tangent(const SigmaPoints& points, std::size_t i, std::size_t limit,
                                       const FitParams& params);
std::optional<Point> one_sided_tangent(const SigmaPoints& points, std::size_t i, Side side, double tolerance);
struct QuadraticFit {
  Point tangent;
  double chi2 = 0.0;
};
std::optional<QuadraticFit> fit_quadratic(const std::vector<WindowRecord>& records);
// The same, or nothing once chi2 passes `bound` (its terms are never negative, so such a fit could
// only be refused).
std::optional<QuadraticFit> fit_quadratic(std::span<const WindowRecord> records,
                                          double bound = std::numeric_limits<double>::infinity());

}  // namespace scrivet_fit::tangents
