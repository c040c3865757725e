#pragma once
// Rings and points of the physics code: f32 pairs, rings closed without a repeated first point, the
// rings of a shape filling under the nonzero winding rule.
#include <array>
#include <limits>
#include <vector>

namespace ostrel_physics {

using Point = std::array<float, 2>;
using Ring = std::vector<Point>;
using Rings = std::vector<Ring>;

// The default box is empty (+inf minima, -inf maxima), so any point grows it.
struct Box {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
};

// Grows the box by every point; NaN coordinates leave it unchanged.
Box rings_bounds(const Rings& rings, Box start = {});
// The same for one point; a NaN coordinate leaves its axis unchanged.
void fold_point(Box& b, const Point& p);

// Counter-clockwise hull starting at the smallest (x, y); the sorted distinct finite points when fewer
// than 3 remain.
std::vector<Point> convex_hull(const std::vector<Point>& points);
// The points with both coordinates finite, in order.
std::vector<Point> finite_points(const std::vector<Point>& points);

// Half the shoelace sum over the closed ring (taken in f64 about the ring's first point, so that a
// ring far from the origin keeps its area), rounded to f32.
float signed_area(const Ring& ring);

// max that ignores a NaN operand in favour of the other.
inline float nan_max(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

}  // namespace ostrel_physics
