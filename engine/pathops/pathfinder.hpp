#pragma once
// The pathfinder: union of curve paths and the ten operations on an ordered list of shapes (index 0
// the back-most), with Divide and Outline.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/pathops/boolean.hpp"

namespace tindrel_pathops::pathfinder {

using boolean::FillRule;
using boolean::PathData;
using boolean::SweepInput;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;

enum class PathfinderKind : std::uint8_t {
  Add = 0, Subtract = 1, Intersect = 2, Exclude = 3, Divide = 4, Trim = 5, Merge = 6, Crop = 7, Outline = 8,
  MinusBack = 9
};

struct KindEntry {
  std::string_view id;
  std::string_view label;
  PathfinderKind kind;
};
// The effect table, in the effect's order.
inline constexpr KindEntry kKinds[] = {
    {"pathfinder.add", "Add", PathfinderKind::Add},
    {"pathfinder.intersect", "Intersect", PathfinderKind::Intersect},
    {"pathfinder.exclude", "Exclude", PathfinderKind::Exclude},
    {"pathfinder.subtract", "Subtract", PathfinderKind::Subtract},
    {"pathfinder.minusBack", "Minus Back", PathfinderKind::MinusBack},
    {"pathfinder.divide", "Divide", PathfinderKind::Divide},
    {"pathfinder.trim", "Trim", PathfinderKind::Trim},
    {"pathfinder.merge", "Merge", PathfinderKind::Merge},
    {"pathfinder.crop", "Crop", PathfinderKind::Crop},
    {"pathfinder.outline", "Outline", PathfinderKind::Outline},
};
// The kind of an effect id (exact comparison).
std::optional<PathfinderKind> kind_of_id(std::string_view id);

struct PathfinderShape {
  PathData geometry;
  std::size_t item = 0;
  FillRule fill_rule = FillRule::NonZero;
  friend bool operator==(const PathfinderShape&, const PathfinderShape&) = default;
};

std::vector<PathfinderShape> apply(PathfinderKind kind, const std::vector<PathfinderShape>& shapes);
std::vector<PathfinderShape> single_piece(PathData geometry, std::size_t item);

// ---- union of curve paths ----
PathData unite_paths(const std::vector<std::pair<PathData, FillRule>>& operands);
std::vector<CurvePath> source_curve_paths(const std::vector<std::pair<PathData, FillRule>>& operands);
// The union the effects call by this name.
inline PathData binary_op_paths(const std::vector<std::pair<PathData, FillRule>>& operands) {
  return unite_paths(operands);
}

// ---- divide ----
struct DividePiece {
  PathData geometry;
  std::vector<std::size_t> owners;
};
using Coverage = std::vector<bool>;
struct CoverageHash {
  std::size_t operator()(const Coverage& c) const;
};
std::vector<Coverage> coverage_labels(const SweepInput& input);
struct LabelIndex {
  std::unordered_map<Coverage, std::size_t, CoverageHash> labels;
};
std::optional<std::size_t> label_of_winding(const LabelIndex& index, const SweepInput& input,
                                            const boolean::ShapeWindings& windings);
// The labels whose faces touch a vertex, keyed by the exact bits of its coordinates.
struct VertexKey {
  std::uint64_t x = 0, y = 0;
  friend bool operator==(VertexKey, VertexKey) = default;
};
struct VertexKeyHash {
  std::size_t operator()(VertexKey k) const;
};
using VertexMap = std::unordered_map<VertexKey, std::vector<std::size_t>, VertexKeyHash>;
// The label of colour `current` at a contour's first point; none when the contour does not start
// with a move-to onto a vertex that a face of that colour touches.
std::optional<std::size_t> contour_label(const boolean::Contour& contour, const VertexMap& vertices,
                                         const std::vector<std::size_t>& colours, std::size_t current);
std::vector<DividePiece> divide(const SweepInput& input);

// ---- outline ----
// One open chain of an outline, from one junction to the next: its pieces in path order and the
// item of the front-most shape that has this edge.
struct OutlineRun {
  std::vector<boolean::CurvePiece> pieces;
  std::size_t item = 0;
};
// The key by which a later run is recognised as an accepted run's edge.
struct OutlineEdge {
  Point start, end, mid;
};
std::vector<Point> junction_points(const sweep::Topology& topology);
bool same_edge(const OutlineEdge& edge, Point start, Point end, Point mid, double tolerance);
std::vector<PathfinderShape> outline(const SweepInput& sweep, const std::vector<PathfinderShape>& shapes);

}  // namespace tindrel_pathops::pathfinder
