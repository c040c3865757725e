/*
 * Keeps two process-wide hooks in atomic function pointers, so effect code can call the plug-in
 * runtime without depending on it. The install functions store with release order and the query
 * functions load with acquire order, so whatever the runtime set up before installing is visible
 * to a caller that sees the pointer. Each query copies the pointer once, then tests and calls that
 * copy; until a hook is installed it answers nothing.
 */
#include "engine/effects/plugin_seam.hpp"

#include <atomic>

namespace tindrel_effects::plugin_seam {

namespace {
// The one hook slot; written by the plug-in runtime, read by every resolution.
std::atomic<DefaultParamsFn> g_default_params{nullptr};
std::atomic<RunPluginEffectFn> g_run_plugin{nullptr};
}  // namespace

std::optional<std::string_view> plugin_effect_name(std::string_view id) {
  constexpr std::string_view prefix = "plugin.";
  // The bare "plugin." is 7 bytes and passes, giving an empty name; "plugin.blur" gives "blur".
  // The view points into the caller's id.
  if (id.size() > 6 && id.starts_with(prefix)) return id.substr(prefix.size());
  return std::nullopt;
}

void install_default_params(DefaultParamsFn fn) { g_default_params.store(fn, std::memory_order_release); }

std::optional<tl::json::Value> plugin_default_params(std::string_view id) {
  if (!id.starts_with("plugin.")) return std::nullopt;
  const DefaultParamsFn fn = g_default_params.load(std::memory_order_acquire);
  if (!fn) return std::nullopt;
  return fn(id);
}

void install_run_plugin_effect(RunPluginEffectFn fn) { g_run_plugin.store(fn, std::memory_order_release); }

std::optional<tindrel_geom::path::PathData> run_plugin_effect(std::string_view name, const tl::json::Value& params,
                                                              const tindrel_geom::path::PathData& path,
                                                              const tindrel_geom::Rect& rect,
                                                              std::string_view fill_rule) {
  const RunPluginEffectFn fn = g_run_plugin.load(std::memory_order_acquire);
  if (!fn) return std::nullopt;
  return fn(name, params, path, rect, fill_rule);
}

}  // namespace tindrel_effects::plugin_seam
