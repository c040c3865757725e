#include "engine/affinity/layers.hpp"

#include <algorithm>
#include <cmath>

#include "engine/affinity/curves.hpp"
#include "engine/affinity/embedded.hpp"
#include "engine/affinity/raster.hpp"

namespace tindrel_affinity {

namespace {

bool finite(double v) { return std::fabs(v) < INFINITY; }

bool finite(const Affine& t) {
  return finite(t.a) && finite(t.b) && finite(t.c) && finite(t.d) && finite(t.e) && finite(t.f);
}

// The bounds of every outline in the layer and below it, in document units.
void outline_bounds(const ImportedLayer& item, std::optional<Rect>& box) {
  auto add = [&](const std::vector<Subpath>& subpaths) {
    for (const auto& s : subpaths) {
      auto take = [&](Point p) {
        if (!finite(p.x) || !finite(p.y)) return;
        box = box ? Rect{std::min(box->x0, p.x), std::min(box->y0, p.y), std::max(box->x1, p.x), std::max(box->y1, p.y)}
                  : Rect{p.x, p.y, p.x, p.y};
      };
      take(s.start);
      for (const auto& seg : s.segments) {
        take(seg.c1);
        take(seg.c2);
        take(seg.end);
      }
    }
  };
  if (const auto* a = std::get_if<4>(&item.content.v)) add(a->outlines);
  if (const auto* sh = std::get_if<5>(&item.content.v)) add(sh->outlines);
  for (const auto& c : item.children) outline_bounds(c, box);
}

// True when the layer and everything below it draw with their own outlines and colours: no
// picture, no pixel mask and, unless `with_text`, no text.
bool drawn_by_outlines(const ImportedLayer& item, bool with_text) {
  const std::size_t tag = item.content.v.index();
  if (item.mask.kind != PixelImage::Kind::Nothing || tag == 7 || (!with_text && (tag == 0 || tag == 1))) return false;
  return std::ranges::all_of(item.children, [&](const ImportedLayer& c) { return drawn_by_outlines(c, with_text); });
}

// Every fill, line and text run below the layer painted with `paint`.
void repaint(ImportedLayer& item, const FillPaint& paint) {
  auto shape = [&](std::vector<FillPaint>& fills, std::vector<StrokeStyle>& strokes) {
    for (auto& f : fills) f = paint;
    for (auto& st : strokes) st.paint = paint;
  };
  if (auto* a = std::get_if<4>(&item.content.v)) shape(a->fills, a->strokes);
  if (auto* sh = std::get_if<5>(&item.content.v)) shape(sh->fills, sh->strokes);
  for (auto* t : {std::get_if<0>(&item.content.v), std::get_if<1>(&item.content.v)})
    if (t)
      for (auto& span : t->spans) span.fill = paint;
  for (auto& c : item.children) repaint(c, paint);
}

}  // namespace

// A colour or gradient overlay, opaque, at full opacity in the normal blend mode gives everything
// the layer draws the overlay's colour and keeps its coverage: the same as painting each fill and
// line with it (a gradient laid over the layer's bounds). False (the effect left out) for any other.
bool apply_overlay(ConvertContext& ctx, std::size_t effect, ImportedLayer& item) {
  const auto& g = ctx.graph;
  if (effect >= g.objects.size()) return false;
  const std::uint32_t klass = g.objects[effect].klass;
  if (klass != fourcc("GrdO") && klass != fourcc("ColO")) return false;
  const auto* blend = g.first_field(effect, fourcc("BlnM"));
  const auto* e = blend ? blend->get<StreamValue::Enum>() : nullptr;
  if (blend && !(e && e->value == 0)) return false;
  if (g.float_field(effect, fourcc("Opac")).value_or(1.0) < 0.999) return false;
  auto opaque = [](const PaintColour& c) { return c.components.empty() || c.components.back() >= 0.999; };
  std::optional<FillPaint> paint;
  if (klass == fourcc("ColO")) {
    auto colour = g.object_field(effect, fourcc("Colr"));
    if (auto c = colour ? read_colour(ctx, *colour) : std::nullopt; c && opaque(*c))
      paint = FillPaint{FillPaint::Solid{*c}};
  } else {
    auto fill = g.object_field(effect, fourcc("GrFl"));
    std::optional<Rect> box;
    outline_bounds(item, box);
    if (!fill || !box || !(box->x1 > box->x0) || !(box->y1 > box->y0)) return false;
    paint = read_fill_paint(ctx, *fill, Affine{box->x1 - box->x0, 0, 0, box->y1 - box->y0, box->x0, box->y0});
    const auto* gr = paint ? std::get_if<FillPaint::Gradient>(&paint->v) : nullptr;
    if (!gr || !std::ranges::all_of(gr->stops, [&](const PaintStop& s) { return opaque(s.colour); })) return false;
  }
  if (!paint || !drawn_by_outlines(item, true)) return false;
  repaint(item, *paint);
  return true;
}

namespace {

// The layer's lines widened by `grow` on each side and its fills edged by as much, all in `paint`
// (a layer drawn by outlines alone).
void outline_copy(ImportedLayer& item, double grow, const FillPaint& paint) {
  if (auto* sh = std::get_if<5>(&item.content.v)) {
    for (auto& st : sh->strokes) {
      st.paint = paint;
      st.width += 2 * grow;
      st.dash.reset();
      st.cap = st.join = 1;
      st.alignment = 0;
    }
    if (!sh->fills.empty()) {
      sh->fills = {paint};
      StrokeStyle edge;
      edge.paint = paint;
      edge.width = 2 * grow;
      sh->strokes.push_back(std::move(edge));
    }
  }
  if (auto* a = std::get_if<4>(&item.content.v)) {
    a->fills.clear();
    a->strokes.clear();
  }
  for (auto& c : item.children) outline_copy(c, grow, paint);
}

}  // namespace

// An outline effect outside the layer, solid and opaque, at full opacity in the normal mode: the
// layer's drawing widened by its radius in the outline's colour, laid beneath the layer's own
// children. False (the effect left out) for any other, or a layer that draws anything itself.
bool apply_outline(ConvertContext& ctx, std::size_t effect, ImportedLayer& item) {
  const auto& g = ctx.graph;
  if (effect >= g.objects.size() || g.objects[effect].klass != fourcc("Strk")) return false;
  const std::size_t tag = item.content.v.index();
  if (tag != 2 && tag != 3) return false;
  auto zero_enum = [&](const char(&f)[5]) {
    const auto* v = g.first_field(effect, fourcc(f));
    const auto* e = v ? v->get<StreamValue::Enum>() : nullptr;
    return !v || (e && e->value == 0);
  };
  if (!zero_enum("BlnM") || !zero_enum("Alig") || !zero_enum("Ftyp")) return false;
  if (g.float_field(effect, fourcc("Opac")).value_or(1.0) < 0.999) return false;
  const double radius = g.float_field(effect, fourcc("Radi")).value_or(0);
  auto colour = g.object_field(effect, fourcc("Colr"));
  auto c = colour ? read_colour(ctx, *colour) : std::nullopt;
  if (!(radius > 0 && radius < 1e6) || !c || (!c->components.empty() && c->components.back() < 0.999)) return false;
  // Checked before the copy, which would otherwise hold a second copy of any picture's pixels.
  if (!std::ranges::all_of(item.children, [](const ImportedLayer& l) { return drawn_by_outlines(l, false); }))
    return false;
  ImportedLayer under;
  under.content.v.emplace<3>();
  under.children = item.children;
  outline_copy(under, radius, FillPaint{FillPaint::Solid{*c}});
  item.children.insert(item.children.begin(), std::move(under));
  return true;
}

std::optional<LayerBlend> blend_of(std::uint16_t value, std::uint16_t set) {
  // Set 0, values 0..25.
  static constexpr std::uint8_t kSet0[26] = {0,  2,  4,  5,  6,  8,  9,  10, 11, 12, 13, 14, 15,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  if (value == 0) return LayerBlend::Normal;
  if (value > 25) return std::nullopt;
  if (set == 0) return LayerBlend(kSet0[value]);
  if (set == 1) {
    if (value == 2) return LayerBlend(3);
    if (value == 6) return LayerBlend(7);
    if (value == 15) return LayerBlend(16);
  }
  return std::nullopt;
}

std::expected<LayerList, AffinityError> convert_layers(ConvertContext& ctx, std::size_t parent, const Affine& transform,
                                                       std::uint64_t depth) {
  const auto& g = ctx.graph;
  LayerList out;
  const std::uint64_t d = depth + 1;
  for (std::size_t c : g.object_list_field(parent, fourcc("Chld"))) {
    const std::uint32_t klass = c < g.objects.size() ? g.objects[c].klass : 0;
    // Pixel masks make no item of their own: the first one masks the parent.
    if (klass == fourcc("MRst")) {
      if (g.bool_field(c, fourcc("Visi")) == false) continue;
      auto mask = raster::convert_pixel_mask(ctx, c, object_transform(transform, stream_transform(g, c)));
      if (!mask) return std::unexpected(mask.error());
      if (mask->kind == PixelImage::Kind::Nothing) continue;
      if (out.mask.kind == PixelImage::Kind::Nothing)
        out.mask = std::move(*mask);
      else
        push_warning(ctx, "several pixel masks on one layer (only the first is used)");
      continue;
    }
    if (d > kMaxLayerDepth) {
      push_warning(ctx, "layers nested deeper than 128 levels");
      continue;
    }
    if (++ctx.layer_count > kMaxLayers) return std::unexpected(safety_limit("too many layers"));
    if (!ctx.visiting.insert(c).second) {
      push_warning(ctx, "a layer that contains itself");
      continue;
    }
    ImportedLayer item;
    item.klass = klass;
    if (const auto* v = g.first_field(c, fourcc("Desc")); v && v->get<StreamValue::Str>())
      item.name = v->get<StreamValue::Str>()->text;
    item.visible = g.bool_field(c, fourcc("Visi")).value_or(true);
    item.locked = !g.bool_field(c, fourcc("Edtb")).value_or(true);
    item.opacity = std::clamp(g.float_field(c, fourcc("Opac")).value_or(1.0), 0.0, 1.0);
    if (const auto* v = g.first_field(c, fourcc("Blnd")); v && v->get<StreamValue::Enum>()) {
      const auto* e = v->get<StreamValue::Enum>();
      auto b = blend_of(e->value, e->id);
      if (!b) push_warning(ctx, "an unknown blend mode (imported as Normal)");
      item.blend = b.value_or(LayerBlend::Normal);
    } else if (g.bool_field(c, fourcc("PasT")) == false) {
      item.blend = LayerBlend::Normal;
    } else {
      item.blend = klass == fourcc("Grup") || klass == fourcc("Scop") ? LayerBlend::PassThrough : LayerBlend::Normal;
    }
    const Affine t = object_transform(transform, stream_transform(g, c));
    if (!finite(t)) {
      push_warning(ctx, "a layer with an invalid transform");
    } else {
      auto content = convert_object(ctx, c, klass, t, transform);
      if (!content) return std::unexpected(content.error());
      item.content = std::move(*content);
    }
    PixelImage children_mask;
    if (klass == fourcc("EmbN") && item.content.empty() && finite(t)) {
      auto nested = embedded_document_layers(ctx, c, t, d);
      if (!nested) return std::unexpected(nested.error());
      if (*nested) {
        item.content.v.emplace<3>();
        item.children = std::move((*nested)->items);
        children_mask = std::move((*nested)->mask);
      } else {
        push_warning(ctx, "embedded documents and symbols without a cached picture");
      }
    }
    // An embedded document's own layers come first; the object's children follow them.
    if (klass != fourcc("Comp")) {
      auto children = convert_layers(ctx, c, t, d);
      if (!children) return std::unexpected(children.error());
      for (auto& child : children->items) item.children.push_back(std::move(child));
      if (children_mask.kind == PixelImage::Kind::Nothing) children_mask = std::move(children->mask);
    }
    for (std::size_t a : g.object_list_field(c, fourcc("AdCh"))) {
      if (a < g.objects.size() && g.bool_field(a, fourcc("Visi")) == false) continue;
      const std::uint32_t ak = a < g.objects.size() ? g.objects[a].klass : 0;
      if (ak == fourcc("Comp") || ak == fourcc("PCrv") || ak == fourcc("ShpN")) {
        const Affine at = object_transform(t, stream_transform(g, a));
        OutlineBudget budget;
        if (auto outline = convert_outline(ctx, a, ak, at, budget)) {
          if (!item.clip_outlines) item.clip_outlines.emplace();
          for (auto& s : transform_subpaths(outline->subpaths, at)) item.clip_outlines->push_back(std::move(s));
        }
        continue;
      }
      if (ak == fourcc("MRst")) {
        auto mask = raster::convert_pixel_mask(ctx, a, object_transform(t, stream_transform(g, a)));
        if (!mask) return std::unexpected(mask.error());
        if (mask->kind == PixelImage::Kind::Nothing) continue;
        if (item.mask.kind == PixelImage::Kind::Nothing)
          item.mask = std::move(*mask);
        else
          push_warning(ctx, "several pixel masks on one layer (only the first is used)");
        continue;
      }
      push_warning_owned(ctx, std::string(kind_name(ak)) + " layers attached to other layers (imported without them)");
    }
    // An attached mask wins over the children's.
    if (item.mask.kind == PixelImage::Kind::Nothing) item.mask = std::move(children_mask);
    ctx.visiting.erase(c);
    if (const auto* fx = g.first_field(c, fourcc("FiEf")); fx && fx->get<StreamValue::Array>()) {
      // The overlays colour the layer's own drawing, not the outline laid beneath it.
      const auto effects = object_refs(fx->get<StreamValue::Array>()->items);
      std::vector<bool> settled(effects.size());  // switched off, or drawn
      for (std::size_t k = 0; k < effects.size(); ++k)
        settled[k] = effects[k] < g.objects.size() && g.bool_field(effects[k], fourcc("Enab")) == false;
      for (bool outlines : {false, true})
        for (std::size_t k = 0; k < effects.size(); ++k)
          if (!settled[k])
            settled[k] = outlines ? apply_outline(ctx, effects[k], item) : apply_overlay(ctx, effects[k], item);
      const bool live = std::ranges::find(settled, false) != settled.end();
      if (live) push_warning(ctx, "layer effects (shadows, glows, outlines, bevels\u2026)");
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

}  // namespace tindrel_affinity
