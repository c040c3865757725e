#pragma once
// The one entry through which group effects run a vector effect, and glyph outlines of text: the
// text engine's layout unless a hook is set (tests set one to stand in for fonts).
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "engine/doc/node.hpp"

namespace tindrel_effects::seams {

using tindrel_geom::Rect;
using tindrel_geom::path::PathData;

// One vector effect by id with resolved parameters, outside any node's context.
PathData run_vector_effect(std::string_view id, const PathData& path, const Rect& bounds, const tl::json::Value& params);

// All glyph outlines of a Type node as one path in document coordinates (the node's transform
// applied); nothing when the text gives none.
using GlyphOutlinesFn = std::optional<PathData> (*)(const tindrel_doc::Node& type_node);
void install_glyph_outlines(GlyphOutlinesFn fn);
std::optional<PathData> glyph_outlines(const tindrel_doc::Node& type_node);

}  // namespace tindrel_effects::seams
