#pragma once
// Tests on converted soft-mask art: a solid rectangle covering an area, an opaque white one, and the
// white repaint that turns an alpha mask into a luminosity mask.
#include <optional>

#include "engine/color/color.hpp"
#include "engine/doc/document.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_pdf::import_mask {

// At most 6 elements whose enclosed area is its bounding box's within 0.1%.
bool is_rect_path(const tindrel_geom::CurvePath& path);

struct SolidRect {
  tindrel_color::Color color;
  float opacity = 1.0f;  // the node's times its fill's
};
// A path of one solid fill and no mask of its own that is a rectangle covering `area` within half a
// unit; none for an area of 1 or less.
std::optional<SolidRect> solid_rect_fill(const tindrel_doc::Node& node, const tindrel_geom::Rect& area);
// A solid covering rectangle at least 0.999 opaque whose luminosity is above 0.999.
bool is_white_cover(const tindrel_doc::Node& node, const tindrel_geom::Rect& area);
// Every solid paint and gradient stop of the node and all inside it white (tint 1, no swatch), text
// runs' fills and strokes and mesh points too; opacities stay.
void paint_white(tindrel_doc::Node& node);

}  // namespace tindrel_pdf::import_mask
