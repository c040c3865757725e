#pragma once
// The per-node effect pass: a node tree with live effects turned into plain content (colour
// adjustments, crop marks, revolve, group appearance, vector effects and perspective), new nodes
// taking ids from the document's counter, unchanged subtrees shared with the input.
#include <optional>
#include <set>
#include <span>

#include "engine/doc/document.hpp"
#include "engine/effects/classification.hpp"
#include "engine/effects/pass_nodes.hpp"

namespace tindrel_effects {

using tindrel_doc::node::FillRule;

using tindrel_doc::Document;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;

// None: the caller keeps the node.
std::optional<Node> apply_effects_recursive(Document& doc, const Node& node);
bool needs_effect_pass(const Node& node);
// The children of a node an effect step built, renumbered where ids repeat and passed.
Node finish_effect_output(Document& doc, Node node);
void renumber_duplicate_ids(Document& doc, Node& node, std::set<std::uint64_t>& seen);
std::optional<Node> node_to_plain_paths(Document& doc, const Node& node);

struct NodeGeometry {
  tindrel_geom::path::PathData geometry;
  EffectContext context;
  FillRule fill_rule = FillRule::NonZero;
  Node node;  // a copy without its node-level vector effects
};
// `context.stroke` points into `node`'s appearance.
std::optional<NodeGeometry> node_geometry_with_effects(const Node& node);
tindrel_geom::path::PathData apply_effects_to_path_data(std::span<const tindrel_doc::Effect> effects,
                                                        const tindrel_geom::path::PathData& path,
                                                        const EffectContext& ctx);

// Each node passed; unchanged nodes stay the same shared nodes.
tindrel_doc::node::Children map_children_with_effects(std::span<const NodeRef> children, Document& doc);
// One node per appearance layer, visible or not, each with its own vector effects run on the geometry.
tindrel_doc::node::Children expand_layers_to_nodes(const Node& node, const tindrel_geom::path::PathData& path,
                                                   std::span<const tindrel_doc::AppearanceItem> layers,
                                                   Document& doc, const EffectContext& ctx, FillRule fill_rule);
inline tindrel_doc::node::Children nodes_per_layer(std::span<const tindrel_doc::AppearanceItem> layers,
                                                   const tindrel_geom::path::PathData& path, const EffectContext& ctx,
                                                   Document& doc, const Node& tmpl, FillRule fill_rule) {
  return expand_layers_to_nodes(tmpl, path, layers, doc, ctx, fill_rule);
}

// The document the PDF writer is to write: the input itself when nothing changes, else a copy with
// placed documents embedded and every top-level node that needs it passed.
std::shared_ptr<const Document> pdf_export_effect_expansion(const std::shared_ptr<const Document>& doc);
inline std::shared_ptr<const Document> expand_for_export(const std::shared_ptr<const Document>& doc) {
  return pdf_export_effect_expansion(doc);
}

}  // namespace tindrel_effects
