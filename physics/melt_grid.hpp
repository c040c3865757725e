#pragma once
// Signed distance fields of outlines on a regular grid (negative inside), as the melt run tests its
// particles against solids and obstacles, and the boundary samples of outlines.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "physics/geometry.hpp"

namespace ostrel_physics::melt {

// A grid of signed distances: value k sits at the centre of its cell, origin + (column + 0.5, row + 0.5)
// × cell, in the units of the points it is sampled at (lattice units in the run).
struct Field {
  std::vector<float> values;  // row-major, column + width * row
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  Point origin{0, 0};
  float cell = 1.0f;

  // Bilinear value at p; +infinity outside the grid's interior.
  float sample_bilinear(Point p) const;
  float sample_at(Point p) const { return sample_bilinear(p); }
  // Unit direction of increasing value; (0, -1) where the gradient vanishes or is not finite.
  Point normal_at(Point p) const;
  // The first point of the segment past `a` (sampled at most 16 times) whose value is negative.
  std::optional<Point> first_inside_on_segment(Point a, Point b) const;
};

// The signed distance field of the shapes (each a list of loops) with `carve` cut out, over their box
// clipped to `clip` (min x, min y, max x, max y) and grown by 1.4; none when nothing is inside.
std::optional<Field> shape_fields(const std::vector<Rings>& shapes, const Rings& carve, std::array<float, 4> clip);

// Points along every edge of every ring at most `spacing` apart (each edge's start included).
std::vector<Point> outline_samples(const Rings& rings, float spacing);
// The outline samples, then the centres of the inside cells within `band` of the outline.
std::vector<Point> ring_boundary_samples(const Rings& rings, float spacing, float band);
// The sample points of a solid's rings: `ring_boundary_samples` at cell size 1 and band 2.
inline std::vector<Point> ring_sample_points(const Rings& rings, float cell, float limit) {
  return ring_boundary_samples(rings, cell, limit);
}

// Entries of `points` at `indices`, in index-list order; an index past the end throws.
std::vector<Point> gather_points(const std::vector<std::uint64_t>& indices, const std::vector<Point>& points);
// The same for packed colour words.
std::vector<std::uint32_t> gather_colour_words(const std::vector<std::uint64_t>& indices,
                                               const std::vector<std::uint32_t>& words);

}  // namespace ostrel_physics::melt
