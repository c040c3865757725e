// The colour-space steps the layer search and the gradient stops share, so neither reaches into the other.
#include "tracer/scrivet-trace/alpha/colour_steps.hpp"

#include <algorithm>
#include <cmath>

#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace::alpha {

// Both functions work channel by channel and keep no state: one turns a working colour into sRGB
// values, the other estimates how far a small sRGB error moves each linear value.
std::array<float, 3> working_to_srgb(const std::array<double, 3>& colour, bool is_srgb) {
  std::array<float, 3> out;
  for (int c = 0; c < 3; ++c) {
    double v = colour[c];
    if (!std::isnan(v)) v = std::min(std::max(v, 0.0), 1.0);
    float x = static_cast<float>(v);
    if (!is_srgb) x = x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
    out[c] = x;
  }
  return out;
}

std::vector<std::array<double, 3>> channel_noise_weights(const std::vector<std::array<float, 3>>& colours,
                                                         bool flat_weights) {
  std::vector<std::array<double, 3>> out;
  out.reserve(colours.size());
  for (const auto& col : colours) {
    std::array<double, 3> w{1.0, 1.0, 1.0};
    if (!flat_weights) {
      for (int c = 0; c < 3; ++c) {
        double v = gradient::linear_to_srgb(gradient::srgb_to_linear(col[c]));
        // 2.27488 is 2.4 / 1.055, from differentiating ((v + 0.055) / 1.055)^2.4, so white weighs
        // 2.27. The straight segment's own slope, 1 / 12.92 or about 0.077, is raised to 0.2.
        w[c] = v <= 0.04045 ? 0.2 : std::max(0.2, 2.2748815165876777 * std::pow((v + 0.055) / 1.055, 1.4));
      }
    }
    out.push_back(w);
  }
  return out;
}

}  // namespace scrivet_trace::alpha
