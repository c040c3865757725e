// Compositing layers: a plain clip, a rasteriser layer, or an offscreen image composited afterwards,
// alone or over a copy of its backdrop.
#include <algorithm>
#include <cmath>

#include "engine/doc/walk.hpp"
#include "engine/render/boxes.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render {
namespace {

using boxes::inverse;
using boxes::map_box;

raster::Blend source_over(BlendMode m) { return {raster::Compose::SrcOver, rasteriser_blend_mode(m)}; }

// The content paints straight into the current target, under one extra clip. The record goes onto
// the stack in step with the pushed clip layer, so draw_layer can compare the two counts and
// capture_backdrop can reopen the clip. The clip is dereferenced, so it must be set; draw_layer
// checks that before choosing this path.
void plain_clip(RenderState& rs, RenderContext& ctx, const DrawState& ds, const LayerRequest& req,
                const Content& content) {
  ctx.set_transform(ds.transform);
  ctx.set_fill_rule(req.rule);
  ctx.push_clip_layer(*req.clip);
  rs.clip_stack.push_back(ClipRecord{*req.clip, req.rule, ds.transform});
  content(rs, ctx, ds);
  rs.clip_stack.pop_back();
  ctx.pop_layer();
}

void raster_layer(RenderState& rs, RenderContext& ctx, const DrawState& ds, const LayerRequest& req,
                  const Content& content) {
  ctx.set_transform(ds.transform);
  if (req.clip) ctx.set_fill_rule(req.rule);
  ctx.push_layer(raster::LayerSpec{req.clip, source_over(req.blend), req.opacity, req.mask, std::nullopt});
  // While the depth is above zero, draw_layer does not choose a backdrop capture for nested
  // requests: this layer has no record on the clip stack, so it could not be reopened.
  ++rs.layer_depth;
  // The content starts on a fresh layer, so the outer knockout backdrop is hidden from it and put
  // back afterwards.
  ImageRef saved = std::move(rs.knockout_backdrop);
  rs.knockout_backdrop = nullptr;
  content(rs, ctx, ds);
  rs.knockout_backdrop = std::move(saved);
  --rs.layer_depth;
  ctx.pop_layer();
}

// Whole canvas pixels, stored as origin and size rather than as two corners.
struct Area {
  std::uint16_t x0, y0, w, h;
};

// Without bounds the whole canvas is used. Otherwise the transformed box gets a margin of 2
// pixels, is cut to the canvas and rounded outwards: on a canvas 100 wide, 10.4 to 20.2 becomes
// 8.4 to 22.2, then 8 to 23, so x0 is 8 and w is 15.
std::optional<Area> offscreen_area(const RenderContext& ctx, const DrawState& ds, const LayerRequest& req) {
  const double W = ctx.width(), H = ctx.height();
  double x0 = 0, y0 = 0, x1 = W, y1 = H;
  if (req.bounds) {
    const Rect b = map_box(*req.bounds, ds.transform);
    x0 = std::max(b.x0 - 2.0, 0.0);
    y0 = std::max(b.y0 - 2.0, 0.0);
    x1 = std::min(b.x1 + 2.0, W);
    if (std::isnan(x1)) x1 = b.x1 + 2.0;
    y1 = std::min(b.y1 + 2.0, H);
    if (std::isnan(y1)) y1 = b.y1 + 2.0;
    // A box wholly left of or above the canvas would end before it starts; this makes it empty
    // instead.
    x1 = std::max(x1, x0);
    y1 = std::max(y1, y0);
    x0 = std::max(std::floor(x0), 0.0);
    y0 = std::max(std::floor(y0), 0.0);
    x1 = std::min(std::ceil(x1), W);
    y1 = std::min(std::ceil(y1), H);
  }
  // The test is written in the negative so that a NaN edge, for which every comparison is false,
  // also counts as empty.
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  auto c16 = [](double v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)); };
  return Area{c16(x0), c16(y0), c16(x1 - x0), c16(y1 - y0)};
}

