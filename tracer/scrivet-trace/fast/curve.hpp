#pragma once
// Cubic pieces of a fast-traced boundary: the fixed-tangent cubic fit, the merge of smoothly joined
// runs into the fewest cubics, and the conversion to path segments (near-straight cubics as lines).
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/fast/polygon.hpp"

namespace scrivet_trace::fast {

struct CubicBezier {
  Point start, c1, c2, end;
  // In the header so the fit's sample loops inline them (the same operations, so the same values).
  Point at(double t) const {
    const double u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    return {b0 * start.x + b1 * c1.x + b2 * c2.x + b3 * end.x, b0 * start.y + b1 * c1.y + b2 * c2.y + b3 * end.y};
  }
  Point derivative(double t) const {
    const double u = 1 - t;
    const double a = 3 * u * u, b = 6 * u * t, c = 3 * t * t;
    return {a * (c1.x - start.x) + b * (c2.x - c1.x) + c * (end.x - c2.x),
            a * (c1.y - start.y) + b * (c2.y - c1.y) + c * (end.y - c2.y)};
  }
};

// `joined`: the piece continues the previous one without a corner.
struct CurvePiece {
  CubicBezier curve;
  bool joined = false;
};

}  // namespace scrivet_trace::fast

namespace scrivet_trace::fast::curve {

struct CubicFit {
  CubicBezier curve;
  double max_error = 0;
};

// end_dir points from `end` back into the curve. With `measure` given, the error pass runs only if
// measure(curve) holds, and max_error is NaN where it does not (for a caller that then drops it).
std::optional<CubicFit> fit_cubic_tangents(Point start, Point start_dir, Point end, Point end_dir,
                                           std::span<const Point> samples,
                                           const std::function<bool(const CubicBezier&)>& measure = {});
std::vector<CubicBezier> merge_smooth_runs(std::span<const CurvePiece> pieces, bool closed, double merge_tol);
std::vector<CurvePiece> rotate_pieces(std::span<const CurvePiece> pieces, std::size_t offset);
std::vector<Segment> cubics_to_segments(std::span<const CubicBezier> cubics, double line_tol);

// Unit start / end directions (1e-9 rule) and the signed turning between them (0 without both).
std::optional<Point> start_direction(const CubicBezier& c);
std::optional<Point> end_direction(const CubicBezier& c);
double turning(const CubicBezier& c);

// The other spellings of the two boundary steps.
inline std::vector<CubicBezier> merge_pieces(std::span<const CurvePiece> pieces, bool closed, double merge_tol) {
  return merge_smooth_runs(pieces, closed, merge_tol);
}
inline std::vector<Segment> to_segments(std::span<const CubicBezier> cubics, double line_tol) {
  return cubics_to_segments(cubics, line_tol);
}

}  // namespace scrivet_trace::fast::curve
