#pragma once
// Interpolation of appearances, stroke layers, paints, gradients and colours between two blended
// nodes. Appearance and stroke choices take x as a 64-bit float; paints, gradients, stops and
// colours take it as a 32-bit float t.
#include <utility>
#include <vector>

#include "engine/doc/appearance.hpp"

namespace tindrel_doc {

tindrel_color::Color lerp_color(const tindrel_color::Color& a, const tindrel_color::Color& b, float t);

namespace blend {

using tindrel_color::GradientPaint;
using tindrel_color::GradientStop;

Appearance lerp_appearance(const Appearance& a, const Appearance& b, double x);
void lerp_stroke_layer(StrokeLayer& target, const StrokeLayer& a, const StrokeLayer& b, double x);
Paint lerp_paint(const Paint& p, const Paint& q, float t);
std::optional<GradientPaint> lerp_gradient(const GradientPaint& g, const GradientPaint& h, float t);
std::vector<GradientStop> resample_stops(const GradientPaint& g, const std::vector<float>& positions);
std::pair<tindrel_color::Color, float> stop_at(const std::vector<GradientStop>& stops, float u);
std::optional<Dash> lerp_dash(const std::optional<Dash>& a, const std::optional<Dash>& b, double x);
std::optional<WidthProfile> lerp_profile(const std::optional<WidthProfile>& a, const std::optional<WidthProfile>& b,
                                         double x);

}  // namespace blend
}  // namespace tindrel_doc