// Moves the drawing so that the area's corner lands on pixel 0,0 of the offscreen image. The
// visible area is then the image rectangle taken back through the shifted transform, so it is in
// the content's own coordinates.
DrawState offscreen_state(const DrawState& ds, const Area& a) {
  DrawState o = ds;
  o.transform.e -= a.x0;
  o.transform.f -= a.y0;
  const Rect area = map_box(Rect{0, 0, double(a.w), double(a.h)}, inverse(o.transform));
  o.area = area;
  o.multi_threaded = false;
  return o;
}

// The canvas so far as an image; the context is emptied and given the image and its open clips back.
std::optional<ImageRef> capture_backdrop(RenderState& rs, RenderContext& ctx, const Area& a) {
  ctx.flush();
  // The open layers are the clips of the stack (see draw_layer): closed for the render, pushed again
  // below.
  while (ctx.open_layers() > 0) ctx.pop_layer();
  auto canvas = ctx.render_new(rs.scratch);
  if (!canvas) return std::nullopt;
  ImageRef whole = std::make_shared<const raster::Pixmap>(std::move(*canvas));
  ctx.reset();
  // The image goes back before the clips reopen. Drawn under them, it would lose what was painted
  // outside the clips.
  draw_image_at(ctx, whole, 0, 0);
  for (const auto& c : rs.clip_stack) {
    // Each clip path is in the coordinates that were current when it was pushed, so its own
    // transform is restored first.
    ctx.set_transform(c.transform);
    ctx.set_fill_rule(c.rule);
    ctx.push_clip_layer(c.path);
  }
  // An area that covers the canvas shares the full image and needs no copy.
  if (a.x0 == 0 && a.y0 == 0 && a.w == ctx.width() && a.h == ctx.height()) return whole;
  auto part = raster::Pixmap::make(a.w, a.h);
  if (!part) return std::nullopt;
  for (std::uint32_t row = 0; row < a.h; ++row) {
    const std::size_t y = std::size_t{a.y0} + row;
    if (y >= whole->height) break;
    // Limits the row to the pixels the canvas holds to the right of x0, without the subtraction
    // going below zero. Offsets count 4 bytes a pixel: on a canvas 100 wide, x 8 in row 3 starts
    // at byte 1232.
    const std::size_t n = std::min<std::size_t>(a.w, whole->width - std::min<std::size_t>(a.x0, whole->width));
    std::copy_n(whole->rgba.begin() + static_cast<std::ptrdiff_t>((y * whole->width + a.x0) * 4), n * 4,
                part->rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * a.w * 4));
  }
  return std::make_shared<const raster::Pixmap>(std::move(*part));
}

