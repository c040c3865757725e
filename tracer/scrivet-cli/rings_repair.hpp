#pragma once
// Ring repair: edges whose fitted boundaries make some face ring cross itself are fitted again with a
// tighter span cap until the rings are clean; then the full fits, or smoothed refits, come back wherever
// they no longer make any ring cross.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-core/sigma_points.hpp"
#include "tracer/scrivet-fit/geometry.hpp"
#include "tracer/scrivet-fit/tangents.hpp"

namespace scrivet_cli::rings {

// The ring joined into one closed path, and per segment the edge it came from.
std::pair<TracedPath, std::vector<std::size_t>> ring_path_with_owners(const Ring& ring,
                                                                      const std::vector<TracedPath>& boundaries);

// Owners of the segments of up to 32 crossing pairs of the ring's path, owner[i] then owner[j] per pair;
// empty for a ring of fewer than two pieces. Duplicates stay.
std::vector<std::size_t> ring_crossing_edges(const std::vector<TracedPath>& boundaries, const Ring& ring);

// One refit edge and the joint list of its latest refit.
using JointEntry = std::pair<std::size_t, std::vector<std::uint64_t>>;

// Keeps, in order, the entries whose boundary has at most 96 segments while the running total stays at
// most 384; returns the total of the kept ones.
std::size_t apply_merge_budget(std::vector<JointEntry>& entries, const std::vector<TracedPath>& boundaries);

// Changes `boundaries` in place; returns the number of refits applied. Unwinds with Cancelled. The
// run's time budget does not reach it: rings left crossing would be drawn wrong. `tangents`, per edge
// where known, are its points' tangents at the tolerance of `params` (as the full fit worked them
// out), which its refits take.
std::uint64_t repair_rings(const std::vector<std::vector<Ring>>& faces, std::vector<TracedPath>& boundaries,
                           const std::vector<scrivet_core::SigmaPoints>& points, const scrivet_fit::FitParams& params,
                           std::vector<std::optional<scrivet_fit::tangents::PointTangents>> tangents = {});

}  // namespace scrivet_cli::rings
