#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/native/native.hpp"

namespace scrivet_trace::native {

PlanarTrace trace_native_alpha(const coverage::FloatImage& image, const ColourTraceSettings& settings,
                               std::span<const float> alpha) {
  return coverage::trace_composited(image, settings, alpha);
}

}  // namespace scrivet_trace::native
