/*
 * Answers yes-or-no questions about the effect families on a node, and gathers what a vector
 * effect may read from the node that carries it. The questions share one scan that skips hidden
 * effects and stops at the first match. They differ in where they look: the node's own list, its
 * layers' lists or both.
 */
#include "engine/effects/classification.hpp"

#include "engine/effects/catalogue.hpp"

namespace tindrel_effects {

using tindrel_doc::Effect;

namespace {
const std::vector<Effect>& layer_effects(const tindrel_doc::AppearanceItem& item) {
  // The explicit return type makes the lambda hand back a reference; without it the list would be
  // copied and the reference would dangle.
  return std::visit([](const auto& l) -> const std::vector<Effect>& { return l.effects; }, item);
}
bool layer_visible(const tindrel_doc::AppearanceItem& item) {
  return std::visit([](const auto& l) { return l.visible; }, item);
}
template <class Pred>
bool any_of(std::span<const Effect> effects, Pred pred) {
  for (const Effect& e : effects)
    if (e.visible && pred(e.id)) return true;
  return false;
}
}  // namespace

bool any_visible_vector_effect(std::span<const Effect> effects) { return any_of(effects, is_vector_effect); }

bool any_layer_has_vector_effect(std::span<const tindrel_doc::AppearanceItem> layers) {
  for (const auto& l : layers)
    if (any_visible_vector_effect(layer_effects(l))) return true;
  return false;
}

// A layer whose own visible flag is off still counts here, unlike in has_revolve_effect.
bool has_color_adjustment(const tindrel_doc::Node& node) {
  if (any_of(node.appearance->effects, is_color_adjustment)) return true;
  for (const auto& l : node.appearance->items)
    if (any_of(layer_effects(l), is_color_adjustment)) return true;
  return false;
}

bool has_revolve_effect(const tindrel_doc::Node& node) {
  auto revolve = [](std::string_view id) { return id == "threeD.revolve"; };
  if (any_of(node.appearance->effects, revolve)) return true;
  for (const auto& l : node.appearance->items)
    if (layer_visible(l) && any_of(layer_effects(l), revolve)) return true;
  return false;
}

bool has_crop_marks_effect(const tindrel_doc::Node& node) {
  return any_of(node.appearance->effects, [](std::string_view id) { return id == "cropMarks"; });
}

EffectContext EffectContext::for_node(const tindrel_doc::Node& node) {
  EffectContext ctx;
  ctx.node_id = node.id;
  // If the stroke found here has no paint or no width, ctx.stroke stays null and no other stroke
  // is tried.
  if (const auto* s = tindrel_doc::appearance::last_stroke(*node.appearance))
    if (!std::holds_alternative<tindrel_color::NoPaint>(s->paint) && s->width > 0) ctx.stroke = s;
  // Other node kinds keep the NonZero default.
  if (const auto* p = std::get_if<tindrel_doc::node::kind::Path>(&node.kind))
    ctx.fill_rule = p->rule;
  else if (const auto* c = std::get_if<tindrel_doc::node::kind::CompoundPath>(&node.kind))
    ctx.fill_rule = c->rule;
  return ctx;
}

}  // namespace tindrel_effects
