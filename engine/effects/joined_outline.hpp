#pragma once
// A node's whole outline as one path: every path of its subtree, text as glyph outlines, joined.
#include <optional>
#include <vector>

#include "engine/doc/walk.hpp"

namespace tindrel_effects {

std::optional<tindrel_doc::node::OutlineEntry> node_paths_joined(const tindrel_doc::Node& node);
// A Type node as one Path node of its glyph outlines in document coordinates; none for other kinds.
std::optional<tindrel_doc::Node> text_outline_path_node(const tindrel_doc::Node& node);
tindrel_geom::CurvePath join_path_pieces(const std::vector<tindrel_doc::node::OutlineEntry>& pieces);

}  // namespace tindrel_effects
