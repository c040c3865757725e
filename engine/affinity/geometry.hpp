#pragma once
// Cubic outlines of the Affinity importer over the engine's points, rectangles and transforms, and the
// small operations on them that several converters share.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/node.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_affinity {

// The engine's plain geometry and the document's fill rule (header only).
using tindrel_doc::node::FillRule;
using tindrel_geom::Affine;
using tindrel_geom::Point;
using tindrel_geom::Rect;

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

// The bounds of the rectangle's four corners under t (a NaN corner coordinate gives way as std::min
// and std::max let it).
Rect transformed_bounds(const Rect& r, const Affine& t);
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
