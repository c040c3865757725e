#pragma once
// The tracer's float image (straight RGBA, four f32 per pixel), its conversion from 8-bit RGBA, the
// resampling operations, compositing over a background and the image measures.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace::coverage {

using Rgb = std::array<float, 3>;

struct FloatImage {
  std::vector<float> data;  // R, G, B, A per pixel, row-major
  std::size_t width = 0;
  std::size_t height = 0;
};

// max_dim 0: no limit. A short buffer (no reduction) pads with transparent black.
FloatImage float_image_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                 std::uint64_t max_dim);
// Reads width * height * 4 bytes.
FloatImage resample_area_rgba8(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                               std::size_t new_width, std::size_t new_height);
// Colour averaged with alpha weights, alpha with area weights.
FloatImage resample_area(const FloatImage& image, std::size_t new_width, std::size_t new_height);
FloatImage downscale_box(const FloatImage& image, std::size_t factor);
FloatImage resample_cubic(const FloatImage& image, std::size_t new_width, std::size_t new_height);
// One colour per fill: a flat fill's colour, else the mean of the two end colours.
std::vector<Rgb> fill_colors(std::span<const gradient::RegionFill> fills);

// colour * alpha + background * (1 - alpha) for the pixels [begin, end) (clipped to the image).
std::vector<Rgb> composite_over(const FloatImage& image, Rgb background, std::size_t begin, std::size_t end);
inline std::vector<Rgb> composite_over(const FloatImage& image, Rgb background) {
  return composite_over(image, background, 0, image.width * image.height);
}

// Image measures; each returns its documented default for a too-small image or a short buffer.
// With `mean` (each pixel's (r + g + b) / 3 of the same pixels, one per pixel), edge_width reads it
// instead of making it.
double edge_width(std::span<const Rgb> rgb, std::size_t count, std::size_t width, std::size_t height,
                  std::span<const float> mean = {});
// With `luma` (luma_plane of the same pixels, one per pixel), ringing reads it instead of making it.
double ringing(std::span<const Rgb> rgb, std::size_t count, std::size_t width, std::size_t height,
               std::span<const float> luma = {});
double sigma_noise(std::span<const float> plane, std::size_t count, std::size_t width, std::size_t height);
// Mean small luma step across the borders of 8 x 8 blocks over the mean one inside them: about 1 for
// any picture but a block-compressed one.
double blockiness(std::span<const float> luma, std::size_t width, std::size_t height);
// How much more often busy pixels (a level or more from a neighbour) give way to still ones across the
// borders of 8 x 8 blocks than anywhere else in them: about 1 for any picture but a block-compressed
// one, whose blocks with an edge ring to their borders and stop there while the next block stays flat.
double block_edges(std::span<const Rgb> rgb, std::size_t width, std::size_t height);
// Either measure finds the blocks of a JPEG (or similar) copy, on the grid from the corner or, for a
// copy cut after decoding, on the grid the picture's tiles agree on.
bool block_coded(std::span<const Rgb> rgb, std::span<const float> luma, std::size_t width, std::size_t height);
std::size_t detect_upscale_factor(std::span<const Rgb> rgb, std::size_t count, std::size_t width,
                                  std::size_t height);

inline constexpr double kSigmaDefault = 1.0 / 255.0;
inline constexpr double kSigmaFloor = 0.5 / 255.0;

// Rec. 709 luma in f32.
inline float luma(const Rgb& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
std::vector<float> luma_plane(std::span<const Rgb> rgb);
// Each pixel's (r + g + b) / 3.
std::vector<float> grey_plane(std::span<const Rgb> rgb);

// The picture over white and its luma plane, as composite_over and luma_plane make them, where the
// caller has them already: a colour flow takes them over instead of making them again. `grey`, where
// read, is each pixel's (r + g + b) / 3 of `colour`.
struct OverWhite {
  std::vector<Rgb> colour;
  std::vector<float> luma;
  std::vector<float> grey;
  // Whether they are those of an image of n pixels.
  bool fit(std::size_t n) const { return colour.size() == n && luma.size() == n; }
};

}  // namespace scrivet_trace::coverage
