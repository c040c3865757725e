#pragma once
// Fades: runs of translucent bands become one label with an opacity gradient and a colour ramp when
// that is cheaper than keeping the bands; remaining translucent labels flatten to their look over white.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/trace_types.hpp"

namespace scrivet_trace::native {

using Fade = gradient::FadePair;

std::vector<std::optional<Fade>> detect_fades(std::vector<std::uint16_t>& labels, std::vector<FillFit>& fills,
                                              std::vector<std::uint64_t>& remap, std::span<const color::Rgb> colours,
                                              std::span<const float> alpha, std::size_t width, std::size_t height,
                                              const color::Palette& palette, double sigma, double lambda);

// One colour per stop offset by ridge-regularised least squares over (t, alpha, premultiplied colour).
struct RampSample {
  double t = 0;
  double a = 0;
  double p[3] = {0, 0, 0};
};
std::vector<color::Rgb> solve_colour_ramp(std::span<const double> offsets, std::span<const RampSample> samples);

// Model complexity: flat 1; linear 2m + 6; radial 2m + 5; elliptical 2m + 7 (m interior stops).
double fade_complexity(const gradient::RegionFill& fill);

}  // namespace scrivet_trace::native
