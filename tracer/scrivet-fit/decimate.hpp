#pragma once
// Thinning of long point sequences that keeps their most significant corners.
#include <vector>

#include "tracer/scrivet-fit/sigma.hpp"

namespace scrivet_fit::decimate {

// Ascending kept indices for step s (s >= 1).
std::vector<std::size_t> decimate(const SigmaPoints& points, std::size_t s, const FitParams& params);

}  // namespace scrivet_fit::decimate
