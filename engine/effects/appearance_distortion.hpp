#pragma once
// A node prepared for an envelope that bends its appearance: one plain path per painted layer,
// the layers' vector effects carried out and unbrushed strokes turned into filled outlines.
#include <optional>

#include "engine/doc/node.hpp"

namespace tindrel_effects {

// None: the node is bent as a plain path.
std::optional<tindrel_doc::Node> expand_appearance_for_distortion(const tindrel_doc::Node& node);

}  // namespace tindrel_effects
