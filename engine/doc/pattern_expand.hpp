#pragma once
// Pattern fills turned into artwork clipped by the path, so that an envelope can bend them.
#include <optional>
#include <vector>

#include "engine/doc/expand.hpp"

namespace tindrel_doc::live {

// A replacement group for a Path or Compound Path with a visible pattern fill that the lookup
// expands; none otherwise.
std::optional<Node> expand_pattern_fills(const Node& n, const PatternLookup& lookup);
// A copy of the node carrying exactly these layers and nothing of its look.
NodeRef node_with_layers(const Node& n, std::vector<AppearanceItem> layers);

}  // namespace tindrel_doc::live
