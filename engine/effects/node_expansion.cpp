/*
 * Bakes vector effects and perspective into nodes that are not already paths or containers.
 * expand_with_effects first gets plain geometry, from expand_to_geometry or from an image's frame,
 * then runs the effects in list order, then projects the result. Opacity, blend, isolation, mask
 * and name are taken from the source node at the end. apply_effects_to_paths and
 * perspective_path_node change the nodes they are given in place.
 */
#include "engine/effects/node_expansion.hpp"

#include <algorithm>
#include <cmath>

#include "engine/doc/bounds.hpp"
#include "engine/doc/expand.hpp"
#include "engine/doc/walk.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/classification.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/effects/distort.hpp"
#include "engine/effects/effect_lists.hpp"
#include "engine/effects/group.hpp"
#include "engine/effects/pass_nodes.hpp"
#include "engine/effects/text_outlines.hpp"

namespace tindrel_effects {

namespace nk = tindrel_doc::node::kind;
using tindrel_doc::NodeRef;
using tindrel_geom::path::PathData;

namespace {

// The pointers lead into the node's appearance, so the node must outlive the list and keep its
// effects unchanged.
std::vector<const tindrel_doc::Effect*> effects_to_run(const Node& node) {
  std::vector<const tindrel_doc::Effect*> out;
  for (const auto& e : node.appearance->effects)
    if (e.visible && is_vector_effect(e.id)) out.push_back(&e);
  return out;
}

// Clears what the expansion may have carried over, so that it does not combine with the values
// expand_with_effects later takes from the source node.
void reset_identity(Node& n) {
  n.opacity = 1.0f;
  n.isolate = false;
  n.knockout = tindrel_doc::node::KnockoutMode::off;
  n.blend = tindrel_doc::BlendMode::Normal;
  tindrel_doc::node::NodeExtras ex = n.extras_or_default();
  ex.mask.reset();
  tindrel_doc::node::set_extras(n.extras, ex);
}

// The frame comes first because it is the clip shape. Effects then reshape the frame and leave the
// picture alone, as for_each_path_mut passes over images. A 400 by 300 image gets a frame from (0,
// 0) to (400, 300), placed by img.xf.
Node image_frame_group(const Node& node) {
  const auto& img = *std::get<nk::Image>(node.kind).image;
  PathData frame = tindrel_geom::path::rect_path({0, 0}, {double(img.width), double(img.height)});
  tindrel_geom::path::path_data_apply_affine(frame, img.xf);
  nk::Path clip;
  clip.clipping = true;
  clip.data = std::move(frame);
  Node picture = Node::make(node.id, node.kind);
  nk::Group g;
  g.clip = true;
  g.children = {NodeRef::make(Node::make(node.id, std::move(clip))), NodeRef::make(std::move(picture))};
  return Node::make(node.id, std::move(g));
}

}  // namespace

// Layers, groups, paths and compound paths give nothing here even with effects to run; for other
// kinds a perspective alone is enough to go on.
std::optional<Node> expand_node_effects(const Node& node, const Node* symbol_definition) {
  if (effects_to_run(node).empty() && !tindrel_doc::node::perspective_matrix(node)) return std::nullopt;
  if (std::holds_alternative<nk::Layer>(node.kind) || std::holds_alternative<nk::Group>(node.kind) ||
      std::holds_alternative<nk::Path>(node.kind) || std::holds_alternative<nk::CompoundPath>(node.kind))
    return std::nullopt;
  return expand_with_effects(node, symbol_definition);
}

std::optional<Node> expand_with_effects(const Node& node, const Node* symbol_definition) {
  const auto run = effects_to_run(node);
  std::optional<Node> content;
  if (std::holds_alternative<nk::Image>(node.kind)) content = image_frame_group(node);
  else content = expand_to_geometry(node, symbol_definition);
  if (!content) return std::nullopt;
  apply_effects_to_paths(*content, run);
  if (const auto proj = tindrel_doc::node::perspective_matrix(node)) {
    // The step is 1/64 of the longer side, at least 0.25: 640 units give 10, while 8 units give
    // 0.125 and are raised to 0.25.
    double tol = 1.0;
    if (const auto b = content->geometric_bounds())
      tol = std::max(0.25, std::max(b->x1 - b->x0, b->y1 - b->y0) * 0.015625);
    const auto p = *proj;
    for_each_path_mut(*content, [&](Node& n) { perspective_path_node(n, p, tol); });
  }
  content->name = node.name;
  content->opacity = node.opacity;
  content->isolate = node.isolate;
  content->blend = node.blend;
  content->knockout = tindrel_doc::node::KnockoutMode::off;
  // Only the mask comes from the source; the other extras stay those of the expanded content.
  tindrel_doc::node::NodeExtras ex = content->extras_or_default();
  ex.mask = node.extras_or_default().mask;
  tindrel_doc::node::set_extras(content->extras, ex);
  auto& app = content->appearance.make_mut();
  app.effects.clear();
  // Vector effects, hidden ones included, are dropped here; the others stay on the node in their
  // order.
  for (const auto& e : node.appearance->effects)
    if (!is_vector_effect(e.id)) app.effects.push_back(e);
  return content;
}

std::optional<Node> expand_to_geometry(const Node& node, const Node* symbol_definition) {
  std::optional<Node> out;
  if (tindrel_doc::node::is_live(node.kind)) {
    static const tindrel_doc::live::NodeConversion text = [](const Node& n) { return text_to_outlines(n); };
    auto e = tindrel_doc::live::expand_with(node, text);
    if (!e) return std::nullopt;  // past the expansion budget: refused
    out = std::move(*e);
  } else if (const auto* s = std::get_if<nk::Symbol>(&node.kind)) {
    if (!symbol_definition) return std::nullopt;
    Node copy = *symbol_definition;
    copy.transform(s->xf, tindrel_doc::node::TransformOptions{});
    out = Node::group(node.id, {NodeRef::make(std::move(copy))});
  } else if (std::holds_alternative<nk::Type>(node.kind)) {
    out = text_to_outlines(node);
  }
  if (!out) return std::nullopt;
  outline_text_children(*out);
  reset_identity(*out);
  out->appearance.make_mut().effects.clear();
  return out;
}

void for_each_path_mut(Node& node, const std::function<void(Node&)>& fn) {
  if (std::holds_alternative<nk::Layer>(node.kind) || std::holds_alternative<nk::Group>(node.kind)) {
    for (NodeRef& c : *tindrel_doc::node::children_of(node.kind)) for_each_path_mut(c.make_mut(), fn);
  } else if (const auto* p = std::get_if<nk::Path>(&node.kind)) {
    if (!p->guide) fn(node);
  } else if (std::holds_alternative<nk::CompoundPath>(node.kind)) {
    fn(node);
  }
}

// rect and node_id describe the whole tree under the effect, not this path, so its paths are all
// treated against one frame.
void apply_effect_to_path_node(Node& node, const tindrel_doc::Effect& effect, const tl::json::Value& params,
                               const tindrel_geom::Rect& rect, std::uint64_t node_id) {
  PathData geometry;
  bool clipping = false;
  if (const auto* p = std::get_if<nk::Path>(&node.kind)) {
    geometry = p->data;
    clipping = p->clipping;
  } else if (const auto* c = std::get_if<nk::CompoundPath>(&node.kind)) {
    geometry.subpaths = collect_path_subpaths(c->children);
  } else {
    return;
  }
  EffectContext ctx = EffectContext::for_node(node);
  ctx.node_id = node_id;
  PathData result = run_effect(effect.id, params, geometry, rect, ctx);
  const auto rule = ctx.fill_rule;
  // The node kind follows the result: a compound path merged into one subpath becomes a Path, as
  // does an empty result, and two or more subpaths become a CompoundPath.
  if (result.subpaths.size() < 2) {
    nk::Path p;
    p.rule = rule;
    p.clipping = clipping;
    p.data = std::move(result);
    node.kind = std::move(p);
  } else {
    nk::CompoundPath c;
    c.rule = rule;
    c.children = subpath_path_nodes_with_id(std::move(result.subpaths), node.id);
    node.kind = std::move(c);
  }
}

void apply_effects_to_paths(Node& node, std::span<const tindrel_doc::Effect* const> effects) {
  const std::uint64_t id = node.id;
  for (const tindrel_doc::Effect* e : effects) {
    // Bounds are taken anew for each effect, before its paths change, so the second effect works
    // with the size the first one left and the paths of one effect share a rectangle.
    const auto bounds = node.geometric_bounds();
    if (!bounds) break;
    const tl::json::Value params = resolve_params(e->id, e->params);
    for_each_path_mut(node, [&](Node& n) { apply_effect_to_path_node(n, *e, params, *bounds, id); });
  }
}

// With h = {1, 0, 0, 0, 1, 0, 0.01, 0, 1}, point (100, 0) has w = 2 and lands on (50, 0), while
// (-100, 0) has w = 0 and stays put. The negated test on w also catches NaN.
PathData project_path_data(const tindrel_geom::Projective& proj, const PathData& path, double step) {
  const auto& h = proj.h;
  auto M = [&](tindrel_geom::Point p) {
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    // At or past the horizon the point has no image: it keeps its place.
    if (!(w > 1e-9)) return p;
    const tindrel_geom::Point q{(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
    return std::isfinite(q.x) && std::isfinite(q.y) ? q : p;
  };
  return distort::map_subdivided(path, M, std::max(step, 1e-3));
}

void perspective_path_node(Node& node, const tindrel_geom::Projective& proj, double tolerance) {
  // This must come before the path is projected, so that gradients get their geometry from the old
  // shape; they are then warped by the local affine at each point, or by the identity where there
  // is none.
  tindrel_doc::node::init_gradient_geometry(node);
  tindrel_doc::appearance::warp_gradients(node.appearance.make_mut(), [&](tindrel_geom::Point p) {
    return proj.local_affine_at(p).value_or(tindrel_geom::Affine{});
  });
  auto project = [&](nk::Path& p) {
    p.data = project_path_data(proj, p.data, tolerance);
    p.live.reset();
  };
  if (auto* p = std::get_if<nk::Path>(&node.kind)) {
    project(*p);
  } else if (auto* c = std::get_if<nk::CompoundPath>(&node.kind)) {
    for (NodeRef& child : c->children)
      if (auto* cp = std::get_if<nk::Path>(&child.make_mut().kind)) project(*cp);
  }
}

}  // namespace tindrel_effects
