#pragma once
// Pattern fills turned into artwork clipped by the path, so that an envelope can bend them.
#include <optional>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/doc/expand.hpp"

namespace tindrel_doc {

// Copies of the pattern's artwork, one set per tile that meets the rectangle (document space), each
// mapped by the paint's matrix moved to its tile; empty past 20,000 tiles or for a singular matrix.
std::vector<Node> pattern_tiles(const PatternDef& def, const Affine& matrix, const Rect& box);

}  // namespace tindrel_doc

namespace tindrel_doc::live {

// A replacement group for a Path or Compound Path with a visible pattern fill that the lookup
// expands; none otherwise.
std::optional<Node> expand_pattern_fills(const Node& n, const PatternLookup& lookup);
// A copy of the node carrying exactly these layers and nothing of its look.
NodeRef node_with_layers(const Node& n, std::vector<AppearanceItem> layers);

}  // namespace tindrel_doc::live
