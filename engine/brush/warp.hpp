#pragma once
// Artwork bent along a track (art brush) and rigid copies strewn along it (scatter brush).
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/brush/brush.hpp"
#include "engine/brush/track.hpp"
#include "engine/doc/appearance.hpp"

namespace tindrel_brush::warp {

using tindrel_geom::Rect;
using tindrel_geom::path::SubPath;
using track::Point;

struct ArtTile {
  Node node;  // oriented copy
  Rect bounds;
  double width() const { return bounds.x1 - bounds.x0; }
  double height() const { return bounds.y1 - bounds.y0; }
};
// Direction 0..3; none when the oriented copy has no bounds or is not wider than 1e-9.
std::optional<ArtTile> prepare_art(const Node& art, int direction, bool flip_along, bool flip_across);

struct AlongMap {
  std::array<double, 4> s{};  // breakpoints in artwork units from the tile's left bound
  std::array<double, 4> t{};  // arc lengths on the track
  static AlongMap stretch(double W, double a, double b) { return {{0, 0, W, W}, {a, a, b, b}}; }
};

struct TrackWarp {
  const track::Track* track;
  AlongMap map;
  double x0;
  double y_mid;
  double cross;
  Point map_point(double x, double y) const;
};

struct WarpParams {
  double tolerance;
  double step;
  double stroke_scale;
};

std::optional<Node> warp_along_track(const track::Track& t, const ArtTile& tile, const AlongMap& map, double cross);
std::optional<Node> warp_node(const Node& node, const TrackWarp& warp, const WarpParams& params);
// The warped children that survive, in order, each in a new shared node.
tindrel_doc::node::Children warp_children(const tindrel_doc::node::Children& children, const TrackWarp& warp,
                                          const WarpParams& params);
// Segments are cut by horizontal extent into at most 4000 pieces each.
void emit_polyline(std::vector<Point>& polyline, bool closed, const TrackWarp& warp, double step,
                   std::vector<SubPath>& out);

std::vector<Node> art_brush(const ArtBrush& brush, const tindrel_geom::CurvePath& path, double w);

struct PatternRun {
  double start, end;
  bool at_corner_start, at_corner_end;
};
// `lengths`: the station lengths with the first plus the track's length appended.
std::vector<PatternRun> closed_runs(const std::vector<double>& lengths);
// `lengths`: 0, the station lengths and the track's length.
std::vector<PatternRun> open_runs(const std::vector<double>& lengths);
inline constexpr std::size_t kMaxSideTiles = 20000;  // per run
std::vector<Node> pattern_brush(const PatternBrush& brush, const tindrel_geom::CurvePath& path, double w);

inline constexpr std::size_t kMaxScatterCopies = 20000;  // per track
std::vector<Node> scatter_brush(const Scatter& brush, const tindrel_geom::CurvePath& path, double w,
                                const std::optional<tindrel_doc::PressureProfile>& pressure, std::string_view name);

}  // namespace tindrel_brush::warp
