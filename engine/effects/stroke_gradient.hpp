#pragma once
// Gradients laid along or across a stroke: the area round the stroke cut into convex tiles, each
// with its own straight gradient axis and parameter range, for painters that only know linear
// gradients; the tiles are clipped to the stroke's outline.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/color/paint.hpp"
#include "engine/doc/appearance.hpp"
#include "engine/doc/node.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_effects::stroke::gradient {

using tindrel_doc::node::FillRule;

using tindrel_geom::CurvePath;
using tindrel_geom::Point;

struct GradientRail {
  Point centre, side1, side2;
  double extent1 = 0.0, extent2 = 0.0;
  double width1 = 0.0, width2 = 0.0;
  double position = 0.0;
};

struct GradientTile {
  CurvePath polygon;
  Point axis_start, axis_end;
  double t0 = 0.0, t1 = 0.0;
};

// The rails of one vertex fan, one per outer point, all centred at the vertex (the inner points as
// the miter ratio u and the turn side s give them).
std::vector<GradientRail> fan_rails(Point at, std::span<const Point> outer, double s, double u, Point d, Point n1,
                                    Point n2, double extent, double position, double width1, double width2);
std::vector<GradientRail> vertex_rails(double miter_limit, tindrel_doc::LineJoin join, Point at, Point t1, Point t2,
                                       double extent, double position, double width1, double width2);
// The arc lengths where a sub-path of length J gets extra vertices: every profile point position,
// every extra break, and j / n for j = 1 .. n - 1, each times J.
std::vector<double> break_distances(std::span<const tindrel_doc::WidthPoint> profile, std::span<const double> breaks,
                                    int n, double length);
std::vector<std::vector<GradientRail>> stroke_rails(const CurvePath& path, FillRule fill_rule,
                                                    const tindrel_doc::StrokeLayer& stroke, double tolerance,
                                                    double pad, std::span<const double> breaks, double step);
std::vector<GradientTile> stroke_gradient_tiles(const CurvePath& path, FillRule fill_rule,
                                                const tindrel_doc::StrokeLayer& stroke, double tolerance, double pad,
                                                double overlap);

// The linear paint of one tile: its axis, and the stroke gradient's colours between t0 and t1.
tindrel_color::GradientPaint tile_paint(const tindrel_color::Gradient& gradient, const GradientTile& tile);

struct ExportTile {
  CurvePath polygon;
  tindrel_color::GradientPaint paint;  // linear, along the tile's axis
};
struct ExportStrokeGradient {
  CurvePath clip;
  std::vector<ExportTile> tiles;
  tindrel_color::Gradient gradient;
};
// One export record per tile: its polygon and the linear paint along its axis.
std::vector<ExportTile> export_tile_records(const tindrel_color::Gradient& gradient, std::vector<GradientTile> tiles);
// None unless the paint is a linear or radial gradient laid along or across the stroke.
std::optional<ExportStrokeGradient> export_stroke_gradient(const CurvePath& path, FillRule fill_rule,
                                                           const tindrel_doc::StrokeLayer& stroke,
                                                           std::span<const CurvePath> outline);

}  // namespace tindrel_effects::stroke::gradient
