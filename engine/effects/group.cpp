/*
 * Turns what a layer or group draws of its own into ordinary child nodes. expand_group_effects
 * works on a copy and in a fixed order: pathfinder effects replace the children, vector effects
 * then reshape the paths, and the group's own layers are painted last over paths collected from
 * the result. Each step therefore sees the geometry the one before left behind. The spent effects
 * and layers are removed from the copy so that they do not act twice, and the input node stays as
 * it was.
 */
#include "engine/effects/group.hpp"

#include "engine/doc/expand.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/effect_lists.hpp"
#include "engine/effects/node_expansion.hpp"
#include "engine/effects/pathfinder_effect.hpp"
#include "engine/effects/seams.hpp"
#include "engine/effects/text_outlines.hpp"

namespace tindrel_effects {

namespace {

namespace nk = tindrel_doc::node::kind;
using tindrel_doc::NodeRef;
using tindrel_geom::path::PathData;

bool is_layer_or_group(const Node& n) {
  return std::holds_alternative<nk::Layer>(n.kind) || std::holds_alternative<nk::Group>(n.kind);
}

bool clips(const Node& n) {
  if (const auto* l = std::get_if<nk::Layer>(&n.kind)) return l->clip;
  if (const auto* g = std::get_if<nk::Group>(&n.kind)) return g->clip;
  return false;
}

bool has_own_layers(const Node& n) {
  for (const auto& item : n.appearance->items)
    if (layer_paints(item)) return true;
  return false;
}

const tindrel_doc::live::NodeConversion& text_conversion() {
  static const tindrel_doc::live::NodeConversion conv = [](const Node& n) { return text_to_outline_group(n); };
  return conv;
}

// Live content made plain and text made outlines; the node unchanged when expansion fails.
Node plain_content(const Node& n) {
  auto expanded = tindrel_doc::live::expand_with(n, text_conversion());
  Node out = expanded ? std::move(*expanded) : n;
  outline_text_children(out);
  return out;
}

}  // namespace

// The one text-to-outlines conversion: each run's paths in the run's own fill and stroke, with the
// text node's own layers below or above them.
std::optional<Node> text_to_outline_group(const Node& node) { return text_to_outlines(node); }

void outline_text_children(Node& node) {
  auto* kids = tindrel_doc::node::children_of(node.kind);
  if (!kids) return;
  for (auto& child : *kids) {
    if (std::holds_alternative<nk::Type>(child->kind)) {
      if (auto g = text_to_outline_group(*child)) child = NodeRef::make(std::move(*g));
    } else if (tindrel_doc::node::children_of(child->kind)) {
      outline_text_children(child.make_mut());
    }
  }
}

void apply_node_vector_effects(Node& node, std::span<const tindrel_doc::Effect> effects) {
  // Each path with its own stroke and fill rule, and the group's id as the node id.
  std::vector<const tindrel_doc::Effect*> refs;
  refs.reserve(effects.size());
  for (const auto& e : effects) refs.push_back(&e);
  apply_effects_to_paths(node, refs);
}

// Pathfinder effects do not count here, while expand_group_effects does act on them, so a group
// with nothing else gives false yet is still expanded there.
bool group_has_appearance(const Node& node) {
  if (!is_layer_or_group(node)) return false;
  if (has_own_layers(node)) return true;
  for (const auto& e : node.appearance->effects)
    if (e.visible && !is_pathfinder_effect(e.id)) return true;
  return false;
}

void collect_fill_paths(const Node& node, std::vector<FillPath>& out) {
  const auto* kids = tindrel_doc::node::children_of(node.kind);
  if (!kids) return;
  // In a clipping container the first child is the clip shape, not content: with three children,
  // indexes 1 and 2 are collected.
  const std::size_t skip = clips(node) ? 1 : 0;
  for (std::size_t i = skip; i < kids->size(); ++i) {
    const Node& c = *(*kids)[i];
    if (!c.visible) continue;
    if (const auto* p = std::get_if<nk::Path>(&c.kind)) {
      if (!p->guide) out.push_back({p->data, p->rule});
    } else if (const auto* cp = std::get_if<nk::CompoundPath>(&c.kind)) {
      // The subpaths stay together in one entry, because the fill rule that makes holes works
      // across them.
      FillPath f;
      f.path.subpaths = collect_path_subpaths(cp->children);
      f.rule = cp->rule;
      out.push_back(std::move(f));
    } else if (std::holds_alternative<nk::Type>(c.kind)) {
      if (auto o = seams::glyph_outlines(c); o && !tindrel_geom::path::path_data_is_empty(*o))
        out.push_back({std::move(*o), FillRule::NonZero});
    } else if (is_layer_or_group(c)) {
      collect_fill_paths(c, out);
    } else if (std::holds_alternative<nk::Image>(c.kind) || std::holds_alternative<nk::Symbol>(c.kind)) {
      continue;
    } else {
      // The remaining kinds are made plain first, and the recursion then reads the children of the
      // plain node.
      collect_fill_paths(plain_content(c), out);
    }
  }
}

namespace group {

std::optional<Node> layer_node(const LayerNodeContext& ctx, const tindrel_doc::AppearanceItem& item) {
  if (!layer_paints(item) || ctx.paths.empty()) return std::nullopt;
  tindrel_doc::Appearance one;
  one.items.push_back(item);
  // Done once against the whole group's bounds, before the layer is copied, so each path gets the
  // same gradient geometry.
  if (ctx.bounds) tindrel_doc::appearance::stroke_gradients_from_angle(one, *ctx.bounds);
  auto path_node = [&](const FillPath& f, tindrel_doc::Appearance ap) {
    nk::Path p;
    p.data = f.path;
    p.rule = f.rule;
    // Nodes built here share the group's id; a caller that needs unique ids has to renumber them.
    Node n = Node::make(ctx.group.id, p);
    n.appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(ap));
    return n;
  };
  if (ctx.paths.size() == 1) return path_node(ctx.paths.front(), std::move(one));
  // With several paths, opacity and blend move from the layer to a group around them, so overlaps
  // composite once. At opacity 0.5, two overlapping paths painted separately would cover 0.75
  // where they meet; grouped, they cover 0.5.
  float opacity = 1.0f;
  tindrel_doc::BlendMode blend = tindrel_doc::BlendMode::Normal;
  std::visit(
      [&](auto& layer) {
        opacity = layer.opacity;
        blend = layer.blend;
        layer.opacity = 1.0f;
        layer.blend = tindrel_doc::BlendMode::Normal;
      },
      one.items.front());
  tindrel_doc::node::Children kids;
  kids.reserve(ctx.paths.size());
  for (const auto& f : ctx.paths) kids.push_back(NodeRef::make(path_node(f, one)));
  Node g = Node::group(ctx.group.id, std::move(kids));
  g.opacity = opacity;
  g.blend = blend;
  return g;
}

}  // namespace group

