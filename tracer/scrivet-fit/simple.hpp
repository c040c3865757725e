#pragma once
// Loops of single cubics and crossings between segments of one traced path.
#include <cstdint>
#include <utility>
#include <vector>

#include "tracer/scrivet-fit/geometry.hpp"

namespace scrivet_fit {
bool cubic_self_intersects(Point p0, Point p1, Point p2, Point p3);
}

namespace scrivet_fit::simple {

struct WindowBox {
  std::size_t first = 0, last = 0;
  Point min, max;
};

// Window w covers points w*stride .. min(last, w*stride + 16); NaN coordinates are ignored.
std::vector<WindowBox> window_boxes(const std::vector<Point>& points, std::size_t last, std::size_t count,
                                    std::size_t stride);

// A segment polyline's edges in chunks of 16: chunk c covers edges c .. min(m - 1, c + 16) (exclusive),
// its box the points c .. that end inclusive; NaN coordinates are passed over.
std::vector<WindowBox> edge_chunks(const Point* polyline, std::size_t m);

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
Pairs self_intersections(const TracedPath& path, std::size_t limit);
Pairs self_intersections_masked(const TracedPath& path, std::size_t limit, const std::vector<std::uint8_t>& mask);

}  // namespace scrivet_fit::simple