void offscreen(RenderState& rs, RenderContext& ctx, const DrawState& ds, const LayerRequest& req,
               const Content& content, bool with_backdrop) {
  const auto area = offscreen_area(ctx, ds, req);
  if (!area) return;
  const DrawState ods = offscreen_state(ds, *area);
  const std::array<std::uint16_t, 4> packed{area->x0, area->y0, area->w, area->h};
  // The transform is set anew for each layer because draw_image_at leaves the identity behind,
  // while the clip path is in the coordinates of ds.
  auto layer = [&](raster::Blend blend) {
    ctx.set_transform(ds.transform);
    if (req.clip) ctx.set_fill_rule(req.rule);
    ctx.push_layer(raster::LayerSpec{req.clip, blend, req.opacity, req.mask, std::nullopt});
  };
  if (!with_backdrop) {
    ImageRef img = render_offscreen(rs, packed, ods, nullptr, content);
    if (!img) return;
    layer(source_over(req.blend));
    draw_image_at(ctx, img, area->x0, area->y0);
    ctx.pop_layer();
    return;
  }
  const auto backdrop = capture_backdrop(rs, ctx, *area);
  if (!backdrop) return;
  ImageRef composite = render_offscreen(rs, packed, ods, *backdrop, content);
  if (!composite) return;
  // The composite already contains the backdrop, so drawing it source-over would count the
  // backdrop twice wherever coverage is partial. Instead the canvas is first reduced by the
  // layer's coverage, then the composite is added with the same coverage. At opacity 0.25, a
  // canvas value of 200 and a composite value of 100 give 150 + 25 = 175.
  if (req.blend == BlendMode::Normal) {
    layer({raster::Compose::DestOut, raster::Mix::Normal});
    // The rectangle is in canvas pixels, so the transform that served the clip must not apply to
    // it.
    ctx.set_transform(Affine{});
    ctx.set_paint(raster::SolidPaint{{0, 0, 0, 1}});
    ctx.fill_rect(Rect{double(area->x0), double(area->y0), double(area->x0) + area->w, double(area->y0) + area->h});
    ctx.pop_layer();
    layer({raster::Compose::Plus, raster::Mix::Normal});
    draw_image_at(ctx, composite, area->x0, area->y0);
    ctx.pop_layer();
    return;
  }
  // Other blend modes need the content without its backdrop, so the content callback runs a second
  // time here and must give the same drawing on both runs.
  ImageRef alone = render_offscreen(rs, packed, ods, nullptr, content);
  if (!alone) return;
  layer(source_over(req.blend));
  draw_image_at(ctx, remove_backdrop(*composite, *alone, **backdrop), area->x0, area->y0);
  ctx.pop_layer();
}

}  // namespace

void draw_layer(RenderState& rs, RenderContext& ctx, const DrawState& ds, LayerRequest req, const Content& content) {
  // Nothing has to be applied to the finished group as a whole, so a clip is enough and the
  // content can meet the real backdrop directly.
  const bool simple = req.opacity >= 1.0f && req.blends && !req.isolate && req.blend == BlendMode::Normal;
  if (simple && !req.mask && req.clip) plain_clip(rs, ctx, ds, req, content);
  else if (!req.blends) raster_layer(rs, ctx, ds, req, content);
  else if (req.isolate) offscreen(rs, ctx, ds, req, content, false);
  // The backdrop can be captured only when every open layer is a clip of the stack, which it
  // reopens after the capture.
  else if (rs.layer_depth > 0 || ctx.open_layers() != rs.clip_stack.size()) raster_layer(rs, ctx, ds, req, content);
  else offscreen(rs, ctx, ds, req, content, true);
}

// Only the width and height of the area are used here; the transform in ds must already be shifted
// by its origin. Returns null when the size is refused or the render fails.
ImageRef render_offscreen(RenderState& rs, std::array<std::uint16_t, 4> area, const DrawState& ds, ImageRef backdrop,
                          const Content& content) {
  const std::uint16_t w = area[2], h = area[3];
  if (!raster::check_size(w, h)) return nullptr;
  const bool aliased = ds.options && ds.options->quality == 0;
  RenderContext ctx(w, h, 0, aliased ? std::optional<std::uint8_t>(127) : std::nullopt);
  if (backdrop) draw_image_at(ctx, backdrop, 0, 0);
  const std::uint32_t depth = rs.layer_depth;
  ImageRef saved_backdrop = std::move(rs.knockout_backdrop);
  std::vector<ClipRecord> saved_clips = std::move(rs.clip_stack);
  // The new context has no open layers. Depth and clip stack start empty to match, so draw_layer
  // can capture a backdrop again inside this image.
  rs.layer_depth = 0;
  rs.knockout_backdrop = backdrop;
  rs.clip_stack.clear();
  content(rs, ctx, ds);
  rs.clip_stack = std::move(saved_clips);
  rs.knockout_backdrop = std::move(saved_backdrop);
  rs.layer_depth = depth;
  auto img = ctx.render_new(rs.scratch);
  if (!img) return nullptr;
  return std::make_shared<const raster::Pixmap>(std::move(*img));
}

