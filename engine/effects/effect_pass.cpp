/*
 * Replaces nodes that carry live effects with nodes of ordinary geometry. A read-only test finds
 * the nodes with work to do; a recursive pass then applies the first stage that fits and runs
 * again over what it produced, until children and plain paths are left. An empty result means the
 * node can be kept as it is. New nodes draw their ids from the document's counter, so the document
 * must be writable throughout the pass.
 */
#include "engine/effects/effect_pass.hpp"

#include <algorithm>

#include "engine/doc/placed_embed.hpp"
#include "engine/doc/walk.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/crop_marks.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/effects/effect_lists.hpp"
#include "engine/effects/group.hpp"
#include "engine/effects/node_expansion.hpp"
#include "engine/effects/recolor.hpp"
#include "engine/effects/revolve_expansion.hpp"

namespace tindrel_effects {

namespace nk = tindrel_doc::node::kind;
using tindrel_doc::AppearanceItem;
using tindrel_doc::node::Children;
using tindrel_geom::path::PathData;
using tindrel_geom::path::SubPath;

namespace {

std::uint64_t take_id(Document& doc) { return doc.next_id++; }

bool is_layer_or_group(const Node& n) {
  return std::holds_alternative<nk::Layer>(n.kind) || std::holds_alternative<nk::Group>(n.kind);
}

bool has_enabled(std::span<const tindrel_doc::Effect> effects, bool (*pred)(std::string_view)) {
  return std::any_of(effects.begin(), effects.end(), [&](const auto& e) { return e.visible && pred(e.id); });
}

// Tag 4 and above: Type, Image, Symbol and the live kinds.
bool is_expandable_kind(const Node& n) { return n.kind.index() >= 4; }

// The first definition with a matching name decides. Null means the node is no symbol, the name is
// not defined or the definition has no art.
const Node* symbol_definition(const Document& doc, const Node& n) {
  const auto* s = std::get_if<nk::Symbol>(&n.kind);
  if (!s) return nullptr;
  for (const auto& def : doc.symbols)
    if (def.name == s->symbol) return def.art ? def.art.get() : nullptr;
  return nullptr;
}

// No result from the pass means nothing to change, so the node itself is returned.
Node pass_or_keep(Document& doc, Node n) {
  if (auto r = apply_effects_recursive(doc, n)) return std::move(*r);
  return n;
}

}  // namespace

// Mirrors the triggers of apply_effects_recursive, which gives up at once when this is false; a
// new stage there needs its condition here too. Children are searched as well, so one deep effect
// makes all its ancestors report true.
bool needs_effect_pass(const Node& node) {
  const auto& effects = node.appearance->effects;
  if (has_revolve_effect(node) || has_color_adjustment(node)) return true;
  if (has_enabled(effects, [](std::string_view id) { return id == "cropMarks"; })) return true;
  const auto* g = std::get_if<nk::Group>(&node.kind);
  if ((std::holds_alternative<nk::Layer>(node.kind) || (g && !g->clip)) && has_enabled(effects, is_pathfinder_effect))
    return true;
  if (is_layer_or_group(node) && std::any_of(node.appearance->items.begin(), node.appearance->items.end(), layer_paints))
    return true;
  if (has_enabled(effects, is_vector_effect)) return true;
  if (tindrel_doc::node::perspective_matrix(node)) return true;
  if (any_layer_has_vector_effect(node.appearance->items)) return true;
  if (const Children* kids = tindrel_doc::node::children_of(node.kind))
    for (const NodeRef& c : *kids)
      if (needs_effect_pass(*c)) return true;
  return false;
}

std::optional<Node> apply_effects_recursive(Document& doc, const Node& n) {
  if (!needs_effect_pass(n)) return std::nullopt;
  // Colours are adjusted first and the whole pass then runs on the result. This relies on the
  // adjusted node no longer asking for adjustment, or the recursion would not end.
  if (has_color_adjustment(n))
    if (auto a = adjust_node_colors(doc, n)) return pass_or_keep(doc, std::move(*a));
  if (auto c = apply_crop_marks(n)) return finish_effect_output(doc, std::move(*c));
  // The outcome may still hold group effects, so these are expanded before the children are
  // finished.
  if (auto r = apply_effects(n)) {
    auto g = expand_group_effects(*r);
    return finish_effect_output(doc, g ? std::move(*g) : std::move(*r));
  }
  const auto& effects = n.appearance->effects;
  if (is_expandable_kind(n) && (has_enabled(effects, is_vector_effect) || tindrel_doc::node::perspective_matrix(n))) {
    auto e = expand_node_effects(n, symbol_definition(doc, n));
    if (!e) return std::nullopt;
    // The expanded node may be of another kind, so it goes through all the stages again.
    return pass_or_keep(doc, std::move(*e));
  }
  if (auto g = expand_group_effects(n)) return finish_effect_output(doc, std::move(*g));
  // Must come before the branch for children: an effect on a compound path works on its sub-paths
  // together, not on one child at a time.
  if (std::holds_alternative<nk::CompoundPath>(n.kind) &&
      (any_visible_vector_effect(effects) || any_layer_has_vector_effect(n.appearance->items)))
    return node_to_plain_paths(doc, n);
  if (const Children* kids = tindrel_doc::node::children_of(n.kind)) {
    // kids points into n, which stays untouched while the copy gets the new list.
    Node copy = n;
    *tindrel_doc::node::children_of(copy.kind) = map_children_with_effects(*kids, doc);
    return copy;
  }
  return node_to_plain_paths(doc, n);
}

Node finish_effect_output(Document& doc, Node f) {
  // Starts with the parent's id, so a child that repeats it is renumbered too.
  std::set<std::uint64_t> seen{f.id};
  Children* kids = tindrel_doc::node::children_of(f.kind);
  if (!kids) return f;
  Children out;
  out.reserve(kids->size());
  for (const NodeRef& c : *kids) {
    Node copy = *c;
    // Ids are made unique before the child enters the pass, so nodes derived from it start from
    // its final id.
    renumber_duplicate_ids(doc, copy, seen);
    out.push_back(NodeRef::make(pass_or_keep(doc, std::move(copy))));
  }
  *kids = std::move(out);
  return f;
}

// Walks parents before children, and the first holder of an id keeps it. Two siblings with id 7
// and a counter at 20 end up as 7 and 20.
void renumber_duplicate_ids(Document& doc, Node& m, std::set<std::uint64_t>& seen) {
  if (!seen.insert(m.id).second) {
    m.id = take_id(doc);
    seen.insert(m.id);
  }
  if (Children* kids = tindrel_doc::node::children_of(m.kind))
    for (NodeRef& c : *kids) renumber_duplicate_ids(doc, c.make_mut(), seen);
}

PathData apply_effects_to_path_data(std::span<const tindrel_doc::Effect> effects, const PathData& path,
                                    const EffectContext& ctx) {
  if (!any_visible_vector_effect(effects) || tindrel_geom::path::path_data_is_empty(path)) return path;
  // The path's own bounds serve as the rectangle for the first effect.
  const auto r = tindrel_geom::path::path_data_bounds(path).value_or(tindrel_geom::Rect{});
  return apply_vector_effect(effects, path, r, ctx);
}

std::optional<NodeGeometry> node_geometry_with_effects(const Node& n) {
  PathData geometry;
  auto rule = FillRule::NonZero;
  // Guides and kinds other than Path and CompoundPath have no result here.
  if (const auto* p = std::get_if<nk::Path>(&n.kind); p && !p->guide) {
    geometry = p->data;
    rule = p->rule;
  } else if (const auto* c = std::get_if<nk::CompoundPath>(&n.kind)) {
    // Gathers the sub-paths of the child paths into one shape, so the effects measure them
    // together.
    geometry.subpaths = collect_path_subpaths(c->children);
    rule = c->rule;
  } else {
    return std::nullopt;
  }
  NodeGeometry out;
  out.fill_rule = rule;
  out.geometry = apply_effects_to_path_data(n.appearance->effects, geometry, EffectContext::for_node(n));
  out.node = n;
  // The effects are now part of the geometry; left on the node, they would be applied again by a
  // later pass. The context is then rebuilt from the stripped node.
  drop_vector_effects(out.node.appearance.make_mut().effects);
  out.context = EffectContext::for_node(out.node);
  return out;
}

std::optional<Node> node_to_plain_paths(Document& doc, const Node& n) {
  auto p = node_geometry_with_effects(n);
  if (!p) return std::nullopt;
  Node out = std::move(p->node);
  const auto rule = p->fill_rule;
  // Layers with effects of their own can differ in shape, so the node becomes a group of nodes
  // made from its layers.
  if (any_layer_has_vector_effect(n.appearance->items)) {
    Children kids = nodes_per_layer(n.appearance->items, p->geometry, p->context, doc, n, p->fill_rule);
    // The layers now belong to the children. Left here they would paint a second time, and
    // needs_effect_pass would report the group again.
    out.appearance.make_mut().items.clear();
    nk::Group g;
    g.children = std::move(kids);
    out.kind = std::move(g);
    return out;
  }
  // No sub-path or one gives a Path, several give a CompoundPath; the appearance stays on the
  // outer node either way.
  if (p->geometry.subpaths.size() <= 1) {
    nk::Path path;
    path.rule = rule;
    path.data = std::move(p->geometry);
    out.kind = std::move(path);
  } else {
    nk::CompoundPath c;
    c.rule = rule;
    c.children = subpath_path_nodes(doc, std::move(p->geometry.subpaths));
    out.kind = std::move(c);
  }
  return out;
}

Children subpath_path_nodes(Document& doc, std::vector<SubPath> subpaths) {
  Children out;
  out.reserve(subpaths.size());
  for (SubPath& sp : subpaths)
    out.push_back(NodeRef::make(Node::path_with_appearance(
        take_id(doc), tindrel_geom::path::path_data_from_sub_path(std::move(sp)), tindrel_doc::Appearance{})));
  return out;
}

// All nodes share the given id; renumber_duplicate_ids can tell them apart afterwards.
Children subpath_path_nodes_with_id(std::vector<SubPath> subpaths, std::uint64_t id) {
  Children out;
  out.reserve(subpaths.size());
  for (SubPath& sp : subpaths)
    out.push_back(NodeRef::make(Node::path_with_appearance(
        id, tindrel_geom::path::path_data_from_sub_path(std::move(sp)), tindrel_doc::Appearance{})));
  return out;
}

Node path_node_for_layer(Document& doc, const Node& tmpl, std::vector<SubPath> subpaths, FillRule rule,
                         AppearanceItem layer) {
  // Taken before the children are made: with the counter at 20 and two sub-paths, the node is 20
  // and its children 21 and 22.
  const std::uint64_t id = take_id(doc);
  Node out = tmpl;
  if (subpaths.size() <= 1) {
    nk::Path p;
    p.rule = rule;
    p.data.subpaths = std::move(subpaths);
    out.kind = std::move(p);
  } else {
    nk::CompoundPath c;
    c.rule = rule;
    c.children = subpath_path_nodes(doc, std::move(subpaths));
    out.kind = std::move(c);
  }
  out.name.reset();
  out.id = id;
  tindrel_doc::Appearance app;
  app.items.push_back(std::move(layer));
  out.appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(app));
  // Settings that act on the node as a whole go back to neutral, since the template may also serve
  // as the container: an opacity of 0.5 on both would show as 0.25.
  out.opacity = 1.0f;
  out.isolate = false;
  out.knockout_shape = false;
  out.knockout = tindrel_doc::node::KnockoutMode::neutral;
  out.blend = tindrel_doc::BlendMode::Normal;
  // Removes the listed extras and leaves the rest as the template had them.
  tindrel_doc::node::NodeExtras ex = out.extras_or_default();
  ex.mask.reset();
  ex.trace.reset();
  ex.wrap.reset();
  ex.graph.reset();
  ex.attrs.reset();
  tindrel_doc::node::set_extras(out.extras, ex);
  return out;
}

