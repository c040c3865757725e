#pragma once
// Records shared by the colour drivers, the fast tracer and the planar stages: the settings of one
// colour trace, a region's fitted fill and the per-region opacity input.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace {

// Built by the pipeline's colour path for one trace.
struct ColourTraceSettings {
  std::optional<std::uint64_t> budget_ms;  // the boundary optimisation's allowance
  std::optional<std::chrono::steady_clock::time_point> merge_deadline;
  // The end of the time budget: stages that start later take their cheap road (fast edge fits).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::uint64_t max_colours = 64;
  std::uint64_t min_region = 2;
  float merge_distance = 0.035f;
  bool gradients = true;
  bool cutout = false;
  bool subpixel_flag = false;  // adaptive sigma of the sub-pixel refinement
  bool lossy_hint = false;
  bool native_alpha = true;
  bool fast = false;
  // Line art drawn in hairlines: a line with a blot here and there keeps its light pixels.
  bool hairline_art = false;
  // Found by the colour driver: a block-coded copy (a JPEG's), whose noise is the blocks' and not grain.
  bool block_coded = false;
  // The same measure read by the caller on the picture over white, which the driver then takes as is.
  std::optional<bool> measured_block_coded;
  // Found by the colour driver: the picture is drawn without anti-aliasing (planar/aliased.hpp).
  bool aliased = false;
};
using ColourRunSettings = ColourTraceSettings;

// The merge distance at its default, which continuous-tone pictures narrow; one the user chose is kept.
inline bool merge_is_default(const ColourTraceSettings& s) {
  return s.merge_distance == ColourTraceSettings{}.merge_distance;
}

// A colour cap below the default that the palette reached: gradients and carved regions would bring
// colours of their own past it, so such a trace paints every region in its ink.
inline bool colour_cap_reached(const ColourTraceSettings& s, std::size_t inks) {
  return s.max_colours < ColourTraceSettings{}.max_colours && inks >= s.max_colours;
}

// A fitted fill of one label or region. `cost` is the penalised score.
struct FillFit {
  gradient::RegionFill fill;
  double chi2 = 0;
  double params = 3;
  double cost = 0;
  static FillFit flat(gradient::Rgb c) { return {gradient::RegionFill::flat(c), 0, 3, 0}; }
};
using RegionFit = FillFit;

// What the sub-pixel refinement and the boundary optimisation know of opacity.
struct AlphaInput {
  std::optional<std::vector<float>> alpha_plane;
  std::vector<float> face_alpha;  // a face past the end counts as 1.0
  float face(std::size_t f) const { return f < face_alpha.size() ? face_alpha[f] : 1.0f; }
};

}  // namespace scrivet_trace
