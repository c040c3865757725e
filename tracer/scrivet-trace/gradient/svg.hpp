#pragma once
// SVG gradient definitions and paints for region fills and fades.
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace::gradient::svg {

struct GradientSvg {
  std::string defs;   // empty for a solid colour
  std::string paint;  // "#rrggbb" or "url(#id)"
};

// Ids are inserted verbatim: callers pass ids that need no escaping ("g12", "f3").
GradientSvg fill_svg(const RegionFill& fill, std::string_view id);
GradientSvg fade_svg(const FadePair& fade, std::string_view id);
std::string stop_elements(const Rgb& c0, const std::vector<GradientStop>& mids, const Rgb& c1);
std::string colour_hex(const Rgb& c);

}  // namespace scrivet_trace::gradient::svg
