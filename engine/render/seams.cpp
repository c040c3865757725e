// Least forms of the brush and effect services the renderer calls; strokes are outlined by the
// effects module's stroke outliner.
#include "engine/render/seams.hpp"

#include <algorithm>

#include "engine/effects/stroke_outline.hpp"

namespace tindrel_render::seams {

using tindrel_geom::CurvePath;

bool is_color_adjustment(std::string_view id) {
  static constexpr std::string_view kIds[] = {"adjust.curves",         "adjust.levels",          "adjust.shiftToColor",
                                              "adjust.hueSaturation",  "adjust.temperatureTint", "adjust.brightnessContrast"};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

bool is_vector_effect(std::string_view) { return false; }

Arrowheads arrowheads(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke) {
  auto r = tindrel_effects::stroke::arrow::arrowheads(path, stroke);
  Arrowheads out{r.path(path), {}};
  for (auto& h : r.heads) out.heads.push_back(std::move(h.outline));
  return out;
}

CurvePath outline_stroke(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke, double width,
                         double tolerance) {
  return tindrel_effects::stroke::outline_stroke(path, stroke, width, tolerance);
}

}  // namespace tindrel_render::seams
