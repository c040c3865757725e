#pragma once
// Text converted for path effects: one Path node per run outline, styled from the run; and the
// effects that stay on a node once its vector effects are part of its geometry.
#include <span>
#include <vector>

#include "engine/doc/node.hpp"
#include "engine/doc/text.hpp"

namespace tindrel_effects {

// Outline i pairs with run i; empty outlines give no node. Every node takes the Type node's id.
std::vector<tindrel_doc::NodeRef> text_run_nodes(std::span<const tindrel_geom::CurvePath> outlines,
                                                 std::span<const tindrel_doc::TextRun> runs, const tindrel_doc::Node& type_node,
                                                 const tindrel_geom::Affine& transform);
// Copies of the records that are not vector effects, hidden ones included.
std::vector<tindrel_doc::Effect> non_vector_effects(std::span<const tindrel_doc::Effect> effects);

}  // namespace tindrel_effects
