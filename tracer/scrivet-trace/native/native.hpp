#pragma once
// The native-alpha colour driver: images with real transparency traced with translucent inks.
#include <span>

#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/lib/planar_stages.hpp"
#include "tracer/scrivet-trace/trace_types.hpp"

namespace scrivet_trace::native {

std::vector<std::uint16_t> label_pixels(std::span<const color::Rgb> colour, std::span<const float> alpha,
                                        const color::Palette& palette);

// `over_white`, where given and of the image's size, is taken over instead of compositing again.
PlanarTrace trace_native_alpha(const coverage::FloatImage& image, const ColourTraceSettings& settings,
                               std::span<const float> alpha, coverage::OverWhite* over_white = nullptr);

}  // namespace scrivet_trace::native
