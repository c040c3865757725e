// The effects module's stroke outliner and arrowheads in the renderer's shapes.
#include "engine/render/seams.hpp"

#include "engine/effects/arrow.hpp"
#include "engine/effects/stroke_outline.hpp"

namespace tindrel_render::seams {

using tindrel_geom::CurvePath;

// Both functions forward to the effects module and keep no state. Arrowheads need reshaping: the
// result is asked for the path to stroke, given the original path, and each head's shape is moved
// into a plain list in the same order.
Arrowheads arrowheads(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke) {
  auto r = tindrel_effects::stroke::arrow::arrowheads(path, stroke);
  Arrowheads out{r.path(path), {}};
  for (auto& h : r.heads) out.heads.push_back(std::move(h.shape));
  return out;
}

CurvePath outline_stroke(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke, double width,
                         double tolerance) {
  return tindrel_effects::stroke::outline_stroke(path, stroke, width, tolerance);
}

}  // namespace tindrel_render::seams
