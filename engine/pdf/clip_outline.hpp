#pragma once
// Clips that the interpreter hands over as a stroke: the area the stroke covers becomes the clip
// path, through the effects module's stroke outliner.
#include <vector>

#include "engine/geom/curve.hpp"
#include "engine/geom/point.hpp"
#include "engine/pdf/pdfi.hpp"

namespace tindrel_pdf::pdfi {

// The width, in points, a line of width 0 (the thinnest line a device draws) is given where a width
// of 0 would draw nothing: stroked clips, and text outlines stroked at line width 0.
inline constexpr double kHairline = 0.1;

// The outline of `path` stroked with `stroke` (both in the same space), for the non-zero rule,
// carried through `xf` afterwards. A hairline keeps a band 0.1 wide after `xf` rather than nothing.
// Whether a dash array draws dashes: finite, none negative, one above zero; else the stroke is solid.
bool dash_is_valid(const std::vector<double>& dash);

CurvePath stroke_clip_outline(const CurvePath& path, const Stroke& stroke, const Affine& xf);

}  // namespace tindrel_pdf::pdfi
