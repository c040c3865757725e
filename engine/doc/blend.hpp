#pragma once
// Blend objects: the expansion of a Blend node into copies of its blended nodes with the steps
// between neighbours, the step count of a pair, and the spine the blend runs along.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/doc/blend_pair.hpp"
#include "engine/doc/expand.hpp"
#include "engine/geom/arc_length.hpp"

namespace tindrel_doc::blend {

using node::BlendSpec;
using tindrel_geom::path::ArcLengthTable;

inline constexpr std::uint32_t kMaxFixedSteps = 1000;
inline constexpr std::uint32_t kMaxSmoothSteps = 256;

struct SpinePlacement {
  ArcLengthTable table;
  std::vector<double> positions;
  std::vector<Point> centres;
  bool align_to_path = false;
  // Moves the node onto the spine at blended node k, or at fraction x towards node k + 1.
  void place(Node& n, std::size_t k, double x) const;
};

struct ResolvedSpine {
  PathData spine;
  std::optional<std::vector<std::uint32_t>> keys;
};

// `budget`, when given, is charged for every node made.
std::vector<Node> expand_blend(const node::Children& children, const BlendSpec& spec,
                               live::ExpandBudget* budget = nullptr);
std::optional<ResolvedSpine> resolve_spine(const node::Children& children, const BlendSpec& spec);
std::uint32_t step_count(const Node& a, const Node& b, const BlendSpacing& spacing, double distance);
void paint_color_difference(float& running, const Paint& p, const Paint& q);
std::vector<Point> node_centres(const node::Children& children);

// The plain step nodes of a Blend: `expand_blend` under the name the live expansion uses.
inline std::vector<Node> blend_steps(const node::Children& children, const BlendSpec& spec) {
  return expand_blend(children, spec);
}

}  // namespace tindrel_doc::blend
