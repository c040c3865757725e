#pragma once
// The CMYK picture route's sample rules, apart from the interpreter that decodes the stream.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tindrel_pdf::import_image {

// The only depths whose samples are read in CMYK; others come in through the RGB route.
inline bool cmyk_depth_readable(int bits) { return bits == 8 || bits == 16; }

// 8-bit CMYK (ink amounts, four bytes a pixel) of `width` x `height` pixels from samples decoded
// through the stream's filters at `bits` (8 or 16, big-endian) per component: each raw value in 0..1
// is mapped through its Decode pair, clamped, and rounded to a byte (halves away from zero). A
// Decode array that isn't 8 finite numbers counts as [0 1 0 1 0 1 0 1]. None when the data is shorter
// than the picture needs or the depth isn't readable.
std::optional<std::vector<std::uint8_t>> cmyk_samples(std::span<const std::uint8_t> decoded, std::uint32_t width,
                                                      std::uint32_t height, int bits, std::span<const float> decode);

}  // namespace tindrel_pdf::import_image

namespace tindrel_pdf::import {

// An image's soft-mask raster (one byte a pixel, rows top to bottom) at the image's own size: a copy
// when the sizes agree, fully opaque when the raster holds fewer bytes than its size needs, else
// resampled with a triangle (bilinear) filter, the border clamped.
std::vector<std::uint8_t> fit_mask_raster(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t target_width, std::uint32_t target_height);

}  // namespace tindrel_pdf::import
