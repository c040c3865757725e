#include "engine/doc/expand.hpp"

#include <limits>

#include "common/numbers.hpp"
#include "engine/doc/blend.hpp"
#include "engine/doc/distort.hpp"
#include "engine/doc/placed.hpp"
#include "engine/doc/repeat_expand.hpp"
#include "engine/doc/swatches.hpp"
#include "engine/doc/walk.hpp"

namespace tindrel_doc::live {

std::string ExpandError::text() const {
  return "Expansion stopped: the live content would make more than " + tl::num::integer(budget) + " nodes";
}

void ExpandBudget::charge(std::uint64_t count) {
  if (count > limit_ || used_ > limit_ - count) throw detail::BudgetExceeded{limit_};
  used_ += count;
}

void ExpandBudget::charge(std::uint64_t count, std::uint64_t each) {
  if (count != 0 && each > limit_ / count) throw detail::BudgetExceeded{limit_};
  charge(count * each);
}

std::vector<Node> mesh_quad_nodes(const std::vector<MeshQuad>& quads) {
  std::vector<Node> out;
  out.reserve(quads.size());
  for (const MeshQuad& q : quads) {
    auto sp = tindrel_geom::path::sub_path_from_points({q.corners.begin(), q.corners.end()}, true);
    Appearance a;
    a.items.push_back(appearance::new_fill_layer(tindrel_color::SolidPaint{q.color, std::nullopt, 1.0f}));
    Node n = Node::path_with_appearance(0, tindrel_geom::path::path_data_from_sub_path(std::move(sp)), std::move(a));
    n.opacity = q.opacity;
    out.push_back(std::move(n));
  }
  return out;
}

namespace detail {

std::vector<Node> expand_node(const Node& n, const ExpandContext& ctx, ExpandBudget& budget) {
  using namespace node;
  if (const auto* b = std::get_if<kind::Blend>(&n.kind)) return blend::expand_blend(b->children, *b->spec, &budget);
  if (const auto* e = std::get_if<kind::Envelope>(&n.kind))
    return expand_envelope(e->children, *e->deformation, e->fidelity, e->options, *e->frame, ctx, budget);
  if (const auto* m = std::get_if<kind::Mesh>(&n.kind)) {
    if (!mesh_is_valid(*m)) return {};
    budget.charge(static_cast<std::uint64_t>(m->rows) * m->cols * kExpandMeshSubdivisions * kExpandMeshSubdivisions);
    return mesh_quad_nodes(mesh_patches(*m, kExpandMeshSubdivisions));
  }
  if (const auto* r = std::get_if<kind::Repeat>(&n.kind)) return expand_repeat(r->children, r->repeat, &budget);
  if (const auto* p = std::get_if<kind::Placed>(&n.kind)) return placed_document::expand_placed(*p->doc, n, &budget);
  budget.charge(1);
  return {n};
}

Node expand_to_group(const Node& n, const ExpandContext& ctx, ExpandBudget& budget) {
  using namespace node;
  std::vector<Node> parts = expand_node(n, ctx, budget);
  budget.charge(1);
  Children children;
  children.reserve(parts.size());
  bool all_opaque = true;
  for (Node& p : parts) {
    if (all_opaque && !is_fully_opaque(p)) all_opaque = false;
    children.push_back(NodeRef::make(std::move(p)));
  }
  Node g = Node::group(n.id, std::move(children));
  copy_look(g, n);
  if (std::holds_alternative<kind::Blend>(n.kind) && n.knockout == KnockoutMode::on && all_opaque)
    g.knockout = KnockoutMode::off;
  NodeExtras extras;
  if (const auto& mask = n.extras_or_default().mask) extras.mask = *mask;
  set_extras(g.extras, extras);
  return g;
}

Node expand_recursive(const Node& n, const ExpandContext& ctx, ExpandBudget& budget) {
  using namespace node;
  Node out = is_live(n.kind) ? expand_to_group(n, ctx, budget) : n;
  if (!is_live(n.kind)) budget.charge(1);
  if (Children* ch = children_of(out.kind)) {
    for (NodeRef& c : *ch) {
      bool live = false;
      mark_if_has_live(*c, live);
      if (live) c = NodeRef::make(expand_recursive(*c, ctx, budget));
    }
  }
  return out;
}

}  // namespace detail

Expanded<std::vector<Node>> expand_node(const Node& n, const ExpandContext& ctx) {
  return detail::run_budgeted<std::vector<Node>>(ctx.node_budget,
                                                 [&](ExpandBudget& b) { return detail::expand_node(n, ctx, b); });
}

Expanded<Node> expand_to_group(const Node& n, const ExpandContext& ctx) {
  return detail::run_budgeted<Node>(ctx.node_budget, [&](ExpandBudget& b) { return detail::expand_to_group(n, ctx, b); });
}

Expanded<Node> expand_recursive(const Node& n, const ExpandContext& ctx) {
  return detail::run_budgeted<Node>(ctx.node_budget, [&](ExpandBudget& b) { return detail::expand_recursive(n, ctx, b); });
}

Expanded<Node> expand_with(const Node& n, NodeConversion convert) {
  ExpandContext ctx;
  if (convert) ctx.convert = std::make_shared<const NodeConversion>(std::move(convert));
  return expand_recursive(n, ctx);
}

}  // namespace tindrel_doc::live
