/*
 * Edits the colours held in paints and builds the built-in swatches. Both editing functions keep
 * one rule: a colour without a swatch reference has tint 1.0. The two list builders append to the
 * caller's vector without clearing it, so call order becomes list order.
 */
#include "engine/color/paint.hpp"

#include <cmath>

#include "common/numbers.hpp"

namespace tindrel_color {

bool paint_map_colors(Paint& paint, const PaintColorFn& fn) {
  bool changed = false;
  auto visit = [&](Color& color, std::optional<std::string>& swatch, float& tint) {
    // The callback stands first in the "or": the other way round, stops after the first change
    // would be skipped.
    changed = fn(color, swatch, tint) || changed;
    if (!swatch) tint = 1.0f;
  };
  if (auto* solid = std::get_if<SolidPaint>(&paint)) {
    visit(solid->color, solid->swatch, solid->tint);
  } else if (auto* grad = std::get_if<GradientPaint>(&paint)) {
    for (auto& stop : grad->gradient.stops) visit(stop.color, stop.swatch, stop.tint);
  }
  return changed;
}

SolidPaint registration_paint() {
  return SolidPaint{Color::cmyk(1.0f, 1.0f, 1.0f, 1.0f), std::string("[Registration]"), 1.0f};
}

void set_solid_paint(SolidPaint& paint, const Color& color, const std::optional<SwatchRef>& swatch) {
  paint.color = color;
  if (swatch) {
    paint.swatch = swatch->name;
    paint.tint = swatch->tint;
  } else {
    paint.swatch.reset();
    paint.tint = 1.0f;
  }
}

// The function-local static is initialised thread-safely on first use, and the reference stays
// valid until program exit.
const Swatch& registration_swatch() {
  static const Swatch value{"[Registration]", SwatchKind::PlainColor, std::nullopt,
                            Color::cmyk(1.0f, 1.0f, 1.0f, 1.0f), 1.0f, true, false};
  return value;
}

void named_color_swatches(const std::vector<NamedColor>& pairs, std::vector<Swatch>& out) {
  for (const auto& p : pairs) {
    Color c = parse_color(p.color).value_or(Color::rgb(0.0f, 0.0f, 0.0f));
    out.push_back(Swatch{p.name, SwatchKind::PlainColor, std::nullopt, c, 1.0f, false, false});
  }
}

// Darkest first; i = 3 gives ink 0.3 and the name "K=30". Nothing is appended when `first` exceeds
// `last`.
void grey_ramp_swatches(int first, int last, std::vector<Swatch>& out) {
  for (int i = last; i >= first; --i) {
    float ink = static_cast<float>(i) / 10.0f;
    auto percent = static_cast<std::int64_t>(std::trunc(100.0f * ink));
    out.push_back(Swatch{"K=" + tl::num::integer(percent), SwatchKind::PlainColor, std::nullopt,
                         Color::gray(ink), 1.0f, false, false});
  }
}

}  // namespace tindrel_color
