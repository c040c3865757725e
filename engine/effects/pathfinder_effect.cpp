/*
 * Computes the children to draw in place of a group's stored ones when it has visible pathfinder
 * effects. The effects run in list order, each on the result of the one before. In each run the
 * children are flattened to leaves and parts, which become shapes that carry an index into a list
 * of source nodes; the combined pieces find their style again through that index. The input node
 * is not changed.
 */
#include "engine/effects/pathfinder_effect.hpp"

#include <cmath>

#include "engine/effects/computed_geometry.hpp"
#include "engine/effects/effect_lists.hpp"
#include "engine/effects/text_outlines.hpp"
#include "engine/pathops/pathfinder.hpp"

namespace tindrel_effects {

namespace {

namespace nk = tindrel_doc::node::kind;
namespace pf = tindrel_pathops::pathfinder;
using tindrel_doc::Node;
using tindrel_geom::path::PathData;

// Relies on the numeric values of PathfinderKind, so renumbering that enum changes which kinds
// count. For kinds 4 to 8 the paths inside one child stay separate shapes instead of being united
// first.
bool keeps_pieces(pf::PathfinderKind k) {
  const auto n = static_cast<std::uint8_t>(k);
  return n >= 4 && n <= 8;
}

// The leaf's geometry and rule, for Path and Compound Path leaves only.
std::optional<std::pair<PathData, tindrel_doc::node::FillRule>> leaf_geometry(const Node& leaf) {
  if (const auto* p = std::get_if<nk::Path>(&leaf.kind)) return std::pair{p->data, p->rule};
  if (const auto* c = std::get_if<nk::CompoundPath>(&leaf.kind)) {
    PathData d;
    d.subpaths = collect_path_subpaths(c->children);
    return std::pair{std::move(d), c->rule};
  }
  return std::nullopt;
}

// The parts of a leaf that take part as shapes: the leaf itself, or for a group the conversion
// made (text as its outlines) its visible paths and compound paths, each with its own style.
void leaf_parts(const Node& leaf, std::vector<Node>& parts) {
  if (std::holds_alternative<nk::Path>(leaf.kind) || std::holds_alternative<nk::CompoundPath>(leaf.kind)) {
    parts.push_back(leaf);
    return;
  }
  // No conversion is passed on, so anything in the group that is neither a path nor a container
  // drops out, as do hidden nodes and guides.
  if (const auto* kids = tindrel_doc::node::children_of(leaf.kind);
      kids && (std::holds_alternative<nk::Group>(leaf.kind) || std::holds_alternative<nk::Layer>(leaf.kind)))
    for (const auto& c : *kids) collect_pathfinder_leaves(*c, nullptr, parts);
}

// A single anchor that is not finite rules out the whole shape; handles are not looked at.
bool usable(const PathData& p) {
  if (tindrel_geom::path::path_data_is_empty(p)) return false;
  for (const auto& sp : p.subpaths)
    for (const auto& a : sp.anchors)
      if (!std::isfinite(a.point.x) || !std::isfinite(a.point.y)) return false;
  return true;
}

}  // namespace

bool has_pathfinder_effect(const Node& node) {
  const bool kind_ok = std::holds_alternative<nk::Layer>(node.kind) ||
                       (std::holds_alternative<nk::Group>(node.kind) && !std::get<nk::Group>(node.kind).clip);
  if (!kind_ok) return false;
  for (const auto& e : node.appearance->effects)
    if (e.visible && is_pathfinder_effect(e.id)) return true;
  return false;
}

void collect_pathfinder_leaves(const Node& node, const NodeConversion* convert, std::vector<Node>& leaves) {
  // A hidden container ends the walk here, so its visible descendants are left out too.
  if (!node.visible) return;
  if (std::holds_alternative<nk::Layer>(node.kind) || std::holds_alternative<nk::Group>(node.kind)) {
    for (const auto& c : *tindrel_doc::node::children_of(node.kind)) collect_pathfinder_leaves(*c, convert, leaves);
    return;
  }
  if (const auto* p = std::get_if<nk::Path>(&node.kind); (p && !p->guide) ||
                                                         std::holds_alternative<nk::CompoundPath>(node.kind)) {
    leaves.push_back(node);
    return;
  }
  // Both a null pointer and an empty function mean that other kinds are left out.
  if (convert && *convert)
    if (auto n = (*convert)(node)) leaves.push_back(std::move(*n));
}

const NodeConversion& pathfinder_text_conversion() {
  // Built on the first call and kept until the program ends, so callers may hold on to its
  // address.
  static const NodeConversion conv = [](const Node& n) { return text_to_outlines(n); };
  return conv;
}

// Pieces cut from one source all carry its id. Opacity, blend mode and appearance layers come
// over, but the effects of the source do not.
Node pathfinder_piece_node(const Node& source, PathData path, bool outline) {
  nk::Path p;
  p.data = std::move(path);
  Node n = Node::make(source.id, p);
  n.opacity = source.opacity;
  n.blend = source.blend;
  tindrel_doc::Appearance ap;
  if (!outline) {
    ap.items = source.appearance->items;
  } else {
    tindrel_color::Paint paint = tindrel_color::NoPaint{};
    const auto& items = source.appearance->items;
    // The last fill in the list decides, even if it has no paint; only then is the last stroke
    // asked. Items red fill, empty fill, blue stroke give a blue outline. Without a stroke the
    // outline stays unpainted. Width and other stroke settings keep their defaults.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&*it)) {
        paint = f->paint;
        break;
      }
    if (std::holds_alternative<tindrel_color::NoPaint>(paint))
      for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&*it)) {
          paint = s->paint;
          break;
        }
    tindrel_doc::StrokeLayer s;
    s.paint = std::move(paint);
    ap.items.push_back(std::move(s));
  }
  n.appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(ap));
  return n;
}

