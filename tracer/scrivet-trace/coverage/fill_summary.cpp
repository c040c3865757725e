/*
 * Measures how far apart two neighbouring fills look and loosens a boundary fit to match: the fit
 * copies its base settings, multiplies four tolerances by the factor found and runs on the
 * boundary's points. The search for a fill's lowest first channel stands apart from this.
 */
#include "tracer/scrivet-trace/coverage/fill_summary.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_trace {

double fill_contrast_scale(std::span<const gradient::RegionFill> fills, std::uint16_t a, std::uint16_t b) {
  auto lab = [&](std::uint16_t l) -> std::optional<color::Rgb> {
    // A label past the last fill has no colour. The contrast then counts as 1.0, which gives a
    // factor of 1 unless the other side is a gradient.
    if (l >= fills.size()) return std::nullopt;
    return color::srgb_to_oklab(coverage::fill_colors(fills.subspan(l, 1))[0]);
  };
  const auto la = lab(a), lb = lab(b);
  double contrast = (la && lb) ? static_cast<double>(color::oklab_distance(*la, *lb)) : 1.0;
  const bool gradient = (a < fills.size() && !fills[a].is_flat()) || (b < fills.size() && !fills[b].is_flat());
  // With this cap a gradient's factor is at least 0.12 / 0.075 = 1.6.
  if (gradient) contrast = std::min(contrast, 0.075);
  // Equal colours have contrast 0; the floor keeps the division finite, and the clamp below makes
  // the factor 3.
  contrast = std::max(contrast, 1e-6);
  return std::clamp(0.12 / contrast, 1.0, 3.0);
}

fast::TracedPath fit_boundary_by_contrast(const ContrastBoundary& boundary, std::span<const gradient::RegionFill> fills,
                                          const fast::FastFitSettings& base) {
  const double s = fill_contrast_scale(fills, boundary.left, boundary.right);
  fast::FastFitSettings scaled = base;
  scaled.polygon_tolerance *= s;
  scaled.corner_shift *= s;
  scaled.corner_tolerance *= s;
  scaled.merge_tolerance *= s;
  return fast::fit_boundary(boundary.points, boundary.closed, scaled);
}

namespace gradient {

float fill_min_first_channel(const RegionFill& fill) {
  // Starting at 1 makes 1 the highest result, also when each first channel is NaN.
  float m = 1.0f;
  auto take = [&](const Rgb& c) {
    if (!std::isnan(c[0])) m = std::min(m, c[0]);
  };
  if (const auto* f = fill.as_flat()) take(f->colour);
  else if (const auto* l = fill.as_linear()) {
    take(l->c0);
    take(l->c1);
    for (const auto& s : l->mids) take(s.colour);
  } else if (const auto* r = fill.as_radial()) {
    take(r->c0);
    take(r->c1);
    for (const auto& s : r->mids) take(s.colour);
  }
  return m;
}

}  // namespace gradient
}  // namespace scrivet_trace
