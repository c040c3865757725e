#pragma once
// Repeated-mark harmonising: faces whose outlines share one shape up to position and size are redrawn
// from one consensus geometry, as settled path data or as uses of one shared definition.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/emit_primitives.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-cli/rings.hpp"
#include "tracer/scrivet-fit/harmonize.hpp"

namespace scrivet_cli::harmonize {

// SVG's matrix(a b c d e f): the fitter's transform.
using scrivet_fit::harmonize::Affine;

Segment transform_segment(const Affine& m, const Segment& s);
std::string matrix_attribute(const Affine& m);

struct HarmonizeResult {
  std::string defs;
  emit::SettledPaths settled;
  emit::ReuseEntries reuse;
};

HarmonizeResult harmonize_marks(const std::vector<std::vector<Ring>>& region_rings,
                                const std::vector<TracedPath>& edge_paths, const emit::Primitives& primitives,
                                const FacePolygons& polygons, const OuterLists& outer,
                                const std::vector<std::vector<std::size_t>>& extra_holes,
                                const std::vector<bool>& dropped, double threshold, bool use_symbols,
                                std::uint16_t decimals);

using Placed = std::vector<std::pair<Point, std::vector<Segment>>>;

// The map from the normalised frame back onto the mark: (1/e, -0, -0, 1/e, cx - 100/e, cy - 100/e). The
// off-diagonal zeros are negative so that written symbol matrices keep their sign.
Affine member_matrix(const scrivet_fit::harmonize::ShapeRecord& mark);

bool accepts_consensus(const scrivet_fit::harmonize::ShapeGroup& group,
                       const std::vector<scrivet_fit::harmonize::ShapeRecord>& candidates, std::size_t member, double tau,
                       bool use_symbols);
Placed place_consensus(const scrivet_fit::harmonize::ShapeGroup& group, const scrivet_fit::harmonize::ShapeRecord& mark);
std::vector<Point> sample_path(Point start, const std::vector<Segment>& segments);
// The largest distance from a point of P to the nearest list of Q (each a closed ring of two points or
// more; shorter ones are passed over); once it passes tau, that distance.
double directed(const std::vector<std::vector<Point>>& P, const std::vector<std::vector<Point>>& Q, double tau);

}  // namespace scrivet_cli::harmonize
