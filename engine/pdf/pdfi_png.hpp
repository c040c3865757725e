#pragma once
// The import's PNG writer for large pictures: the same bytes libpng's default writer gives (every
// row filter tried, the smallest sum of absolute differences kept, zlib level 6 with the filtered
// strategy, 8 KB IDAT chunks), with the five row filters weighed in one pass rather than five.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/image.hpp"

namespace tindrel_pdf::pdfi {

// Nothing for pictures this writer leaves to tl::image::encode_png: layouts other than Gray8 and
// Rgba8, and pictures of at most 16 KB of filtered rows, for which libpng narrows zlib's window.
std::optional<std::vector<std::uint8_t>> encode_large_png(const tl::image::Pixels& pixels);

// encode_large_png when it takes the picture, else tl::image::encode_png (default settings).
std::optional<std::vector<std::uint8_t>> encode_png_default(const tl::image::Pixels& pixels);

}  // namespace tindrel_pdf::pdfi
