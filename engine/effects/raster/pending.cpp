// Keyword raster effects whose routines are not built yet leave the buffer unchanged.
#include "engine/effects/raster/effects.hpp"

namespace tindrel_effects::pixel {

// An empty body reads no parameter, so they are left unnamed, which also avoids unused-parameter
// warnings. The types still identify the function: changing one in the list defines a separate
// overload instead of the function callers were compiled against.
void film_grain(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
void accented_edges(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
void angled_strokes(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
// The last argument is an unsigned 32-bit integer rather than a double, so a fractional value
// passed here is truncated: 2.9 arrives as 2.
void crosshatch(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, std::uint32_t) {}
void dark_strokes(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
void ink_outlines(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
void spatter(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double) {}
void sprayed_strokes(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, std::uint8_t) {}
void sumi_e(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
void diffuse_glow(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
void glass(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, std::uint8_t, double, bool) {}
void ocean_ripple(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double) {}
// Takes no RasterContext, so only pixel units are available here: nothing in the arguments relates
// the buffer to document space.
void unsharp_mask(Buffer, std::size_t, std::size_t, std::size_t, double, double, double) {}
void glowing_edges(Buffer, std::size_t, std::size_t, std::size_t, double, double, double) {}
void color_halftone(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, std::array<double, 4>) {}
void crystallize(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double) {}
void mezzotint(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, std::uint8_t, std::uint8_t, std::uint8_t) {}
void pointillize(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double) {}
void craquelure(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
void texture_grain(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, std::uint8_t) {}
void mosaic_tiles(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
void patchwork(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double) {}
void stained_glass(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, double, double, double) {}
// The 8-bit arguments convert silently from wider integers, modulo 256, so a caller's 256 would
// arrive as 0.
void texturizer(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, std::uint8_t, double, double, std::uint8_t, bool) {}
// Two adjacent bools compile in either order, so callers must keep to the declared order.
void deinterlace(Buffer, std::size_t, std::size_t, std::size_t, const RasterContext&, bool, bool) {}
// Receives one size and no row width, so the arguments cannot tell where a row ends; only work
// done pixel by pixel fits this signature.
void ntsc_colors(Buffer, std::size_t) {}

}  // namespace tindrel_effects::pixel
