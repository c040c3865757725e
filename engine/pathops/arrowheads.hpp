#pragma once
// The union of a stroke outline with its arrowheads' outlines into one path without inner edges.
#include <vector>

#include "engine/pathops/boolean.hpp"

namespace tindrel_pathops {

boolean::PathData unite_outlines(const std::vector<tindrel_geom::CurvePath>& paths);
// The union of the filled areas of several paths, as one path.
inline boolean::PathData combine_point_paths(const std::vector<tindrel_geom::CurvePath>& paths) {
  return unite_outlines(paths);
}
tindrel_geom::CurvePath close_open_sub_paths(const tindrel_geom::CurvePath& path);
std::vector<tindrel_geom::CurvePath> closed_outline_paths(const std::vector<tindrel_geom::CurvePath>& paths);

}  // namespace tindrel_pathops
