// Raster effects at drawing time: shadow and glow images, filtered offscreen items, inner glows,
// and the per-layer effects of an appearance.
#include "engine/render/raster_effects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/doc/reach.hpp"
#include "engine/effects/classification.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/render/boxes.hpp"
#include "engine/render/seams.hpp"

namespace tindrel_render {
namespace {

using namespace tindrel_doc;
namespace fx = tindrel_effects;

using boxes::inverse;
using boxes::map_box;

// Only the four linear coefficients are compared for a cached picture; the translation is left
// out, so a picture made at one position still fits after a pure move.
std::array<double, 4> linear_of(const Affine& t) { return {t.a, t.b, t.c, t.d}; }

// NaN and infinity both fail here, which has to be settled before a bound is floored and cast to
// an integer size.
bool finite_rect(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// The item drawn into its own single-threaded context; the renderer's layer depth is one higher
// and the knockout backdrop and clip stack are set aside meanwhile.
std::optional<raster::Pixmap> render_item(RenderState& rs, const DrawState& ds, const Content& draw, std::uint32_t w,
                                          std::uint32_t h, const Affine& transform, double pixel_size) {
  // RenderContext takes 16-bit sizes, so a side of 65536 would wrap to 0 in the casts below; an
  // empty side is refused as well.
  if (!raster::check_size(w, h) || w == 0 || h == 0 || w > 65535 || h > 65535) return std::nullopt;
  RenderContext off(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0);
  DrawState d = ds;
  d.transform = transform;
  d.pixel_size = pixel_size;
  d.multi_threaded = false;
  const Affine inv = inverse(transform);
  // The offscreen rectangle goes back through the inverse transform, so the drawing area describes
  // this picture and not the canvas of the caller.
  d.area = map_box(Rect{0, 0, double(w), double(h)}, inv);
  ImageRef backdrop = std::move(rs.knockout_backdrop);
  // A moved-from vector has no promised content, hence the explicit clear below before draw runs.
  std::vector<ClipRecord> clips = std::move(rs.clip_stack);
  rs.knockout_backdrop = nullptr;
  rs.clip_stack.clear();
  ++rs.layer_depth;
  draw(rs, off, d);
  --rs.layer_depth;
  rs.clip_stack = std::move(clips);
  rs.knockout_backdrop = std::move(backdrop);
  while (off.open_layers() > 0) off.pop_layer();
  // Recording has ended by now, so any effect nested inside draw has already finished its own
  // replay with the same scratch.
  auto px = off.render_new(rs.scratch);
  if (!px) return std::nullopt;
  return std::move(*px);
}

// Coverage of a path filled opaque, one byte per pixel.
std::vector<std::uint8_t> coverage(RenderState& rs, std::uint32_t w, std::uint32_t h, const Affine& transform,
                                   const CurvePath& path, raster::FillRule rule) {
  // The casts are unchecked: callers pass sides from 1 to 65535. If the render fails, the result
  // stays all zero, which reads as no coverage anywhere.
  RenderContext off(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0);
  off.set_transform(transform);
  off.set_fill_rule(rule);
  off.set_paint(raster::SolidPaint{{0, 0, 0, 1}});
  off.fill_path(path);
  std::vector<std::uint8_t> a(std::size_t{w} * h, 0);
  auto px = off.render_new(rs.scratch);
  if (!px) return a;
  // The paint is opaque, so byte 3 of each pixel, its alpha, is exactly the coverage.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = px->rgba[i * 4 + 3];
  return a;
}

// Builds a premultiplied picture of one colour from alpha values in 0 to 255, which must number w
// × h, as must the clip bytes if given. With alpha 200, opacity 0.5 and clip 128 the alpha is 100
// · 128 / 255 = 50.2, stored as 50, and a red of 0.5 is stored as 25.
ImageRef tinted_alpha(const std::vector<float>& alpha, std::uint32_t w, std::uint32_t h, std::array<float, 3> rgb,
                      float opacity, const std::vector<std::uint8_t>* clip) {
  auto im = std::make_shared<raster::Pixmap>();
  im->width = static_cast<std::uint16_t>(w);
  im->height = static_cast<std::uint16_t>(h);
  im->rgba.resize(std::size_t{w} * h * 4);
  // Clamping lets NaN through, so a NaN opacity is turned into 0 first and gives a blank picture.
  const float op = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    float a = std::clamp(alpha[i] * op, 0.0f, 255.0f);
    if (clip) a = a * (*clip)[i] / 255.0f;
    im->rgba[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(a));
    for (int c = 0; c < 3; ++c)
      im->rgba[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(a * rgb[c]), 0l, 255l));
  }
  return im;
}

// Places the image with its corner at (x, y) in device pixels, each image pixel covering `scale`
// of them. The context is left with an identity transform, default blend and the image as its
// paint, not with what the caller had set, so drawing afterwards must set its own state.
void draw_device_image(RenderContext& ctx, const ImageRef& image, double x, double y, BlendMode blend, bool medium,
                       double scale) {
  ctx.set_transform(Affine{scale, 0, 0, scale, x, y});
  ctx.set_paint(raster::ImagePaint{image, raster::Extend::Pad, raster::Extend::Pad, std::uint8_t(medium ? 1 : 0), 1.0f});
  ctx.set_paint_transform(Affine{});
  if (blend != BlendMode::Normal) ctx.set_blend({raster::Compose::SrcOver, rasteriser_blend_mode(blend)});
  ctx.fill_rect(Rect{0, 0, double(image->width), double(image->height)});
  ctx.set_transform(Affine{});
  ctx.set_blend({});
}

// The width is widened before multiplying, since a large picture's byte count can exceed 32 bits.
// A null image counts as nothing.
std::uint64_t image_bytes(const ImageRef& im) { return im ? std::uint64_t{im->width} * im->height * 4 : 0; }

// Both effect tables share one byte budget. The new entry gets the highest tick, so it is the last
// to be evicted, but a picture larger than the whole budget goes too. Callers therefore draw from
// their own reference and do not look the entry up again.
void store_effect_image(RenderState& rs, StampedTable<EffectImageEntry>& table, const CacheKey& key,
                        EffectImageEntry entry) {
  entry.tick = ++rs.effect_image_tick;
  table.entries[key] = {std::move(entry), rs.frame};
  auto total = [&] {
    std::uint64_t t = 0;
    for (const auto* tb : {&rs.shadow_cache, &rs.filtered_cache})
      for (const auto& [k, e] : tb->entries) t += image_bytes(e.value.image);
    return t;
  };
  // The full sum is taken once; each eviction then subtracts its own size.
  std::uint64_t used = total();
  while (used > kEffectImageBudget) {
    // Each round scans both tables for the lowest tick, the picture used longest ago. If neither
    // holds an entry, `from` stays null and the loop ends.
    StampedTable<EffectImageEntry>* from = nullptr;
    CacheKey oldest{};
    std::uint64_t tick = std::numeric_limits<std::uint64_t>::max();
    for (auto* tb : {&rs.shadow_cache, &rs.filtered_cache})
      for (const auto& [k, e] : tb->entries)
        if (e.value.tick < tick) {
          tick = e.value.tick;
          oldest = k;
          from = tb;
        }
    if (!from) break;
    used -= std::min(used, image_bytes(from->entries[oldest].value.image));
    from->entries.erase(oldest);
  }
}

// What a drop shadow and an outer glow have in common; a glow is a shadow with zero offset. Offset
// is in the item's own space, before the transform.
struct Behind {
  Point offset;
  // In document units, twice the standard deviation: blur 8 at pixel size 0.5 gives a deviation of
  // 8 pixels.
  double blur = 0;
  float opacity = 1;
  tindrel_color::Color color;
  BlendMode mode = BlendMode::Normal;
};

// Renders the item offscreen, keeps only its alpha, blurs and tints that, and draws it before the
// item itself. For a cacheable item the finished picture is kept with its placement, while the
// blend mode is applied at each drawing. `position` is the effect's index in its list and keeps
// several shadows of one item apart.
void draw_behind(RenderState& rs, RenderContext& ctx, const DrawState& ds, const RasterItem& item, const Behind& b,
                 std::uint64_t position) {
  const Affine& T = ds.transform;
  const double g = ds.pixel_size;
  // The low two bits hold the plate, the rest the slot plus position: 258 on plate 1 gives 1033.
  const CacheKey key{reinterpret_cast<std::uintptr_t>(item.key_node.get()), ((item.slot + position) << 2) | ds.plate};
  auto draw_entry = [&](const EffectImageEntry& e) {
    // Rounding to whole pixels lets the nearest-pixel drawing copy the picture unresampled. With
    // the point mapped to 100.4 and an offset of -30.4 it lands at 70, and still at 70 after a
    // move of 0.3.
    const Point at = T.apply(e.point);
    draw_device_image(ctx, e.image, std::round(at.x + e.offset.x), std::round(at.y + e.offset.y), b.mode, false, 1.0);
  };
  if (item.cacheable) {
    auto& t = rs.shadow_cache.entries;
    // The node's identity stands for its content: blur, colour and opacity are not compared, so
    // for a cacheable item a change to them has to come with a different node.
    if (auto it = t.find(key); it != t.end() && it->second.value.node.ptr_eq(item.key_node) &&
                               it->second.value.linear == linear_of(T)) {
      it->second.frame = rs.frame;
      it->second.value.tick = ++rs.effect_image_tick;
      draw_entry(it->second.value);
      return;
    }
  }
  const Rect moved{item.bounds.x0 + b.offset.x, item.bounds.y0 + b.offset.y, item.bounds.x1 + b.offset.x,
                   item.bounds.y1 + b.offset.y};
  const Rect dev = map_box(moved, T);
  // Three standard deviations of the blur in pixels, plus two: blur 8 at pixel size 0.5 gives 26.
  const double m = std::max(b.blur, 0.0) * 1.5 / g + 2.0;
  if (!finite_rect(dev) || !std::isfinite(m)) return;
  double x0 = std::floor(dev.x0 - m), y0 = std::floor(dev.y0 - m), x1 = std::ceil(dev.x1 + m),
         y1 = std::ceil(dev.y1 + m);
  // A cached picture must serve other positions of the item, so it is made whole; only a picture
  // used once may be cut to the canvas.
  if (!item.cacheable) {
    // Only what can reach the target is made.
    x0 = std::max(x0, -m);
    y0 = std::max(y0, -m);
    x1 = std::min(x1, std::ceil(ctx.width() + m));
    y1 = std::min(y1, std::ceil(ctx.height() + m));
  }
  const double w = x1 - x0, h = y1 - y0;
  // Written as a negation so that NaN fails too. Beyond these limits the shadow is left out and
  // the item is still drawn: 2000 × 2000 just passes, 2001 × 2000 does not.
  if (!(w >= 1 && h >= 1 && w <= 8192 && h <= 8192 && w * h <= 4000000)) return;
  // Read from the right: shift by the offset in item space, apply the transform, then bring the
  // picture's corner to the origin.
  const Affine off = Affine::translate(-x0, -y0).after(T).after(Affine::translate(b.offset.x, b.offset.y));
  auto px = render_item(rs, ds, item.draw, std::uint32_t(w), std::uint32_t(h), off, g);
  if (!px) return;
  // The item's colours are dropped here, but its transparency carries over, so a half-transparent
  // item casts a weaker shadow.
  std::vector<float> alpha(std::size_t(w) * std::size_t(h));
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = px->rgba[i * 4 + 3];
  fx::pixel::gaussian_blur_plane(alpha, std::size_t(w), std::size_t(h), 0.5 * b.blur / g);
  EffectImageEntry e;
  e.node = item.key_node;
  e.image = tinted_alpha(alpha, std::uint32_t(w), std::uint32_t(h), effect_color(b.color, ds.plate), b.opacity, nullptr);
  e.linear = linear_of(T);
  e.point = {item.bounds.x0 + b.offset.x, item.bounds.y0 + b.offset.y};
  const Point tp = T.apply(e.point);
  // Stored relative to the mapped reference point, so that a later drawing with another
  // translation finds the corner again.
  e.offset = {x0 - tp.x, y0 - tp.y};
  draw_entry(e);
  if (item.cacheable) store_effect_image(rs, rs.shadow_cache, key, std::move(e));
}

}  // namespace

