#pragma once
// Path nodes built from computed geometry by the effect passes.
#include <cstdint>
#include <vector>

#include "engine/doc/document.hpp"

namespace tindrel_effects {

using tindrel_doc::node::FillRule;

// One shared Path node per sub-path, each with a new id from the document's counter.
tindrel_doc::node::Children subpath_path_nodes(tindrel_doc::Document& doc, std::vector<tindrel_geom::path::SubPath> subpaths);
// The same, every node carrying `id`.
tindrel_doc::node::Children subpath_path_nodes_with_id(std::vector<tindrel_geom::path::SubPath> subpaths, std::uint64_t id);
// A copy of the template painting the sub-paths with one layer, under a new id.
tindrel_doc::Node path_node_for_layer(tindrel_doc::Document& doc, const tindrel_doc::Node& tmpl,
                                      std::vector<tindrel_geom::path::SubPath> subpaths, FillRule fill_rule,
                                      tindrel_doc::AppearanceItem layer);

}  // namespace tindrel_effects
