#pragma once
// The planar map: the boundaries between the regions of a label map, built on the pixel-corner lattice
// and cut where three or more regions meet; each edge knows the faces on its two sides. Face rings walk
// each face's boundary edge by edge with the face on the left.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "tracer/scrivet-core/sigma_points.hpp"

namespace scrivet_trace::planar {

using Point = scrivet_core::Point;
using NodeId = std::uint32_t;  // corner (x, y) is y * (W + 1) + x; split saddle corners add N
using FaceId = std::uint16_t;  // a pixel label
inline constexpr FaceId OUTSIDE_FACE = 0xFFFF;

// Left and right are as seen on the image with y pointing down.
struct PlanarEdge {
  std::vector<Point> points;
  std::vector<double> sigmas;  // one per point, 0.5 when built
  double weight = 1.0;
  NodeId start = 0;
  NodeId end = 0;
  FaceId left = 0;
  FaceId right = 0;
  bool closed = false;
};

struct PlanarMap {
  std::vector<PlanarEdge> edges;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t face_count = 0;
};

// A raster whose lattice does not fit 32-bit node ids. The trace stops with its message.
class RasterTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kNodeIdTooLarge = "planar node id exceeds u32; the raster is too large to subdivide";
inline constexpr const char* kNodeCountTooLarge =
    "planar node count exceeds u32; the raster is too large to subdivide";

// One unit side between two pixels of different label.
struct Crack {
  NodeId a = 0;
  NodeId b = 0;
  FaceId left = 0;   // walking from a to b
  FaceId right = 0;
};

// Crack ends grouped by node: node k owns cracks[offsets[k] .. offsets[k + 1]).
struct NodeIndex {
  std::vector<NodeId> nodes;           // ascending
  std::vector<std::uint64_t> offsets;  // nodes.size() + 1 entries
  std::vector<std::uint64_t> cracks;   // ascending crack index within a node

  static NodeIndex build(const std::vector<Crack>& cracks);
  // What build(cracks) gives once the corners at positions `split` (ascending) of `idx`, the index of
  // the cracks before, have had some of their cracks moved to a second corner, the corner's id plus
  // `lattice` (past every id in `idx`): made from `idx` without sorting again.
  static NodeIndex resplit(const NodeIndex& idx, const std::vector<Crack>& cracks, std::span<const std::size_t> split,
                           std::uint64_t lattice);
  // Positions k (ascending) whose degree is not 2.
  std::vector<std::size_t> junctions() const;
  std::size_t degree(std::size_t k) const { return static_cast<std::size_t>(offsets[k + 1] - offsets[k]); }
  // Position of `node` in `nodes`, or nodes.size() when absent.
  std::size_t find(NodeId node) const;
};

// `labels` holds width * height labels, row-major, none equal to OUTSIDE_FACE. Throws RasterTooLarge.
PlanarMap build_map(std::span<const std::uint16_t> labels, std::uint64_t width, std::uint64_t height,
                    std::uint64_t face_count);

namespace junctions {
// Node ids to points: id mod N gives the corner (x, y) at (x - 0.5, y - 0.5).
std::vector<Point> node_points(std::span<const NodeId> nodes, std::uint64_t width, std::uint64_t height);
}  // namespace junctions

struct RingStep {
  std::uint64_t edge = 0;
  bool reversed = false;  // walked from end to start
  friend bool operator==(const RingStep&, const RingStep&) = default;
};
using Ring = std::vector<RingStep>;
// One list of rings per face 0 .. face_count - 1; every ring keeps its face on the left.
using FaceRings = std::vector<std::vector<Ring>>;

FaceRings face_rings(const PlanarMap& map);

}  // namespace scrivet_trace::planar
