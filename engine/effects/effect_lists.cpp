/*
 * Sorts effects by id and gathers what the stages of effect expansion work on. The filters edit
 * the caller's list in place and ignore visibility, so hidden effects of the same kind go too,
 * whereas the collector of references takes visible ones alone.
 */
#include "engine/effects/effect_lists.hpp"

#include <algorithm>

#include "engine/effects/catalogue.hpp"

namespace tindrel_effects {

bool layer_paints(const tindrel_doc::AppearanceItem& item) {
  return std::visit(
      [](const auto& l) {
        if (!l.visible || std::holds_alternative<tindrel_color::NoPaint>(l.paint)) return false;
        // Fill layers have no such test. A NaN width compares false and so paints nothing.
        if constexpr (std::is_same_v<std::decay_t<decltype(l)>, tindrel_doc::StrokeLayer>) return l.width > 0;
        return true;
      },
      item);
}

// The prefix is itself 11 bytes long, so the bare "pathfinder." passes as well.
bool is_pathfinder_effect(std::string_view id) { return id.size() > 10 && id.starts_with("pathfinder."); }

void drop_vector_effects(std::vector<Effect>& effects) {
  std::erase_if(effects, [](const Effect& e) { return is_vector_effect(e.id); });
}

void drop_vector_and_pathfinder_effects(std::vector<Effect>& effects) {
  std::erase_if(effects, [](const Effect& e) { return is_pathfinder_effect(e.id) || is_vector_effect(e.id); });
}

void remove_crop_marks(std::vector<Effect>& effects) {
  std::erase_if(effects, [](const Effect& e) { return e.id == "cropMarks"; });
}

void remove_color_adjustments(std::vector<Effect>& effects) {
  std::erase_if(effects, [](const Effect& e) { return is_color_adjustment(e.id); });
}

std::vector<std::reference_wrapper<const Effect>> visible_vector_effect_refs(std::span<const Effect> effects) {
  std::vector<std::reference_wrapper<const Effect>> out;
  for (const auto& e : effects)
    if (e.visible && is_vector_effect(e.id)) out.emplace_back(e);
  return out;
}

std::vector<tindrel_geom::path::SubPath> collect_path_subpaths(std::span<const tindrel_doc::NodeRef> nodes,
                                                               std::span<const tindrel_geom::path::SubPath> further) {
  std::vector<tindrel_geom::path::SubPath> out;
  for (const auto& n : nodes)
    if (const auto* p = std::get_if<tindrel_doc::node::kind::Path>(&n->kind))
      out.insert(out.end(), p->data.subpaths.begin(), p->data.subpaths.end());
  // Appended last, so these sub-paths follow those of the nodes.
  out.insert(out.end(), further.begin(), further.end());
  return out;
}

}  // namespace tindrel_effects
