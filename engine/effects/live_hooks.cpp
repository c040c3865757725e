/*
 * Supplies the callbacks through which live expansion reaches the document and the effects:
 * symbols and text made plain, appearances expanded, and pattern names turned into tiles.
 * expand_live_node and expand_live_tree each build a fresh context and pass it on with the node.
 */
#include "engine/effects/live_hooks.hpp"

#include "engine/doc/bounds.hpp"
#include "engine/doc/pattern_expand.hpp"
#include "engine/effects/appearance_distortion.hpp"
#include "engine/effects/text_outlines.hpp"

namespace tindrel_effects {

namespace nk = tindrel_doc::node::kind;
using tindrel_doc::Node;

// A node that is not a symbol goes to text_to_outlines. The first definition with the symbol's
// name decides: if it has no art, the result is nothing and no later one is tried.
std::optional<Node> expand_symbol_or_text(const tindrel_doc::Document* doc, const Node& node) {
  const auto* s = std::get_if<nk::Symbol>(&node.kind);
  if (!s) return text_to_outlines(node);
  if (!doc) return std::nullopt;
  for (const auto& def : doc->symbols) {
    if (def.name != s->symbol) continue;
    if (!def.art) return std::nullopt;
    Node copy = *def.art;
    // The copy is transformed, so the definition keeps its own coordinates for other instances.
    copy.transform(s->xf, tindrel_doc::node::TransformOptions{});
    return Node::group(node.id, {tindrel_doc::NodeRef::make(std::move(copy))});
  }
  return std::nullopt;
}

// The callbacks hold the raw doc pointer, so the document must outlive the context. With a null
// doc, symbols and patterns give nothing, but text still goes to text_to_outlines.
tindrel_doc::live::ExpandContext live_expand_context(const tindrel_doc::Document* doc) {
  tindrel_doc::live::ExpandContext ctx;
  ctx.convert = std::make_shared<const tindrel_doc::live::NodeConversion>(
      [doc](const Node& n) { return expand_symbol_or_text(doc, n); });
  ctx.appearance = std::make_shared<const tindrel_doc::live::AppearanceExpansion>(
      [](const Node& n) { return expand_appearance_for_distortion(n); });
  ctx.pattern = std::make_shared<const tindrel_doc::live::PatternLookup>(
      [doc](const std::string& name, const tindrel_geom::Affine& m,
            const tindrel_geom::Rect& box) -> std::optional<std::vector<Node>> {
        const auto* def = doc ? doc->find_named_entry(name) : nullptr;
        if (!def) return std::nullopt;
        auto tiles = tindrel_doc::pattern_tiles(*def, m, box);
        // Nothing to show (a singular matrix, too many tiles): the fill stays a pattern fill.
        if (tiles.empty()) return std::nullopt;
        return tiles;
      });
  return ctx;
}

tindrel_doc::live::Expanded<std::vector<Node>> expand_live_node(const tindrel_doc::Document* doc, const Node& node) {
  return tindrel_doc::live::expand_node(node, live_expand_context(doc));
}

tindrel_doc::live::Expanded<Node> expand_live_tree(const tindrel_doc::Document* doc, const Node& node) {
  return tindrel_doc::live::expand_recursive(node, live_expand_context(doc));
}

}  // namespace tindrel_effects
