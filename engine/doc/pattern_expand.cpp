#include "engine/doc/pattern_expand.hpp"

#include "engine/doc/blend.hpp"

namespace tindrel_doc::live {

using namespace node;

namespace {

const tindrel_color::PatternPaint* expandable(const AppearanceItem& item) {
  const auto* fill = std::get_if<FillLayer>(&item);
  if (!fill || !fill->visible) return nullptr;
  return std::get_if<tindrel_color::PatternPaint>(&fill->paint);
}

}  // namespace

NodeRef node_with_layers(const Node& n, std::vector<AppearanceItem> layers) {
  Node c = n;
  c.name.reset();
  c.opacity = 1.0f;
  c.isolate = false;
  c.knockout_shape = false;
  c.knockout = KnockoutMode::neutral;
  c.blend = BlendMode::Normal;
  if (c.extras) {
    NodeExtras extras = **c.extras;
    extras.mask.reset();
    c.extras.reset();
    set_extras(c.extras, extras);
  }
  Appearance a;
  a.items = std::move(layers);
  c.appearance = tl::Arc<Appearance>::make(std::move(a));
  return NodeRef::make(std::move(c));
}

std::optional<Node> expand_pattern_fills(const Node& n, const PatternLookup& lookup) {
  const auto contours = blend::node_contours(n);
  if (!contours) return std::nullopt;
  const auto& items = n.appearance->items;
  if (std::none_of(items.begin(), items.end(), [](const AppearanceItem& i) { return expandable(i) != nullptr; }))
    return std::nullopt;
  const auto box = tindrel_geom::path::path_data_bounds(contours->data);
  if (!box) return std::nullopt;
  Children children;
  std::vector<AppearanceItem> pending;
  for (const AppearanceItem& item : items) {
    const auto* pattern = expandable(item);
    std::optional<std::vector<Node>> art;
    if (pattern && lookup) {
      const auto& m = pattern->matrix;
      art = lookup(pattern->name, Affine{m.a, m.b, m.c, m.d, m.e, m.f}, *box);
    }
    if (!art) {
      pending.push_back(item);
      continue;
    }
    if (!pending.empty()) {
      children.push_back(node_with_layers(n, std::move(pending)));
      pending.clear();
    }
    Node clip = Node::path_with_appearance(n.id, contours->data, Appearance{});
    auto& path = std::get<kind::Path>(clip.kind);
    path.rule = contours->rule;
    path.clipping = true;
    Children members{NodeRef::make(std::move(clip))};
    for (Node& a : *art) members.push_back(NodeRef::make(std::move(a)));
    Node group = Node::make(n.id, kind::Group{true, std::move(members)});
    const auto& fill = std::get<FillLayer>(item);
    group.opacity = fill.opacity;
    group.blend = fill.blend;
    children.push_back(NodeRef::make(std::move(group)));
  }
  if (!pending.empty()) children.push_back(node_with_layers(n, std::move(pending)));
  Node out = n;
  out.kind = kind::Group{false, std::move(children)};
  Appearance a;
  a.effects = n.appearance->effects;
  out.appearance = tl::Arc<Appearance>::make(std::move(a));
  return out;
}

}  // namespace tindrel_doc::live
