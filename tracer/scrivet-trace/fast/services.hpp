#pragma once
// What the fast tracer needs of the colour driver and the planar stages, as far as it relies on it:
// the run settings it reads and the hand-over to the planar stages. The colour driver passes its real
// planar-stage entry as `PlanarStages`; the fast tracer itself never builds planar maps.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/fast/front.hpp"
#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/stage_timer.hpp"

namespace scrivet_trace::fast {

// The fields of the colour run settings the fast tracer reads.
struct ColourRunSettings {
  std::uint64_t colors = 64;
  std::uint64_t min_area = 2;
  float merge = 0.035f;
  bool gradients = true;
  bool cutout = false;
};

// Everything the planar stages receive, in their argument order; they own it from then on.
struct PlanarHandover {
  const coverage::FloatImage* image = nullptr;
  const ColourRunSettings* settings = nullptr;
  std::vector<Rgb> composited;
  InkPalette palette;
  std::vector<std::uint16_t> region_labels;
  std::vector<gradient::ScoredFill> region_fits;
  std::vector<std::uint64_t> region_ink;
  std::size_t region_count = 0;
  double noise = 0.5 / 255.0;
  StageTimer* timer = nullptr;
  std::optional<std::vector<float>> native_alpha;
  std::optional<std::vector<float>> region_opacities;
};
using PlanarStages = std::function<void(PlanarHandover&&)>;

}  // namespace scrivet_trace::fast
