#pragma once
// Pattern fills: one repeat tile of the definition rendered offscreen, kept per thread and plate
// mode, and handed to the rasteriser as a repeating image paint.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/render.hpp"

namespace tindrel_render::pattern {

// Cell offsets of the definition whose content touches `area` (the definition's own coordinates),
// in drawing order; empty when more than 250000 cells would be needed.
std::vector<Point> cell_positions(RenderState& rs, const tindrel_doc::PatternDef& def, const Rect& area);

// Sets the paint; false only when the definition exists without content.
bool pattern_paint(RenderContext& ctx, const std::string& name, const Affine& transform, const DrawState& ds);

ImageRef render_tile(RenderState& renderer, const Document& doc, const tindrel_doc::PatternDef& def,
                     const Rect& tile, std::uint16_t width, std::uint16_t height, tindrel_color::PlateMode plate);

// At most three renderers are lent by one thread at a time.
std::optional<RenderState> borrow_renderer();
void return_renderer(RenderState renderer);

// The resolution scale of a tile of (w, h) units at a combined device scale g.
double resolution_scale(double g, double w, double h);

struct TileHit {
  ImageRef image;
  double sx = 1.0, sy = 1.0;
};
std::optional<TileHit> cache_lookup(tindrel_color::PlateMode plate, const std::string& name, double scale,
                                    const tindrel_doc::PatternDef& def);
void cache_insert(tindrel_color::PlateMode plate, const std::string& name, const tindrel_doc::PatternDef& def,
                  double scale, double sx, double sy, ImageRef tile);
// Tiles rendered by this thread so far (for tests).
std::uint64_t tiles_rendered();

}  // namespace tindrel_render::pattern
