/*
 * Pulls path geometry and its fill rule out of nodes, cleans it up and wraps geometry back into
 * Path nodes, so that a combining step can work on plain operands in between. The functions share
 * no state, and each can be called alone. A separate helper interleaves strokes with the fill
 * layers of an appearance.
 */
#include "engine/effects/operands.hpp"

#include <algorithm>
#include <cmath>

#include "engine/effects/effect_lists.hpp"

namespace tindrel_effects {

namespace nk = tindrel_doc::node::kind;

// Kinds that are not paths add no entry, so positions in the result need not match positions in
// `nodes`.
std::vector<PathOperand> pathfinder_operands(std::span<const tindrel_doc::Node> nodes) {
  std::vector<PathOperand> out;
  for (const auto& n : nodes) {
    if (const auto* p = std::get_if<nk::Path>(&n.kind)) {
      out.push_back({p->data, p->rule});
    } else if (const auto* c = std::get_if<nk::CompoundPath>(&n.kind)) {
      PathOperand op;
      op.data.subpaths = collect_path_subpaths(c->children);
      op.rule = c->rule;
      out.push_back(std::move(op));
    }
  }
  return out;
}

void retain_usable_operands(std::vector<IndexedOperand>& operands) {
  // Erasing keeps the order and leaves each `index` as it was, so afterwards use `index`, not the
  // vector position, to find the source node.
  std::erase_if(operands, [](const IndexedOperand& o) {
    if (tindrel_geom::path::path_data_is_empty(o.operand.data)) return true;
    for (const auto& sp : o.operand.data.subpaths)
      for (const auto& a : sp.anchors)
        if (!std::isfinite(a.point.x) || !std::isfinite(a.point.y)) return true;
    return false;
  });
}

std::vector<tindrel_doc::NodeRef> operand_paths_to_nodes(std::span<const PathOperand> operands, std::uint64_t id,
                                                         const tindrel_doc::Appearance& appearance) {
  std::vector<tindrel_doc::NodeRef> out;
  out.reserve(operands.size());
  for (const auto& op : operands) {
    auto node = tindrel_doc::Node::path_with_appearance(id, op.data, appearance);
    // The factory call takes no fill rule, so the operand's rule has to be set on the finished
    // node.
    if (auto* p = std::get_if<nk::Path>(&node.kind)) p->rule = op.rule;
    out.push_back(tindrel_doc::NodeRef::make(std::move(node)));
  }
  return out;
}

std::vector<PathOperand> operands_from_bezpaths(std::span<const std::pair<tindrel_geom::CurvePath, FillRule>> paths) {
  std::vector<PathOperand> out;
  out.reserve(paths.size());
  for (const auto& [curve, rule] : paths) out.push_back({tindrel_geom::path::path_data_from_curve_path(curve), rule});
  return out;
}

std::vector<tindrel_doc::AppearanceItem> add_seam_strokes(std::vector<tindrel_doc::AppearanceItem> layers) {
  std::vector<tindrel_doc::AppearanceItem> out;
  out.reserve(layers.size() * 2);
  for (auto& item : layers) {
    const auto* fill = std::get_if<tindrel_doc::FillLayer>(&item);
    // The stroke is filled in before the item is moved out, because `fill` points into that item.
    std::optional<tindrel_doc::StrokeLayer> seam;
    if (fill) {
      seam.emplace();
      seam->paint = fill->paint;
      seam->opacity = fill->opacity;
      seam->width = 0.75;
    }
    out.push_back(std::move(item));
    if (seam) out.push_back(std::move(*seam));
  }
  return out;
}

}  // namespace tindrel_effects
