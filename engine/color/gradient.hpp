#pragma once
// Gradient colours and geometry: the colour of a stop list at a position, the stop samples handed to
// the rasteriser and PDF export, sub-gradients, and linear and radial geometry under angles, bounds
// and affine maps.
#include <utility>
#include <vector>

#include "engine/color/paint.hpp"

namespace tindrel_color {

struct StopSample {
  Color color;
  float offset = 0.0f;
  float opacity = 1.0f;
};

// Colour and opacity at t; inside an interval the colour is Rgb, at or beyond the ends it keeps the
// end stop's own model.
std::pair<Color, float> gradient_color_at(const std::vector<GradientStop>& stops, float t);
// The stops with an extra sample at every midpoint that is not one half.
std::vector<StopSample> gradient_stops_collect(const std::vector<GradientStop>& stops);
// The part of the gradient from t0 to t1 as a linear gradient over 0..1 (mirrored when t0 > t1).
Gradient gradient_sample_along(const std::vector<GradientStop>& stops, float t0, float t1);

GradientGeom gradient_geometry_or_default(const GradientPaint& paint, const Bounds& bounds);
void gradient_geometry_from_angle(GradientPaint& paint, const Bounds& bounds);
Affine gradient_ellipse_transform(const GradientGeom& geom);
double gradient_angle_degrees(const GradientGeom& geom);
void gradient_set_focal(GradientGeom& geom, const std::optional<Point>& focal);
void gradient_apply_affine(GradientGeom& geom, const Affine& m, bool radial);
void paint_apply_affine(GradientPaint& paint, const Affine& m);

}  // namespace tindrel_color
