#pragma once
// Shadings: axial and radial ones as gradient paints, function-based and mesh ones as gradient
// meshes, the shading fill operator, and the pass that folds a clipped shading fill into one path.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/color/paint.hpp"
#include "engine/doc/node.hpp"
#include "engine/eps/import/interp.hpp"

namespace tindrel_eps::import {

// Each clip group of a clipping path and a shading fill (its id in `ids`) becomes the clip's outline
// filled with the shading's paint, at any depth.
void merge_shading_clips(std::vector<tindrel_doc::NodeRef>& nodes, const std::unordered_set<std::uint64_t>& ids);

namespace shading {
// A ShadingType 2 or 3 shading as a gradient in output space; none when the shading is left out.
Result<std::optional<tindrel_color::GradientPaint>> shading_gradient(PsInterp& in, const DictRef& shading,
                                                                     const Affine& to_output);
// A ShadingType 1, 4, 5, 6 or 7 shading as gradient meshes, emitted under the current clip.
Status paint_shading(PsInterp& in, const DictRef& shading, const Affine& to_output);
}  // namespace shading

namespace graphics {
// The box of the innermost clip that has a path, or the page.
Result<std::array<double, 4>> clip_bounds(PsInterp& in);
Status shfill(PsInterp& in);
// A fill while a mesh shading pattern is the colour: the shading clipped to the path.
Status fill_with_shading_pattern(PsInterp& in, std::vector<CurveElement> path, bool even_odd);
}  // namespace graphics

}  // namespace tindrel_eps::import
