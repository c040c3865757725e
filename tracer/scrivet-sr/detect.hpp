#pragma once
// How well a trace reproduces its image: the SVG rendered back (render.hpp) and compared on flat areas.
#include "tracer/scrivet-sr/render.hpp"

namespace scrivet_sr::detect {

struct FitResidual {
  bool measured = false;
  double residual = 0.0;  // 8-bit units
};
FitResidual fit_residual(const FloatImage& image, const FloatImage& rendering);

}  // namespace scrivet_sr::detect
