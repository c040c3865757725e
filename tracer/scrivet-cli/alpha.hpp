#pragma once
// Per-face alpha and translucent-layer records handed from the transparency analysis to the writers.
// A per-face list may be shorter than the face count: a face past its end is opaque, not clear, with
// no ramp and no paint.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

namespace scrivet_cli::alpha {

using Rgb = std::array<float, 3>;

struct AlphaRamp {
  Point start;
  Point end;
  float start_alpha = 0.0f;  // never above end_alpha
  float end_alpha = 1.0f;
  Rgb colour{};  // the face's colour with the matte taken away
};

struct FaceAlpha {
  std::vector<bool> clear;
  std::vector<float> opacity;
  std::vector<std::optional<AlphaRamp>> ramps;
  Rgb matte{1.0f, 1.0f, 1.0f};
};

struct TranslucentLayer {
  std::vector<std::uint64_t> faces;  // ascending
  double residual = 0.0;
  Rgb colour{};
  float opacity = 1.0f;
};

struct TranslucentLayers {
  std::vector<TranslucentLayer> layers;
  std::vector<std::uint64_t> ground_faces;
  std::vector<Rgb> ground_colours;  // one a face
};

}  // namespace scrivet_cli::alpha
