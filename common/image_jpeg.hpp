#pragma once
// The JPEG encoder of the image codecs (kept apart from common/image.hpp, which nearly every file
// includes through the document).
#include <expected>
#include <vector>

#include "common/image.hpp"

namespace tl::image {

// Baseline JPEG of Gray8, Rgb8, Rgba8 (alpha dropped) or Cmyk8 (plain inks, no Adobe marker) at a
// quality of 1..100; sides up to 65,500.
std::expected<std::vector<std::uint8_t>, ImageError> encode_jpeg(const Pixels& pixels, int quality);

}  // namespace tl::image