// Each effect is measured on the bounds as already grown, so the outsets add up: two of 10 widen
// each side by 20. An outset that is not finite or not positive is ignored.
Rect grown_by_raster_outsets(const std::vector<RasterEffect>& effects, Rect bounds) {
  for (const auto& e : effects) {
    const double ext = fx::raster_entry_outset(e, {bounds.x0, bounds.y0, bounds.x1, bounds.y1});
    if (std::isfinite(ext) && ext > 0) bounds = {bounds.x0 - ext, bounds.y0 - ext, bounds.x1 + ext, bounds.y1 + ext};
  }
  return bounds;
}

// How far beyond the canvas, in device pixels, content can still affect visible pixels. The
// effects run one after another, so their reaches add: feather radius 4 and blur radius 2 at pixel
// size 0.5 give 2 + 12 + 6 = 20. Empty when an effect sets no limit; draw_filtered then keeps the
// whole box and only lowers the resolution.
std::optional<double> filtered_clip_margin(const std::vector<RasterEffect>& effects, double pixel_size) {
  double margin = 2.0;
  for (const auto& e : effects) {
    if (const auto* f = std::get_if<fx::Feather>(&e)) margin += 1.5 * f->radius / pixel_size;
    else if (const auto* b = std::get_if<fx::GaussianBlur>(&e)) margin += 1.5 * b->radius / pixel_size;
    else if (const auto* k = std::get_if<fx::RasterParams>(&e)) {
      const auto m = fx::pixel::raster_effect_clip_margin(*k);
      if (!m) return std::nullopt;
      margin += *m / pixel_size;
    }
  }
  return margin;
}

