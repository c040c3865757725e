/*
 * Bakes colour adjustments into the colours they act on and strips them from the effect lists,
 * giving back a changed copy of the node, or nothing when there was nothing to change.
 * adjust_node_colors is the way in for a document node: it expands an adjusted symbol first, then
 * hands over to recolor_node. That walk goes from the leaves up: children, then each layer's own
 * adjustments, then the node's list over its whole subtree through recolor_with. Embedded images
 * go through a callback that stores the recoloured picture in the document under a new key.
 */
#include "engine/effects/recolor.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/doc/expand.hpp"
#include "engine/effects/classification.hpp"
#include "engine/effects/effect_lists.hpp"
#include "engine/effects/node_expansion.hpp"

namespace tindrel_effects {

namespace nk = tindrel_doc::node::kind;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;

namespace {

// Recolours the paint in place; whether anything changed.
bool recolor_paint(tindrel_color::Paint& paint, const AdjustmentList& list) {
  const bool changed = tindrel_color::paint_map_colors(
      paint, [&](tindrel_color::Color& c, std::optional<std::string>& swatch, float&) {
        const tindrel_color::Color n = adjust_color(list, c);
        // Model and bits must both match for a colour to count as unchanged, and its swatch link
        // then stays. A changed colour loses the link, because the swatch no longer describes it.
        if (n.model == c.model && n.same_bits(c)) return false;
        c = n;
        swatch.reset();
        return true;
      });
  // A gradient holds a swatch link of its own besides those the callback sees, so one changed
  // colour is enough to drop it.
  if (changed)
    if (auto* g = std::get_if<tindrel_color::GradientPaint>(&paint)) g->swatch.reset();
  return changed;
}

// The document's colour walk with fills, strokes and images on: layers, text runs, mesh colours,
// image keys and every child, copy-on-write.
std::optional<Node> recolor_with(const Node& n, const AdjustmentList& list, const ImageRecolorer& images) {
  std::optional<Node> c;
  auto mut = [&]() -> Node& {
    if (!c) c = n;
    return *c;
  };
  {
    tindrel_doc::Appearance app = *n.appearance;
    bool changed = false;
    // The call stands to the left of ||, so it runs for every item; the other way round,
    // recolouring would stop after the first changed paint.
    for (auto& item : app.items) changed = recolor_paint(tindrel_doc::item_paint(item), list) || changed;
    if (changed) mut().appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(app));
  }
  if (const auto* t = std::get_if<nk::Type>(&n.kind)) {
    tindrel_doc::TextObject text = *t->text;
    bool changed = false;
    for (auto& run : text.runs) {
      changed = recolor_paint(run.style.fill, list) || changed;
      changed = recolor_paint(run.style.stroke, list) || changed;
    }
    if (changed) *std::get<nk::Type>(mut().kind).text = std::move(text);
  } else if (const auto* im = std::get_if<nk::Image>(&n.kind)) {
    if (images)
      if (auto key = images(im->image->key, list); key && *key != im->image->key)
        std::get<nk::Image>(mut().kind).image->key = std::move(*key);
  } else if (const auto* m = std::get_if<nk::Mesh>(&n.kind)) {
    auto points = m->points;
    bool changed = false;
    for (auto& p : points) {
      const auto nc = adjust_color(list, p.color);
      if (!(nc.model == p.color.model && nc.same_bits(p.color))) p.color = nc, changed = true;
    }
    if (changed) std::get<nk::Mesh>(mut().kind).points = std::move(points);
  } else if (const auto* kids = tindrel_doc::node::children_of(n.kind)) {
    for (std::size_t i = 0; i < kids->size(); ++i)
      if (auto r = recolor_with(*(*kids)[i], list, images))
        (*tindrel_doc::node::children_of(mut().kind))[i] = NodeRef::make(std::move(*r));
  }
  return c;
}

const std::vector<tindrel_doc::Effect>& layer_effects(const tindrel_doc::AppearanceItem& item) {
  return std::visit([](const auto& l) -> const std::vector<tindrel_doc::Effect>& { return l.effects; }, item);
}

}  // namespace

