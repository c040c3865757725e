#pragma once
// Offset of a path outward (positive distance) or inward, with miter, bevel or round joins.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/pathops/boolean.hpp"

namespace tindrel_pathops::offset {

using boolean::Contour;
using boolean::PathData;
using boolean::SourceCurves;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;
using tindrel_geom::path::SubPath;

enum class JoinKind : std::uint8_t { Miter = 0, Bevel = 1, Round = 2 };
// "bevel" and "round" (any letter case); every other name is a miter.
JoinKind join_of_name(std::string_view name);

PathData offset_path(const PathData& path, double distance, JoinKind join, double miter_limit);
PathData closed_sub_paths(const std::vector<SubPath>& sub_paths);
PathData open_sub_paths(const std::vector<SubPath>& sub_paths);
// The area a stroke of `width` covers, as closed pieces all turning the same way (so that their
// non-zero union is the stroke): one per segment piece and one per join; butt caps.
CurvePath stroke_band(const CurvePath& path, double width, JoinKind join, double miter_limit);
std::vector<bool> artifact_flags(const std::vector<Contour>& contours, bool inset, const CurvePath& outline,
                                 double distance);
std::optional<Point> interior_point(const CurvePath& contour);
double distance_to_path(const CurvePath& outline, Point p);
PathData unmarked_contours_to_path_data(const std::vector<Contour>& contours, const std::vector<bool>& marked,
                                        const SourceCurves& source);

}  // namespace tindrel_pathops::offset
