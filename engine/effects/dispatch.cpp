#include "engine/effects/dispatch.hpp"

#include <algorithm>
#include <cmath>

#include "engine/doc/warp.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/distort.hpp"
#include "engine/effects/params.hpp"
#include "engine/effects/plugin_seam.hpp"
#include "engine/effects/scribble.hpp"
#include "engine/effects/shapes.hpp"
#include "engine/effects/stroke_export.hpp"
#include "engine/pathops/offset.hpp"

namespace tindrel_effects {

namespace {

PathData offset_effect(const tl::json::Value& params, const PathData& path) {
  const double raw = param_f64(params, "offset", 10.0);
  const double d = std::isnan(raw) ? 0.0 : std::clamp(raw, -100000.0, 100000.0);
  if (std::abs(d) < 1e-9) return path;
  const double ml = param_f64(params, "miterLimit", 4.0);
  const double limit = std::isnan(ml) ? 1.0 : std::clamp(ml, 1.0, 500.0);
  const JoinKind j = param_join(params, "joins");
  const auto join = j == JoinKind::Round   ? tindrel_pathops::offset::JoinKind::Round
                    : j == JoinKind::Bevel ? tindrel_pathops::offset::JoinKind::Bevel
                                           : tindrel_pathops::offset::JoinKind::Miter;
  return tindrel_pathops::offset::offset_path(path, d, join, limit);
}

tindrel_doc::StrokeLayer default_stroke() {
  tindrel_doc::StrokeLayer s;
  s.paint = tindrel_color::NoPaint{};
  s.width = 1.0;
  return s;
}

PathData outline_effect(const tl::json::Value& params, const PathData& path, const EffectContext& ctx) {
  tindrel_doc::StrokeLayer stroke = ctx.stroke ? *ctx.stroke : default_stroke();
  if (params.is_object())
    if (const auto* w = params.find("width"); w && w->is_number()) stroke.width = *w->as_f64();
  if (!(stroke.width > 0)) return path;
  return stroke::outline_with_arrowheads(path, ctx.fill_rule, stroke);
}

}  // namespace

PathData run_effect(std::string_view id, const tl::json::Value& params, const PathData& path, const Rect& rect,
                    const EffectContext& ctx) {
  if (const auto name = plugin_seam::plugin_effect_name(id)) {
    auto r = plugin_seam::run_plugin_effect(*name, params, path, rect, ctx.fill_rule == 0 ? "nonzero" : "evenodd");
    return r ? std::move(*r) : path;
  }
  if (id == "distort.tweak") return distort::tweak(path, rect, params);
  if (id == "distort.twist") return distort::twist(path, rect, param_f64(params, "angle", 10.0));
  if (id == "distort.zigZag") return distort::zig_zag(path, rect, params);
  if (id == "distort.roughen") return distort::roughen(path, rect, params);
  if (id == "path.offsetPath") return offset_effect(params, path);
  if (id == "stylize.scribble") return stylize::scribble(path, rect, params);
  if (id == "distort.transform") return distort::transform(path, rect, params, ctx.node_id);
  if (id == "path.outlineStroke") return outline_effect(params, path, ctx);
  if (id == "distort.freeDistort") return distort::free_distort(path, rect, params);
  if (id == "distort.puckerBloat") return distort::pucker_bloat(path, rect, param_f64(params, "amount", 0.0));
  if (id == "stylize.roundCorners") return stylize::round_corners(path, param_f64(params, "radius", 10.0));
  if (id == "convertToShape.rectangle" || id == "convertToShape.ellipse" || id == "convertToShape.roundedRectangle")
    return convert_to_shape(id, rect, params);
  if (id.starts_with("warp.")) {
    const auto style = tindrel_doc::live::warp_style_from_name(id.substr(5));
    if (style != tindrel_doc::live::kUnknownWarpStyle) return read_warp_params(path, rect, style, params);
  }
  return path;
}

PathData apply_vector_effect(std::span<const tindrel_doc::Effect> effects, const PathData& path, const Rect& rect,
                             const EffectContext& ctx) {
  PathData running = path;
  Rect r = rect;
  bool applied = false;
  for (const auto& e : effects) {
    if (!e.visible || !is_vector_effect(e.id)) continue;
    if (applied)
      if (const auto b = tindrel_geom::path::path_data_bounds(running)) r = *b;
    if (tindrel_geom::path::path_data_is_empty(running)) break;
    const tl::json::Value params = resolve_params(e.id, e.params);
    running = run_effect(e.id, params, running, r, ctx);
    applied = true;
  }
  return running;
}

tindrel_geom::CurvePath apply_vector_effects_to_curves(std::span<const tindrel_doc::Effect> effects,
                                                       const tindrel_geom::CurvePath& path, const Rect& rect,
                                                       const EffectContext& ctx) {
  const PathData in = tindrel_geom::path::path_data_from_curve_path(path);
  return tindrel_geom::path::path_data_to_curve_path(apply_vector_effect(effects, in, rect, ctx));
}

}  // namespace tindrel_effects
