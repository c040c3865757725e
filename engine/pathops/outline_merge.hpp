#pragma once
// The merge that joins the outline entries of a node's subtree into one path: their union, each
// entry read with its own fill rule.
#include <vector>

#include "engine/doc/walk.hpp"

namespace tindrel_pathops {

tindrel_geom::CurvePath join_outline_entries(const std::vector<tindrel_doc::node::OutlineEntry>& entries);
// join_outline_entries as the merge callback that collect_paths_joined takes.
tindrel_doc::node::OutlineMerge outline_merge();

}  // namespace tindrel_pathops