std::vector<NodeRef> group_layer_nodes(std::span<const tindrel_doc::AppearanceItem> layers,
                                       const group::LayerNodeContext& ctx) {
  std::vector<NodeRef> out;
  for (const auto& item : layers)
    if (auto n = group::layer_node(ctx, item)) out.push_back(NodeRef::make(std::move(*n)));
  return out;
}

std::optional<Node> expand_group_effects(const Node& node) {
  if (!is_layer_or_group(node)) return std::nullopt;
  const bool pathfinder = has_pathfinder_effect(node);
  std::vector<tindrel_doc::Effect> vector_effects;
  for (const auto& e : visible_vector_effect_refs(node.appearance->effects)) vector_effects.push_back(e.get());
  const bool own = has_own_layers(node);
  if (!pathfinder && vector_effects.empty() && !own) return std::nullopt;

  Node copy = node;
  if (pathfinder)
    if (auto kids = apply_pathfinder_effect(node, &pathfinder_text_conversion())) *tindrel_doc::node::children_of(copy.kind) = std::move(*kids);
  if (!vector_effects.empty()) {
    // The effects run on paths under layers and groups, so live content and text must become paths
    // first.
    copy = plain_content(copy);
    apply_node_vector_effects(copy, vector_effects);
  }
  auto& ap = copy.appearance.make_mut();
  drop_vector_and_pathfinder_effects(ap.effects);
  if (own) {
    std::vector<FillPath> paths;
    collect_fill_paths(copy, paths);
    const group::LayerNodeContext ctx{copy, paths, copy.geometric_bounds()};
    // Layers before contents_index go below the content, the rest above: with index 1 and three
    // layers, one goes below and two above. Without an index all go above, and an index past the
    // end is clamped.
    const std::size_t split = std::min(ap.contents_index.value_or(0), ap.items.size());
    const std::span<const tindrel_doc::AppearanceItem> items(ap.items);
    auto below = group_layer_nodes(items.subspan(0, split), ctx);
    auto above = group_layer_nodes(items.subspan(split), ctx);
    if (auto* kids = tindrel_doc::node::children_of(copy.kind)) {
      // The clip shape must stay the first child, so the lower layers go in after it.
      const std::size_t at = std::min<std::size_t>(clips(copy) ? 1 : 0, kids->size());
      kids->insert(kids->begin() + static_cast<std::ptrdiff_t>(at), below.begin(), below.end());
      kids->insert(kids->end(), above.begin(), above.end());
    }
  }
  auto& ap2 = copy.appearance.make_mut();
  // The painting layers are child nodes by now; left here they would paint a second time.
  ap2.items.clear();
  ap2.contents_index.reset();
  return copy;
}

}  // namespace tindrel_effects
