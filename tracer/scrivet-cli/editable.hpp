#pragma once
// The editability pass: fitted rings reworked for a person editing the SVG (mirror-symmetric rings made
// exact, nearly equal node coordinates aligned, handles made smooth, snapped and equalised). Every edit
// is undone when the ring no longer follows its traced points.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tracer/scrivet-cli/emit_primitives.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-core/sigma_points.hpp"

namespace scrivet_cli::editable {

using scrivet_core::SigmaPoints;
using emit::Primitives;

struct EditStats {
  std::uint64_t rings = 0;
  std::uint64_t g1_joins = 0;
  std::uint64_t axis_snaps = 0;
  std::uint64_t diagonal_snaps = 0;
  std::uint64_t length_symmetric = 0;
  std::uint64_t nodes_aligned = 0;
  std::uint64_t mirror_locked = 0;
  std::uint64_t reverted = 0;
  friend bool operator==(const EditStats&, const EditStats&) = default;
};

EditStats make_editable(std::vector<TracedPath>& paths, const std::vector<SigmaPoints>& points,
                        const Primitives& primitives);

// "  editability   {} rings: ..." with its line break.
std::string summary_line(const EditStats& stats);

// Start, then every segment's end.
std::vector<Point> nodes_from(Point start, const std::vector<Segment>& segments);
std::vector<Point> ring_nodes(const TracedPath& path);
// Every segment at t = i / s, i = 1..s, from its own node.
std::vector<Point> sample_segments(const std::vector<Segment>& segments, const std::vector<Point>& nodes,
                                   std::size_t s);
// Every sample within 3 sigma + budget of some traced point.
bool within_tolerance(const std::vector<Segment>& segments, const std::vector<Point>& nodes, const SigmaPoints& points,
                      double budget);
std::vector<std::size_t> plain_rings(const Primitives& primitives, std::size_t count);

void mirror_lock(TracedPath& ring, const SigmaPoints& points, EditStats& stats, bool debug);
std::vector<std::size_t> nodes_on_axis(const std::vector<Point>& nodes, std::size_t first, std::size_t end, double axis);
std::vector<Segment> segments_at(const std::vector<Segment>& segments, const std::vector<std::size_t>& indices);

void align_nodes(std::vector<TracedPath>& paths, const std::vector<SigmaPoints>& points,
                 const std::vector<std::size_t>& rings, EditStats& stats);
void make_g1_joins(TracedPath& ring, const SigmaPoints& points, EditStats& stats);
void snap_handles(TracedPath& ring, const SigmaPoints& points, EditStats& stats);
void equalize_handle_lengths(TracedPath& ring, const SigmaPoints& points, EditStats& stats);

}  // namespace scrivet_cli::editable
