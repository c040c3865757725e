#pragma once
// A stroke as the band within half its width of its centre line (round joins and caps), its exact
// pixel coverage by clipping, and the coverage error of one stroke over the model of all the others.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/centerline.hpp"

namespace scrivet_trace::centerline {

struct StrokeOutline {
  std::vector<Point> outer;
  std::optional<std::vector<Point>> hole;
};

// The centerline routine's stroke record, as far as the outline reads it.
struct CenterlineStroke {
  std::vector<Point> points;
  double width = 0;
  bool closed = false;
};

// Ink fraction per image pixel, row-major: pixel (x, y) at x + y * width.
struct InkCoverageMap {
  std::span<const float> values;
  std::size_t width = 0, height = 0;
};

}  // namespace scrivet_trace::centerline

namespace scrivet_trace::centerline::outline {

enum class Axis { X, Y };

std::vector<Point> offset_side(std::span<const Point> points, bool closed, double r, bool forward);
StrokeOutline stroke_outline(std::span<const Point> points, bool closed, double r);
// keep_above: keep points with coordinate >= t, else <= t.
void clip_half_plane(std::span<const Point> polygon, std::vector<Point>& out, Axis axis, double t, bool keep_above);
double cell_area(std::span<const Point> polygon, double sx, double sy, std::vector<Point>& a, std::vector<Point>& b);
// Coverage of pixel (x, y) by an outline: outer minus hole, clamped to 0..1.
double pixel_coverage(const StrokeOutline& o, double x, double y, std::vector<Point>& a, std::vector<Point>& b);
std::vector<float> render_others(std::span<const CenterlineStroke> strokes, std::size_t leave_out, std::size_t x0,
                                 std::size_t y0, std::size_t x1, std::size_t y1);
double composite_error(const InkCoverageMap& coverage, std::span<const float> window, std::span<const Point> points,
                       bool closed, double r, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1);

double shoelace_area(std::span<const Point> ring);  // signed

// The other spellings used by the stroke refinement.
inline StrokeOutline stroke_polygon(std::span<const Point> points, bool closed, double r) {
  return stroke_outline(points, closed, r);
}
inline void clip_polygon(std::span<const Point> polygon, std::vector<Point>& out, Axis axis, double t, bool keep_above) {
  clip_half_plane(polygon, out, axis, t, keep_above);
}
double inner_ring_area(std::span<const Point> ring, double sx, double sy);
inline std::vector<float> render_other_strokes(std::span<const CenterlineStroke> strokes, std::size_t k,
                                               std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  return render_others(strokes, k, x0, y0, x1, y1);
}
inline double stroke_window_cost(const InkCoverageMap& coverage, std::span<const float> window,
                                 std::span<const Point> points, bool closed, double r, std::size_t x0, std::size_t y0,
                                 std::size_t x1, std::size_t y1) {
  return composite_error(coverage, window, points, closed, r, x0, y0, x1, y1);
}

}  // namespace scrivet_trace::centerline::outline
