#pragma once
// Where the effects reach into work that later modules do: running one live vector effect (the
// effect application) and laying text out into glyph outlines (the text engine). Each is a hook
// set once by its module at start-up; until then the effects of this module run by themselves and
// text has no outlines.
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "engine/doc/node.hpp"

namespace tindrel_effects::seams {

using tindrel_geom::Rect;
using tindrel_geom::path::PathData;

// One vector effect by id with resolved parameters; nothing: the built-in dispatch decides.
using RunEffectFn = std::optional<PathData> (*)(std::string_view id, const PathData& path, const Rect& bounds,
                                                const tl::json::Value& params);
void install_run_effect(RunEffectFn fn);
// The hook's answer, else round corners, convert to shape, warp and scribble; any other id leaves
// the geometry as it is.
PathData run_vector_effect(std::string_view id, const PathData& path, const Rect& bounds, const tl::json::Value& params);

// All glyph outlines of a Type node as one path in document coordinates (the node's transform
// applied); nothing when the text gives none.
using GlyphOutlinesFn = std::optional<PathData> (*)(const tindrel_doc::Node& type_node);
void install_glyph_outlines(GlyphOutlinesFn fn);
std::optional<PathData> glyph_outlines(const tindrel_doc::Node& type_node);

}  // namespace tindrel_effects::seams