namespace {

// Tells whether an effect needs the item as pixels. A feather or blur of radius 0 changes nothing,
// so it does not force an offscreen picture.
bool filters_pixels(const RasterEffect& e) {
  if (const auto* f = std::get_if<fx::Feather>(&e)) return f->radius > 0;
  if (const auto* b = std::get_if<fx::GaussianBlur>(&e)) return b->radius > 0;
  return std::holds_alternative<fx::RasterParams>(e);
}

// Renders the item offscreen, runs the filters over the pixels in list order and draws the result.
// A box over the pixel budget is first cut to the canvas plus margin, then, if still too large,
// rendered smaller and enlarged on drawing.
void draw_filtered(RenderState& rs, RenderContext& ctx, const DrawState& ds, const RasterItem& item,
                   const std::vector<RasterEffect>& effects) {
  const Affine& T = ds.transform;
  const double g = ds.pixel_size;
  const Rect wide = grown_by_raster_outsets(effects, item.bounds);
  const std::optional<double> margin = filtered_clip_margin(effects, g);
  Rect box = map_box(wide, T);
  box = {box.x0 - 2, box.y0 - 2, box.x1 + 2, box.y1 + 2};
  const double W = ctx.width(), H = ctx.height();
  if (!finite_rect(box) || box.x1 < 0 || box.y1 < 0 || box.x0 > W || box.y0 > H) return;
  const double area = (box.x1 - box.x0) * (box.y1 - box.y0);
  const bool clipped = area > kMaxFilteredPixels;
  if (clipped && margin && std::isfinite(*margin))
    box = {std::max(box.x0, -*margin), std::max(box.y0, -*margin), std::min(box.x1, W + *margin),
           std::min(box.y1, H + *margin)};
  const double x0 = std::floor(box.x0), y0 = std::floor(box.y0);
  const double w = std::max(1.0, box.x1 - x0), h = std::max(1.0, box.y1 - y0);
  // The scale never exceeds 1. A box with four times the budgeted pixels gets 0.5, and a side of
  // 131070 also gets 0.5 so that it fits in 16 bits.
  const double s = std::min({1.0, std::sqrt(kMaxFilteredPixels / (w * h)), 65535.0 / w, 65535.0 / h});
  const auto ow = static_cast<std::uint32_t>(std::clamp(std::ceil(w * s), 1.0, 65535.0));
  const auto oh = static_cast<std::uint32_t>(std::clamp(std::ceil(h * s), 1.0, 65535.0));
  // A cut picture fits only the current position and a shrunken one is not at device resolution,
  // so neither is kept.
  const bool cache = item.cacheable && !clipped && s == 1.0;
  const CacheKey key{reinterpret_cast<std::uintptr_t>(item.key_node.get()), (item.slot << 2) | ds.plate};
  // A cached picture is reused only under the enclosing node it was made for; without one the
  // item's own node takes its place.
  const void* reference = item.enclosing ? item.enclosing->get() : item.key_node.get();
  if (cache) {
    auto& t = rs.filtered_cache.entries;
    if (auto it = t.find(key); it != t.end() && it->second.value.node.ptr_eq(item.key_node) &&
                               it->second.value.linear == linear_of(T) && it->second.value.reference == reference) {
      it->second.frame = rs.frame;
      it->second.value.tick = ++rs.effect_image_tick;
      const Point at = T.apply(it->second.value.point);
      draw_device_image(ctx, it->second.value.image, std::round(at.x + it->second.value.offset.x),
                        std::round(at.y + it->second.value.offset.y), BlendMode::Normal, false, 1.0);
      return;
    }
  }
  const Affine off = Affine::scale(s, s).after(Affine::translate(-x0, -y0)).after(T);
  auto px = render_item(rs, ds, item.draw, ow, oh, off, g / s);
  if (!px) return;
  // Document units per offscreen pixel, so that radii keep their visible size when shrunk. At
  // pixel size 0.5 and scale 0.5 this is 1: radius 8 then gives a deviation of 4 offscreen pixels,
  // which are 8 on the device, the same as at full scale.
  const double d = g / s;
  const Affine to_doc = inverse(off);
  // Each filter works on the result of the one before, so list order matters. Shadows and glows
  // match no branch and are passed over.
  for (const auto& e : effects) {
    if (const auto* f = std::get_if<fx::Feather>(&e); f && f->radius > 0) {
      fx::pixel::gaussian_blur_rgba8(px->rgba, ow, oh, 0.5 * f->radius / d);
      if (item.outline) {
        // The blur also spreads outwards; multiplying by the sharp outline keeps the softness
        // inside the shape. All four bytes are scaled alike because they are premultiplied.
        const auto mask = coverage(rs, ow, oh, off, item.outline->path, item.outline->rule);
        for (std::size_t i = 0; i < mask.size(); ++i)
          for (int c = 0; c < 4; ++c)
            px->rgba[i * 4 + c] = static_cast<std::uint8_t>((px->rgba[i * 4 + c] * mask[i] + 127) / 255);
      }
    } else if (const auto* b = std::get_if<fx::GaussianBlur>(&e); b && b->radius > 0) {
      fx::pixel::gaussian_blur_rgba8(px->rgba, ow, oh, 0.5 * b->radius / d);
    } else if (const auto* k = std::get_if<fx::RasterParams>(&e)) {
      fx::pixel::RasterContext rc;
      rc.to_document = {to_doc.a, to_doc.b, to_doc.c, to_doc.d, to_doc.e, to_doc.f};
      rc.pixel_size = d;
      rc.origin = {(item.bounds.x0 + item.bounds.x1) * 0.5, (item.bounds.y0 + item.bounds.y1) * 0.5};
      rc.half_diagonal = 0.5 * std::hypot(item.bounds.x1 - item.bounds.x0, item.bounds.y1 - item.bounds.y0);
      const double ppi = std::isfinite(ds.document->raster_resolution) ? ds.document->raster_resolution : 72.0;
      // 72 over the document's resolution, held between 1 and 2400: 300 gives 0.24, and a
      // resolution that is not finite counts as 72 and gives 1.
      rc.line_height = 72.0 / std::min(std::max(ppi, 1.0), 2400.0);
      // A plate of 1 or 2 takes precedence over the document's own colour mode.
      rc.color_mode = ds.plate == 1 ? 2 : ds.plate == 2 ? 3 : (ds.document->cmyk ? 1 : 0);
      fx::pixel::apply_raster_effect(*k, px->rgba, ow, oh, rc);
    }
  }
  auto image = std::make_shared<const raster::Pixmap>(std::move(*px));
  if (cache) {
    EffectImageEntry e;
    e.node = item.key_node;
    e.image = image;
    e.linear = linear_of(T);
    e.point = {item.bounds.x0, item.bounds.y0};
    const Point tp = T.apply(e.point);
    e.offset = {x0 - tp.x, y0 - tp.y};
    e.reference = reference;
    store_effect_image(rs, rs.filtered_cache, key, std::move(e));
  }
  // At full scale the corner is a whole pixel and nearest sampling copies the picture exactly;
  // only an enlarged one needs smoothing.
  draw_device_image(ctx, image, x0, y0, BlendMode::Normal, s < 1.0, 1.0 / s);
}

}  // namespace

