#pragma once
// How well a trace reproduces its image: the SVG rendered back (librsvg) and compared on flat areas.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_sr::detect {

using scrivet_trace::coverage::FloatImage;

// The document scaled to fill width x height; no image for a zero size; the parser's error text.
std::expected<std::optional<FloatImage>, std::string> render_svg(std::string_view svg, std::size_t width,
                                                                 std::size_t height);

struct FitResidual {
  bool measured = false;
  double residual = 0.0;  // 8-bit units
};
FitResidual fit_residual(const FloatImage& image, const FloatImage& rendering);

}  // namespace scrivet_sr::detect
