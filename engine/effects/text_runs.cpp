/*
 * Builds styled path nodes from run outlines, with the transform baked into the points so that the
 * nodes need none of their own, and separately filters an effect list through the catalogue's
 * vector test. The two functions share no state.
 */
#include "engine/effects/text_runs.hpp"

#include "engine/effects/catalogue.hpp"

namespace tindrel_effects {

std::vector<tindrel_doc::NodeRef> text_run_nodes(std::span<const tindrel_geom::CurvePath> outlines,
                                                 std::span<const tindrel_doc::TextRun> runs, const tindrel_doc::Node& type_node,
                                                 const tindrel_geom::Affine& transform) {
  std::vector<tindrel_doc::NodeRef> out;
  // The shorter list sets the count, so an outline without a run, or a run without an outline, is
  // passed over.
  const std::size_t n = std::min(outlines.size(), runs.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (outlines[i].empty()) continue;
    const auto path = tindrel_geom::path::path_data_transformed(tindrel_geom::path::path_data_from_curve_path(outlines[i]), transform);
    out.push_back(tindrel_doc::NodeRef::make(
        tindrel_doc::Node::path_with_appearance(type_node.id, path, tindrel_doc::appearance::from_char_style(runs[i].style))));
  }
  return out;
}

std::vector<tindrel_doc::Effect> non_vector_effects(std::span<const tindrel_doc::Effect> effects) {
  std::vector<tindrel_doc::Effect> out;
  for (const auto& e : effects)
    if (!is_vector_effect(e.id)) out.push_back(e);
  return out;
}

}  // namespace tindrel_effects
