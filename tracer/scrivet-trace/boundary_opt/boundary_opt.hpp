#pragma once
// Boundary optimisation: the map's boundary points move to minimise a rendering energy against the
// image, without folding.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/planar.hpp"
#include "tracer/scrivet-trace/trace_types.hpp"

namespace scrivet_trace::boundary_opt {

struct BoundaryOptReport {
  double initial_energy = 0;
  double final_energy = 0;
  std::uint64_t iterations = 0;
  std::uint64_t variables = 0;
  std::uint64_t folds_before = 0;
  std::uint64_t folds_after = 0;
  double scale = 1;
};

std::optional<BoundaryOptReport> optimize_boundaries(planar::PlanarMap& map, std::span<const gradient::Rgb> rgb,
                                                     std::span<const gradient::RegionFill> fills,
                                                     std::optional<std::uint64_t> time_limit_ms,
                                                     const AlphaInput& alpha);

}  // namespace scrivet_trace::boundary_opt
