#pragma once
// One-ink artwork as a coverage map (0 paper .. 1 ink) with its ink and paper colours and noise figures.
#include <cstddef>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_trace::coverage {

struct InkCoverage {
  std::vector<float> map;
  std::size_t width = 0;
  std::size_t height = 0;
  double sigma_alpha = 0;
  double sigma_base = 0.05;
  double resolvedness = 1;
  Rgb ink{0, 0, 0};
  Rgb paper{1, 1, 1};
};

InkCoverage ink_coverage(const FloatImage& image);
// Position of `c` on the line from paper (0) to ink (1), clamped; `d` = ink - paper, `p` = |d|^2.
float coverage_projection(const Rgb& c, const Rgb& paper, const Rgb& d, float p);
// Gradient magnitude of the map at the pixel nearest to (x, y); the map must not be empty.
double gradient_norm(const InkCoverage& cov, double x, double y);
// The same on a bare plane of width * height values.
double gradient_norm(std::span<const float> plane, std::size_t width, std::size_t height, double x, double y);

}  // namespace scrivet_trace::coverage