std::optional<tindrel_doc::node::Children> apply_pathfinder_effect(const Node& node, const NodeConversion* convert) {
  if (!has_pathfinder_effect(node)) return std::nullopt;
  // The check above lets only layers and groups through, so the child list can be dereferenced.
  // `work` is a copy that each effect replaces.
  tindrel_doc::node::Children work = *tindrel_doc::node::children_of(node.kind);
  for (const auto& e : node.appearance->effects) {
    if (!e.visible) continue;
    const auto kind = pf::kind_of_id(e.id);
    // An effect without a known kind is skipped; if no other one applies, the stored children are
    // returned as they are.
    if (!kind) continue;
    std::vector<pf::PathfinderShape> shapes;
    std::vector<Node> sources;
    for (const auto& child : work) {
      std::vector<Node> leaves;
      collect_pathfinder_leaves(*child, convert, leaves);
      // For a kind outside 4 to 8, a child group of three paths becomes one shape in the style of
      // the third; for kind 5 it gives three shapes.
      if (keeps_pieces(*kind) || leaves.size() < 2) {
        for (const auto& leaf : leaves) {
          std::vector<Node> parts;
          leaf_parts(leaf, parts);
          for (auto& part : parts) {
            // The index is read before the push below, so it names the part about to be stored.
            // The geometry must be copied out before that part is moved.
            if (auto g = leaf_geometry(part)) shapes.push_back({std::move(g->first), sources.size(), g->second});
            sources.push_back(std::move(part));
          }
        }
      } else {
        std::vector<std::pair<PathData, tindrel_doc::node::FillRule>> operands;
        std::optional<Node> top;  // the topmost part of the last leaf that has any
        for (const auto& leaf : leaves) {
          std::vector<Node> parts;
          leaf_parts(leaf, parts);
          for (const auto& part : parts)
            if (auto g = leaf_geometry(part)) operands.push_back(std::move(*g));
          // Moving the last part is fine only after the loop above has copied its geometry. Later
          // leaves overwrite `top`; leaves without parts do not.
          if (!parts.empty()) top = std::move(parts.back());
        }
        if (!top) continue;
        shapes.push_back({pf::binary_op_paths(operands), sources.size(), tindrel_doc::node::FillRule::NonZero});
        sources.push_back(std::move(*top));
      }
    }
    // Only shapes are erased, never sources, so the indices in the remaining shapes stay right.
    std::erase_if(shapes, [](const pf::PathfinderShape& s) { return !usable(s.geometry); });
    // An empty list means that nothing is drawn, unlike nullopt, which says the node is not
    // eligible. Later effects have nothing to act on and are not run.
    if (shapes.empty()) return tindrel_doc::node::Children{};
    std::vector<PathfinderPiece> pieces;
    for (auto& piece : pf::apply(*kind, shapes)) pieces.push_back({std::move(piece.geometry), piece.item});
    work = pathfinder_piece_nodes(std::move(pieces), sources, static_cast<std::uint8_t>(*kind));
  }
  return work;
}

}  // namespace tindrel_effects
