#include "tracer/scrivet-trace/planar/refine.hpp"

namespace scrivet_trace::planar {

void refine_subpixel(PlanarMap&, std::span<const gradient::Rgb>, std::span<const gradient::RegionFill>, double, bool,
                     const AlphaInput&) {}

}  // namespace scrivet_trace::planar
