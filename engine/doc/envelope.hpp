#pragma once
// Envelopes: the deformation of an envelope as a map from its content box to the page, the
// working state of one envelope, the top-object boundary and the envelope's bounds.
#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine/doc/mesh.hpp"

namespace tindrel_doc::live {

using tindrel_geom::Affine;
using tindrel_geom::Rect;
using HandleQuad = std::array<Point, 4>;

inline constexpr std::size_t kBoundaryPoints = 65;
using BoundaryLine = std::array<Point, kBoundaryPoints>;

// Top and bottom run with growing u, left and right with growing v.
struct EnvelopeBoundary {
  BoundaryLine top{}, right{}, bottom{}, left{};
};

struct WarpMap {
  Affine frame;
  double bend = 0.0, h = 0.0, v = 0.0;  // fractions
  Point centre, half;
  std::uint8_t style = 0;
  bool horizontal = true;
};
struct MeshMap {
  GradientMesh mesh;
};
// Refers to the envelope's points: lives no longer than the envelope it was built from.
struct GridMap {
  const std::vector<MeshPoint>* points = nullptr;
  std::uint32_t rows = 0, cols = 0;
};
struct BoundaryMap {
  EnvelopeBoundary boundary;
};
struct FrameMap {
  Rect box;
  Affine frame;
};
using EnvelopeMap = std::variant<WarpMap, MeshMap, GridMap, BoundaryMap, FrameMap>;

struct EnvelopeState {
  EnvelopeMap map;
  Rect box;  // content box in the frame's local space
  Affine frame;
  Affine inverse;
};

Point warp_map_point(const WarpMap& m, double u, double v);
Point mesh_map_point(const MeshMap& m, double u, double v);
Point grid_map_point(const GridMap& m, double u, double v);
Point frame_map_point(const Rect& box, const Affine& frame, double u, double v);
Point map_point(const EnvelopeMap& m, double u, double v);
// A document point through the state's inverse frame, box and map.
Point envelope_point(const EnvelopeState& s, Point p);

std::optional<EnvelopeState> envelope_state(const node::Children& content, const node::EnvelopeKind& kind,
                                            const Affine& frame);
EnvelopeMap envelope_map(const node::EnvelopeKind& kind, const Rect& box, const Affine& frame);
// `handles` is the length of the document's handle list (the points carry the quadruples).
std::optional<GradientMesh> mesh_from_grid(std::uint32_t rows, std::uint32_t cols, const std::vector<MeshPoint>& points,
                                           std::size_t handles);
std::vector<HandleQuad> grid_auto_handles(std::uint32_t rows, std::uint32_t cols, const std::vector<Point>& points);

std::optional<EnvelopeBoundary> top_object_boundary(const PathData& path);
EnvelopeBoundary rect_boundary(const Rect& box);
BoundaryLine resample_polyline(const std::vector<Point>& points);
Point boundary_point(const EnvelopeBoundary& b, double u, double v);
// Closed-polygon run from `from` forward to `to`, both included.
std::vector<Point> polygon_run(const std::vector<Point>& points, std::size_t from, std::size_t to);

std::optional<Rect> envelope_bounds(const node::Children& content, const node::EnvelopeKind& kind, const Affine& frame);
std::optional<Rect> nodes_bounds(const node::Children& nodes);

}  // namespace tindrel_doc::live
