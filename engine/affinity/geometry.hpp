#pragma once
// Rectangles, affine transforms and cubic outlines of the Affinity importer, and the small operations
// on them that several converters share.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tindrel_affinity {

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// (x, y) -> (a x + c y + e, b x + d y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  friend bool operator==(const Affine&, const Affine&) = default;
};

struct CubicSegment {
  Point c1, c2, end;
  friend bool operator==(const CubicSegment&, const CubicSegment&) = default;
};

struct Subpath {
  std::vector<CubicSegment> segments;
  Point start;
  std::uint8_t closed = 0;
};

struct CurveNode {
  std::optional<Point> in, out;
  Point pos;
  std::uint64_t key = 0;
};

struct NodeWidth {
  double x = 0, y = 0, w = 0;
};

// Applies `first`, then `second`.
Affine compose_affine(const Affine& first, const Affine& second);
std::vector<Rect> slice_rects(std::int64_t first, std::int64_t end, double left, double width, double top, double bottom);
std::vector<NodeWidth> node_widths(std::span<const CurveNode> nodes,
                                   std::span<const std::pair<std::int64_t, double>> pairs);
std::vector<CubicSegment> nodes_to_cubics(std::span<const CurveNode> nodes);
std::vector<CubicSegment> transform_cubics(std::span<const CubicSegment> segments, const Affine& t);
std::vector<Subpath> transform_subpaths(std::span<const Subpath> subpaths, const Affine& t);
// One sample per plane at pixel k: 16-bit little-endian over 65535 in mode 2, else a byte over 255.
std::vector<double> sample_channels(std::span<const std::span<const std::uint8_t>> planes, std::uint32_t mode,
                                    std::size_t k);

}  // namespace tindrel_affinity