// The colour is resolved at full alpha, because the opacity is applied separately by tinted_alpha
// or by a layer.
std::array<float, 3> effect_color(const tindrel_color::Color& c, tindrel_color::PlateMode plate) {
  const auto v = tindrel_color::paint_rgba_for_render(plate, c, 1.0f);
  return {v[0], v[1], v[2]};
}

// Blurs a coverage mask, tints it, cuts it to the outline and draws it over the item.
void draw_inner_glow(RenderState& rs, RenderContext& ctx, const DrawState& ds, const ClipGeometry& outline,
                     const tindrel_effects::InnerGlow& glow) {
  const Affine& T = ds.transform;
  const double g = ds.pixel_size;
  // An empty path leaves these bounds infinite, and the check after it ends the function.
  const Rect ob = [&] {
    Rect r{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const auto& e : outline.path)
      for (const auto& p : e.points()) tindrel_geom::rect_add(r, p);
    return r;
  }();
  if (!finite_rect(ob)) return;
  const double grow = 2.0 + std::max(glow.blur, 0.0) * 1.5 / g;
  Rect dev = map_box(ob, T);
  dev = {std::max(dev.x0 - grow, -grow), std::max(dev.y0 - grow, -grow), std::min(dev.x1 + grow, ctx.width() + grow),
         std::min(dev.y1 + grow, ctx.height() + grow)};
  if (!finite_rect(dev) || !(dev.x1 > dev.x0) || !(dev.y1 > dev.y0)) return;
  const double x0 = std::floor(dev.x0), y0 = std::floor(dev.y0);
  const auto w = static_cast<std::uint32_t>(std::clamp(std::ceil(dev.x1 - x0), 1.0, 65535.0));
  const auto h = static_cast<std::uint32_t>(std::clamp(std::ceil(dev.y1 - y0), 1.0, 65535.0));
  if (!raster::check_size(w, h)) return;
  const Affine off = Affine::translate(-x0, -y0).after(T);
  const auto inside = coverage(rs, w, h, off, outline.path, outline.rule);
  std::vector<float> source(inside.size());
  // From the centre, the blurred shape itself is the glow, strongest inside and fading at the
  // edge; otherwise the blurred surroundings bleed inwards from the edge.
  if (glow.from_center) {
    for (std::size_t i = 0; i < inside.size(); ++i) source[i] = inside[i];
  } else {
    // The region outside the shape, within a frame beyond the blur's reach.
    const double e = 4 * g + 2 * std::max(glow.blur, 0.0);
    CurvePath outside = outline.path;
    // The frame must end outside the bitmap or its blurred edge would show: with blur 10 and pixel
    // size 1 it lies 24 out, while the bitmap reaches 17 and a little rounding.
    const Rect f{ob.x0 - e, ob.y0 - e, ob.x1 + e, ob.y1 + e};
    outside.push_back(tindrel_geom::CurveElement::move_to({f.x0, f.y0}));
    outside.push_back(tindrel_geom::CurveElement::line_to({f.x1, f.y0}));
    outside.push_back(tindrel_geom::CurveElement::line_to({f.x1, f.y1}));
    outside.push_back(tindrel_geom::CurveElement::line_to({f.x0, f.y1}));
    outside.push_back(tindrel_geom::CurveElement::close_path());
    // The frame adds one crossing for points within it, so even-odd turns a simple shape into a
    // hole and fills around it.
    const auto out = coverage(rs, w, h, off, outside, raster::FillRule::EvenOdd);
    for (std::size_t i = 0; i < out.size(); ++i) source[i] = out[i];
  }
  tindrel_effects::pixel::gaussian_blur_plane(source, w, h, std::max(0.0, 0.5 * glow.blur) / g);
  const ImageRef im = tinted_alpha(source, w, h, effect_color(glow.color, ds.plate), 1.0f, &inside);
  // Mode and opacity belong to the layer, which is why the picture is tinted at opacity 1 and
  // drawn with the normal mode; otherwise the opacity would count twice.
  const bool layer = glow.mode != BlendMode::Normal || glow.opacity < 1.0f;
  if (layer) {
    ctx.set_transform(Affine{});
    ctx.push_layer(raster::LayerSpec{std::nullopt, {raster::Compose::SrcOver, rasteriser_blend_mode(glow.mode)}, glow.opacity,
                                     nullptr, std::nullopt});
  }
  draw_device_image(ctx, im, x0, y0, BlendMode::Normal, false, 1.0);
  if (layer) ctx.pop_layer();
}

