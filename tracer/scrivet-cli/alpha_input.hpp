#pragma once
// Input transparency: the traced image is always opaque. A transparent input is flattened onto a matte
// chosen so its outline does not vanish, and its alpha travels beside it for the per-face analysis.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/alpha.hpp"
#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_cli::alpha {

using scrivet_trace::coverage::FloatImage;

struct AlphaInput {
  FloatImage image;          // the input over the matte, alpha 1
  std::vector<float> alpha;  // the input's alpha clamped to 0..1, one a pixel
  Rgb matte{1.0f, 1.0f, 1.0f};
  bool carry_out = false;    // the transparency is carried out into the SVG
};

// Candidate mattes in the order they are tried.
inline constexpr Rgb kMatteCandidates[] = {{1, 1, 1}, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0.5f, 0}};

// Every pixel over the matte (not clamped), alpha 1; the clamped alphas.
std::pair<FloatImage, std::vector<float>> composite_over_matte(const FloatImage& image, const Rgb& matte);

// Nothing for an opaque input (every alpha at least 0.999). May print its summary lines unless `quiet`.
std::optional<AlphaInput> flatten_transparency(const FloatImage& image, bool quiet, bool cutout, bool native_alpha);

// The factor 2..32 of a nearest-neighbour enlargement that keeps 64 pixels a side, if the image is one.
std::optional<std::uint32_t> block_upscale_factor(const FloatImage& image);

}  // namespace scrivet_cli::alpha

namespace scrivet_cli::pipeline {

// A copy with `cutout` on when the input's transparency is carried out and the settings do not ask for
// it yet; nothing when the given settings serve unchanged.
std::optional<args::RunSettings> settings_for_input(const args::RunSettings& settings,
                                                    const std::optional<alpha::AlphaInput>& input);

}  // namespace scrivet_cli::pipeline
