#pragma once
// Colour-space steps of the translucent-layer search that the gradient passes share.
#include <array>
#include <vector>

namespace scrivet_trace::alpha {

// A working-space colour back to sRGB: clamp to 0..1 (NaN passes), then encode when the space is
// linear light (`is_srgb` false).
std::array<float, 3> working_to_srgb(const std::array<double, 3>& colour, bool is_srgb);

// Per-channel noise weights: the slope of the sRGB decoding curve at each channel, at least 0.2;
// all 1.0 when `flat_weights` is set.
std::vector<std::array<double, 3>> channel_noise_weights(const std::vector<std::array<float, 3>>& colours,
                                                         bool flat_weights);

}  // namespace scrivet_trace::alpha
