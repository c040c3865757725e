#include "engine/effects/seams.hpp"

#include <atomic>

#include "engine/doc/warp.hpp"
#include "engine/effects/params.hpp"
#include "engine/effects/scribble.hpp"
#include "engine/effects/shapes.hpp"

namespace tindrel_effects::seams {

namespace {
std::atomic<RunEffectFn> g_run_effect{nullptr};
std::atomic<GlyphOutlinesFn> g_glyph_outlines{nullptr};
}  // namespace

void install_run_effect(RunEffectFn fn) { g_run_effect.store(fn, std::memory_order_release); }
void install_glyph_outlines(GlyphOutlinesFn fn) { g_glyph_outlines.store(fn, std::memory_order_release); }

PathData run_vector_effect(std::string_view id, const PathData& path, const Rect& bounds, const tl::json::Value& params) {
  if (const RunEffectFn fn = g_run_effect.load(std::memory_order_acquire))
    if (auto r = fn(id, path, bounds, params)) return std::move(*r);
  if (id == "stylize.roundCorners") return stylize::round_corners(path, param_f64(params, "radius", 10.0));
  if (id.starts_with("convertToShape.")) return convert_to_shape(id, bounds, params);
  if (id == "stylize.scribble") return stylize::scribble(path, bounds, params);
  if (id.starts_with("warp.")) {
    const auto style = tindrel_doc::live::warp_style_from_name(id.substr(5));
    if (style != tindrel_doc::live::kUnknownWarpStyle) return read_warp_params(path, bounds, style, params);
  }
  return path;
}

std::optional<PathData> glyph_outlines(const tindrel_doc::Node& type_node) {
  if (const GlyphOutlinesFn fn = g_glyph_outlines.load(std::memory_order_acquire)) return fn(type_node);
  return std::nullopt;
}

}  // namespace tindrel_effects::seams
