#pragma once
// Nodes without path geometry of their own (text, images, symbol instances, live nodes) turned
// into plain groups of paths so that their vector effects and perspective can act on them.
#include <functional>
#include <optional>
#include <span>

#include "common/json.hpp"
#include "engine/doc/node.hpp"
#include "engine/geom/projective.hpp"

namespace tindrel_effects {

using tindrel_doc::Node;

// None for a node without visible vector effects or perspective, and for layers, groups and paths.
std::optional<Node> expand_node_effects(const Node& node, const Node* symbol_definition);
std::optional<Node> expand_with_effects(const Node& node, const Node* symbol_definition);
// The node's content as plain nodes without effects; none for kinds that are plain already.
std::optional<Node> expand_to_geometry(const Node& node, const Node* symbol_definition);
// Non-guide paths and compound paths reached through layers and groups, the node itself first.
void for_each_path_mut(Node& node, const std::function<void(Node&)>& fn);
void apply_effect_to_path_node(Node& node, const tindrel_doc::Effect& effect, const tl::json::Value& params,
                               const tindrel_geom::Rect& rect, std::uint64_t node_id);
void apply_effects_to_paths(Node& node, std::span<const tindrel_doc::Effect* const> effects);
void perspective_path_node(Node& node, const tindrel_geom::Projective& projection, double tolerance);
// The geometry mapped through the projection, segments cut into pieces no longer than `step` (at
// least 0.001); a point at the horizon or without a finite image keeps its place.
tindrel_geom::path::PathData project_path_data(const tindrel_geom::Projective& projection,
                                               const tindrel_geom::path::PathData& path, double step);

}  // namespace tindrel_effects
