#pragma once
// Live corners: every qualifying corner of a path cut back and joined by a round arc, an inverted
// (concave) arc or a straight chamfer.
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "engine/geom/path.hpp"

namespace tindrel_geom::corners {

using path::PathData;
using path::SubPath;

// Values other than round and invertedRound act as chamfer.
enum class CornerKind : std::uint8_t { round = 0, invertedRound = 1, chamfer = 2 };

struct DetectedCorner {
  CubicBez backward;  // from the anchor back to the previous anchor
  CubicBez forward;   // from the anchor to the next anchor
  Point point;
  Point dir_in;
  Point dir_out;
  std::size_t index = 0;  // path-wide anchor number
  double len_in = 0.0;
  double len_out = 0.0;
};

struct CornerCut {
  Point e, c1, c2, g;
  double t_in = 0.0;
  double t_out = 0.0;
};

struct SegmentTrim {
  Point start_handle;
  Point end_handle;
};

// Radii and kinds are indexed by the path-wide anchor number, without wrap-around: a missing
// radius leaves the corner unchanged, a missing kind means round.
PathData apply_corners(const PathData& path, const std::vector<double>& radii, const std::vector<CornerKind>& kinds);

double segment_length(const CubicBez& c);
// (point, parameter, unit tangent) at arc length s from the start.
std::tuple<Point, double, Point> point_at_length(const CubicBez& c, double s, Point fallback);
std::optional<DetectedCorner> detect_corner(const SubPath& sp, std::size_t i, std::size_t path_index);
CornerCut corner_cut(const DetectedCorner& corner, double r, CornerKind kind);
std::vector<std::optional<CornerCut>> corner_cuts(const SubPath& sp, std::size_t first_index,
                                                  const std::vector<std::optional<DetectedCorner>>& detected,
                                                  const std::vector<double>& radii,
                                                  const std::vector<CornerKind>& kinds);
std::vector<std::optional<SegmentTrim>> trim_segments(const SubPath& sp, const std::vector<std::optional<CornerCut>>& cuts);

}  // namespace tindrel_geom::corners
