#pragma once
// Synthetic regions: every pixel of a rectangle of an image, coloured by a function of (x, y).
#include <functional>

#include "tracer/scrivet-trace/gradient.hpp"

namespace gradient_fixtures {

using scrivet_trace::gradient::RegionSamples;
using scrivet_trace::gradient::Rgb;

inline RegionSamples rect(std::size_t image_width, int x0, int y0, int w, int h,
                          const std::function<Rgb(double, double)>& colour) {
  RegionSamples s;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      s.push(static_cast<std::size_t>(y) * image_width + static_cast<std::size_t>(x), x, y, colour(x, y));
  return s;
}

}  // namespace gradient_fixtures
