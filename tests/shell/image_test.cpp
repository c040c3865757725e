/*
 * PNG decoding checked both ways: pixels written by the common encoder come back unchanged, and
 * foreign, oversized or cut input returns an error text.
 */
#include "shell/image.hpp"

#include <gtest/gtest.h>

#include "common/image.hpp"

namespace {

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
  return tl::image::encode_png({w, h, tl::image::Layout::Rgba8, std::move(rgba)}).value();
}

TEST(ShellImage, DecodesPngToRgba) {
  const std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 0, 255, 128};
  auto img = tl::shell::decode_png(png_of(2, 1, px));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(*img, (tl::shell::Image{2, 1, px}));
}

TEST(ShellImage, RefusesOtherBytesAndOversizedHeaders) {
  const std::vector<std::uint8_t> junk = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_EQ(tl::shell::decode_png(junk).error(), "invalid PNG: Not a PNG file");
  // A header declaring 16385 pixels across is refused from the header alone.
  auto big = png_of(1, 1, {0, 0, 0, 255});
  // The width is the big-endian word at offset 16, after the signature and the header chunk's
  // length and type: 0x00004001 is 16385.
  big[16] = 0, big[17] = 0, big[18] = 0x40, big[19] = 0x01;
  EXPECT_EQ(tl::shell::decode_png(big).error(), "PNG image size out of range");
  auto cut = png_of(1, 1, {0, 0, 0, 255});
  // The closing chunk takes 12 bytes, so losing 20 also cuts into the one before it.
  cut.resize(cut.size() - 20);
  EXPECT_TRUE(tl::shell::decode_png(cut).error().starts_with("invalid PNG: "));
}

}  // namespace
