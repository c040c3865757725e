#pragma once
// Which families of effects a node or a list carries, and what a vector effect may know of the
// node that carries it.
#include <cstdint>
#include <span>

#include "engine/doc/node.hpp"

namespace tindrel_effects {

using tindrel_doc::node::FillRule;

bool any_visible_vector_effect(std::span<const tindrel_doc::Effect> effects);
// Every layer's list, fills and strokes alike; the layers' own visible flags are not looked at.
bool any_layer_has_vector_effect(std::span<const tindrel_doc::AppearanceItem> layers);
bool has_color_adjustment(const tindrel_doc::Node& node);
bool has_revolve_effect(const tindrel_doc::Node& node);
bool has_crop_marks_effect(const tindrel_doc::Node& node);

struct EffectContext {
  const tindrel_doc::StrokeLayer* stroke = nullptr;  // what "path.outlineStroke" outlines
  std::uint64_t node_id = 0;
  FillRule fill_rule = FillRule::NonZero;
  // The topmost stroke layer when it is painted and wider than 0; the node must outlive the context.
  static EffectContext for_node(const tindrel_doc::Node& node);
};

}  // namespace tindrel_effects
