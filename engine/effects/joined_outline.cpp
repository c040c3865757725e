/*
 * Joins the paths of a subtree into one outline: node_paths_joined gives the walker one callback
 * that turns text into a path node and another that merges the collected pieces.
 */
#include "engine/effects/joined_outline.hpp"

#include "engine/effects/seams.hpp"
#include "engine/pathops/pathfinder.hpp"

namespace tindrel_effects {

using tindrel_doc::Node;

std::optional<Node> text_outline_path_node(const Node& node) {
  if (!std::holds_alternative<tindrel_doc::node::kind::Type>(node.kind)) return std::nullopt;
  // Text without outlines gives a node with an empty path; nothing is returned just for other
  // kinds.
  tindrel_geom::path::PathData outline = seams::glyph_outlines(node).value_or(tindrel_geom::path::PathData{});
  return Node::path_with_appearance(node.id, std::move(outline), tindrel_doc::Appearance{});
}

tindrel_geom::CurvePath join_path_pieces(const std::vector<tindrel_doc::node::OutlineEntry>& pieces) {
  std::vector<std::pair<tindrel_geom::path::PathData, tindrel_doc::node::FillRule>> operands;
  operands.reserve(pieces.size());
  // Each piece brings its own fill rule, since pieces with different rules can meet in one join.
  for (const auto& p : pieces) operands.emplace_back(tindrel_geom::path::path_data_from_curve_path(p.path), p.rule);
  return tindrel_geom::path::path_data_to_curve_path(tindrel_pathops::pathfinder::binary_op_paths(operands));
}

std::optional<tindrel_doc::node::OutlineEntry> node_paths_joined(const Node& node) {
  static const tindrel_doc::node::TextOutliner text = [](const Node& n) { return text_outline_path_node(n); };
  static const tindrel_doc::node::OutlineMerge merge = [](const std::vector<tindrel_doc::node::OutlineEntry>& p) {
    return join_path_pieces(p);
  };
  auto r = tindrel_doc::node::collect_paths_joined(node, &text, tindrel_doc::live::ExpandContext{}, merge);
  // A failed walk and a walk that found no outline both come back as nothing.
  return r ? std::move(*r) : std::nullopt;
}

}  // namespace tindrel_effects
