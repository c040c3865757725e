#pragma once
// What the effects need of the plug-in runtime, which lives in a later module: the effect-name
// rule, and a hook through which the runtime hands over the default parameters of the installed
// plug-in that serves an id.
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace tindrel_effects::plugin_seam {

// The text after "plugin." (possibly empty) when the id is longer than 6 bytes and starts with it.
std::optional<std::string_view> plugin_effect_name(std::string_view id);

// The manifest defaults (an ordered object) of the usable installed plug-in serving `id`, or
// nothing. Must be safe to call from any thread.
using DefaultParamsFn = std::optional<tl::json::Value> (*)(std::string_view id);
// Set once by the plug-in runtime when it starts; nullptr removes the hook.
void install_default_params(DefaultParamsFn fn);
std::optional<tl::json::Value> plugin_default_params(std::string_view id);

}  // namespace tindrel_effects::plugin_seam
