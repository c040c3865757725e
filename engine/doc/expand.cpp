/*
 * Turns live nodes into plain ones while counting what each step would make. The public functions
 * at the end start a fresh budget and forward to the versions in detail, which hand that one
 * budget down through nested expansions. A charge past a limit throws, which unwinds the whole
 * call and drops the partial result. The input is read through const references, so a stopped call
 * leaves it as it was.
 */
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

namespace {

// Clamps at the maximum, so an enormous sum cannot wrap round and pass for a small cost.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t path_bytes(const PathData& p) {
  std::uint64_t b = p.subpaths.size() * sizeof(tindrel_geom::path::SubPath);
  for (const auto& sp : p.subpaths) b += sp.anchors.size() * sizeof(tindrel_geom::path::Anchor);
  return b;
}

std::uint64_t text_bytes(const TextObject& t) {
  std::uint64_t b = sizeof(TextObject) + t.paras.size() * sizeof(ParaStyle);
  for (const auto& r : t.runs) b += sizeof(TextRun) + r.text.size();
  if (const auto* a = std::get_if<text_kind::Area>(&t.kind)) b += path_bytes(a->frame);
  if (const auto* o = std::get_if<text_kind::OnPath>(&t.kind)) b += path_bytes(o->path);
  return b;
}

// One node made per quad: a filled four-anchor path, and the quad it is made from.
ExpandCost mesh_quad_cost() {
  return {1, sizeof(Node) + sizeof(Appearance) + sizeof(AppearanceItem) + sizeof(tindrel_geom::path::SubPath) +
                 4 * sizeof(tindrel_geom::path::Anchor) + sizeof(MeshQuad)};
}

[[noreturn]] void refuse(ExpandError::Kind kind, std::uint64_t limit) { throw detail::BudgetExceeded{{kind, limit}}; }

}  // namespace

std::string ExpandError::text() const {
  if (kind == Kind::TooManyBytes) {
    // Whole multiples of 2^20 are shown in MB: the default 268435456 shifts down to 256. Other
    // limits are given in bytes, unrounded.
    const std::string amount =
        budget % (1u << 20) == 0 ? tl::num::integer(budget >> 20) + " MB" : tl::num::integer(budget) + " bytes";
    return "Expansion stopped: the live content would take more than " + amount + " of memory";
  }
  return "Expansion stopped: the live content would make more than " + tl::num::integer(budget) + " nodes";
}

ExpandCost& ExpandCost::operator+=(const ExpandCost& o) {
  nodes = sat_add(nodes, o.nodes);
  bytes = sat_add(bytes, o.bytes);
  return *this;
}

// Adds up element counts times record sizes, not allocated capacity, so the result is an estimate.
// Kinds without a branch in the visit pay just the common part computed before it.
ExpandCost node_cost(const Node& n) {
  using namespace node;
  std::uint64_t b = sizeof(Node) + sizeof(Appearance) + n.appearance->items.size() * sizeof(AppearanceItem) +
                    n.appearance->effects.size() * sizeof(Effect);
  if (n.name) b += n.name->size();
  if (n.extras) b += sizeof(NodeExtras);
  if (const Children* ch = children_of(n.kind)) b += ch->size() * sizeof(NodeRef);
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kind::Path>) {
          b += path_bytes(k.data);
          if (k.live) b += sizeof(LiveShape);
        } else if constexpr (std::is_same_v<K, kind::Type>) {
          b += text_bytes(*k.text);
        } else if constexpr (std::is_same_v<K, kind::Image>) {
          b += sizeof(ImageRecord) + k.image->key.size();
        } else if constexpr (std::is_same_v<K, kind::Symbol>) {
          b += k.symbol.size();
        } else if constexpr (std::is_same_v<K, kind::Blend>) {
          b += sizeof(BlendSpec) + (k.spec->spine ? path_bytes(*k.spec->spine) : 0);
        } else if constexpr (std::is_same_v<K, kind::Envelope>) {
          b += sizeof(EnvelopeKind) + sizeof(Affine);
          if (const auto* m = std::get_if<envelope_kind::Mesh>(&*k.deformation))
            b += m->points.size() * sizeof(MeshPoint) + m->handles.size() * sizeof(m->handles[0]);
          if (const auto* t = std::get_if<envelope_kind::TopObject>(&*k.deformation)) b += path_bytes(t->outline);
        } else if constexpr (std::is_same_v<K, kind::Mesh>) {
          b += k.points.size() * sizeof(MeshPoint);
        } else if constexpr (std::is_same_v<K, kind::Placed>) {
          b += sizeof(PlacedDocument) + k.doc->key.size();
        }
      },
      n.kind);
  return {1, b};
}

// Recurses into children and mask art. A node referenced from two places is counted at both.
ExpandCost subtree_cost(const Node& n) {
  ExpandCost c = node_cost(n);
  if (const auto* ch = node::children_of(n.kind))
    for (const auto& child : *ch) c += subtree_cost(*child);
  if (n.extras && (*n.extras)->mask && (*(*n.extras)->mask)->art) c += subtree_cost(*(*(*n.extras)->mask)->art);
  return c;
}

void ExpandBudget::charge(const ExpandCost& cost) {
  // The first test keeps the subtraction from going below zero. With a limit of 500000 and 499990
  // used, 10 more nodes pass and 11 are refused. Both limits are tested before used_ changes, and
  // nodes come first, so a cost over both reports TooManyNodes.
  if (cost.nodes > node_limit_ || used_.nodes > node_limit_ - cost.nodes)
    refuse(ExpandError::Kind::TooManyNodes, node_limit_);
  if (cost.bytes > byte_limit_ || used_.bytes > byte_limit_ - cost.bytes)
    refuse(ExpandError::Kind::TooManyBytes, byte_limit_);
  used_ += cost;
}

