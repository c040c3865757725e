#pragma once
// A path or compound path carrying a 3-D revolve expanded into a plain group: the revolved surface
// (with the vector effects before the revolve applied to its profile) and the layers it does not
// consume as path nodes of their own.
#include <optional>

#include "engine/doc/node.hpp"

namespace tindrel_effects {

using tindrel_doc::node::FillRule;

// None without a visible revolve, for other kinds, guides and clipping paths, or when the surface
// cannot be built.
std::optional<tindrel_doc::Node> apply_effects(const tindrel_doc::Node& node);
tindrel_doc::NodeRef path_node_with_layer(std::uint64_t id, tindrel_geom::path::PathData path, FillRule fill_rule,
                                          const tindrel_doc::AppearanceItem& layer);

}  // namespace tindrel_effects
