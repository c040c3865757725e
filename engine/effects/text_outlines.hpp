#pragma once
// Text laid out into glyph outlines with the process-wide font database: one path per run and the
// whole outline, and a Type node as a group of styled outline paths.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_effects {

// Per run (in run order) and whole, in the text's own coordinates.
std::pair<std::vector<tindrel_geom::CurvePath>, tindrel_geom::CurvePath> text_outline_paths(const tindrel_doc::TextObject& text);
// The same outlines under the name the gathering of a group's paths uses; the caller applies the
// text's transform.
inline std::pair<std::vector<tindrel_geom::CurvePath>, tindrel_geom::CurvePath> text_glyph_outlines(
    const tindrel_doc::TextObject& text) {
  return text_outline_paths(text);
}
// The run paths with their character styles, the node's own layers below and above them.
std::optional<tindrel_doc::Node> text_to_outlines(const tindrel_doc::Node& node);
tindrel_doc::NodeRef outline_layers_node(const tindrel_doc::Node& text_node, const tindrel_geom::CurvePath& outline,
                                         std::span<const tindrel_doc::AppearanceItem> layers);

}  // namespace tindrel_effects
