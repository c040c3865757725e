// A rectangle of a document into premultiplied RGBA pixels: one page render, or two plate renders
// recombined for the overprint simulation, the proof pass, the render time and the cache trim.
#include <chrono>
#include <cmath>

#include "engine/doc/walk.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render {
namespace {

// Turns a document and a view transform into RGBA pixels. draw_document_area converts a rectangle
// and a scale into a pixel size and a transform for render_document_pixels, which runs
// document_pixels inside guarded_render. That function prepares the colours, maps the pixel frame
// back into document space, draws one view or two plates, and proofs the result. Counters, frame
// number and caches live in RenderState, and the caches are trimmed once the views have returned,
// with pixels or with an error.
std::uint64_t now_micros() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

// NaN is tested first, since it fails both comparisons and casting it to an integer is undefined.
// 0.4 gives 1, 12.9 gives 12 and 70000 gives 65535.
std::uint32_t clamp_extent(double v) {
  if (std::isnan(v) || v < 1.0) return 1;
  if (v > 65535.0) return 65535;
  return static_cast<std::uint32_t>(v);
}

// Symbols and patterns count even when no layer uses them, so one unused transparent symbol is
// enough for true. A symbol without art is skipped.
bool any_transparency(const Document& doc) {
  using tindrel_doc::node::needs_transparency;
  for (const auto& l : doc.layers)
    if (needs_transparency(*l)) return true;
  for (const auto& s : doc.symbols)
    if (s.art && needs_transparency(*s.art)) return true;
  for (const auto& p : doc.patterns)
    for (const auto& a : p.art)
      if (needs_transparency(*a)) return true;
  return false;
}

}  // namespace

tindrel_color::cms::RenderColorOptions RenderOptions::color_options() const {
  tindrel_color::cms::RenderColorOptions o;
  o.proof = proof;
  o.inks = inks;
  if (paint_background) o.paper = background;
  o.force_overprint = overprint_all;
  return o;
}

RenderOptions area_options(bool paper) {
  RenderOptions o;
  o.paint_background = paper;
  o.background = 0xFFFFFFFFu;
  o.editor_view = true;
  o.output_view = true;
  o.image_quality = 1;
  o.quality = 1;
  o.anti_aliasing = true;
  return o;
}

RenderOptions offscreen_options() { return area_options(false); }

std::expected<RgbaImage, RenderError> draw_document_area(RenderState& rs, const Document& doc, double x0, double y0,
                                                         double x1, double y1, double scale, bool paper) {
  // Rounded before the clamp truncates, so 100.6 becomes 101 pixels. An empty or reversed
  // rectangle still gives one pixel.
  const std::uint32_t w = clamp_extent(std::round((x1 - x0) * scale));
  const std::uint32_t h = clamp_extent(std::round((y1 - y0) * scale));
  // Puts (x0, y0) at pixel (0, 0): with x0 = 10 and scale 2, x = 15 lands on 30 - 20 = 10.
  const Affine t{scale, 0, 0, scale, -x0 * scale, -y0 * scale};
  return render_document_pixels(rs, doc, w, h, t, area_options(paper));
}

