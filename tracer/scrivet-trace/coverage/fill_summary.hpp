#pragma once
// Small summaries of fitted fills: the contrast across a boundary, which scales the boundary fit's
// tolerances, and the lowest first-channel level of a fill (a fade's opacity).
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/fast/mod.hpp"
#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace {

// A boundary of the trace driver's parallel fit.
struct ContrastBoundary {
  std::vector<fast::Point> points;
  bool closed = false;
  std::uint16_t left = 0;
  std::uint16_t right = 0;
};

// 0.12 / OKLab contrast limited to 1..3; a gradient on either side caps the contrast at 0.075.
double fill_contrast_scale(std::span<const gradient::RegionFill> fills, std::uint16_t a, std::uint16_t b);
fast::TracedPath fit_boundary_by_contrast(const ContrastBoundary& boundary, std::span<const gradient::RegionFill> fills,
                                          const fast::FastFitSettings& base);

namespace gradient {
float fill_min_first_channel(const RegionFill& fill);
}  // namespace gradient

}  // namespace scrivet_trace
