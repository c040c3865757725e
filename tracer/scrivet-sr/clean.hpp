#pragma once
// Colour cleaning after an upscale: per-channel straight lines that map the upscaled colours back onto
// the input's on flat areas.
#include <cstdint>
#include <vector>

#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_sr::clean {

using scrivet_trace::coverage::FloatImage;

std::vector<float> channel_mean(const FloatImage& image);
// 1 where the 3 x 3 neighbourhood of the channel mean varies by less than the threshold; borders 0.
std::vector<std::uint8_t> flat_mask(const FloatImage& image, float threshold);
std::vector<float> composite_white(const FloatImage& image);
void recolour(FloatImage& enlarged, const FloatImage& input);

}  // namespace scrivet_sr::clean
