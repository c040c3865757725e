#pragma once
// Mirror symmetry of a traced picture about the image's centre lines: detection with an edge pairing
// right after the map build, and enforcement after the refinement stages have moved points.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_trace::symmetry {

enum class MirrorAxis : std::uint64_t { FlipX = 0, FlipY = 1 };

struct Mirror {
  MirrorAxis axis = MirrorAxis::FlipX;
  std::uint64_t span = 0;  // W - 1 or H - 1
  friend bool operator==(const Mirror&, const Mirror&) = default;
};

struct EdgePair {
  std::uint64_t partner = 0;
  std::uint64_t offset = 0;
  bool reversed = false;
  friend bool operator==(const EdgePair&, const EdgePair&) = default;
};

struct MirrorSet {
  std::vector<Mirror> mirrors;
  std::vector<std::vector<std::optional<EdgePair>>> pairings;  // one table per mirror, one entry per edge
};

struct MirrorSource {
  Mirror mirror;
  std::uint64_t partner = 0;
  std::uint64_t offset = 0;
  bool reversed = false;
};

MirrorSet detect_mirrors(const planar::PlanarMap& map, std::span<const std::uint16_t> labels,
                         std::span<const std::uint64_t> region_ink);
// The colour test of detect_mirrors: the mirrors under which every pixel's colour equals its mirror
// pixel's, FlipX first (nothing for a zero side or a short label list).
std::vector<Mirror> mirrors_of(std::span<const std::uint16_t> labels, std::span<const std::uint64_t> region_ink,
                               std::size_t width, std::size_t height);
std::vector<Mirror> self_mirrors(const MirrorSet& set, std::uint64_t edge);
std::optional<MirrorSource> mirror_source(const MirrorSet& set, std::uint64_t edge);
std::uint64_t enforce_mirrors(planar::PlanarMap& map, const MirrorSet& set);

}  // namespace scrivet_trace::symmetry
