#pragma once
// Freeform gradients as a small image: the colour field sampled on a grid over the painted
// bounds, cached per thread, stretched over the bounds as an image paint.
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/color/freeform.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render::freeform {

// Ordered corners, each side at least 1/1000 of the larger one about its centre; none without area.
std::optional<Rect> normalized_bounds(const Rect& r);
// (columns, rows), each 2..256; the larger side gets 8..256 cells in powers of two.
std::pair<std::uint16_t, std::uint16_t> grid_resolution(const Rect& r, double extent);

// The prepared colour field of a freeform paint (the colour module builds it; PDF export, which
// does not draw through the renderer, calls that builder directly).
inline tindrel_color::freeform::FreeformField sample_colors(const tindrel_color::Freeform& ff, double extent,
                                                             const tindrel_color::freeform::ColorConverter& convert) {
  return tindrel_color::freeform::build_field(ff, extent, convert);
}

// False when the bounds are degenerate.
bool freeform_paint(RenderContext& ctx, const tindrel_color::GradientPaint& paint, const Rect& bounds,
                    tindrel_color::PlateMode plate);
// Images made by this thread so far (for tests).
std::uint64_t images_made();

}  // namespace tindrel_render::freeform
