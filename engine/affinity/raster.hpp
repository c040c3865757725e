#pragma once
// Raster content of Affinity documents: bitmaps stored channel by channel in tiles of 256 × 256
// bytes, each an archive entry, turned into RGBA pixels; and the embedded image files they derive from.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "engine/affinity/layers.hpp"

namespace tindrel_affinity::raster {

inline constexpr std::uint64_t kMaxPixels = 67'108'864;

std::expected<PixelImage, AffinityError> convert_pixel_layer(ConvertContext& ctx, std::size_t obj,
                                                             const Affine& transform);
std::expected<PixelImage, AffinityError> convert_pixel_mask(ConvertContext& ctx, std::size_t obj,
                                                            const Affine& transform);
std::expected<PixelImage, AffinityError> convert_cached_bitmap(ConvertContext& ctx, std::size_t obj,
                                                               const Affine& transform);
// The bitmap's pixels inside the crop rectangle, placed from the crop origin.
std::expected<PixelImage, AffinityError> decode_bitmap(ConvertContext& ctx, std::size_t bitmap, std::uint32_t x0,
                                                       std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                                                       const Affine& transform);

// The image file kept in an archive entry's document stream.
std::expected<std::vector<std::uint8_t>, AffinityError> read_embedded_file(Container& container, std::string_view name);
// A PNG or JPEG file of exactly the expected size as RGBA pixels.
std::expected<std::vector<std::uint8_t>, AffinityError> decode_embedded_image(std::uint32_t width, std::uint32_t height,
                                                                              std::span<const std::uint8_t> bytes);

}  // namespace tindrel_affinity::raster
