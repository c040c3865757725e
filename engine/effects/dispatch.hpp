#pragma once
// Live vector effects by id: one effect on a path, an effect list in order (each later effect
// working in the bounds of what it receives), and the renderer's entry on curve paths.
#include <span>
#include <string_view>

#include "common/json.hpp"
#include "engine/doc/effect.hpp"
#include "engine/effects/classification.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_effects {

using tindrel_geom::Rect;
using tindrel_geom::path::PathData;

// Whether the effect's output stays within the live expansion's byte budget; an effect past it
// is refused (the geometry stays as it was) before anything is allocated.
bool within_expansion_budget(std::string_view id, const tl::json::Value& params, const PathData& path);
// One effect with resolved parameters; an id it does not know gives a copy of the input.
PathData run_effect(std::string_view id, const tl::json::Value& params, const PathData& path, const Rect& rect,
                    const EffectContext& ctx);
// Every visible vector effect of the list in order; the first sees `rect`, each later one the
// bounds of its input. An empty running geometry ends the walk.
PathData apply_vector_effect(std::span<const tindrel_doc::Effect> effects, const PathData& path, const Rect& rect,
                             const EffectContext& ctx);
tindrel_geom::CurvePath apply_vector_effects_to_curves(std::span<const tindrel_doc::Effect> effects,
                                                       const tindrel_geom::CurvePath& path, const Rect& rect,
                                                       const EffectContext& ctx);

}  // namespace tindrel_effects
