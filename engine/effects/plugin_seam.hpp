#pragma once
// What the effects need of the plug-in runtime, which lives in a later module: the effect-name
// rule, and a hook through which the runtime hands over the default parameters of the installed
// plug-in that serves an id.
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_effects::plugin_seam {

// The text after "plugin." (possibly empty) when the id is longer than 6 bytes and starts with it.
std::optional<std::string_view> plugin_effect_name(std::string_view id);

// The manifest defaults (an ordered object) of the usable installed plug-in serving `id`, or
// nothing. Must be safe to call from any thread.
using DefaultParamsFn = std::optional<tl::json::Value> (*)(std::string_view id);
// Set once by the plug-in runtime when it starts; nullptr removes the hook.
void install_default_params(DefaultParamsFn fn);
std::optional<tl::json::Value> plugin_default_params(std::string_view id);

// Runs the installed plug-in effect `name` on the geometry in the reference rectangle; the fill
// rule goes as "nonzero" or "evenodd". Nothing when no usable plug-in serves it or the run fails.
using RunPluginEffectFn = std::optional<tindrel_geom::path::PathData> (*)(std::string_view name,
                                                                          const tl::json::Value& params,
                                                                          const tindrel_geom::path::PathData& path,
                                                                          const tindrel_geom::Rect& rect,
                                                                          std::string_view fill_rule);
void install_run_plugin_effect(RunPluginEffectFn fn);
std::optional<tindrel_geom::path::PathData> run_plugin_effect(std::string_view name, const tl::json::Value& params,
                                                              const tindrel_geom::path::PathData& path,
                                                              const tindrel_geom::Rect& rect,
                                                              std::string_view fill_rule);

}  // namespace tindrel_effects::plugin_seam
