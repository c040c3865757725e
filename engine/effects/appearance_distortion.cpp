/*
 * Splits a path into one child path per painted layer, so that an envelope can bend each by
 * itself. Whatever apply_effects yields is returned at once; otherwise the geometry is taken once
 * and each layer's effects run on it separately. The children end up in a group that stands in for
 * the node and has no layers of its own.
 */
#include "engine/effects/appearance_distortion.hpp"

#include "engine/effects/catalogue.hpp"
#include "engine/effects/effect_lists.hpp"
#include "engine/effects/effect_pass.hpp"
#include "engine/effects/revolve_expansion.hpp"
#include "engine/effects/stroke_export.hpp"

namespace tindrel_effects {

namespace nk = tindrel_doc::node::kind;
using tindrel_doc::AppearanceItem;
using tindrel_doc::Node;

namespace {
bool unbrushed_stroke(const AppearanceItem& item) {
  const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&item);
  return s && !s->brush && layer_paints(item);
}
}  // namespace

std::optional<Node> expand_appearance_for_distortion(const Node& n) {
  if (auto r = apply_effects(n)) return r;
  if (const auto* p = std::get_if<nk::Path>(&n.kind)) {
    if (p->clipping || p->guide) return std::nullopt;
  } else if (!std::holds_alternative<nk::CompoundPath>(n.kind)) {
    return std::nullopt;
  }
  const auto& items = n.appearance->items;
  // Plain fills and brushed strokes without vector effects are not reason enough to split the
  // path; a single painted unbrushed stroke is.
  const bool wanted = any_visible_vector_effect(n.appearance->effects) || any_layer_has_vector_effect(items) ||
                      std::any_of(items.begin(), items.end(), unbrushed_stroke);
  if (!wanted) return std::nullopt;
  auto P = node_geometry_with_effects(n);
  if (!P) return std::nullopt;
  tindrel_doc::node::Children pieces;
  for (const AppearanceItem& item : items) {
    if (!layer_paints(item)) continue;
    AppearanceItem copy = item;
    // The copy loses its vector effects because the piece's geometry already contains their
    // result; item keeps them, and they are read from there.
    std::visit([](auto& l) { drop_vector_effects(l.effects); }, copy);
    if (const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&item)) {
      EffectContext sc = P->context;
      sc.stroke = s;
      sc.node_id = n.id;
      const auto geometry = apply_effects_to_path_data(s->effects, P->geometry, sc);
      if (s->brush) {
        pieces.push_back(path_node_with_layer(n.id, geometry, P->fill_rule, copy));
        continue;
      }
      // An outline is an area, so the stroke's paint, opacity and blend move to a fill.
      const auto& sl = std::get<tindrel_doc::StrokeLayer>(copy);
      tindrel_doc::FillLayer f;
      f.paint = sl.paint;
      f.opacity = sl.opacity;
      f.blend = sl.blend;
      pieces.push_back(path_node_with_layer(n.id, stroke::outline_with_arrowheads(geometry, P->fill_rule, sl),
                                            FillRule::NonZero, f));
    } else {
      const auto& fl = std::get<tindrel_doc::FillLayer>(item);
      pieces.push_back(path_node_with_layer(n.id, apply_effects_to_path_data(fl.effects, P->geometry, P->context),
                                            P->fill_rule, copy));
    }
  }
  Node out = std::move(P->node);
  auto& app = out.appearance.make_mut();
  // The children now paint these layers, and leaving them here as well would paint them twice.
  app.items.clear();
  app.contents_index.reset();
  nk::Group g;
  g.children = std::move(pieces);
  out.kind = std::move(g);
  return out;
}

}  // namespace tindrel_effects
