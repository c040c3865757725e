#pragma once
// Drawing one stroke with a brush, and the recolouring of the artwork it produces.
#include <optional>
#include <vector>

#include "engine/brush/brush.hpp"
#include "engine/doc/appearance.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_brush {

void colorize_paint(tindrel_doc::Paint& paint, const Colorization& c, const Color& stroke);
// Also clears every stroke layer's brush, so brushed artwork is never brushed again.
void colorize_node(Node& node, const Colorization& c, const std::optional<Color>& stroke);
void tint_node(Node& node, const Color& toward, double amount);
Node tinted_symbol_copy(const Node& definition, const Node& instance);

// Nodes drawn in place of the stroke's plain outline, in drawing order; never fails.
std::vector<Node> stroke_with_brush(const Brush& brush, const tindrel_geom::CurvePath& path,
                                    const tindrel_doc::StrokeLayer& stroke);
bool has_brushed_stroke(const Node& node);

}  // namespace tindrel_brush
