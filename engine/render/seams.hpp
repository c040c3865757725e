#pragma once
// The stroke services the renderer calls, in the shapes its drawing code wants: the effects
// module's outliner (caps, joins, miter limit, dashes and width profiles) and its arrowheads.
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_render::seams {

// The filled outline of a stroke, for the non-zero rule.
tindrel_geom::CurvePath outline_stroke(const tindrel_geom::CurvePath& path, const tindrel_doc::StrokeLayer& stroke,
                                       double width, double tolerance);

struct Arrowheads {
  tindrel_geom::CurvePath path;  // the path to stroke
  std::vector<tindrel_geom::CurvePath> heads;
};
Arrowheads arrowheads(const tindrel_geom::CurvePath& path, const tindrel_doc::StrokeLayer& stroke);

}  // namespace tindrel_render::seams
