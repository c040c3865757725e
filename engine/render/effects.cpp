// Effects applied while drawing: the render-ready node of a node with live effects (crop marks,
// the revolve, node-level vector effects, a group's own fills and strokes, live content expanded;
// colours adjusted), cached per shared node, drawn inside its own layer when it blends, with its
// raster effects around it.
#include <algorithm>

#include "engine/doc/bounds.hpp"
#include "common/numbers.hpp"
#include "engine/brush/dispatch.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/classification.hpp"
#include "engine/effects/crop_marks.hpp"
#include "engine/effects/group.hpp"
#include "engine/effects/node_expansion.hpp"
#include "engine/effects/recolor.hpp"
#include "engine/effects/revolve_expansion.hpp"
#include "engine/effects/raster/raster.hpp"
#include "engine/render/image.hpp"
#include "engine/render/live.hpp"
#include "engine/render/raster_effects.hpp"
#include "engine/render/render.hpp"
#include "engine/render/seams.hpp"

namespace tindrel_render {
namespace {

using namespace tindrel_doc;
namespace k = tindrel_doc::node::kind;
namespace fx = tindrel_effects;

bool any_node_effect(const Node& n) {
  return std::any_of(n.appearance->effects.begin(), n.appearance->effects.end(),
                     [](const Effect& e) { return e.visible; });
}

bool layer_or_group(const Node& n) {
  return std::holds_alternative<k::Layer>(n.kind) || std::holds_alternative<k::Group>(n.kind);
}

bool expandable_kind(const Node& n) {
  return std::holds_alternative<k::Type>(n.kind) || std::holds_alternative<k::Image>(n.kind) ||
         std::holds_alternative<k::Symbol>(n.kind) || node::is_live(n.kind);
}

std::string num(float v) { return tl::num::shortest(v); }

// One adjustment as text: its kind name and named fields.
std::string adjustment_text(const fx::ColorAdjustment& a) {
  namespace ad = fx::adjust;
  if (const auto* b = std::get_if<ad::BrightnessContrast>(&a))
    return "BrightnessContrast { brightness: " + num(b->brightness) + ", contrast: " + num(b->contrast) + " }";
  if (const auto* t = std::get_if<ad::Tone>(&a)) {
    std::string s = "Tone { channel: " + tl::num::integer(std::uint64_t(t->channel)) + ", lut: [";
    if (t->table)
      for (std::size_t i = 0; i < t->table->size(); ++i) s += (i ? ", " : "") + num((*t->table)[i]);
    return s + "] }";
  }
  if (const auto* h = std::get_if<ad::HueSaturation>(&a))
    return "HueSaturation { hue: " + num(h->hue) + ", saturation: " + num(h->saturation) + ", lightness: " +
           num(h->lightness) + ", colorize: " + (h->colorize ? "true" : "false") + " }";
  if (const auto* c = std::get_if<ad::ShiftToColor>(&a))
    return "ShiftToColor { target: [" + num(c->target[0]) + ", " + num(c->target[1]) + ", " + num(c->target[2]) +
           "], amount: " + num(c->amount) + ", preserve: " + (c->preserve_lightness ? "true" : "false") + " }";
  const auto& t = std::get<ad::TemperatureTint>(a);
  return "TemperatureTint { temperature: " + num(t.temperature) + ", tint: " + num(t.tint) + " }";
}

std::shared_ptr<const ColorMap> color_map_of(const fx::AdjustmentList& list) {
  auto m = std::make_shared<ColorMap>();
  for (const auto& a : list) m->adjustments.push_back(adjustment_text(a));
  m->adjust_rgb8 = [list](std::uint32_t rgb) { return fx::adjust_packed_rgb(list, rgb); };
  return m;
}

// The node with its effects carried out, first that yields: crop marks, the revolve, node-level
// vector effects, then by kind.
Node expanded(const Node& src, const Node* symbol_content, bool& marks) {
  if (auto r = fx::apply_crop_marks(src)) {
    marks = true;
    return std::move(*r);
  }
  std::optional<Node> r = fx::apply_effects(src);
  if (!r && expandable_kind(src)) r = fx::expand_node_effects(src, symbol_content);
  if (!r) {
    if (layer_or_group(src)) r = fx::expand_group_effects(src);
    else if (std::holds_alternative<k::Symbol>(src.kind) || (node::is_live(src.kind) &&
                                                             !std::holds_alternative<k::Mesh>(src.kind) &&
                                                             !std::holds_alternative<k::Placed>(src.kind))) {
      // Meshes and placed documents keep their own drawing (seamless quads, the raster fast path)
      // when no vector effect needs their geometry.
      r = fx::expand_with_effects(src, symbol_content);
      if (!r) r = Node::group(src.id, {});
    }
  }
  if (!r) r = src;
  if (fx::has_revolve_effect(src))
    if (auto g = fx::expand_group_effects(*r)) r = std::move(g);
  return std::move(*r);
}

NodeRef render_ready(RenderState& rs, const DrawState& ds, const NodeRef& source, bool caching) {
  // The symbol and pattern definitions the node names are part of the key: editing one of them
  // leaves the node's own object alone but changes what it draws.
  const CacheKey key{reinterpret_cast<std::uintptr_t>(source.get()), dependency_hash(*ds.document, *source)};
  if (caching)
    if (auto hit = rs.effect_cache.lookup(key, source, rs.frame)) return *hit;
  const Node& src = *source;
  // A symbol's content: its definition, tinted for the instance.
  std::optional<Node> content;
  if (const auto* s = std::get_if<k::Symbol>(&src.kind))
    for (const auto& d : ds.document->symbols)
      if (d.name == s->symbol) {
        if (d.art) content = tindrel_brush::tinted_symbol_copy(*d.art, src);
        break;
      }
  bool marks = false;
  Node result = expanded(src, content ? &*content : nullptr, marks);
  // Colour adjustments: colours recoloured in place, embedded images through derived images.
  {
    // Adjustments the expansion left on the source only are applied from it; under crop marks the
    // wrapped copy still carries its own and is adjusted through them.
    const bool wrapped = !marks && !std::any_of(result.appearance->effects.begin(), result.appearance->effects.end(),
                                                [](const Effect& e) { return fx::is_color_adjustment(e.id); });
    std::vector<DerivedImage> pending;
    const fx::ImageRecolorer images = [&pending](const std::string& key, const fx::AdjustmentList& list) {
      return std::optional<std::string>(register_adjusted_image(pending, key, color_map_of(list)));
    };
    const auto inherited = wrapped ? fx::color_adjustments_of(src.appearance->effects) : std::nullopt;
    if (auto r = fx::recolor_node(result, inherited, images)) result = std::move(*r);
    enter_derived_images(rs, std::move(pending));
  }
  Appearance a = *result.appearance;
  drop_color_adjustments(a.effects);
  const bool path_like = std::holds_alternative<k::Path>(result.kind) || std::holds_alternative<k::CompoundPath>(result.kind);
  keep_vector_effects(a.effects, path_like);
  // A group's own layers were made child nodes by the expansion; what remains paints nothing.
  if (layer_or_group(result)) a.items.clear();
  result.appearance = tl::Arc<Appearance>::make(std::move(a));
  result.extras.reset();
  result.opacity = 1.0f;
  result.blend = BlendMode::Normal;
  result.isolate = false;
  result.knockout = layer_or_group(src) ? src.knockout : node::KnockoutMode::off;
  NodeRef ready = NodeRef::make(std::move(result));
  if (caching)
    rs.effect_cache.insert(key, source, std::make_shared<const NodeRef>(ready), node_size_estimate(*ready), rs.frame);
  return ready;
}

}  // namespace

bool needs_render_time_effects(const Node& n) {
  if (fx::group_has_appearance(n) || fx::has_crop_marks_effect(n) || fx::has_color_adjustment(n) ||
      fx::has_revolve_effect(n))
    return true;
  if (!expandable_kind(n)) return false;
  return any_node_effect(n) || (n.extras && (*n.extras)->perspective);
}

void draw_effects_expanded(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& source,
                           bool caching) {
  const NodeRef ready = render_ready(rs, ds, source, caching);
  std::vector<fx::RasterEffectParams> raster;
  if (!fx::has_crop_marks_effect(*source)) raster = fx::raster_effect_params(source->appearance->effects);
  const auto bounds = effect_bounds(*ready);
  if (bounds && !ds.options->outline_view && !raster.empty()) {
    RasterItem item;
    // Shadow images are kept by node identity alone, so a node that draws named definitions makes
    // them afresh.
    item.cacheable = caching && !std::holds_alternative<k::Symbol>(source->kind) &&
                     !names_definitions(*ds.document, *source);
    item.key_node = source;
    item.enclosing = ready;
    item.bounds = *bounds;
    const bool inside = std::any_of(raster.begin(), raster.end(), [](const fx::RasterEffectParams& e) {
      return std::holds_alternative<fx::InnerGlow>(e) || std::holds_alternative<fx::Feather>(e);
    });
    if (inside)
      if (auto g = clip_geometry(rs, ready); g && *g) item.outline = **g;
    item.draw = [ready](RenderState& r, RenderContext& c, const DrawState& d) { draw_node(r, c, d, *ready, true); };
    draw_with_raster_effects(rs, ctx, ds, item, raster);
    ctx.set_transform(Affine{});
    return;
  }
  draw_node(rs, ctx, ds, *ready, true);
}

void draw_with_effects(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node, bool caching) {
  const Node& n = *node;
  const float opacity = rs.opaque_node == &n ? 1.0f : n.opacity;
  if (!ds.options->outline_view && (opacity < 1.0f || n.blend != BlendMode::Normal || n.isolate)) {
    draw_layer(rs, ctx, ds, node_layer_request(rs, node, opacity),
               [node, caching](RenderState& r, RenderContext& c, const DrawState& d) {
                 draw_effects_expanded(r, c, d, node, caching);
               });
  } else {
    draw_effects_expanded(rs, ctx, ds, node, caching);
  }
  ++rs.drawn;
}

}  // namespace tindrel_render
