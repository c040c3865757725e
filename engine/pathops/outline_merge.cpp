/*
 * Pairs each entry's path data with the entry's own rule, unites them all in a single pathfinder
 * call and converts the result back, so curve paths go in and come out.
 */
#include "engine/pathops/outline_merge.hpp"

#include "engine/pathops/pathfinder.hpp"

namespace tindrel_pathops {

tindrel_geom::CurvePath join_outline_entries(const std::vector<tindrel_doc::node::OutlineEntry>& entries) {
  std::vector<std::pair<boolean::PathData, boolean::FillRule>> ops;
  ops.reserve(entries.size());
  for (const auto& e : entries) ops.push_back({tindrel_geom::path::path_data_from_curve_path(e.path), e.rule});
  return tindrel_geom::path::path_data_to_curve_path(pathfinder::binary_op_paths(ops));
}

tindrel_doc::node::OutlineMerge outline_merge() { return join_outline_entries; }

}  // namespace tindrel_pathops
