/*
 * Runs lists of vector effects over path geometry by matching string ids to the functions that do
 * the work. Control passes from the curve entry to the list walk and on to a single-effect step,
 * which asks the plugin seam first, then checks the anchor budget, then tries the built-in ids.
 * The walk hands each effect's output to the next one, along with the rectangle it measures
 * against. A refused or unknown effect returns its input, so the chain carries on from there.
 */
#include "engine/effects/dispatch.hpp"

#include <algorithm>
#include <cmath>

#include "engine/doc/expand.hpp"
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
  // NaN needs its own test because std::clamp would hand it straight back. It becomes 0, which the
  // next line treats as no offset.
  const double d = std::isnan(raw) ? 0.0 : std::clamp(raw, -100000.0, 100000.0);
  if (std::abs(d) < 1e-9) return path;
  const double ml = param_f64(params, "miterLimit", 4.0);
  const double limit = std::isnan(ml) ? 1.0 : std::clamp(ml, 1.0, 500.0);
  const JoinKind j = param_join(params, "joins");
  // The two JoinKind enums are separate types, so the value is mapped by name; whatever is neither
  // Round nor Bevel becomes Miter.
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
  // Works on a copy, so the "width" parameter can override the stroke without touching the layer
  // that ctx points to.
  tindrel_doc::StrokeLayer stroke = ctx.stroke ? *ctx.stroke : default_stroke();
  if (params.is_object())
    if (const auto* w = params.find("width"); w && w->is_number()) stroke.width = *w->as_f64();
  // Written as a negated test so that a NaN width also returns the path unchanged.
  if (!(stroke.width > 0)) return path;
  return stroke::outline_with_arrowheads(path, ctx.fill_rule, stroke);
}

// Anchors an effect would make, for the effects that multiply geometry: the stack is refused
// before it allocates past the expansion budget.
double estimated_anchors(std::string_view id, const tl::json::Value& params, const PathData& path) {
  double anchors = 0, segments = 0;
  for (const auto& sp : path.subpaths) {
    const double n = static_cast<double>(sp.anchors.size());
    anchors += n;
    // A closed sub-path of 4 anchors has 4 segments, an open one 3, and a lone anchor none.
    segments += n < 2 ? 0 : sp.closed ? n : n - 1;
  }
  // Uses the same defaults, ranges and NaN rule as the effects themselves; if they drift apart,
  // the estimate no longer matches what is built.
  auto clamp_param = [&](std::string_view name, double def, double lo, double hi) {
    const double v = param_f64(params, name, def);
    return std::isnan(v) ? lo : std::clamp(v, lo, hi);
  };
  // The extra 1 is the original, which stays beside its copies: 8 anchors with 3 copies give 32.
  if (id == "distort.transform") return anchors * (std::trunc(clamp_param("copies", 0, 0, 1000)) + 1);
  // For a closed square with 4 ridges this gives 4 * 5 + 4 = 24.
  if (id == "distort.zigZag") return segments * (std::trunc(clamp_param("ridges", 4, 0, 100)) + 1) + anchors;
  if (id == "distort.roughen") {
    const double detail = clamp_param("detail", 10, 0, 100);
    if (detail == 0) return segments + anchors;
    // Mirrors the sampling in distort::roughen but measures the control polygon, which is never
    // shorter than the curve. A straight segment of length 144 at detail 10 counts ceil(144 * 10 /
    // 72) = 20 samples; a length that is not finite counts as the cap of 2000.
    double samples = 0;
    for (const auto& sp : path.subpaths) {
      const std::size_t n = sp.anchors.size(), m = n < 2 ? 0 : sp.closed ? n : n - 1;
      for (std::size_t i = 0; i < m; ++i) {
        const auto c = tindrel_geom::path::sub_path_segment(sp, i);
        const double poly = (c.p1 - c.p0).hypot() + (c.p2 - c.p1).hypot() + (c.p3 - c.p2).hypot();
        samples += std::isfinite(poly) ? std::clamp(std::ceil(poly * detail / 72), 1.0, 2000.0) : 2000.0;
      }
    }
    return samples + anchors;
  }
  // 64 is the most pieces map_subdivided cuts from one segment.
  if (id == "distort.freeDistort" || id == "distort.twist") return segments * 64 + anchors;
  return anchors;
}

}  // namespace

bool within_expansion_budget(std::string_view id, const tl::json::Value& params, const PathData& path) {
  constexpr double kMaxAnchors =
      static_cast<double>(tindrel_doc::live::kExpandByteBudget) / sizeof(tindrel_geom::path::Anchor);
  return estimated_anchors(id, params, path) <= kMaxAnchors;
}

PathData run_effect(std::string_view id, const tl::json::Value& params, const PathData& path, const Rect& rect,
                    const EffectContext& ctx) {
  // Plugin ids are settled here, ahead of the built-in names. If the plugin yields no result, the
  // input path is returned.
  if (const auto name = plugin_seam::plugin_effect_name(id)) {
    auto r = plugin_seam::run_plugin_effect(*name, params, path, rect,
                                            ctx.fill_rule == FillRule::NonZero ? "nonzero" : "evenodd");
    return r ? std::move(*r) : path;
  }
  if (!within_expansion_budget(id, params, path)) return path;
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
  // The style name is what follows the 5 characters of "warp."; an unknown style falls through to
  // the unchanged path.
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
    // Bounds are measured again just before a later effect needs them, not after the last one. If
    // the geometry has no bounds, the previous rectangle stays in use.
    if (applied)
      if (const auto b = tindrel_geom::path::path_data_bounds(running)) r = *b;
    if (tindrel_geom::path::path_data_is_empty(running)) break;
    const tl::json::Value params = resolve_params(e.id, e.params);
    running = run_effect(e.id, params, running, r, ctx);
    // Set even when run_effect gave its input back, so the next effect measures the path itself
    // and not the caller's rectangle.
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
