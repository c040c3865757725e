#pragma once
// One blend step between two paired nodes at a fraction x (0 < x < 1): geometry, transforms, mesh
// points, text sizes and opacity interpolated; what cannot be is taken from the nearer node.
#include <vector>

#include "engine/doc/blend_pair.hpp"

namespace tindrel_doc::blend {

Node step_between(const BlendPair& pair, double x);
node::Children step_children(const std::vector<BlendPair>& pairs, double x);
Affine lerp_affine(const Affine& m1, const Affine& m2, double x);
void lerp_text(TextObject& c, const TextObject& p, const TextObject& q, double x);
// Ids of the node and all its descendants set to 0 (shared children copied first).
void clear_ids(Node& n);

}  // namespace tindrel_doc::blend