// Paints from back to front: shadows and outer glows in list order, then the item, filtered or
// drawn directly, then inner glows, which need an outline. `item.draw` may run several times, once
// per shadow that is not cached and once for the item, so it must be repeatable.
void draw_with_raster_effects(RenderState& rs, RenderContext& ctx, const DrawState& ds, const RasterItem& item,
                              const std::vector<RasterEffect>& effects) {
  for (std::size_t i = 0; i < effects.size(); ++i) {
    if (const auto* s = std::get_if<fx::DropShadow>(&effects[i]))
      draw_behind(rs, ctx, ds, item, Behind{{s->x, s->y}, s->blur, s->opacity, s->color, s->mode}, i);
    else if (const auto* o = std::get_if<fx::OuterGlow>(&effects[i]))
      draw_behind(rs, ctx, ds, item, Behind{{0, 0}, o->blur, o->opacity, o->color, o->mode}, i);
  }
  if (std::any_of(effects.begin(), effects.end(), filters_pixels)) draw_filtered(rs, ctx, ds, item, effects);
  else item.draw(rs, ctx, ds);
  if (item.outline)
    for (const auto& e : effects)
      if (const auto* g = std::get_if<fx::InnerGlow>(&e)) draw_inner_glow(rs, ctx, ds, *item.outline, *g);
  ctx.set_transform(Affine{});
}