namespace {

std::expected<RgbaImage, RenderError> document_pixels(RenderState& rs, const Document& doc_in, std::uint32_t width,
                                                      std::uint32_t height, const Affine& t, const RenderOptions& options) {
  const std::uint64_t start = now_micros();
  width = std::clamp<std::uint32_t>(width, 1, 65535);
  height = std::clamp<std::uint32_t>(height, 1, 65535);
  // Refused before any drawing or allocation.
  if (auto ok = raster::check_size(width, height); !ok) return std::unexpected(RenderError{ok.error()});
  // The deleter does nothing because the caller owns the document, which must stay alive as long
  // as a copy of this pointer is in use.
  const std::shared_ptr<const Document> borrowed(&doc_in, [](const Document*) {});
  const std::shared_ptr<const Document> doc = tindrel_color::cms::prepare_document_colors(borrowed, options);
  // Reset after the size check, so a refused size leaves the figures of the previous render in
  // place.
  rs.drawn = rs.culled = rs.render_time = 0;
  const double D = t.determinant();
  const Affine inv{t.d / D, -t.b / D, -t.c / D, t.a / D, (t.c * t.f - t.d * t.e) / D, (t.b * t.e - t.a * t.f) / D};
  const Point c[4] = {inv.apply({0, 0}), inv.apply({double(width), 0}), inv.apply({double(width), double(height)}),
                      inv.apply({0, double(height)})};
  // All four corners are needed, as a rotated view can put an extreme on any of them.
  Rect area{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const auto& p : c) tindrel_geom::rect_add(area, p);
  // The third value is the size of a pixel in document units: scale 2 has determinant 4 and gives
  // 0.5. The absolute value covers mirrored views.
  DrawState ds{area, t, 1.0 / std::max(std::sqrt(std::abs(D)), 1e-12), doc.get(), &options, 0, rs.thread_count != 0};
  // Advanced before drawing, because cache entries are stamped with this number and trimmed by
  // their distance from it.
  ++rs.frame;
  // The walk over the document comes last, so the cheap flags can spare it.
  const bool plates = doc->overprint_preview != 0 && !options.outline_view && !options.ink_view() && any_transparency(*doc);
  const auto w16 = static_cast<std::uint16_t>(width), h16 = static_cast<std::uint16_t>(height);
  std::vector<std::uint8_t> pixels;
  if (!plates) {
    auto px = render_view_pixels(rs, ds, w16, h16);
    trim_caches(rs);
    if (!px) return std::unexpected(px.error());
    pixels = std::move(*px);
  } else {
    DrawState d1 = ds;
    d1.plate = 1;
    auto p1 = render_view_pixels(rs, d1, w16, h16);
    // Both plates draw the same document, so the first plate's counters are kept and put back
    // after the second.
    const std::uint64_t drawn = rs.drawn, culled = rs.culled, time = rs.render_time;
    DrawState d2 = ds;
    d2.plate = 2;
    auto p2 = p1 ? render_view_pixels(rs, d2, w16, h16) : std::move(p1);
    rs.drawn = drawn;
    rs.culled = culled;
    rs.render_time = time;
    if (!p1 || !p2) {
      trim_caches(rs);
      return std::unexpected(!p1 ? p1.error() : p2.error());
    }
    pixels = tindrel_color::cms::recombine_separations(
        *p1, *p2, options.paint_background ? std::optional<std::uint32_t>(options.background) : std::nullopt);
    trim_caches(rs);
  }
  tindrel_color::cms::proof_rendered_pixels(pixels, options.color_options());
  const std::uint64_t end = now_micros();
  // Replaces whatever the views left here with the whole elapsed time. The system clock can be set
  // back, and then the result is 0 instead of a wrapped unsigned number.
  rs.render_time = end > start ? end - start : 0;
  return RgbaImage{std::move(pixels), width, height};
}

}  // namespace

std::expected<RgbaImage, RenderError> render_document_pixels(RenderState& rs, const Document& doc, std::uint32_t width,
                                                             std::uint32_t height, const Affine& t,
                                                             const RenderOptions& options) {
  return guarded_render(rs, [&] { return document_pixels(rs, doc, width, height, t, options); });
}

void trim_caches(RenderState& rs) {
  const std::uint64_t p = rs.frame;
  rs.bounds_cache.trim(p, 1024);
  rs.stroke_outline_cache.trim(p, 1024);
  rs.stroke_cell_cache.trim(p, 256);
  rs.shadow_cache.trim(p, 256);
  rs.effected_path_cache.trim(p, 256);
  // Filtered results survive only if used in this very frame, however few there are.
  std::erase_if(rs.filtered_cache.entries, [p](const auto& kv) { return kv.second.frame != p; });
  rs.text_cache.trim(p);
  rs.clip_geometry_cache.trim(p);
  rs.clip_paint_cache.trim(p);
  rs.effect_cache.trim(p);
  rs.brush_cache.trim(p);
  rs.expansion_cache.trim(p);
  rs.mesh_cache.trim(p);
  for (auto& part : rs.parts) {
    // A part trims by its own frame number, so it takes the parent's before the recursive call.
    part->frame = p;
    trim_caches(*part);
  }
}

}  // namespace tindrel_render
