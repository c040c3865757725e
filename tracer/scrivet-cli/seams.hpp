#pragma once
// Seam underlap: lower faces reach a little under the later neighbours they share a boundary with, so
// anti-aliased renderers show no hairline along shared curves.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/emit_regions.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-cli/rings.hpp"

namespace scrivet_cli {

// Mid point and unit tangent of a segment walked from `start`; nothing when degenerate.
std::optional<std::pair<Point, Point>> segment_mid_tangent(Point start, const Segment& seg);
// Unit tangents at the start and at the end; nothing when degenerate.
std::optional<std::pair<Point, Point>> segment_end_tangents(Point start, const Segment& seg);

}  // namespace scrivet_cli

namespace scrivet_cli::seams {

// The upper neighbour of a run and the geometry its inside test reads.
struct Neighbour {
  std::size_t face = 0;
  const FacePolygons& polygons;
  const OuterLists& outer;
  const rings::PolygonIndexes* indexes = nullptr;  // of `polygons`, when known
};

// Replacement piece paths that reach up to `d` into the neighbour with both run ends kept, or nothing.
// `short_ramps` lets end lines shorter than 36·d ramp over a quarter of their length (at least d).
std::optional<std::vector<TracedPath>> offset_run(const std::vector<TracedPath>& pieces, double d,
                                                  bool arc_ends_may_move, double s, const Neighbour& neighbour,
                                                  const std::vector<Point>& own_polygon, bool short_ramps = false,
                                                  const rings::PolygonIndex* own_index = nullptr);

using Contrast = std::function<float(std::size_t a, std::size_t b)>;
using IsNested = std::function<bool(std::size_t a, std::size_t b)>;

SeamOverrides underlap_seams(const std::vector<std::vector<Ring>>& region_rings,
                             const std::vector<TracedPath>& edge_paths, const FacePolygons& polygons,
                             const OuterLists& outer, const std::vector<std::optional<std::size_t>>& serial,
                             const std::vector<bool>& may_extend, const std::vector<bool>& may_cover,
                             const Contrast& contrast, const IsNested& is_nested, double u,
                             const rings::PolygonIndexes* indexes = nullptr);

}  // namespace scrivet_cli::seams
