#pragma once
// Live pathfinder effects of layers and plain groups: the children to draw in place of the stored
// ones, made by combining the group's paths; each piece keeps the style of the path it came from.
#include <optional>
#include <vector>

#include "engine/doc/expand.hpp"
#include "engine/doc/node.hpp"

namespace tindrel_effects {

using tindrel_doc::live::NodeConversion;

// A Layer, or a Group that does not clip, with a visible node-level effect whose id is at least 11
// bytes and begins with "pathfinder.".
bool has_pathfinder_effect(const tindrel_doc::Node& node);
// Appends the visible paths and compound paths under `node` (and what `convert` makes of other kinds).
void collect_pathfinder_leaves(const tindrel_doc::Node& node, const NodeConversion* convert,
                               std::vector<tindrel_doc::Node>& leaves);
// Text as outlines, one path per run with its character fill and stroke and the node's own layers:
// the conversion the renderer and the group-effect expansion pass.
const NodeConversion& pathfinder_text_conversion();
tindrel_doc::Node pathfinder_piece_node(const tindrel_doc::Node& source, tindrel_geom::path::PathData path, bool outline);
// Nothing when the node is not eligible; otherwise the replacement children, possibly none.
std::optional<tindrel_doc::node::Children> apply_pathfinder_effect(const tindrel_doc::Node& node,
                                                                   const NodeConversion* convert = nullptr);

}  // namespace tindrel_effects
