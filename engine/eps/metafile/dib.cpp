/*
 * Turns a bitmap header plus its pixel bytes into top-down RGBA, and packs RGBA into PNG.
 * decode_dib reads the header fields first, hands embedded JPEG or PNG data to decode_embedded,
 * and otherwise checks the size, gathers masks or a palette, and converts row by row. Size limits
 * are tested before the pixel buffer is allocated. Failures found on the way come back as message
 * text.
 */
#include "engine/eps/metafile/dib.hpp"

#include <algorithm>
#include <bit>

#include "common/image.hpp"
#include "common/numbers.hpp"

namespace tindrel_eps::metafile {

namespace {

constexpr const char* kDamaged = "a bitmap is damaged";
constexpr const char* kTooLarge = "a bitmap is too large to read";

// A read past the end gives 0 instead of failing, so a short header or row yields zero fields
// rather than an error here.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The sides are tested first, so the product is at most 32768 * 32768 = 2^30 and can't overflow;
// 8192 x 8192 is the largest square that passes.
bool too_large(std::uint64_t w, std::uint64_t h) { return w > kMaxDibSide || h > kMaxDibSide || w * h > kMaxDibPixels; }

// An embedded JPEG or PNG: its size is checked from its header before anything is decoded.
DibResult decode_embedded(std::span<const std::uint8_t> bits) {
  const tl::image::Limits limits{kMaxDibPixels * 4, kMaxDibSide};
  const tl::image::Limits unlimited{UINT64_MAX, UINT32_MAX};
  // Reading the header without limits lets an oversized image reach the too_large test and be
  // reported as too large, not as damaged.
  auto head = tl::image::read_header(bits, unlimited);
  if (!head) return std::unexpected(kDamaged);
  if (too_large(head->width, head->height)) return std::unexpected(kTooLarge);
  tl::image::DecodeOptions opt;
  opt.limits = limits;
  auto px = tl::image::decode(bits, opt);
  if (!px) return std::unexpected(px.error().kind == tl::image::ErrorKind::TooLarge ? kTooLarge : kDamaged);
  if (px->layout != tl::image::Layout::Rgba8) return std::unexpected(kDamaged);
  return DecodedBitmap{std::move(px->data), px->width, px->height};
}

struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Mask(std::uint32_t m) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  std::uint8_t value(std::uint32_t px) const {
    if (!mask) return 0;
    const std::uint64_t v = (px & mask) >> shift;
    // Rounds to the nearest of 0 to 255: with mask 0x7C00, shift is 10 and max 31, so a field of
    // 16 gives (4080 + 15) / 31 = 132. The 64-bit v keeps v * 255 from overflowing for wide masks.
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (v * 255 + max / 2) / max));
  }
};

}  // namespace

