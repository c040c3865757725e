#pragma once
// The shared pieces that split an effect list by kind: in-place filters that drop one kind once it
// has been applied, and collectors that gather what one stage needs, all in stacking order.
#include <functional>
#include <span>
#include <vector>

#include "engine/doc/effect.hpp"
#include "engine/doc/node.hpp"

namespace tindrel_effects {

using tindrel_doc::Effect;

// Whether an appearance layer puts ink down: visible, with a paint, and a stroke with some width.
bool layer_paints(const tindrel_doc::AppearanceItem& item);

// An id longer than 10 bytes that starts with "pathfinder.".
bool is_pathfinder_effect(std::string_view id);

void drop_vector_effects(std::vector<Effect>& effects);
void drop_vector_and_pathfinder_effects(std::vector<Effect>& effects);
inline void drop_pathfinder_and_vector_effects(std::vector<Effect>& effects) {
  drop_vector_and_pathfinder_effects(effects);
}
void remove_crop_marks(std::vector<Effect>& effects);
void remove_color_adjustments(std::vector<Effect>& effects);

// The visible vector effects themselves, in order; valid while `effects` is.
std::vector<std::reference_wrapper<const Effect>> visible_vector_effect_refs(std::span<const Effect> effects);
inline std::vector<std::reference_wrapper<const Effect>> visible_vector_effects(std::span<const Effect> effects) {
  return visible_vector_effect_refs(effects);
}

// Copies of the sub-paths of the Path nodes among `nodes` (other kinds are not entered), then of
// `further`.
std::vector<tindrel_geom::path::SubPath> collect_path_subpaths(std::span<const tindrel_doc::NodeRef> nodes,
                                                               std::span<const tindrel_geom::path::SubPath> further = {});

}  // namespace tindrel_effects
