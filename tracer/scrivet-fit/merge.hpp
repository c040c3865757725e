#pragma once
// Clean-up passes over a fitted path: merging runs of pieces into one cubic, sharpening tiny corners.
#include <array>
#include <optional>
#include <vector>

#include "tracer/scrivet-fit/sigma.hpp"

namespace scrivet_fit::merge {

struct CubicCandidate {
  std::array<Point, 4> p;
  // Its 97-sample residual over the points it was fitted to.
  double residual = 0.0;
};

std::size_t merge_pieces(TracedPath& path, const SigmaPoints& points, std::vector<std::uint64_t>& breaks,
                         const FitParams& params);
std::optional<CubicCandidate> fit_cubic_between(const SigmaPoints& points, std::size_t first, std::size_t last, Point p0,
                                                Point p3);
std::size_t sharpen_corners(TracedPath& path);

}  // namespace scrivet_fit::merge
