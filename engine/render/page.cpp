// Page, offscreen node and opacity-mask renders: each has a render context of its own, prepares the
// renderer state, lets the node recursion draw and turns the context into pixels.
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>

#include "engine/doc/walk.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render {

namespace {

// Sets up a RenderContext for a view, a single node or an opacity mask, lets the node recursion
// record into it and, except for mask art kept as a recording, turns it into pixels. View and node
// renders run through guarded_render, and recover_renderer brings the shared RenderState back to
// rest after a broken one. View contexts are kept in that state for reuse, while node and mask
// renders make their own. Mask art is recorded in the middle of another render, so the outer
// layer, clip and knockout state is set aside first and put back afterwards.
std::expected<std::vector<std::uint8_t>, RenderError> view_pixels(RenderState& rs, const DrawState& ds,
                                                                  std::uint16_t width, std::uint16_t height) {
  if (auto ok = raster::check_size(width, height); !ok) return std::unexpected(RenderError{ok.error()});
  const RenderOptions& o = *ds.options;
  const bool multi = rs.thread_count != 0;
  auto& slot = multi ? rs.spare_multi : rs.spare_single;
  // The context is taken out of its slot before recording, so a render that breaks off leaves no
  // half-used one there. It is reused only if the size matches exactly.
  std::optional<RenderContext> taken = std::move(slot);
  slot.reset();
  RenderContext ctx = taken && taken->width() == width && taken->height() == height
                          ? std::move(*taken)
                          : RenderContext(width, height, rs.thread_count);
  ctx.reset();
  // The last multi-threaded view's recording is let go while this one records (the recording leaves
  // workers idle); it is then the spare of the next one.
  std::optional<RenderContext> retired = std::move(rs.retired_multi);
  rs.retired_multi.reset();
  tbb::task_group release;
  // A short one is let go here: handing it to a worker costs more than it saves.
  if (retired && multi && retired->ops().size() >= 4096) release.run([&retired] { retired->reset(); });
  else if (retired) retired->reset();
  ctx.set_aliasing_threshold(o.anti_aliasing ? std::nullopt : std::optional<std::uint8_t>(127));
  if (o.paint_background) {
    const std::uint32_t c = tindrel_color::rgba8_transform(ds.plate, o.background);
    ctx.set_transform(Affine{});
    // The packed colour has red in the lowest byte and alpha in the highest: 0xFF0000FF unpacks to
    // red 1, green 0, blue 0, alpha 1. The identity transform makes the fill cover the image in
    // pixels, whereas the artboards below are filled in document coordinates.
    ctx.set_paint(raster::SolidPaint{{float(c & 255) / 255.0f, float((c >> 8) & 255) / 255.0f,
                                      float((c >> 16) & 255) / 255.0f, float(c >> 24) / 255.0f}});
    ctx.fill_rect(Rect{0, 0, double(width), double(height)});
  }
  const Document& doc = *ds.document;
  if (o.show_artboards && !o.outline_view) {
    ctx.set_transform(ds.transform);
    ctx.set_paint(raster::SolidPaint{{1, 1, 1, 1}});
    for (const auto& a : doc.artboards) ctx.fill_rect(Rect{a.x, a.y, a.x + a.width, a.y + a.height});
  }
  rs.layer_depth = 0;
  rs.knockout_backdrop = nullptr;
  rs.clip_stack.clear();
  // All artboards go into one clip path, each as a closed subpath, and the document is drawn in a
  // single layer clipped to it. With no artboards the clip is left off and the whole document is
  // drawn.
  if (o.clip_to_artboards && !doc.artboards.empty()) {
    CurvePath clip;
    using tindrel_geom::CurveElement;
    for (const auto& a : doc.artboards) {
      const double x0 = a.x, y0 = a.y, x1 = a.x + a.width, y1 = a.y + a.height;
      clip.push_back(CurveElement::move_to({x0, y0}));
      clip.push_back(CurveElement::line_to({x1, y0}));
      clip.push_back(CurveElement::line_to({x1, y1}));
      clip.push_back(CurveElement::line_to({x0, y1}));
      clip.push_back(CurveElement::close_path());
    }
    LayerRequest req;
    req.clip = std::move(clip);
    req.blends = tindrel_doc::node::any_visible_child_matches(
        doc.layers, [&rs](const NodeRef& c) { return blends_with_backdrop(rs, c); });
    draw_layer(rs, ctx, ds, std::move(req), [](RenderState& r, RenderContext& c, const DrawState& d) {
      draw_document_content(r, c, d);
    });
  } else {
    draw_document_content(rs, ctx, ds);
  }
  // The worker resets the retired context through a reference to a local, so it must have finished
  // before that context is moved into the spare slot or destroyed.
  release.wait();
  ctx.flush();
  auto px = ctx.render_new(rs.scratch);
  if (!px) return std::unexpected(RenderError{px.error()});
  // Multi-threaded contexts rotate. With an unchanged size, view 1 retires its context, view 2
  // makes another and turns the first into the spare, and view 3 is the first to reuse one. After
  // a failed render_new none of them is kept.
  if (retired) rs.spare_multi = std::move(retired);
  if (multi) {
    rs.retired_multi = std::move(ctx);
  } else {
    ctx.reset();
    slot = std::move(ctx);
  }
  return std::move(px->rgba);
}

std::expected<RgbaImage, RenderError> node_pixels(RenderState& rs, const Document& doc, const NodeRef& node,
                                                  std::uint16_t width, std::uint16_t height, const Affine& m) {
  if (auto ok = raster::check_size(width, height); !ok) return std::unexpected(RenderError{ok.error()});
  const double D = m.determinant();
  const Affine inv{m.d / D, -m.b / D, -m.c / D, m.a / D, (m.c * m.f - m.d * m.e) / D, (m.b * m.e - m.a * m.f) / D};
  Rect area{};
  {
    // The four image corners are taken back into document space and boxed, so the culling area
    // covers the image even when m rotates or skews.
    const Point c[4] = {inv.apply({0, 0}), inv.apply({double(width), 0}), inv.apply({double(width), double(height)}),
                        inv.apply({0, double(height)})};
    area = Rect{c[0].x, c[0].y, c[0].x, c[0].y};
    for (const auto& p : c) tindrel_geom::rect_add(area, p);
  }
  RenderContext ctx(width, height, 0);
  const RenderOptions o = offscreen_options();
  // The pixel size is the length of one pixel in document units: a scale of 2 has determinant 4
  // and gives 0.5. The lower limit keeps a zero determinant from causing a division by zero.
  DrawState ds{area, m, 1.0 / std::max(std::sqrt(std::abs(D)), 1e-12), &doc, &o, 0, false};
  // A new frame number makes isolation_path look its result up again instead of taking the one
  // from an earlier render.
  ++rs.frame;
  rs.knockout_active = false;
  rs.layer_depth = 0;
  rs.knockout_backdrop = nullptr;
  rs.clip_stack.clear();
  draw_shared_node(rs, ctx, ds, node);
  auto px = ctx.render_new(rs.scratch);
  // Comes before the error check, so the caches are trimmed after a failed conversion too.
  trim_caches(rs);
  if (!px) return std::unexpected(RenderError{px.error()});
  return RgbaImage{std::move(px->rgba), width, height};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, RenderError> render_view_pixels(RenderState& rs, const DrawState& ds,
                                                                         std::uint16_t width, std::uint16_t height) {
  return guarded_render(rs, [&] { return view_pixels(rs, ds, width, height); });
}

std::expected<RgbaImage, RenderError> render_node_pixels(RenderState& rs, const Document& doc, const NodeRef& node,
                                                         std::uint16_t width, std::uint16_t height, const Affine& m) {
  return guarded_render(rs, [&] { return node_pixels(rs, doc, node, width, height, m); });
}

// An exception skips the statements that restore fields by hand, so they are set to their rest
// values here. A leftover isolation_suspended, for example, would switch the dimming off in the
// next render.
void recover_renderer(RenderState& rs) {
  // A context kept for reuse may hold the broken render's open layers.
  rs.spare_multi.reset();
  rs.spare_single.reset();
  rs.retired_multi.reset();
  rs.layer_depth = 0;
  rs.knockout_active = false;
  rs.knockout_backdrop = nullptr;
  rs.opaque_node = nullptr;
  rs.clip_stack.clear();
  rs.current_path.reset();
  rs.current_path_node.reset();
  rs.enclosing_node.reset();
  rs.leaf_opacity = 1.0f;
  rs.inline_symbol_depth = 0;
  rs.node_depth = 0;
  rs.symbols_open.clear();
  rs.isolation_suspended = false;
  // The part states are used by the workers and can be interrupted halfway as well.
  for (auto& part : rs.parts) recover_renderer(*part);
}

std::vector<std::uint8_t> mask_from_pixels(const std::vector<std::uint8_t>& pixels,
                                           const tindrel_doc::node::OpacityMask& mask) {
  // Four bytes of RGBA become one mask byte, so 400 input bytes give 100 values.
  std::vector<std::uint8_t> out(pixels.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = raster::luminosity_mask_value(pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2], pixels[i * 4 + 3],
                                           mask.clip, mask.invert);
  return out;
}

namespace {

// Records the mask's art into `ctx` with the renderer state of a fresh top-level render.
void record_mask_art(RenderState& rs, const DrawState& ds, const tindrel_doc::node::OpacityMask& mask,
                     RenderContext& ctx) {
  ctx.set_aliasing_threshold(ds.options->anti_aliasing ? std::nullopt : std::optional<std::uint8_t>(127));
  // The mask starts at layer depth 0 with no clips, backdrop or knockout of its surroundings. The
  // clip stack and backdrop are moved out rather than copied, and the members are then cleared
  // explicitly, since a moved-from object need not be empty.
  const bool ko = rs.knockout_active;
  const std::uint32_t depth = rs.layer_depth;
  ImageRef backdrop = std::move(rs.knockout_backdrop);
  std::vector<ClipRecord> clips = std::move(rs.clip_stack);
  rs.knockout_active = false;
  rs.layer_depth = 0;
  rs.knockout_backdrop = nullptr;
  rs.clip_stack.clear();
  DrawState d = ds;
  // The art is recorded in plate mode 0 whatever the view uses, and on the calling thread alone.
  d.plate = 0;
  d.multi_threaded = false;
  // Forced, so the art's root is drawn even if it is invisible or outside the area; its children
  // still take the usual tests. Without art the recording stays empty.
  if (mask.art) draw_node(rs, ctx, d, *mask.art, true);
  rs.knockout_active = ko;
  rs.layer_depth = depth;
  rs.knockout_backdrop = std::move(backdrop);
  rs.clip_stack = std::move(clips);
}

}  // namespace

std::vector<std::uint8_t> render_opacity_mask(RenderState& rs, const DrawState& ds,
                                              const tindrel_doc::node::OpacityMask& mask, std::uint16_t width,
                                              std::uint16_t height) {
  // A refused size and a failed conversion both give a mask of zeros instead of an error. Widening
  // to size_t first matters because two 16-bit values multiply as int, and 65535 * 65535 does not
  // fit.
  if (!raster::check_size(width, height)) return std::vector<std::uint8_t>(std::size_t{width} * height, 0);
  RenderContext ctx(width, height, 0);
  record_mask_art(rs, ds, mask, ctx);
  auto px = ctx.render_new(rs.scratch);
  if (!px) return std::vector<std::uint8_t>(std::size_t{width} * height, 0);
  return mask_from_pixels(px->rgba, mask);
}

// Makes the same recording as render_opacity_mask but produces no pixels here: the context is
// passed on with the mask, together with the clip and invert flags. A refused size gives a mask
// with a null context.
raster::MaskRef opacity_mask_art(RenderState& rs, const DrawState& ds, const tindrel_doc::node::OpacityMask& mask,
                                 std::uint16_t width, std::uint16_t height) {
  if (!raster::check_size(width, height)) return raster::make_art_mask(width, height, nullptr, mask.clip, mask.invert);
  auto ctx = std::make_shared<RenderContext>(width, height, 0);
  record_mask_art(rs, ds, mask, *ctx);
  return raster::make_art_mask(width, height, std::move(ctx), mask.clip, mask.invert);
}

}  // namespace tindrel_render
