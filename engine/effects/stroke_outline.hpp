#pragma once
// A stroke layer turned into filled area (non-zero rule): caps, joins, miter limit, dashes and the
// width profile. Alignment, arrowheads and brushes are the caller's.
#include <span>

#include "engine/doc/appearance.hpp"
#include "engine/effects/arrow.hpp"
#include "engine/effects/dash.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_effects::stroke {

using tindrel_geom::CurvePath;

// Empty for a width that is not finite and positive, or an empty path. Tolerance at least 1e-4.
CurvePath outline_stroke(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke, double width,
                         double tolerance);
// The caps of zero-length dashes, one closed sub-path per dot (none for butt caps).
CurvePath dot_caps(std::span<const dash::DashDot> dots, double width, tindrel_doc::LineCap cap, double tolerance);

namespace arrow {
// No heads and no trimmed path when neither end has an arrowhead; else the built heads.
ArrowheadResult arrowheads(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke);
}  // namespace arrow

}  // namespace tindrel_effects::stroke
