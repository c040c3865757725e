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
// A flat fill is its colour alone; ramps become a linear or radial gradient in user space.
GradientSvg fill_svg(const RegionFill& fill, std::string_view id);
// A fade as the opacity fill's gradient with each stop taking the colour fill's colour at the same
// index and the opacity (clamped 0..1); a flat opacity gives the colour's first colour alone.
GradientSvg fade_svg(const FadePair& fade, std::string_view id);
// The <stop> elements: c0 at 0, the interior stops at their offsets (three decimals), c1 at 1.
std::string stop_elements(const Rgb& c0, const std::vector<GradientStop>& mids, const Rgb& c1);
// "#rrggbb" in lowercase from 0..1 channels, rounded and clamped (NaN reads as 0).
std::string colour_hex(const Rgb& c);

}  // namespace scrivet_trace::gradient::svg
