#pragma once
// RGBA images as the shell's window icons take them, and PNG decoding into that form.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tl::shell {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  bool operator==(const Image&) const = default;
};

// Decodes PNG bytes into 8-bit RGBA. Images larger than 16384 pixels on a side are refused before
// any pixel memory is allocated.
std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace tl::shell