void draw_appearance_layers(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node,
                            bool cacheable, const CurvePath& path, FillRule rule, const Rect& bounds,
                            std::vector<PathRef>* slots) {
  const Appearance& a = *node->appearance;
  // The reach of the whole stroke list, used to widen the bounds of each layer alike.
  const double reach = appearance::stroke_list_extent(a);
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const AppearanceItem& layer = a.items[i];
    const bool visible = std::visit(
        [](const auto& l) { return l.visible && !std::holds_alternative<tindrel_color::NoPaint>(l.paint); }, layer);
    if (!visible) continue;
    const auto& effects = std::visit([](const auto& l) -> const std::vector<Effect>& { return l.effects; }, layer);
    // The layer's own vector effects act on the node's effected path.
    PathRef own;
    const CurvePath* lp = &path;
    Rect lb = bounds;
    if (!path.empty() && fx::any_visible_vector_effect(effects)) {
      // A filled slot is used as it is, so the slots handed in must belong to this same node and
      // path. A layer without a slot has its path computed anew on every call.
      PathRef* slot = slots && i < slots->size() ? &(*slots)[i] : nullptr;
      if (slot && *slot) own = *slot;
      else {
        own = std::make_shared<const CurvePath>(fx::apply_vector_effects_to_curves(
            effects, path, boxes::curve_bounds(path), fx::EffectContext::for_node(*node)));
        if (slot) *slot = own;
      }
      lp = own.get();
      // An empty result has no bounds of its own, so the node's bounds stay in use.
      if (!own->empty()) lb = boxes::curve_bounds(*own);
    }
    const auto raster = fx::raster_effect_params(effects);
    if (raster.empty()) {
      draw_appearance_item(rs, ctx, ds, *node, layer, *lp, rule, lb);
      continue;
    }
    RasterItem item;
    item.cacheable = cacheable;
    // Spacing by 256 leaves room for effect positions: the third effect of layer 0 gets 258, the
    // first of layer 1 gets 512.
    item.slot = (i + 1) * 256;
    item.key_node = node;
    if (std::holds_alternative<FillLayer>(layer)) {
      item.outline = ClipGeometry{*lp, rule};
    } else {
      const auto& s = std::get<StrokeLayer>(layer);
      const auto arrows = seams::arrowheads(*lp, s);
      const bool closed = !lp->empty() && lp->back().kind == tindrel_geom::ElemKind::ClosePath;
      // A centred outline puts half its width on each side, so an aligned stroke of 3 is outlined
      // at 6 to cover the full 3 on its own side.
      const double w = (s.align != StrokeAlign::Center && closed) ? s.width * 2 : s.width;
      item.outline = ClipGeometry{seams::outline_stroke(arrows.path, s, w, ds.pixel_size * 0.25), raster::FillRule::NonZero};
    }
    item.bounds = {lb.x0 - reach, lb.y0 - reach, lb.x1 + reach, lb.y1 + reach};
    const Node* n = node.get();
    // `lp` may point into `own`, whose captured copy keeps that path alive. The node and layer are
    // held by address and live as long as `item.key_node`.
    item.draw = [n, &layer, lp, own, rule, lb](RenderState& r, RenderContext& c, const DrawState& d) {
      draw_appearance_item(r, c, d, *n, layer, *lp, rule, lb);
    };
    draw_with_raster_effects(rs, ctx, ds, item, raster);
    ctx.set_transform(Affine{});
  }
}

