#pragma once
// Between a boundary's raw points and its curve pieces: corner-preserving smoothing, a line fit per
// polygon edge, corner placement on the meeting point of neighbouring edge lines, the bulge point of
// every edge, and the pieces around every vertex (one smooth cubic, or a sharp corner of two lines).
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/fast/curve.hpp"

namespace scrivet_trace::fast::smooth {

// [x y 1] M [x y 1]^T is the squared distance from the fitted line; entries row by row.
using LineQuadric = std::array<double, 9>;

// Per polygon edge: unit direction from its first corner to its second, and the bulge point (the
// anchor where the pieces of the edge's two vertices meet).
struct EdgeBulge {
  Point dir;
  Point anchor;
};
using SmoothEdge = EdgeBulge;

// One boundary's smoothing context.
struct SmoothContext {
  std::span<const Point> chain;
  std::span<const std::size_t> kept;
  std::span<const Point> vertices;
  std::span<const EdgeBulge> edges;
  double corner_threshold = 0;
};

// One pass of [1 2 1] / 4 over the points that do not turn sharply two points either side; in `grain`,
// on a boundary of kGrainRing points or more, a point must turn sharply three points either side too.
inline constexpr std::size_t kGrainRing = 32;
std::vector<Point> smooth_ring(std::span<const Point> points, bool closed, bool grain = false);
std::vector<LineQuadric> edge_lines(std::span<const Point> s, std::span<const std::size_t> v, bool closed,
                                    std::size_t edge_count);
std::vector<Point> place_corners(std::span<const Point> s, std::span<const std::size_t> v, bool closed,
                                 std::span<const LineQuadric> quadrics, double corner_shift);
Point minimize_in_box(const LineQuadric& m, Point centre, double half);
std::vector<EdgeBulge> edge_bulges(std::span<const Point> corners, std::span<const std::size_t> v,
                                   std::span<const Point> s, bool closed);

// Appends the pieces of vertex i (one smooth piece, or two straight pieces meeting at the vertex).
void vertex_piece(const SmoothContext& ctx, std::vector<CurvePiece>& pieces, std::size_t i);
inline void corner_pieces(const SmoothContext& ctx, std::vector<CurvePiece>& pieces, std::size_t i) {
  vertex_piece(ctx, pieces, i);
}
double cubic_error(const CubicBezier& c, std::span<const Point> samples);
// Appends chain[first.from..first.to) then chain[second.from..=second.through].
void extend_wrapped(std::vector<Point>& out, std::span<const Point> chain,
                    std::optional<std::pair<std::size_t, std::size_t>> first,
                    std::optional<std::pair<std::size_t, std::size_t>> second);

// The points of an index range that wraps past the end: s[from..n-1] then s[0..through].
std::vector<Point> wrapped_points(std::span<const Point> s, std::size_t from, std::size_t through);

// A straight piece with its controls at one third and two thirds.
CurvePiece straight_piece(Point a, Point b, bool joined);

}  // namespace scrivet_trace::fast::smooth
