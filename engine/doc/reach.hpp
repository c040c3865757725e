#pragma once
// How far strokes paint beyond their paths: one safe distance per stroke layer, and the exact
// painted box of a stroked path with its miter tips, square-cap corners and arrowheads.
#include <optional>
#include <utility>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/geom/curve.hpp"
#include "engine/geom/measure.hpp"

namespace tindrel_doc {

namespace appearance {
double stroke_reach(const StrokeLayer& s);
// Largest reach of the visible, painted stroke layers; 0 without any.
double stroke_list_extent(const Appearance& a);
}  // namespace appearance

namespace reach {

struct EndFrame {
  Point point;
  Point dir;  // unit, pointing out of the path
};
struct ArrowPoint {
  EndFrame frame;
  int end = 0;  // 0 start, 1 end
};

Rect stroke_bounds(const StrokeLayer& s, const tindrel_geom::CurvePath& path, const Rect& bounds);
std::vector<ArrowPoint> arrow_points(const StrokeLayer& s, const tindrel_geom::CurvePath& path);
std::optional<std::pair<EndFrame, EndFrame>> subpath_end_frames(const tindrel_geom::CurvePath& path,
                                                                const tindrel_geom::path::SubPathRange& r);

}  // namespace reach
}  // namespace tindrel_doc