// Paints the image pixel for pixel with its corner at x, y in canvas pixels, and nothing for a
// null image. It leaves the transform as the identity, so callers set their own again before
// drawing more.
void draw_image_at(RenderContext& ctx, const ImageRef& image, double x, double y) {
  if (!image) return;
  ctx.set_transform(Affine::translate(x, y));
  ctx.set_paint(raster::ImagePaint{image, raster::Extend::Pad, raster::Extend::Pad, 1, 1.0f});
  ctx.set_paint_transform(Affine{});
  ctx.fill_rect(Rect{0, 0, double(image->width), double(image->height)});
  ctx.set_transform(Affine{});
}

// Undoes source-over on premultiplied bytes: what the backdrop contributes through the content's
// alpha is subtracted from the composite. With composite 150, backdrop 200 and alpha 128, the
// backdrop part is 200 * 127 / 255, rounded to 100, which leaves 50.
ImageRef remove_backdrop(const raster::Pixmap& composite, const raster::Pixmap& content, const raster::Pixmap& backdrop) {
  auto out = std::make_shared<raster::Pixmap>(composite);
  const std::size_t n = std::min({composite.rgba.size(), content.rgba.size(), backdrop.rgba.size()}) / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const int a = content.rgba[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const int v = int(composite.rgba[i * 4 + c]) - (int(backdrop.rgba[i * 4 + c]) * (255 - a) + 127) / 255;
      // Rounding can push the difference slightly out of range. A premultiplied colour may not
      // exceed its alpha, so it is held between 0 and a.
      out->rgba[i * 4 + c] = static_cast<std::uint8_t>(std::min(a, std::max(v, 0)));
    }
    out->rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

LayerRequest node_layer_request(RenderState& rs, const NodeRef& node, float opacity) {
  LayerRequest req;
  const bool blends = blends_with_backdrop(rs, node);
  // Bounds matter only to the offscreen paths, which draw_layer does not take when nothing blends,
  // so the work is skipped then. Clip and mask are left for the caller to fill in.
  if (blends) req.bounds = render_bounds(rs, node);
  req.opacity = opacity;
  req.isolate = node->isolate;
  req.blends = blends;
  req.blend = node->blend;
  return req;
}

// Answers for the container kinds are remembered by node address; other kinds are walked each
// time. The walk calls back into this function, so nested containers can use and fill the same
// table.
bool blends_with_backdrop(RenderState& rs, const NodeRef& node) {
  using namespace tindrel_doc;
  const auto& k = node->kind;
  const bool cached_kind = std::holds_alternative<node::kind::Layer>(k) || std::holds_alternative<node::kind::Group>(k) ||
                           std::holds_alternative<node::kind::CompoundPath>(k) ||
                           std::holds_alternative<node::kind::Blend>(k) ||
                           std::holds_alternative<node::kind::Envelope>(k) || std::holds_alternative<node::kind::Repeat>(k);
  auto walk = [&rs](const Node& n) {
    return node::subtree_any_with(n, [&rs](const NodeRef& c) { return blends_with_backdrop(rs, c); });
  };
  if (!cached_kind) return walk(*node);
  const CacheKey key{reinterpret_cast<std::uintptr_t>(node.get()), 0};
  auto& t = rs.blends_cache;
  // The key is only an address, so the entry must also prove to be for this very node. Identity is
  // all that is compared: a node changed in place would keep its old answer.
  if (auto it = t.entries.find(key); it != t.entries.end() && it->second.value.node.ptr_eq(node)) {
    it->second.frame = rs.frame;
    return it->second.value.answer;
  }
  // The walk may add to the table itself, so the entry for this node is looked up again afterwards
  // rather than held across the call.
  const bool answer = walk(*node);
  t.trim(rs.frame, 1024);
  t.entries[key] = {FlagEntry{node, answer}, rs.frame};
  return answer;
}

}  // namespace tindrel_render
