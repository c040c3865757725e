#include "tracer/scrivet-trace/planar/refine.hpp"

namespace scrivet_trace::planar::junctions {

void refine_junctions(PlanarMap&) {}

}  // namespace scrivet_trace::planar::junctions
