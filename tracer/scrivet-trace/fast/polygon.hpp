#pragma once
// Fewest-vertex polygon of a boundary chain within a distance tolerance; vertices are chain indices.
#include <cstddef>
#include <span>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

namespace scrivet_trace::fast {
using scrivet_cli::pathdata::Point;
using scrivet_cli::pathdata::Segment;
using scrivet_cli::pathdata::TracedPath;
}  // namespace scrivet_trace::fast

namespace scrivet_trace::fast::polygon {

// Ascending indices, first 0 and last n - 1 (n >= 2).
std::vector<std::size_t> simplify_open(std::span<const Point> points, double tol);
// Ring order from the sharpest turn, wrapping; rings of fewer than 4 points keep everything.
std::vector<std::size_t> simplify_closed(std::span<const Point> points, double tol);
// The n + 1 points ring[(s + i) mod n], i = 0..n.
std::vector<Point> rotated_ring(std::span<const Point> ring, std::size_t s);

}  // namespace scrivet_trace::fast::polygon
