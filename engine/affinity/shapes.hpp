#pragma once
// Parametric shapes (rectangles, ellipses, triangles, trapezoids, polygons, stars, notched polygons,
// pies) laid into their box as one closed outline, and the corner geometry other converters share.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/affinity/context.hpp"

namespace tindrel_affinity {

// The last field of the tag: a finite Float, or an Int or UInt as f64.
std::optional<double> shape_number(const ObjectGraph& graph, std::size_t obj, std::uint32_t tag);
// The last field of the tag rounded to an integer, 5 when absent, clamped to 3 .. 10,000.
std::int64_t shape_count(const ObjectGraph& graph, std::size_t obj, std::uint32_t tag);

std::optional<std::vector<Subpath>> special_shape_outline(ConvertContext& ctx, std::size_t obj, const Rect& box,
                                                          const Affine& transform);
Subpath rect_outline(double x0, double y0, double x1, double y1);
Subpath round_polygon_corners(const std::vector<std::pair<Point, double>>& vertices, bool closed);
// The point at θ is (cx + rx cos θ, cy − ry sin θ).
void ellipse_arc(double cx, double cy, double rx, double ry, double from, double to, std::vector<CubicSegment>& out);

}  // namespace tindrel_affinity
