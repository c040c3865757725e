#pragma once
// What a layer or group draws of its own: its fill and stroke layers over the paths of its whole
// content, its live vector effects over every path inside it, and its pathfinder effects; all
// baked into ordinary child nodes. Also the text outlines these steps need.
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_effects {

using tindrel_doc::Node;
using tindrel_doc::node::FillRule;

// A Type node as a plain Group (same id) of one path of its glyph outlines; nothing otherwise.
std::optional<Node> text_to_outline_group(const Node& node);
// Every Type node below `node` replaced by its outline group, through the containers.
void outline_text_children(Node& node);
inline void outline_nested_text(Node& node) { outline_text_children(node); }
inline void outline_text_in_subtree(Node& node) { outline_text_children(node); }
// The effects in order over every non-guide path and every compound path under the node's layers
// and groups, each with the node's bounds as they are before it; no bounds ends the run.
void apply_node_vector_effects(Node& node, std::span<const tindrel_doc::Effect> effects);
inline void apply_group_vector_effects(Node& node, std::span<const tindrel_doc::Effect> effects) {
  apply_node_vector_effects(node, effects);
}

struct FillPath {
  tindrel_geom::path::PathData path;
  FillRule rule = FillRule::NonZero;
};

bool group_has_appearance(const Node& node);
void collect_fill_paths(const Node& node, std::vector<FillPath>& out);
// The member geometry of a layer or group: its visible children's paths after its clip children.
inline void group_member_geometry(const Node& node, std::vector<FillPath>& out) { collect_fill_paths(node, out); }
inline void group_geometry(const Node& node, std::vector<FillPath>& out) { collect_fill_paths(node, out); }

namespace group {
struct LayerNodeContext {
  const Node& group;
  const std::vector<FillPath>& paths;
  std::optional<tindrel_geom::Rect> bounds;
};
// The node that paints the group's paths with one of its layers; nothing for a layer that paints nothing.
std::optional<Node> layer_node(const LayerNodeContext& ctx, const tindrel_doc::AppearanceItem& item);
}  // namespace group

inline std::optional<Node> group_layer_node(const tindrel_doc::AppearanceItem& item, const Node& group,
                                           const std::vector<FillPath>& geometry,
                                           std::optional<tindrel_geom::Rect> bounds) {
  return group::layer_node({group, geometry, bounds}, item);
}

std::vector<tindrel_doc::NodeRef> group_layer_nodes(std::span<const tindrel_doc::AppearanceItem> layers,
                                                    const group::LayerNodeContext& ctx);

// A copy of a Layer or Group with its pathfinder and vector effects applied and its own layers made
// child nodes; nothing when it has none of these.
std::optional<Node> expand_group_effects(const Node& node);
inline std::optional<Node> apply_group_effects(const Node& node) { return expand_group_effects(node); }
inline std::optional<Node> apply_group_appearance(const Node& node) { return expand_group_effects(node); }

}  // namespace tindrel_effects
