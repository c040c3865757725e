/*
 * Refuses bytes that aren't PNG, hands the rest to the common decoder under size limits, and turns
 * its errors into texts.
 */
#include "shell/image.hpp"

#include "common/image.hpp"

namespace tl::shell {

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  if (tl::image::guess_format(bytes) != tl::image::Format::Png) return std::unexpected(std::string("invalid PNG: Not a PNG file"));
  constexpr std::uint32_t kMaxSide = 16384;
  tl::image::DecodeOptions options;
  options.limits.max_side = kMaxSide;
  // A full 16384 by 16384 image at four bytes a pixel needs 1073741824 bytes, so the byte limit
  // never refuses what the side limit admits.
  options.limits.max_bytes = std::uint64_t{kMaxSide} * kMaxSide * 4;
  auto pixels = tl::image::decode(bytes, options);
  if (!pixels) {
    if (pixels.error().kind == tl::image::ErrorKind::TooLarge) return std::unexpected(std::string("PNG image size out of range"));
    return std::unexpected("invalid PNG: " + pixels.error().detail);
  }
  return Image{pixels->width, pixels->height, std::move(pixels->data)};
}

}  // namespace tl::shell
