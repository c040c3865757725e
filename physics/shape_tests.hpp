#pragma once
// Geometry the simulations share beyond the engine: exact overlap of placed convex pieces, the mass
// of a set of polygons, and the seeded random numbers every run draws from.
#include <cstdint>
#include <vector>

#include "physics/engine.hpp"
#include "physics/region.hpp"

namespace ostrel_physics::shapes {

// Convex pieces with their boxes, for repeated overlap tests.
struct PlacedPieces {
  std::vector<std::vector<Point>> pieces;  // already placed
  std::vector<Box> boxes;
  Box all;
};
PlacedPieces place(const std::vector<region::ConvexPiece>& pieces, const engine::Placement& at, float scale = 1.0f);
// True when some piece of `a` and some piece of `b` overlap with positive depth (touching is apart).
bool overlap(const PlacedPieces& a, const PlacedPieces& b);

// Area, centre and polar moment about the centre of the polygons (density 1), taken in f64.
engine::MassProps polygons_mass(const std::vector<region::RegionPolygon>& polygons, double density = 1.0);

// SplitMix64, with the uniform number as the top 24 bits of a draw.
struct SplitMix {
  std::uint64_t state = 0;
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  float uniform() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }
};

}  // namespace ostrel_physics::shapes

namespace ostrel_physics::shapes {

// Whether p lies in some convex piece (boundary included).
bool contains(const std::vector<region::ConvexPiece>& pieces, Point p);
// Whether the convex polygon given by its ordered points (no hull taken) overlaps some piece; false
// when the points make no polygon.
bool polygon_overlaps(const std::vector<Point>& polygon, const std::vector<region::ConvexPiece>& pieces);

}  // namespace ostrel_physics::shapes
