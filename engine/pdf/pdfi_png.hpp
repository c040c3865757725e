#pragma once
// The import's PNG writer for large pictures: libpng's chunks and its default writer's row filters
// (every filter tried, the smallest sum of absolute differences kept, weighed in one pass), the rows
// compressed by libdeflate at level 6 in pieces of 1 MiB (tl::deflate::zlib_quick), 8 KB IDAT
// chunks: about half zlib's time for files as small.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/image.hpp"

namespace tindrel_pdf::pdfi {

// Nothing for pictures this writer leaves to tl::image::encode_png: layouts other than Gray8 and
// Rgba8, and pictures of at most 16 KB of filtered rows.
std::optional<std::vector<std::uint8_t>> encode_large_png(const tl::image::Pixels& pixels);

// encode_large_png when it takes the picture, else tl::image::encode_png (default settings).
std::optional<std::vector<std::uint8_t>> encode_png_default(const tl::image::Pixels& pixels);

}  // namespace tindrel_pdf::pdfi
