#pragma once
// Read-only queries and walks over a node's subtree: counts, ids, live content, overprint,
// transparency and backdrop needs, compositing children, perspective, trace display and outlines.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/doc/expand.hpp"
#include "engine/doc/node.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_doc::node {

std::uint64_t count_nodes(const Node& n);
void max_id(const Node& n, std::uint64_t& running);
void mark_if_has_live(const Node& n, bool& flag);
bool has_overprint(const Node& n);
bool needs_transparency(const Node& n);

// Some content reads its backdrop through a blend mode not confined by an isolated group.
bool subtree_any(const Node& n);
using ChildTest = std::function<bool(const NodeRef&)>;
bool subtree_any_with(const Node& n, const ChildTest& test);
bool any_visible_child_matches(const Children& children, const ChildTest& test);

// The children a compositor treats one by one, plain groups passed through.
Children collect_children(const Children& children);

std::optional<tindrel_geom::Projective> perspective_matrix(const Node& n);
std::uint8_t trace_view_mode(const Node& n);
std::uint8_t trace_view_names(std::string_view name);

struct OutlineEntry {
  tindrel_geom::CurvePath path;
  FillRule rule = FillRule::NonZero;
};
// Turns a Type node into outline paths; present only when a text context is.
using TextOutliner = std::function<std::optional<Node>(const Node&)>;
using OutlineMerge = std::function<tindrel_geom::CurvePath(const std::vector<OutlineEntry>&)>;

// Live kinds are collected through their recursive expansion under `expand`; the whole walk shares
// one expansion budget, which also pays for the glyph outlines of text that an expansion made. A
// refused expansion ends the collection with that error and leaves `out` as it was.
std::expected<void, live::ExpandError> collect_paths(const Node& n, const TextOutliner* text,
                                                     const live::ExpandContext& expand,
                                                     std::vector<OutlineEntry>& out);
std::expected<std::optional<OutlineEntry>, live::ExpandError> collect_paths_joined(
    const Node& n, const TextOutliner* text, const live::ExpandContext& expand, const OutlineMerge& merge);

}  // namespace tindrel_doc::node

namespace tindrel_doc::appearance {
// A fill or stroke layer switched on in the node, or in the subtree of a container kind (layer,
// group, compound path, blend, envelope, repeat).
bool has_visible_stroke(const Node& n);
}  // namespace tindrel_doc::appearance
