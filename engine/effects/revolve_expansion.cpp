/*
 * Replaces a path or compound path that carries a revolve with a group of plain artwork. A visible
 * revolve on the node itself takes precedence and sweeps the whole shape once, in the paint of a
 * single layer. Otherwise the layers are handled one by one: those with a revolve become surfaces,
 * and the rest become path nodes over the same base geometry. In both cases the effects not used
 * up along the way end on the resulting group or on the layer's surface.
 */
#include "engine/effects/revolve_expansion.hpp"

#include "engine/effects/classification.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/effects/effect_lists.hpp"
#include "engine/effects/revolve.hpp"

namespace tindrel_effects {

namespace nk = tindrel_doc::node::kind;
using tindrel_doc::AppearanceItem;
using tindrel_doc::Effect;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;
using tindrel_geom::path::PathData;

namespace {

constexpr std::string_view kRevolve = "threeD.revolve";

// Hidden revolves are passed over, so the index found is that of the first visible one, and the
// effects before it shape the profile.
std::optional<std::size_t> first_revolve(std::span<const Effect> effects) {
  for (std::size_t i = 0; i < effects.size(); ++i)
    if (effects[i].visible && effects[i].id == kRevolve) return i;
  return std::nullopt;
}

tindrel_geom::Rect bounds_or_zero(const PathData& p) {
  return tindrel_geom::path::path_data_bounds(p).value_or(tindrel_geom::Rect{});
}

}  // namespace

NodeRef path_node_with_layer(std::uint64_t id, PathData path, FillRule fill_rule, const AppearanceItem& layer) {
  tindrel_doc::Appearance app;
  app.items.push_back(layer);
  Node n = Node::path_with_appearance(id, std::move(path), std::move(app));
  // The fill rule belongs to the path kind and is not an argument of the factory, so it is set
  // once the node exists.
  std::get<nk::Path>(n.kind).rule = fill_rule;
  return NodeRef::make(std::move(n));
}

std::optional<Node> apply_effects(const Node& node) {
  if (!has_revolve_effect(node)) return std::nullopt;
  PathData geometry;
  if (const auto* p = std::get_if<nk::Path>(&node.kind)) {
    if (p->clipping || p->guide) return std::nullopt;
    geometry = p->data;
  } else if (const auto* c = std::get_if<nk::CompoundPath>(&node.kind)) {
    geometry.subpaths = collect_path_subpaths(c->children);
  } else {
    return std::nullopt;
  }
  const EffectContext ctx = EffectContext::for_node(node);
  const auto& app = *node.appearance;
  tindrel_doc::node::Children children;
  std::vector<Effect> group_effects;
  if (const auto i = first_revolve(app.effects)) {
    const std::span<const Effect> before(app.effects.data(), *i);
    const PathData profile = apply_vector_effect(before, geometry, bounds_or_zero(geometry), ctx);
    const AppearanceItem* chosen = nullptr;
    // Layers are searched from the end of the list, fills before strokes: with [fill A, fill B,
    // stroke C] all painting, B is chosen. The stroke loop runs only when no fill paints.
    for (auto it = app.items.rbegin(); it != app.items.rend() && !chosen; ++it)
      if (std::holds_alternative<tindrel_doc::FillLayer>(*it) && layer_paints(*it)) chosen = &*it;
    for (auto it = app.items.rbegin(); it != app.items.rend() && !chosen; ++it)
      if (std::holds_alternative<tindrel_doc::StrokeLayer>(*it) && layer_paints(*it)) chosen = &*it;
    if (!chosen) return std::nullopt;
    const auto [paint, opacity, blend] = std::visit([](const auto& l) { return std::tuple{l.paint, l.opacity, l.blend}; }, *chosen);
    auto surface = apply_revolve(node, profile, app.effects[*i], paint, opacity, blend);
    if (!surface) return std::nullopt;
    children.push_back(NodeRef::make(std::move(*surface)));
    group_effects = remaining_node_effects(app.effects, *i);
  } else {
    // No visible revolve is on the node here, so its full effect list goes into the base geometry
    // that all layers share. The vector effects are then dropped from the group's list, or they
    // would act twice.
    const PathData base = apply_vector_effect(app.effects, geometry, bounds_or_zero(geometry), ctx);
    group_effects = app.effects;
    drop_vector_effects(group_effects);
    const auto rule = ctx.fill_rule;
    for (const AppearanceItem& item : app.items) {
      if (!layer_paints(item)) continue;
      const auto& own = std::visit([](const auto& l) -> const std::vector<Effect>& { return l.effects; }, item);
      const auto j = first_revolve(own);
      if (!j) {
        children.push_back(path_node_with_layer(node.id, base, rule, item));
        continue;
      }
      EffectContext lc = ctx;
      // Effects on a stroke layer must see that layer's stroke, not the one the context took from
      // the node.
      if (const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&item)) lc.stroke = s;
      const PathData profile = apply_vector_effect(std::span<const Effect>(own.data(), *j), base, bounds_or_zero(base), lc);
      const auto [paint, opacity, blend] = std::visit([](const auto& l) { return std::tuple{l.paint, l.opacity, l.blend}; }, item);
      auto surface = apply_revolve(node, profile, own[*j], paint, opacity, blend);
      // One surface that cannot be built gives up the whole expansion, so no half-converted group
      // is returned.
      if (!surface) return std::nullopt;
      surface->appearance.make_mut().effects = effects_after(own, *j);
      children.push_back(NodeRef::make(std::move(*surface)));
    }
  }
  Node out = node;
  nk::Group g;
  g.children = std::move(children);
  out.kind = std::move(g);
  // The new appearance has effects but no layers, because the paints now live on the children;
  // keeping the layers would leave them on the group as well.
  tindrel_doc::Appearance fresh;
  fresh.effects = std::move(group_effects);
  out.appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(fresh));
  return out;
}

}  // namespace tindrel_effects
