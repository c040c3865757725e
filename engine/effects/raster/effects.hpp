/*
 * Declares the effect entry points together with the helpers that their implementations share. An
 * effect receives the pixel buffer with its dimensions, and those that take a RasterContext can
 * relate pixels to document positions, so their settings can be measured in document units. The
 * stroke helpers work as a pair: stroke_source prepares a filtered copy of the image once, then
 * stroke_average reads it for each output pixel. The edge helpers return planes that may be empty
 * when the dimensions do not fit, so their size has to be checked before use.
 */
#pragma once
// The keyword raster effect routines the driver dispatches to. Each rewrites the premultiplied RGBA
// buffer in place (`count` pixels of `width` × `height`) or leaves it as it was.
#include <cstdint>
#include <span>

#include "engine/effects/raster/pixels.hpp"

namespace tindrel_effects::pixel {

using Buffer = std::span<std::uint8_t>;

void film_grain(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx, double grain,
                double highlight_area, double intensity);
// Settings outside the working range are clamped, not refused: an edge_width of 20 acts as 14 and
// a smoothness of 0 acts as 1.
void accented_edges(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                    double edge_width, double edge_brightness, double smoothness);
void angled_strokes(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                    double direction_balance, double stroke_length, double sharpness);
void crosshatch(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                double stroke_length, double sharpness, std::uint32_t strength);
void dark_strokes(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double balance, double black_intensity, double white_intensity);
// Both intensities are divided by 50 and clamped to 0 to 1, so 25 is half strength and values
// above 50 add nothing. A stroke_length that is negative or not finite acts as 0.
void ink_outlines(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double stroke_length, double dark_intensity, double light_intensity);
void spatter(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
             double spray_radius, double smoothness);
void sprayed_strokes(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                     double stroke_length, double spray_radius, std::uint8_t direction);
void sumi_e(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
            double stroke_width, double stroke_pressure, double contrast);
void diffuse_glow(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double graininess, double glow_amount, double clear_amount);
void glass(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx, double distortion,
           double smoothness, std::uint8_t texture, double scaling, bool invert);
void ocean_ripple(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double ripple_size, double ripple_magnitude);
// Has no RasterContext, so its radius is a count of buffer pixels and does not follow the document
// scale.
void unsharp_mask(Buffer px, std::size_t count, std::size_t w, std::size_t h, double amount, double radius_px,
                  double threshold);
// Lengths are buffer pixels here too: the same settings on a larger rendering of the same artwork
// give a relatively thinner glow.
void glowing_edges(Buffer px, std::size_t count, std::size_t w, std::size_t h, double edge_width_px,
                   double edge_brightness, double smoothness_px);
void color_halftone(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                    double max_radius, std::array<double, 4> angles);
void crystallize(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                 double cell_size);
void mezzotint(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
               std::uint8_t kind, std::uint8_t length, std::uint8_t cell);
void pointillize(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                 double cell_size);
void craquelure(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                double spacing, double depth, double brightness);
void texture_grain(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                   double intensity, double contrast, std::uint8_t grain_type);
void mosaic_tiles(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double tile_size, double grout_width, double lighten_grout);
void patchwork(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
               double square_size, double relief);
void stained_glass(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                   double cell_size, double border_thickness, double light_intensity);
void texturizer(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                std::uint8_t texture, double scaling, double relief, std::uint8_t light, bool invert);
void deinterlace(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                 bool eliminate_even, bool interpolate);
// Takes no width or height, so a pixel's result cannot depend on its row or column.
void ntsc_colors(Buffer px, std::size_t count);
// One dot that covers a pointillize pixel: its depth, coverage and premultiplied colour.
struct DotCandidate {
  double depth;
  float cov, r, g, b, a;
};
// A stable sort by ascending depth (the total order of doubles); `count` is at least 1.
void sort_by_depth(DotCandidate* candidates, std::size_t count);
// Per channel (p + q + 1) div 2, the interpolation of de-interlace.
std::array<std::uint8_t, 4> average_half_up(const std::uint8_t* p, const std::uint8_t* q);

// The grains of "regular", "clumped" and "enlarged" added to an unpremultiplied colour at a
// document position; `seed` keys the cells and the noises (seed + channel).
void grain_regular(float colour[3], std::uint64_t seed, double x, double y, double amount);
// The array parameter is really a pointer, so the caller must supply three floats, and they are
// changed in place.
void grain_clumped(float colour[3], std::uint64_t seed, double x, double y, double amount);
void grain_enlarged(float colour[3], std::uint64_t seed, double x, double y, double amount);

// Edge operators shared by glowing edges, accented edges and ink outlines.
std::vector<float> edge_luminance(std::span<const std::uint8_t> px, std::size_t w, std::size_t h);
// Returns one value per pixel in row order, or nothing when the plane's size is not w * h.
std::vector<float> sobel_magnitude(const std::vector<float>& plane, std::size_t w, std::size_t h);
// radius and pixel_size must share a unit, as only their quotient is used.
std::vector<float> edge_strength_map(std::span<const std::uint8_t> px, std::size_t count, std::size_t w,
                                     std::size_t h, double pixel_size, double radius);

// Row kernels of the brush-stroke and texture effects.
std::vector<float> blurred_luma(std::span<const std::uint8_t> px, std::size_t count, std::size_t w, std::size_t h,
                                double sigma);
// Owns its colours as premultiplied floats from 0 to 1, so an effect can overwrite its buffer
// while strokes are still being averaged from here.
struct StrokeSource {
  std::vector<Rgba32> colours;
  // Borrowed from the caller of stroke_source, so that frame must outlive this object.
  // stroke_average follows the pointer without a null test, which rules out passing a
  // default-constructed source.
  const PixelFrame* frame = nullptr;
  // width is also the row stride of colours. colours may hold fewer than width * height entries,
  // so an index needs its own check against the size.
  std::size_t width = 0, height = 0;
  // In document units, and 0 or more once stroke_source has set it.
  double length = 0.0;
  // Between 1 and 16 from stroke_source. It is the divisor of the average, so it must not be 0.
  std::size_t samples = 1;
};
// Call it before the buffer is modified, and once per image rather than per pixel, since it copies
// the whole image and may blur it.
StrokeSource stroke_source(std::span<const std::uint8_t> px, std::size_t count, std::size_t w, std::size_t h,
                           const PixelFrame& frame, double length);
// (dx, dy) must have length 1, because the stroke's ends are placed at half the length times this
// vector. A spacing of 0 or less turns off the random shift. The source is only read, so row bands
// can share it.
Rgba32 stroke_average(const StrokeSource& s, std::uint64_t seed, double x, double y, double dx, double dy,
                      double spacing);

}  // namespace tindrel_effects::pixel