void ExpandBudget::charge(std::uint64_t count, const ExpandCost& each) {
  // Dividing the limit avoids a product that could wrap: for 3000 copies, 500000 / 3000 gives 166,
  // so 167 nodes each is refused and 166 goes on as 498000. A count of zero skips the division and
  // charges nothing.
  if (count != 0 && each.nodes > node_limit_ / count) refuse(ExpandError::Kind::TooManyNodes, node_limit_);
  if (count != 0 && each.bytes > byte_limit_ / count) refuse(ExpandError::Kind::TooManyBytes, byte_limit_);
  charge(ExpandCost{count * each.nodes, count * each.bytes});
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

// Hands each live kind to its own expansion along with the budget; a plain node is charged and
// copied. Parts may themselves still be live, which is why expand_recursive walks them again.
std::vector<Node> expand_node(const Node& n, const ExpandContext& ctx, ExpandBudget& budget) {
  using namespace node;
  if (const auto* b = std::get_if<kind::Blend>(&n.kind)) return blend::expand_blend(b->children, *b->spec, &budget);
  if (const auto* e = std::get_if<kind::Envelope>(&n.kind))
    return expand_envelope(e->children, *e->deformation, e->fidelity, e->options, *e->frame, ctx, budget);
  if (const auto* m = std::get_if<kind::Mesh>(&n.kind)) {
    // An invalid mesh yields no parts and no charge, and expand_to_group then makes an empty group
    // of it.
    if (!mesh_is_valid(*m)) return {};
    // rows · cols is below the point count of a valid mesh, so the product cannot wrap.
    budget.charge(static_cast<std::uint64_t>(m->rows) * m->cols * kExpandMeshSubdivisions * kExpandMeshSubdivisions,
                  mesh_quad_cost());
    // The charge has to come before this call, which already builds the quads: a 4 by 5 mesh pays
    // for 20 * 64 = 1280 nodes.
    return mesh_quad_nodes(mesh_patches(*m, kExpandMeshSubdivisions));
  }
  if (const auto* r = std::get_if<kind::Repeat>(&n.kind)) return expand_repeat(r->children, r->repeat, &budget);
  if (const auto* p = std::get_if<kind::Placed>(&n.kind)) return placed_document::expand_placed(*p->doc, n, &budget);
  budget.charge(node_cost(n));
  return {n};
}

Node expand_to_group(const Node& n, const ExpandContext& ctx, ExpandBudget& budget) {
  using namespace node;
  std::vector<Node> parts = expand_node(n, ctx, budget);
  budget.charge(ExpandCost{1, sizeof(Node) + sizeof(Appearance) + parts.size() * sizeof(NodeRef)});
  Children children;
  children.reserve(parts.size());
  bool all_opaque = true;
  for (Node& p : parts) {
    // Opacity has to be read before the next line moves the part away.
    if (all_opaque && !is_fully_opaque(p)) all_opaque = false;
    children.push_back(NodeRef::make(std::move(p)));
  }
  Node g = Node::group(n.id, std::move(children));
  copy_look(g, n);
  // Runs after copy_look so that this setting stands. A knockout blend keeps its knockout if even
  // one part is not fully opaque; with no parts at all it is switched off too.
  if (std::holds_alternative<kind::Blend>(n.kind) && n.knockout == KnockoutMode::on && all_opaque)
    g.knockout = KnockoutMode::off;
  NodeExtras extras;
  if (const auto& mask = n.extras_or_default().mask) extras.mask = *mask;
  set_extras(g.extras, extras);
  return g;
}

// Handles the node itself first, then descends into the result, so live parts produced by an
// expansion are expanded in turn. For a plain node the charge precedes the copy.
Node expand_recursive(const Node& n, const ExpandContext& ctx, ExpandBudget& budget) {
  using namespace node;
  if (!is_live(n.kind)) budget.charge(node_cost(n));
  Node out = is_live(n.kind) ? expand_to_group(n, ctx, budget) : n;
  if (Children* ch = children_of(out.kind)) {
    for (NodeRef& c : *ch) {
      bool live = false;
      mark_if_has_live(*c, live);
      // Subtrees without live content keep their existing reference; the others get a new node,
      // leaving the shared original alone.
      if (live) c = NodeRef::make(expand_recursive(*c, ctx, budget));
    }
  }
  return out;
}

}  // namespace detail

Expanded<std::vector<Node>> expand_node(const Node& n, const ExpandContext& ctx) {
  // The lambda must call the detail version: the public one would start a new budget at zero.
  return detail::run_budgeted<std::vector<Node>>(ctx,
                                                 [&](ExpandBudget& b) { return detail::expand_node(n, ctx, b); });
}

Expanded<Node> expand_to_group(const Node& n, const ExpandContext& ctx) {
  return detail::run_budgeted<Node>(ctx, [&](ExpandBudget& b) { return detail::expand_to_group(n, ctx, b); });
}

Expanded<Node> expand_recursive(const Node& n, const ExpandContext& ctx) {
  return detail::run_budgeted<Node>(ctx, [&](ExpandBudget& b) { return detail::expand_recursive(n, ctx, b); });
}

Expanded<Node> expand_with(const Node& n, NodeConversion convert) {
  ExpandContext ctx;
  // ctx.convert stays null for an empty function, so when set it holds something callable.
  if (convert) ctx.convert = std::make_shared<const NodeConversion>(std::move(convert));
  return expand_recursive(n, ctx);
}

}  // namespace tindrel_doc::live