Children map_children_with_effects(std::span<const NodeRef> children, Document& doc) {
  Children out;
  out.reserve(children.size());
  for (const NodeRef& c : children) {
    if (auto r = apply_effects_recursive(doc, *c)) out.push_back(NodeRef::make(std::move(*r)));
    else out.push_back(c);
  }
  return out;
}

Children expand_layers_to_nodes(const Node& node, const PathData& path, std::span<const AppearanceItem> layers,
                                Document& doc, const EffectContext& ctx, FillRule fill_rule) {
  Children out;
  out.reserve(layers.size());
  // Each layer starts from the same path, not from the previous layer's result.
  for (const AppearanceItem& layer : layers) {
    AppearanceItem copy = layer;
    PathData geometry;
    if (const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&layer)) {
      EffectContext sc = ctx;
      // Puts this layer's stroke in the context, so that outlining uses its width and not that of
      // another stroke.
      sc.stroke = s;
      geometry = apply_effects_to_path_data(s->effects, path, sc);
    } else {
      geometry = apply_effects_to_path_data(std::get<tindrel_doc::FillLayer>(layer).effects, path, ctx);
    }
    std::visit([](auto& l) { drop_vector_effects(l.effects); }, copy);
    out.push_back(NodeRef::make(path_node_for_layer(doc, node, std::move(geometry.subpaths), fill_rule, std::move(copy))));
  }
  return out;
}

std::shared_ptr<const Document> pdf_export_effect_expansion(const std::shared_ptr<const Document>& doc) {
  std::shared_ptr<const Document> e = tindrel_doc::placed_document::embed_placed_documents(doc);
  if (std::none_of(e->layers.begin(), e->layers.end(), [](const NodeRef& n) { return needs_effect_pass(*n); }))
    return e;
  // The shared document is const, so the pass works on a copy and advances the copy's id counter.
  auto owned = std::make_shared<Document>(*e);
  // A separate list to read from, since *owned is handed over as writable during the pass.
  const Children top = owned->layers;
  owned->layers = map_children_with_effects(top, *owned);
  return owned;
}

}  // namespace tindrel_effects
