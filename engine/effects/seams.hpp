#pragma once
// Glyph outlines of text for group effects: the text engine's layout unless a hook is set (tests set
// one to stand in for fonts).
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "engine/doc/node.hpp"

namespace tindrel_effects::seams {

using tindrel_geom::Rect;
using tindrel_geom::path::PathData;

// All glyph outlines of a Type node as one path in document coordinates (the node's transform
// applied); nothing when the text gives none.
using GlyphOutlinesFn = std::optional<PathData> (*)(const tindrel_doc::Node& type_node);
void install_glyph_outlines(GlyphOutlinesFn fn);
std::optional<PathData> glyph_outlines(const tindrel_doc::Node& type_node);

}  // namespace tindrel_effects::seams
