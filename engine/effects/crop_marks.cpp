/*
 * Wraps a node in a group that holds a copy of the node and, above it, trim marks fitted to its
 * painted bounds. The last visible crop-marks effect supplies the style. Properties that act on
 * the drawn whole move from the copy to the group, so that they cover the marks too and are not
 * applied twice.
 */
#include "engine/effects/crop_marks.hpp"

#include "engine/doc/marks.hpp"
#include "engine/effects/effect_lists.hpp"

namespace tindrel_effects {

using tindrel_doc::Node;

std::optional<Node> apply_crop_marks(const Node& node) {
  const auto& effects = node.appearance->effects;
  const tindrel_doc::Effect* last = nullptr;
  for (auto it = effects.rbegin(); it != effects.rend(); ++it)
    if (it->visible && it->id == "cropMarks") {
      last = &*it;
      break;
    }
  if (!last) return std::nullopt;
  std::optional<std::string_view> style;
  if (last->params.is_object())
    if (const auto* s = last->params.find("style"); s && s->is_string()) style = *s->as_string();
  // Measured on the untouched node, before the copy loses any properties.
  const auto bounds = node.visual_bounds();
  if (!bounds) return std::nullopt;
  const std::uint64_t id = node.id;
  // The id source returns the node's own id on each call, so no new ids are made.
  Node marks = tindrel_doc::trim_marks_group(tindrel_doc::crop_mark_params_for_style(style), *bounds, [id] { return id; });
  Node copy = node;
  remove_crop_marks(copy.appearance.make_mut().effects);
  Node group = Node::group(node.id, {});
  group.visible = node.visible;
  group.locked = node.locked;
  group.name = std::move(copy.name);
  copy.name.reset();
  group.opacity = copy.opacity;
  // Left in place, an opacity of 0.5 would apply in both copy and group and show as 0.25.
  copy.opacity = 1.0f;
  group.blend = copy.blend;
  copy.blend = tindrel_doc::BlendMode::Normal;
  group.isolate = copy.isolate;
  copy.isolate = false;
  // The mask and the graphic style move to the wrapper: both belong to the drawn whole.
  tindrel_doc::node::NodeExtras from = copy.extras_or_default(), to;
  to.mask = std::move(from.mask);
  from.mask.reset();
  to.graphic_style = from.graphic_style;
  from.graphic_style.reset();
  tindrel_doc::node::set_extras(copy.extras, from);
  tindrel_doc::node::set_extras(group.extras, to);
  std::get<tindrel_doc::node::kind::Group>(group.kind).children = {tindrel_doc::NodeRef::make(std::move(copy)),
                                                                   tindrel_doc::NodeRef::make(std::move(marks))};
  return group;
}

}  // namespace tindrel_effects
