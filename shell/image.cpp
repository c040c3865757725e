#include "shell/image.hpp"

#include <png.h>

#include <cstring>

namespace tl::shell {

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
    return std::unexpected(std::string("invalid PNG: ") + img.message);
  constexpr std::uint32_t kMaxSide = 16384;
  if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide) {
    png_image_free(&img);
    return std::unexpected(std::string("PNG image size out of range"));
  }
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return std::unexpected("invalid PNG: " + msg);
  }
  return out;
}

}  // namespace tl::shell
