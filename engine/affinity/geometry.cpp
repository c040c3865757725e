/*
 * Stateless helpers that build new points, rectangles and curves and leave their input as it was.
 * The transform functions build on each other, from subpaths to segments to points, while
 * node_widths and nodes_to_cubics both read the same list of curve nodes.
 */
#include "engine/affinity/geometry.hpp"

#include <algorithm>

namespace tindrel_affinity {

Affine compose_affine(const Affine& p, const Affine& q) { return q.after(p); }

Rect transformed_bounds(const Rect& b, const Affine& t) {
  const Point corners[4] = {t.apply({b.x0, b.y0}), t.apply({b.x1, b.y0}), t.apply({b.x1, b.y1}), t.apply({b.x0, b.y1})};
  // Starting from a real corner, not from zeros, keeps the origin out of the bounds.
  Rect r{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const auto& p : corners)
    r = {std::min(r.x0, p.x), std::min(r.y0, p.y), std::max(r.x1, p.x), std::max(r.y1, p.y)};
  return r;
}

std::vector<Rect> slice_rects(std::int64_t first, std::int64_t end, double left, double width, double top,
                              double bottom) {
  std::vector<Rect> out;
  // Edges are computed from the index, not summed up, so neighbours meet exactly: left 10 and
  // width 50 give 10 to 60 and 60 to 110. An empty range gives no rectangles.
  for (std::int64_t i = first; i < end; ++i)
    out.push_back({left + double(i) * width, top, left + double(i + 1) * width, bottom});
  return out;
}

std::vector<NodeWidth> node_widths(std::span<const CurveNode> nodes,
                                   std::span<const std::pair<std::int64_t, double>> pairs) {
  std::vector<NodeWidth> out;
  out.reserve(nodes.size());
  for (const auto& n : nodes) {
    double w = 0;
    // The largest width given for a key wins, and a node without one keeps 0. Negative keys are
    // dropped before the cast, which would turn them into huge positions.
    for (const auto& [key, width] : pairs)
      if (key >= 0 && std::uint64_t(key) == n.key && width > w) w = width;
    out.push_back({n.pos.x, n.pos.y, w});
  }
  return out;
}

std::vector<CubicSegment> nodes_to_cubics(std::span<const CurveNode> nodes) {
  std::vector<CubicSegment> out;
  // Yields one segment fewer than there are nodes, and none for a single node; no closing segment
  // is added. A missing handle falls back to its anchor, so two bare anchors give a straight line.
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const auto& p = nodes[i - 1];
    const auto& q = nodes[i];
    out.push_back({p.out.value_or(p.pos), q.in.value_or(q.pos), q.pos});
  }
  return out;
}

std::vector<CubicSegment> transform_cubics(std::span<const CubicSegment> segments, const Affine& t) {
  std::vector<CubicSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back({t.apply(s.c1), t.apply(s.c2), t.apply(s.end)});
  return out;
}

std::vector<Subpath> transform_subpaths(std::span<const Subpath> subpaths, const Affine& t) {
  std::vector<Subpath> out;
  out.reserve(subpaths.size());
  for (const auto& s : subpaths) out.push_back({transform_cubics(s.segments, t), t.apply(s.start), s.closed});
  return out;
}

std::vector<double> sample_channels(std::span<const std::span<const std::uint8_t>> planes, std::uint32_t mode,
                                    std::size_t k) {
  std::vector<double> out;
  out.reserve(planes.size());
  // Samples past the end of a short plane read as 0.
  auto at = [](std::span<const std::uint8_t> p, std::size_t i) -> std::uint32_t { return i < p.size() ? p[i] : 0; };
  for (const auto& p : planes) {
    if (mode == 2) out.push_back(double(at(p, 2 * k) | (at(p, 2 * k + 1) << 8)) / 65535.0);
    else out.push_back(double(at(p, k)) / 255.0);
  }
  return out;
}

}  // namespace tindrel_affinity
