#pragma once
// What the renderer asks of the brushes and the effects. Until those modules exist these are their
// least forms: no effect id is a vector effect; strokes are outlined by the effects module's outliner
// (caps, joins, miter limit, dashes and width profiles; pressure is not applied) and get its
// arrowheads. The effects module's services replace the rest here.
#include <string_view>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_render::seams {

bool is_color_adjustment(std::string_view id);
bool is_vector_effect(std::string_view id);

// The filled outline of a stroke, for the non-zero rule.
tindrel_geom::CurvePath outline_stroke(const tindrel_geom::CurvePath& path, const tindrel_doc::StrokeLayer& stroke,
                                       double width, double tolerance);

struct Arrowheads {
  tindrel_geom::CurvePath path;  // the path to stroke
  std::vector<tindrel_geom::CurvePath> heads;
};
Arrowheads arrowheads(const tindrel_geom::CurvePath& path, const tindrel_doc::StrokeLayer& stroke);

}  // namespace tindrel_render::seams
