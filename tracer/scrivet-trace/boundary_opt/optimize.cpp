#include "tracer/scrivet-trace/boundary_opt/boundary_opt.hpp"

namespace scrivet_trace::boundary_opt {

std::optional<BoundaryOptReport> optimize_boundaries(planar::PlanarMap&, std::span<const gradient::Rgb>,
                                                     std::span<const gradient::RegionFill>, std::optional<std::uint64_t>,
                                                     const AlphaInput&) {
  return std::nullopt;
}

}  // namespace scrivet_trace::boundary_opt