// Children are visited without an inherited list because this node's adjustments reach them
// afterwards, when recolor_with walks the whole subtree. A child's own adjustments therefore act
// first and an ancestor's act on their result.
std::optional<Node> recolor_node(const Node& n, const std::optional<AdjustmentList>& inherited,
                                 const ImageRecolorer& images) {
  std::optional<Node> c;
  auto mut = [&]() -> Node& {
    if (!c) c = n;
    return *c;
  };
  if (const auto* kids = tindrel_doc::node::children_of(n.kind))
    for (std::size_t i = 0; i < kids->size(); ++i)
      if (auto r = recolor_node(*(*kids)[i], std::nullopt, images))
        (*tindrel_doc::node::children_of(mut().kind))[i] = NodeRef::make(std::move(*r));
  for (std::size_t i = 0; i < n.appearance->items.size(); ++i) {
    const AdjustmentList l = color_adjustment_params_collect(layer_effects(n.appearance->items[i]));
    if (l.empty()) continue;
    // The copy is made whether or not a colour changes, since the adjustments must leave the
    // layer's list either way; left there, they would be applied again by a later pass.
    auto& item = mut().appearance.make_mut().items[i];
    recolor_paint(tindrel_doc::item_paint(item), l);
    std::visit([](auto& layer) { remove_color_adjustments(layer.effects); }, item);
  }
  AdjustmentList list = color_adjustment_params_collect(n.appearance->effects);
  // The node's own adjustments go in front: own [A, B] with inherited [C] gives [A, B, C].
  if (inherited) list.insert(list.end(), inherited->begin(), inherited->end());
  if (list.empty()) return c;
  remove_color_adjustments(mut().appearance.make_mut().effects);
  // The line above has filled c, which already holds the recoloured children and layers. If no
  // colour changes here, c stays as the copy without its adjustments.
  if (auto r = recolor_with(*c, list, images)) c = std::move(r);
  return c;
}

std::optional<Node> adjust_node_colors(tindrel_doc::Document& doc, const Node& node) {
  std::optional<Node> expanded;
  // A symbol node refers to its artwork by name, so the colours can only be changed on an
  // expansion of it. The first definition with that name is used, and one without art is passed on
  // as null.
  if (const auto* s = std::get_if<nk::Symbol>(&node.kind); s && has_color_adjustment(node)) {
    const Node* def = nullptr;
    for (const auto& d : doc.symbols)
      if (d.name == s->symbol) {
        def = d.art ? d.art.get() : nullptr;
        break;
      }
    expanded = expand_with_effects(node, def);
    if (!expanded) return std::nullopt;
  }
  const ImageRecolorer images = [&doc](const std::string& key, const AdjustmentList& list) {
    return recolor_document_image(doc.images, key, list);
  };
  return recolor_node(expanded ? *expanded : node, std::nullopt, images);
}

std::optional<std::string> recolor_document_image(ImageTable& images, const std::string& key, const AdjustmentList& list) {
  const auto it = images.find(key);
  if (it == images.end()) return std::nullopt;
  auto recoloured = recolor_image_bytes(it->second, list);
  if (!recoloured) return std::nullopt;
  std::string new_key = tindrel_doc::image_key(*recoloured);
  images.insert_or_assign(new_key, std::move(*recoloured));
  return new_key;
}

std::optional<tindrel_doc::EmbeddedImage> recolor_image_bytes(const tindrel_doc::EmbeddedImage& image,
                                                              const AdjustmentList& list) {
  // The declared size is checked against this limit from the header, before any pixel is decoded.
  tl::image::DecodeOptions options;
  options.limits.max_bytes = tindrel_doc::live::kExpandByteBudget;
  auto px = image.decode(options);
  if (!px || px->layout != tl::image::Layout::Rgba8) return std::nullopt;
  std::unordered_map<std::uint32_t, std::uint32_t> cache;
  bool changed = false;
  auto& d = px->data;
  for (std::size_t i = 0; i + 3 < d.size(); i += 4) {
    if (d[i + 3] == 0) continue;
    // Red sits in the low byte: (255, 128, 0) packs to 0x0080FF, which is 33023. Alpha is left out
    // of the key, so pixels that differ only in alpha share one cached result.
    const std::uint32_t rgb = std::uint32_t{d[i]} | std::uint32_t{d[i + 1]} << 8 | std::uint32_t{d[i + 2]} << 16;
    auto [slot, fresh] = cache.try_emplace(rgb, 0);
    if (fresh) slot->second = adjust_packed_rgb(list, rgb);
    const std::uint32_t out = slot->second;
    if (out == rgb) continue;
    d[i] = out & 0xFF, d[i + 1] = (out >> 8) & 0xFF, d[i + 2] = (out >> 16) & 0xFF;
    changed = true;
  }
  if (!changed) return std::nullopt;
  auto png = tl::image::encode_png(*px);
  if (!png) return std::nullopt;
  return tindrel_doc::EmbeddedImage::png(std::move(*png));
}

}  // namespace tindrel_effects