void draw_effected_layers(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                          const CurvePath& path, FillRule rule, const Rect& bounds, std::vector<PathRef>* slots) {
  // Only the node that the render state itself holds has a lasting identity. Any other is copied
  // into a new reference whose address means nothing later, so its pictures are not cached.
  const bool shared = rs.enclosing_node && rs.enclosing_node->get() == &node;
  const NodeRef ref = shared ? *rs.enclosing_node : NodeRef::make(Node(node));
  const auto raster = fx::raster_effect_params(node.appearance->effects);
  if (raster.empty()) {
    draw_appearance_layers(rs, ctx, ds, ref, shared, path, rule, bounds, slots);
    ctx.set_transform(Affine{});
    return;
  }
  const double reach = appearance::stroke_list_extent(*node.appearance);
  RasterItem item;
  item.cacheable = shared;
  item.key_node = ref;
  item.outline = ClipGeometry{path, rule};
  item.bounds = {bounds.x0 - reach, bounds.y0 - reach, bounds.x1 + reach, bounds.y1 + reach};
  // The path is captured by reference, so this function must not outlive the call. Passing the
  // slots along saves recomputing the layer paths when a shadow draws the layers and the item then
  // draws them again.
  item.draw = [ref, shared, &path, rule, bounds, slots](RenderState& r, RenderContext& c, const DrawState& d) {
    draw_appearance_layers(r, c, d, ref, shared, path, rule, bounds, slots);
  };
  draw_with_raster_effects(rs, ctx, ds, item, raster);
  ctx.set_transform(Affine{});
}

}  // namespace tindrel_render
