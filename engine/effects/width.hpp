#pragma once
// Strokes whose width varies along the path: every contour flattened with its corners marked,
// vertices added where the width profile has points, each side offset by its own half width, with
// joins and caps, as closed polygons for the non-zero rule.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_effects::stroke::width {

using tindrel_doc::LineCap;
using tindrel_doc::LineJoin;
using tindrel_geom::CurvePath;
using tindrel_geom::CurveSegment;
using tindrel_geom::Point;

struct FlatSubpath {
  std::vector<Point> points;
  std::vector<std::uint8_t> corners;  // 1 where the input path has a corner
};

struct WidthStroker {
  double half_width = 0.0;
  double miter_limit = 10.0;
  double tolerance = 1e-4;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

struct JoinVertex {
  Point at;
  Point in_dir, out_dir;
  double in_len = 0.0, out_len = 0.0;
  bool corner = false;
};

// The outline of every sub-path; the i-th takes the i-th position range, (0, 1) past the slice.
CurvePath outline_with_profile(const CurvePath& path, std::span<const std::pair<double, double>> ranges, double width,
                               const tindrel_doc::WidthProfile& profile, const tindrel_doc::StrokeLayer& stroke,
                               double tolerance);
// The same outliner at one constant width with the given caps, joins and miter limit: the stroke
// expansion of plain strokes.
CurvePath expand_stroke(const CurvePath& path, double width, LineCap cap, LineJoin join, double miter_limit,
                        double tolerance);

FlatSubpath flatten_with_corners(std::span<const CurveSegment> segments, bool closed, double tolerance);
double polyline_length(std::span<const Point> points, bool closed);
FlatSubpath insert_points_at(const FlatSubpath& flat, bool closed, std::span<const double> distances);
void push_join(const WidthStroker& st, std::vector<Point>& side, const JoinVertex& v, double offset, double sign);
void push_cap(std::vector<Point>& side, Point end, Point m, Point o, double f, double g, LineCap cap);
void append_polygon(CurvePath& out, std::span<const Point> points);

}  // namespace tindrel_effects::stroke::width
