#pragma once
// Placed PDF art: the art of a ForeignObject record's PDF, fitted into its rectangle.
#include <optional>

#include "engine/eps/import/ai/read.hpp"

namespace tindrel_eps::import::ai::read {

// The children of the imported document's top-level containers, each a copy of its node.
Children collect_imported_art(const Children& top);
std::optional<Rect> union_geometric_bounds(const Children& nodes, std::optional<Rect> start);

}  // namespace tindrel_eps::import::ai::read