DibResult decode_dib(std::span<const std::uint8_t> header, std::span<const std::uint8_t> bits, bool premultiplied) {
  if (header.size() < 4) return std::unexpected(kDamaged);
  const std::uint32_t hsize = le32(header, 0);
  std::int64_t width = 0, height = 0;
  std::uint32_t bit_count = 0, compression = 0, used = 0;
  std::size_t entry = 4;
  // The 12-byte header has unsigned 16-bit sides and 3-byte palette entries, so its height is
  // never negative and its rows are read bottom-up.
  if (hsize == 12) {
    if (header.size() < 12) return std::unexpected(kDamaged);
    width = le16(header, 4);
    height = le16(header, 6);
    bit_count = le16(header, 10);
    entry = 3;
  } else {
    if (hsize < 40 || header.size() < 36) return std::unexpected(kDamaged);
    width = static_cast<std::int32_t>(le32(header, 4));
    height = static_cast<std::int32_t>(le32(header, 8));
    bit_count = le16(header, 14);
    compression = le32(header, 16);
    used = le32(header, 32);
  }
  // Tested before the width and height, because an embedded image's size comes from its own
  // header.
  if (compression == 4 || compression == 5) return decode_embedded(bits);
  if (compression != 0 && compression != 3) return std::unexpected("compressed (RLE) bitmaps can't be read yet");
  if (width == 0 || height == 0) return std::unexpected("a bitmap is empty");
  const std::uint64_t w = static_cast<std::uint64_t>(width < 0 ? -width : width);
  const std::uint64_t h = static_cast<std::uint64_t>(height < 0 ? -height : height);
  if (too_large(w, h)) return std::unexpected(kTooLarge);

  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == 3) {
    // The alpha mask is read from headers of 56 bytes or more; otherwise it stays 0, which later
    // means opaque.
    const int count = hsize >= 56 ? 4 : 3;
    for (int k = 0; k < count; ++k) {
      const std::size_t at = 40 + 4 * std::size_t(k);
      if (at + 4 > header.size()) break;
      masks[k] = le32(header, at);
    }
  }
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bit_count <= 8) {
    std::uint64_t start = hsize;
    // After a 40-byte header the three masks come before the palette; longer headers count them in
    // their own size.
    if (hsize == 40 && compression == 3) start += 12;
    const std::uint64_t want = used != 0 ? std::min<std::uint64_t>(used, 256) : (std::uint64_t{1} << bit_count);
    const std::uint64_t fit = start < header.size() ? (header.size() - start) / entry : 0;
    const std::uint64_t n = std::min(want, fit);
    palette.reserve(n);
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::size_t at = static_cast<std::size_t>(start + k * entry);
      palette.push_back({header[at + 2], header[at + 1], header[at]});
    }
  }
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 && bit_count != 32)
    return std::unexpected(tl::num::integer(std::uint64_t{bit_count}) + "-bit bitmaps can't be read");
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32 * 4 = 16
  // bytes.
  const std::uint64_t stride = (w * bit_count + 31) / 32 * 4;
  if (bits.size() < stride * h) return std::unexpected(kDamaged);

  Mask red(0x00FF0000), green(0x0000FF00), blue(0x000000FF), alpha(0xFF000000);
  if (compression == 3) {
    red = Mask(masks[0]), green = Mask(masks[1]), blue = Mask(masks[2]), alpha = Mask(masks[3]);
  } else if (bit_count == 16) {
    red = Mask(0x7C00), green = Mask(0x03E0), blue = Mask(0x001F), alpha = Mask(0);
  }

  DecodedBitmap out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.pixels.assign(static_cast<std::size_t>(w * h * 4), 0);
  for (std::uint64_t r = 0; r < h; ++r) {
    // A positive height means the bottom row is stored first, so output row 0 comes from stored
    // row h - 1.
    const std::uint64_t stored = height > 0 ? h - 1 - r : r;
    const auto row = bits.subspan(static_cast<std::size_t>(stored * stride), static_cast<std::size_t>(stride));
    std::uint8_t* dst = out.pixels.data() + r * w * 4;
    for (std::uint64_t j = 0; j < w; ++j, dst += 4) {
      std::uint8_t R = 0, G = 0, B = 0, A = 255;
      if (bit_count <= 8) {
        const std::uint64_t bit = j * bit_count;
        const std::uint8_t byte = bit / 8 < stride ? row[bit / 8] : 0;
        // The leftmost pixel sits in the high bits: byte 0xA7 at 4 bits gives 10, then 7.
        const unsigned index = (byte >> (8 - bit % 8 - bit_count)) & ((1u << bit_count) - 1);
        if (index < palette.size()) R = palette[index][0], G = palette[index][1], B = palette[index][2];
      } else if (bit_count == 16) {
        const std::uint32_t px = le16(row, static_cast<std::size_t>(2 * j));
        R = red.value(px), G = green.value(px), B = blue.value(px);
      } else if (bit_count == 24) {
        const std::size_t at = static_cast<std::size_t>(3 * j);
        if (at + 3 <= row.size()) B = row[at], G = row[at + 1], R = row[at + 2];
      } else {
        const std::uint32_t px = le32(row, static_cast<std::size_t>(4 * j));
        R = red.value(px), G = green.value(px), B = blue.value(px);
        if (premultiplied) {
          A = alpha.mask ? alpha.value(px) : 255;
          if (alpha.mask && A != 255) {
            // Undoes the premultiplication: A 128 and R 64 give 64 * 255 / 128 = 127. A zero alpha
            // divides by 1, and the cap keeps colours larger than alpha within a byte.
            const unsigned d = std::max<unsigned>(A, 1);
            R = static_cast<std::uint8_t>(std::min(255u, R * 255u / d));
            G = static_cast<std::uint8_t>(std::min(255u, G * 255u / d));
            B = static_cast<std::uint8_t>(std::min(255u, B * 255u / d));
          }
        }
      }
      dst[0] = R, dst[1] = G, dst[2] = B, dst[3] = A;
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const DecodedBitmap& bitmap) {
  const std::uint64_t need = std::uint64_t{bitmap.width} * bitmap.height;
  // The division test comes first, so need * 4 can't wrap in the test after it.
  if (need > UINT64_MAX / 4 || bitmap.pixels.size() < need * 4) return std::unexpected("the image's pixels don't match its size");
  tl::image::Pixels px;
  px.width = bitmap.width;
  px.height = bitmap.height;
  px.layout = tl::image::Layout::Rgba8;
  px.data.assign(bitmap.pixels.begin(), bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(need * 4));
  auto png = tl::image::encode_png(px);
  if (!png) return std::unexpected(png.error().message());
  return std::move(*png);
}

}  // namespace tindrel_eps::metafile
