// Device-independent bitmaps: depths, palettes, masks, row order, limits and the embedded formats.
#include <gtest/gtest.h>

#include "common/image.hpp"
#include "engine/eps/metafile/dib.hpp"
#include "tests/engine/eps/metafile_builders.hpp"

namespace {

using namespace metafile_test;
using tindrel_eps::metafile::decode_dib;
using tindrel_eps::metafile::encode_png;

std::string error_of(const Bytes& header, const Bytes& bits) {
  auto r = decode_dib(header, bits, false);
  return r ? std::string("ok") : r.error();
}

TEST(MetafileDib, OneBitRowsComeBottomUp) {
  Bytes h = info_header(2, 2, 1);
  const std::uint8_t palette[] = {0, 0, 0, 0, 255, 255, 255, 0};
  h.insert(h.end(), palette, palette + 8);
  auto r = decode_dib(h, Bytes{0x80, 0, 0, 0, 0x40, 0, 0, 0}, false);
  ASSERT_TRUE(r) << r.error();
  // Top row from the second stored row: black, white; bottom row white, black.
  const Bytes expect = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  EXPECT_EQ(r->pixels, expect);
  // Four bits a pixel: the high nibble is the first pixel.
  Bytes h4 = info_header(2, -1, 4);
  for (std::uint8_t k = 0; k < 16; ++k) h4.insert(h4.end(), {k, k, std::uint8_t(100 + k), 0});
  auto four = decode_dib(h4, Bytes{0x3A, 0, 0, 0}, false);
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ((Bytes(four->pixels.begin(), four->pixels.end())), (Bytes{103, 3, 3, 255, 110, 10, 10, 255}));
  // Top-down with a negative height.
  auto t = decode_dib(info_header(1, -3, 8, 0, 1), Bytes(12, 0), false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->height, 3u);
}

TEST(MetafileDib, SixteenAndThirtyTwoBits) {
  Bytes bits16;
  put16(bits16, 0x7FFF);
  put16(bits16, 0x7C00);
  auto w = decode_dib(info_header(2, 1, 16), bits16, false);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->pixels, (Bytes{255, 255, 255, 255, 255, 0, 0, 255}));

  const Bytes px32 = {64, 64, 64, 128, 10, 0, 0, 0};
  auto opaque = decode_dib(info_header(2, 1, 32), px32, false);
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->pixels[3], 255);
  auto pre = decode_dib(info_header(2, 1, 32), px32, true);
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->pixels, (Bytes{127, 127, 127, 128, 0, 0, 255, 0}));

  // Bit fields: a 40-byte header with compression 3 and 8 bits reads its palette after the masks.
  Bytes h = info_header(1, 1, 8, 3, 1);
  for (int k = 0; k < 3; ++k) put32(h, 0);
  const std::uint8_t entry[] = {1, 2, 3, 0};
  h.insert(h.end(), entry, entry + 4);
  auto bf = decode_dib(h, Bytes{0, 0, 0, 0}, false);
  ASSERT_TRUE(bf);
  EXPECT_EQ(bf->pixels, (Bytes{3, 2, 1, 255}));
}

TEST(MetafileDib, PaletteLimitsAndErrors) {
  // 300 used colours: at most 256 entries read; an index past them is black.
  Bytes h = info_header(2, 1, 8, 0, 300);
  for (int k = 0; k < 10; ++k) put32(h, 0x00FFFFFF);
  auto r = decode_dib(h, Bytes{9, 200, 0, 0}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixels, (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));

  Bytes h20 = info_header(1, 1, 24);
  h20[0] = 20;
  const struct {
    Bytes header, bits;
    std::string error;
  } cases[] = {
      {info_header(4, 4, 8, 1), {}, "compressed (RLE) bitmaps can't be read yet"},
      {info_header(4, 4, 8, 2), {}, "compressed (RLE) bitmaps can't be read yet"},
      {info_header(4, 4, 2), Bytes(16, 0), "2-bit bitmaps can't be read"},
      {info_header(0, 4, 8), {}, "a bitmap is empty"},
      {info_header(32769, 1, 8), {}, "a bitmap is too large to read"},
      {info_header(8193, 8192, 8), {}, "a bitmap is too large to read"},
      {h20, Bytes(4, 0), "a bitmap is damaged"},
      {Bytes{12, 0}, {}, "a bitmap is damaged"},
      {info_header(4, 4, 24), Bytes(47, 0), "a bitmap is damaged"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.header, c.bits), c.error);
  // 32768 x 2048 passes the size test (then fails only on the missing rows).
  EXPECT_EQ(error_of(info_header(32768, 2048, 1), {}), "a bitmap is damaged");
}

TEST(MetafileDib, EmbeddedPngIsSizeCheckedFirst) {
  tl::image::Pixels px{3, 2, tl::image::Layout::Rgba8, Bytes(24, 77)};
  auto png = tl::image::encode_png(px);
  ASSERT_TRUE(png);
  auto r = decode_dib(info_header(999, 999, 0, 5), *png, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 3u);
  EXPECT_EQ(r->height, 2u);
  // A header that declares 40000 x 1 is refused before its (absent) pixels are read.
  Bytes big = *png;
  set32(big, 16, 0x409C0000);  // big-endian width 40000
  EXPECT_EQ(error_of(info_header(1, 1, 0, 5), big), "a bitmap is too large to read");
  EXPECT_EQ(error_of(info_header(1, 1, 0, 4), Bytes{0xFF, 0xD8, 0xFF}), "a bitmap is damaged");

  auto round = encode_png({Bytes(8, 1), 1, 2});
  ASSERT_TRUE(round);
  EXPECT_EQ(encode_png({Bytes(7, 1), 1, 2}).error(), "the image's pixels don't match its size");
}

}  // namespace
