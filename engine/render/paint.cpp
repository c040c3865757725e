// Document paints to rasteriser paints under the current plate mode.
#include <cmath>

#include "engine/color/gradient.hpp"
#include "engine/render/freeform.hpp"
#include "engine/render/pattern.hpp"
#include "engine/render/render.hpp"
#include "engine/effects/catalogue.hpp"

namespace tindrel_render {

// Translates document paints, gradient stops and blend modes into rasteriser settings, with
// colours passed through the plate mode. apply_paint sets the paint on the context and returns
// false when there is nothing to paint with, so callers must check it before drawing. It sets the
// paint transform along with solid, linear and radial paints, since one left from an earlier paint
// would distort them. The two effect filters at the end edit a list in place.
raster::Mix rasteriser_blend_mode(BlendMode m) {
  // Stored order to the rasteriser's numbering.
  static constexpr std::uint8_t kMap[16] = {0, 4, 1, 7, 5, 2, 6, 3, 9, 8, 10, 11, 12, 13, 14, 15};
  // The mask keeps the index inside the 16 entries: a value of 17 reads entry 1.
  return static_cast<raster::Mix>(kMap[static_cast<std::size_t>(m) & 15]);
}

std::vector<raster::ColorStop> gradient_stops(const std::vector<tindrel_color::StopSample>& samples,
                                              tindrel_color::PlateMode plate) {
  std::vector<raster::ColorStop> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back({s.offset, tindrel_color::paint_rgba_for_render(plate, s.color, s.opacity)});
  return out;
}

bool apply_paint(RenderContext& ctx, const tindrel_color::Paint& paint, const Rect& bounds, const DrawState& ds) {
  using namespace tindrel_color;
  if (std::holds_alternative<NoPaint>(paint)) return false;
  if (const auto* s = std::get_if<SolidPaint>(&paint)) {
    ctx.set_paint(raster::SolidPaint{paint_rgba_for_render(ds.plate, s->color, 1.0f)});
    ctx.set_paint_transform(Affine{});
    return true;
  }
  if (const auto* p = std::get_if<PatternPaint>(&paint)) {
    const auto& m = p->matrix;
    return pattern::pattern_paint(ctx, p->name, Affine{m.a, m.b, m.c, m.d, m.e, m.f}, ds);
  }
  const auto& g = std::get<GradientPaint>(paint);
  if (g.gradient.kind == GradientKind::Freeform) return freeform::freeform_paint(ctx, g, bounds, ds.plate);
  const GradientGeom geom = gradient_geometry_or_default(g, bounds);
  auto stops = gradient_stops(gradient_stops_collect(g.gradient.stops), ds.plate);
  // A gradient without stops counts as no paint, and the context is left unchanged.
  if (stops.empty()) return false;
  if (g.gradient.kind == GradientKind::Radial) {
    const Affine t = gradient_ellipse_transform(geom);
    // Keeps the radius above zero when start and end coincide.
    const float r = static_cast<float>(std::max(distance(geom.start, geom.end), 0.000001));
    Point c0 = geom.start;
    if (geom.focal) {
      const double det = t.determinant();
      // The paint transform t is applied to the focal point too, so the point is first taken back
      // through the inverse of t. If t cannot be inverted, the gradient stays centred on its
      // start.
      if (det != 0.0 && std::isfinite(det)) {
        const Affine inv{t.d / det, -t.b / det, -t.c / det, t.a / det, (t.c * t.f - t.d * t.e) / det,
                         (t.b * t.e - t.a * t.f) / det};
        c0 = inv.apply(*geom.focal);
      }
    }
    ctx.set_paint(raster::RadialGradient{c0, 0.0f, geom.start, r, std::move(stops), raster::Extend::Pad});
    ctx.set_paint_transform(t);
    return true;
  }
  Point end = geom.end;
  // A gradient of almost no length has no direction, so its end is put one unit to the right of
  // the start.
  if (distance(geom.start, geom.end) < 0.000000001) end = geom.start + Point{1.0, 0.0};
  ctx.set_paint(raster::LinearGradient{geom.start, end, std::move(stops), raster::Extend::Pad});
  ctx.set_paint_transform(Affine{});
  return true;
}

void drop_color_adjustments(std::vector<tindrel_doc::Effect>& effects) {
  std::erase_if(effects, [](const tindrel_doc::Effect& e) { return tindrel_effects::is_color_adjustment(e.id); });
}

void keep_vector_effects(std::vector<tindrel_doc::Effect>& effects, bool keep) {
  // With keep false the whole list goes, vector effects included; otherwise the vector effects
  // stay in their order.
  if (!keep) {
    effects.clear();
    return;
  }
  std::erase_if(effects, [](const tindrel_doc::Effect& e) { return !tindrel_effects::is_vector_effect(e.id); });
}

}  // namespace tindrel_render
