#pragma once
// Freeform gradient colours: a field prepared once from coloured points and lines, blended at any
// position by distance, and filled into grids of packed pixels; default points from a stop list and
// stops back from points.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/color/paint.hpp"

namespace tindrel_color::freeform {

struct FieldPoint {
  Point position;
  double radius = 0.0;
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// A field point is also called a field sample.
using FieldSample = FieldPoint;

struct FieldSegment {
  FieldPoint start;
  FieldPoint end;
  double weight = 0.0;  // the segment's share of its line; a line's shares add up to 1
};

// Read-only once built, so one field may be blended from many threads.
struct FreeformField {
  std::vector<FieldPoint> points;
  std::vector<FieldSegment> segments;
  double epsilon = 0.0;
};

using ColorConverter = std::function<Rgb3(const Color&)>;
using Cubic = std::array<Point, 4>;

// `extent`: the callers pass half the larger side of the gradient's bounds.
FreeformField build_field(const Freeform& ff, double extent, const ColorConverter& convert);
// Catmull-Rom pieces through the points of one line; none when an index names no point.
std::vector<Cubic> line_spans(const Freeform& ff, std::size_t line);
// Straight (not premultiplied) r, g, b, a.
std::array<float, 4> blend_at(const FreeformField& field, double x, double y);

enum class PixelForm { Premultiplied, Straight };

// Appends one packed pixel (red in bits 0-7) per cell index of [first, last).
void rasterize(const FreeformField& field, double x0, double y0, double dx, double dy, std::uint16_t columns,
               std::size_t first, std::size_t last, PixelForm form, std::vector<std::uint32_t>& out);

Freeform default_points(const std::vector<GradientStop>& stops, const Bounds& bounds);
// `default_points` under its other name, rectangle first.
Freeform points_from_gradient(const Bounds& rect, const std::vector<GradientStop>& stops);
std::vector<GradientStop> stops_from_points(const std::vector<FreeformPoint>& points);

}  // namespace tindrel_color::freeform

namespace tindrel_color {

std::shared_ptr<const Freeform> gradient_freeform_or_default(const GradientPaint& paint, const Bounds& bounds);
void gradient_install_freeform(GradientPaint& paint, Freeform ff);

}  // namespace tindrel_color
