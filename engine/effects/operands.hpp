#pragma once
// The collecting steps of effect expansion that need no effect application: the operands of a
// path combination, their clean-up and their conversion to nodes, and the seam strokes that keep
// hairline gaps out of revolved faces.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_effects {

using tindrel_doc::node::FillRule;

struct PathOperand {
  tindrel_geom::path::PathData data;
  FillRule rule = FillRule::NonZero;
  friend bool operator==(const PathOperand&, const PathOperand&) = default;
};

struct IndexedOperand {
  PathOperand operand;
  std::size_t index = 0;  // in the caller's list of kept nodes
};

// A Path gives its data, a Compound Path the sub-paths of its Path children; other kinds nothing.
std::vector<PathOperand> pathfinder_operands(std::span<const tindrel_doc::Node> nodes);
// Drops operands without anchors or with an anchor point that is not finite (handles not examined).
void retain_usable_operands(std::vector<IndexedOperand>& operands);
// One Path node per operand, each with the given id, a copy of the template and the operand's rule.
std::vector<tindrel_doc::NodeRef> operand_paths_to_nodes(std::span<const PathOperand> operands, std::uint64_t id,
                                                         const tindrel_doc::Appearance& appearance);
std::vector<PathOperand> operands_from_bezpaths(std::span<const std::pair<tindrel_geom::CurvePath, FillRule>> paths);
// Every fill layer followed by a 0.75-wide stroke of its paint.
std::vector<tindrel_doc::AppearanceItem> add_seam_strokes(std::vector<tindrel_doc::AppearanceItem> layers);

}  // namespace tindrel_effects
