#pragma once
// Device-independent bitmaps of metafile records: decoded to 8-bit RGBA and encoded as PNG.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tindrel_eps::metafile {

struct DecodedBitmap {
  std::vector<std::uint8_t> pixels;  // RGBA, top row first, no gaps
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using DibResult = std::expected<DecodedBitmap, std::string>;

inline constexpr std::uint32_t kMaxDibSide = 32768;
inline constexpr std::uint64_t kMaxDibPixels = 67'108'864;

// `header` runs from the bitmap-info header to the first pixel byte (header, masks, palette).
// With `premultiplied`, 32-bit pixels keep their alpha and lose its premultiplication; without it
// every pixel is opaque.
DibResult decode_dib(std::span<const std::uint8_t> header, std::span<const std::uint8_t> bits, bool premultiplied);
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const DecodedBitmap& bitmap);

}  // namespace tindrel_eps::metafile
