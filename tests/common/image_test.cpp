/*
 * Builds small pictures in memory, encodes them through tl::image, through the codec libraries, or
 * byte by byte for BMP and TIFF, and checks what guess_format, read_header and decode make of
 * them. The picture from sample() is the common reference: later assertions name its colours at
 * fixed positions, and px() reads them back from RGBA output. Refusals are checked by error kind
 * or by exact message, so rewording an error in the codecs breaks tests here. The tests share no
 * mutable state and can run in any order.
 */
#include "common/image.hpp"
#include "common/image_jpeg.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <functional>

extern "C" {
#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>
}

namespace {

using tl::image::ErrorKind;
using tl::image::Format;
using tl::image::Layout;
using tl::image::Pixels;
using Bytes = std::vector<std::uint8_t>;

// A 6x4 picture: red left half, blue right half, bottom row green.
Pixels sample(Layout layout) {
  Pixels p{6, 4, layout, {}};
  const std::uint32_t n = tl::image::bytes_per_pixel(layout);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) {
      std::uint8_t rgb[3] = {0, 0, 0};
      if (y == 3) rgb[1] = 255;
      else if (x < 3) rgb[0] = 255;
      else rgb[2] = 255;
      // Gray8 takes the red channel alone, so the blue and green areas both become 0. CMYK is the
      // complement of RGB without black ink: red 255,0,0 becomes 0,255,255,0, which converts back
      // to the same red.
      if (layout == Layout::Gray8) p.data.push_back(rgb[0]);
      else if (layout == Layout::Cmyk8) p.data.insert(p.data.end(), {std::uint8_t(255 - rgb[0]), std::uint8_t(255 - rgb[1]), std::uint8_t(255 - rgb[2]), 0});
      else {
        p.data.insert(p.data.end(), rgb, rgb + 3);
        if (n == 4) p.data.push_back(255);
      }
    }
  return p;
}

// Compresses a 16x8 picture of one colour with libjpeg directly, so decoding is also tried on
// files that encode_jpeg did not write. components must be 1, 3 or 4; other values would fall
// through to grayscale, which has a single component.
Bytes jpeg_bytes(int components) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager is attached before jpeg_create_compress because that call may already report
  // through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 libjpeg allocates the output itself, and the caller has to
  // release it with free.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 16;
  c.image_height = 8;
  c.input_components = components;
  c.in_color_space = components == 4 ? JCS_CMYK : components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so it is set first; quality follows because the
  // defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(16 * components);
  // Equal pixels leave compression little to distort, which lets the tests compare within 3. With
  // four components each pixel is stored as 0,255,255,255: full cyan and no other ink.
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < components; ++k) row[i * components + k] = components == 4 ? (k == 0 ? 0 : 255) : 200;  // CMYK stored inverted, as Adobe writes it
  while (c.next_scanline < c.image_height) {
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  // out and size are final once jpeg_finish_compress has flushed the stream, so the copy is taken
  // after it.
  Bytes b(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return b;
}

// Output callback for giflib: appends the chunk to the Bytes that gif_bytes hands over as
// UserData. Returning n reports the whole chunk as written; a smaller count would be taken as a
// write error.
int gif_write(GifFileType* g, const GifByteType* buf, int n) {
  auto* out = static_cast<Bytes*>(g->UserData);
  out->insert(out->end(), buf, buf + n);
  return n;
}

// 4x2, indices 0 (transparent) and 1 (red), 2 (white).
Bytes gif_bytes() {
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gif_write, &err);
  // giflib accepts colour maps whose size is a power of two, so an unused fourth entry pads the
  // three colours.
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {255, 255, 255}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // The version is chosen before the screen descriptor, which writes the file header. Graphics
  // control extensions belong to GIF89.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, 4, 2, 2, 0, map);
  // The low bit of the first byte switches transparency on, the next two bytes are the delay, and
  // the last is the index. The extension applies to the image after it, so it precedes the image
  // descriptor.
  GifByteType gce[4] = {1, 0, 0, 0};  // transparent index 0
  EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  EGifPutImageDesc(g, 0, 0, 4, 2, false, nullptr);
  GifPixelType rows[2][4] = {{1, 1, 0, 0}, {2, 2, 2, 2}};
  EGifPutLine(g, rows[0], 4);
  EGifPutLine(g, rows[1], 4);
  // Closing writes the trailer through gif_write, so out must still be alive here. giflib works on
  // its own copy of the map, which leaves this one to be freed separately.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

// Lossless encoding keeps the colours exact, so the round-trip test can compare pixels for
// equality. The stride of 24 is 6 pixels of 4 bytes.
Bytes webp_bytes() {
  Pixels p = sample(Layout::Rgba8);
  std::uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(p.data.data(), 6, 4, 24, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// Overwrites four bytes in place, lowest first: 65535 becomes FF FF 00 00. The buffer must already
// reach at + 3, because nothing here grows it.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void put_le16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}

// 3x2 24-bit bottom-up BMP: top row red, bottom row blue.
Bytes bmp_bytes() {
  const std::uint32_t stride = 12;  // 9 bytes padded to 4
  // The 54 bytes are the 14-byte file header and the 40-byte info header, so the file has 54 + 24
  // = 78 bytes. Zero filling also sets the compression field to 0 and clears the row padding.
  Bytes b(54 + stride * 2, 0);
  b[0] = 'B', b[1] = 'M';
  put_le32(b, 2, std::uint32_t(b.size()));
  // From here on the fields are: pixel offset at 10, info header size at 14, width at 18, height
  // at 22, planes at 26 and bits per pixel at 28.
  put_le32(b, 10, 54);
  put_le32(b, 14, 40);
  put_le32(b, 18, 3);
  put_le32(b, 22, 2);
  put_le16(b, 26, 1);
  put_le16(b, 28, 24);
  for (int x = 0; x < 3; ++x) {
    // Samples are stored blue, green, red, so + 0 is blue and + 2 is red.
    b[54 + x * 3 + 0] = 255;           // bottom row (first stored): blue
    b[54 + stride + x * 3 + 2] = 255;  // top row: red
  }
  return b;
}

// Reads one pixel of a four-byte layout; x and y must lie inside the picture. Row 0 is the top
// row.
std::array<std::uint8_t, 4> px(const Pixels& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t(y) * p.width + x) * 4;
  return {p.data[i], p.data[i + 1], p.data[i + 2], p.data[i + 3]};
}

TEST(ImageCodecs, RoundTripsAndHeaders) {
  struct Case {
    const char* name;
    Bytes bytes;
    Format format;
    std::uint32_t w, h;
    tl::image::ColorType color;
  };
  // The webp entry expects Rgb although its encoder was given RGBA samples: they are all opaque.
  const std::vector<Case> cases = {
      {"png", *tl::image::encode_png(sample(Layout::Rgba8)), Format::Png, 6, 4, tl::image::ColorType::Rgba},
      {"png rgb", *tl::image::encode_png(sample(Layout::Rgb8)), Format::Png, 6, 4, tl::image::ColorType::Rgb},
      {"tiff", *tl::image::encode_tiff(sample(Layout::Rgb8)), Format::Tiff, 6, 4, tl::image::ColorType::Rgb},
      {"webp", webp_bytes(), Format::Webp, 6, 4, tl::image::ColorType::Rgb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tl::image::guess_format(c.bytes), c.format);
    auto h = tl::image::read_header(c.bytes);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->width, c.w);
    EXPECT_EQ(h->height, c.h);
    EXPECT_EQ(h->color, c.color);
    auto p = tl::image::decode(c.bytes);
    ASSERT_TRUE(p) << p.error().message();
    // Without options decode widens to RGBA, even for the Rgb8 sources, hence 6 * 4 * 4 = 96
    // bytes.
    EXPECT_EQ(p->layout, Layout::Rgba8);
    ASSERT_EQ(p->data.size(), 6u * 4u * 4u);
    // One pixel from each colour area: a flipped picture or swapped channels would fail at least
    // one of the three.
    EXPECT_EQ(px(*p, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(*p, 5, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(px(*p, 2, 3), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  }
}

// A palette picture stays one: 256 opaque colours give a palette PNG that decodes to the same
// pixels; a 257th colour, any transparency or another layout give none.
TEST(ImageCodecs, PalettePngOnlyForFewOpaqueColours) {
  // Cycles through the given number of distinct colours. The 32 x 9 = 288 pixels leave room for
  // 257 of them. Entry 256 wraps to 0,255 in red and green like entry 0, and differs from it in
  // blue alone, 7 against 3.
  auto picture = [](std::uint32_t colours, std::uint8_t alpha) {
    tl::image::Pixels p;
    p.width = 32, p.height = 9, p.layout = Layout::Rgba8;
    for (std::uint32_t i = 0; i < p.width * p.height; ++i) {
      const std::uint32_t k = i % colours;
      p.data.insert(p.data.end(), {std::uint8_t(k), std::uint8_t(255 - k), std::uint8_t(k >> 8 ? 7 : 3), alpha});
    }
    return p;
  };
  const auto p = picture(256, 255);
  auto png = tl::image::encode_palette_png(p);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 26u);
  // Byte 25 follows the 8-byte signature, 8 bytes of chunk length and type, 8 bytes of width and
  // height, and 1 byte of bit depth.
  EXPECT_EQ((*png)[25], 3) << "IHDR colour type: palette";
  auto back = tl::image::decode(*png);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->data, p.data);
  EXPECT_FALSE(tl::image::encode_palette_png(picture(257, 255)));
  EXPECT_FALSE(tl::image::encode_palette_png(picture(4, 254)));
  EXPECT_FALSE(tl::image::encode_palette_png(sample(Layout::Rgb8)));
}

TEST(ImageCodecs, TiffIsLittleEndianAndKeepsCmyk) {
  auto t = tl::image::encode_tiff(sample(Layout::Cmyk8));
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)[0], 'I');
  EXPECT_EQ((*t)[1], 'I');
  EXPECT_EQ((*t)[2], 42);
  auto h = tl::image::read_header(*t);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->color, tl::image::ColorType::Cmyk);
  EXPECT_EQ(h->bits_per_sample, 8);
  tl::image::DecodeOptions keep;
  keep.keep_cmyk = true;
  auto p = tl::image::decode(*t, keep);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->layout, Layout::Cmyk8);
  EXPECT_EQ(p->data, sample(Layout::Cmyk8).data);
  // Without keep_cmyk the same file is converted: the inks 0,255,255,0 of the top left pixel come
  // out as opaque red.
  auto rgba = tl::image::decode(*t);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(px(*rgba, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST(ImageCodecs, Jpeg) {
  for (int comps : {1, 3, 4}) {
    SCOPED_TRACE(comps);
    const Bytes b = jpeg_bytes(comps);
    auto h = tl::image::read_header(b);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->format, Format::Jpeg);
    EXPECT_EQ(h->width, 16u);
    EXPECT_EQ(h->height, 8u);
    EXPECT_EQ(h->channels, comps);
    // Comparing two booleans checks both directions: four components must report CMYK, and one or
    // three must not.
    EXPECT_EQ(h->color == tl::image::ColorType::Cmyk, comps == 4);
    tl::image::DecodeOptions keep;
    keep.keep_cmyk = true;
    auto p = tl::image::decode(b, keep);
    ASSERT_TRUE(p) << p.error().message();
    if (comps == 4) {
      EXPECT_EQ(p->layout, Layout::Cmyk8);
      // The stored 0 comes back as 255 because decoding undoes the inversion and returns plain ink
      // amounts.
      EXPECT_NEAR(p->data[0], 255, 3);  // full cyan ink
      EXPECT_NEAR(p->data[1], 0, 3);
    } else {
      EXPECT_EQ(p->layout, Layout::Rgba8);
      // Both gray and RGB sources arrive as RGBA, so index 3 is the alpha added by the decoder.
      EXPECT_NEAR(p->data[0], 200, 3);
      EXPECT_EQ(p->data[3], 255);
    }
  }
}

TEST(ImageCodecs, JpegEncoderRoundTrips) {
  struct Case {
    Layout layout;
    std::uint16_t channels;
    tl::image::ColorType color;
  };
  // Rgba8 expects three channels because JPEG holds no alpha.
  for (const Case& c : {Case{Layout::Gray8, 1, tl::image::ColorType::Gray}, Case{Layout::Rgb8, 3, tl::image::ColorType::Rgb},
                        Case{Layout::Rgba8, 3, tl::image::ColorType::Rgb}, Case{Layout::Cmyk8, 4, tl::image::ColorType::Cmyk}}) {
    SCOPED_TRACE(int(c.layout));
    const std::uint32_t bpp = tl::image::bytes_per_pixel(c.layout);
    Pixels in{24, 16, c.layout, std::vector<std::uint8_t>(24 * 16 * bpp)};
    // The first sample of each pixel is 200, the fourth 255 and those between 40. For Gray8 i % 1
    // is 0 throughout, so the whole picture is 200.
    for (std::size_t i = 0; i < in.data.size(); ++i) in.data[i] = i % bpp == 0 ? 200 : i % bpp == 3 ? 255 : 40;
    auto b = tl::image::encode_jpeg(in, 95);
    ASSERT_TRUE(b) << b.error().message();
    auto h = tl::image::read_header(*b);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->format, Format::Jpeg);
    EXPECT_EQ(h->width, 24u);
    EXPECT_EQ(h->channels, c.channels);
    EXPECT_EQ(h->color, c.color);
    tl::image::DecodeOptions keep;
    keep.keep_cmyk = true;
    auto p = tl::image::decode(*b, keep);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_NEAR(p->data[0], 200, 3);  // plain inks for CMYK: not inverted on the way back
    // Gray is decoded to RGBA with the value repeated, so the second sample is 200 there as well.
    EXPECT_NEAR(p->data[1], c.layout == Layout::Gray8 ? 200 : 40, 3);
  }
  // The first picture is wider than a JPEG frame can be; the second brings 5 samples where 4 x 4
  // RGB needs 48.
  EXPECT_FALSE(tl::image::encode_jpeg({70000, 1, Layout::Gray8, std::vector<std::uint8_t>(70000)}, 80));
  EXPECT_FALSE(tl::image::encode_jpeg({4, 4, Layout::Rgb8, std::vector<std::uint8_t>(5)}, 80));
}

// A JPEG cut short decodes with its missing rows padded grey by the library: refused, so a trace or a
// placed image never shows the padding as the picture. One that lacks only its end marker is whole.
TEST(ImageCodecs, TruncatedJpegRefusedMissingEndMarkerKept) {
  Pixels in{64, 64, Layout::Rgb8, std::vector<std::uint8_t>(64 * 64 * 3)};
  // Neighbouring samples jump about (0, 138, 25 and so on), which spreads the compressed data over
  // all rows, so cutting the file in half loses real picture content.
  for (std::size_t i = 0; i < in.data.size(); ++i) in.data[i] = static_cast<std::uint8_t>((i * 7919) % 251);
  auto b = tl::image::encode_jpeg(in, 90);
  ASSERT_TRUE(b) << b.error().message();
  // FF D9 is the end marker. Checking it first makes sure that the two bytes dropped below are the
  // marker and no picture data.
  ASSERT_EQ((*b)[b->size() - 2], 0xFF);
  ASSERT_EQ((*b)[b->size() - 1], 0xD9);
  const Bytes no_end(b->begin(), b->end() - 2);
  auto whole = tl::image::decode(no_end, {});
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->height, 64u);
  const Bytes cut(b->begin(), b->begin() + static_cast<std::ptrdiff_t>(b->size() / 2));
  // The frame header lies in the first half, so the size can still be read; the refusal comes from
  // decoding the rows.
  EXPECT_TRUE(tl::image::read_header(cut));
  auto p = tl::image::decode(cut, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "malformed image: jpeg: truncated");
}

TEST(ImageCodecs, GifFirstFrameWithTransparency) {
  const Bytes b = gif_bytes();
  auto h = tl::image::read_header(b);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->format, Format::Gif);
  EXPECT_EQ(h->width, 4u);
  auto p = tl::image::decode(b);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(px(*p, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  // Index 0 is the transparent one; just its alpha is checked, not the colour beneath.
  EXPECT_EQ(px(*p, 3, 0)[3], 0);
  EXPECT_EQ(px(*p, 3, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

TEST(ImageCodecs, BmpBottomUp) {
  auto p = tl::image::decode(bmp_bytes());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->width, 3u);
  // Rows count from the top after decoding, so the row stored last in the file is y = 0.
  EXPECT_EQ(px(*p, 1, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(*p, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  Bytes cut = bmp_bytes();
  // Leaves 6 of the 24 pixel bytes behind an intact header.
  cut.resize(60);
  auto e = tl::image::decode(cut);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "malformed image: bmp: truncated");
}

// A 16- or 32-bit BMP of 8-bit RGBA pixels, each channel cut to its mask's width. Masks follow a
// 40-byte header, or lie inside the larger headers.
struct FieldBmp {
  const char* name;
  std::uint16_t bpp;
  std::uint32_t compression;  // 0 plain, 3 bit fields, 6 bit fields with alpha
  std::uint32_t info_size;
  std::array<std::uint32_t, 4> masks;  // red, green, blue, alpha
  bool top_down;
  // For example 132 cut to 5 bits is 16, and 16 * 255 / 31 rounds back to 132; 130 cut to 6 bits
  // is 32, and 32 * 255 / 63 rounds back to 130. A value that does not return to itself would make
  // the comparison with the PNG twin fail.
  std::array<std::uint8_t, 4> mid;  // a colour the channel widths hold exactly
};

// Lays out red, green and mid above blue, white and black. Samples of 0 and 255 survive any
// channel width, so mid is the one that tests scaling. Without an alpha mask the file cannot carry
// alpha, so the expected pixels are opaque.
Pixels field_picture(const FieldBmp& f) {
  const bool alpha = f.masks[3] != 0;
  const std::array<std::uint8_t, 4> cells[6] = {{255, 0, 0, 255}, {0, 255, 0, 255},
                                                {f.mid[0], f.mid[1], f.mid[2], alpha ? f.mid[3] : std::uint8_t(255)},
                                                {0, 0, 255, 255}, {255, 255, 255, 255},
                                                {0, 0, 0, std::uint8_t(alpha ? 0 : 255)}};
  Pixels p{3, 2, Layout::Rgba8, {}};
  for (const auto& c : cells) p.data.insert(p.data.end(), c.begin(), c.end());
  return p;
}

// Writes p as a BMP with the header, masks and row order that f asks for. The masks start at byte
// 54 in both forms, directly behind a 40-byte header or inside a larger one, so one loop writes
// them.
Bytes field_bmp(const FieldBmp& f, const Pixels& p) {
  // Masks behind the header push the pixels back: 14 + 40 + 12 = 66 for compression 3 and 70 for
  // compression 6. Inside a 124-byte header they take no extra room, and the pixels start at 138.
  const bool after = f.compression != 0 && f.info_size == 40;
  const std::size_t mask_bytes = after ? (f.compression == 6 ? 16 : 12) : 0;
  const std::uint32_t offset = 14 + f.info_size + std::uint32_t(mask_bytes);
  // Rounds the row up to whole 32-bit words: 3 pixels of 16 bits give (48 + 31) / 32 * 4 = 8
  // bytes, of which 2 are padding.
  const std::uint32_t stride = (p.width * f.bpp + 31) / 32 * 4;
  Bytes b(offset + stride * p.height, 0);
  b[0] = 'B', b[1] = 'M';
  put_le32(b, 2, std::uint32_t(b.size()));
  put_le32(b, 10, offset);
  put_le32(b, 14, f.info_size);
  put_le32(b, 18, p.width);
  // A negative height marks rows stored from the top down; 2 is written as FFFFFFFE.
  put_le32(b, 22, f.top_down ? std::uint32_t(-std::int32_t(p.height)) : p.height);
  put_le16(b, 26, 1);
  put_le16(b, 28, f.bpp);
  put_le32(b, 30, f.compression);
  // A fourth mask is written where there is room for it. With a 40-byte header and compression 3
  // it would land at byte 66, on the first pixel.
  if (f.compression != 0)
    for (std::size_t k = 0; k < (f.info_size >= 56 || f.compression == 6 ? 4u : 3u); ++k) put_le32(b, 54 + 4 * k, f.masks[k]);
  // Plain 16-bit pixels are 5-5-5 by definition, so these masks shape the pixels but are not
  // written to the file.
  const std::array<std::uint32_t, 4> masks = f.compression == 0 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0} : f.masks;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint32_t row = f.top_down ? y : p.height - 1 - y;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        // An absent channel has no lowest set bit: countr_zero would return 32, and shifting by
        // that is undefined.
        if (masks[k] == 0) continue;
        const int bits = std::popcount(masks[k]);
        const std::uint32_t c = p.data[(y * p.width + x) * 4 + k];
        // Channels of up to 8 bits drop the low bits; wider ones are scaled with rounding. In 10
        // bits 130 becomes (130 * 1023 + 127) / 255 = 522. Packed as 5-6-5, the colour 132,130,132
        // gives the fields 16, 32 and 16, together 0x8410.
        const std::uint32_t field = bits <= 8 ? c >> (8 - bits) : (c * ((1u << bits) - 1) + 127) / 255;
        v |= field << std::countr_zero(masks[k]);
      }
      const std::size_t at = offset + row * stride + x * (f.bpp / 8);
      if (f.bpp == 16) put_le16(b, at, std::uint16_t(v));
      else put_le32(b, at, v);
    }
  }
  return b;
}

// The usual 16- and 32-bit files of image programs decode to the pixels of their PNG twins.
TEST(ImageCodecs, BmpBitFieldsAndSixteenBitPixels) {
  const std::vector<FieldBmp> cases = {
      {"16-bit plain 5-5-5", 16, 0, 40, {}, false, {132, 132, 132, 255}},
      {"16-bit 5-6-5 after the header", 16, 3, 40, {0xF800, 0x07E0, 0x001F, 0}, false, {132, 130, 132, 255}},
      {"16-bit 4-4-4-4 in a v5 header", 16, 3, 124, {0x0F00, 0x00F0, 0x000F, 0xF000}, true, {136, 136, 136, 136}},
      {"32-bit BGRA in a v5 header", 32, 3, 124, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, true, {17, 130, 200, 77}},
      {"32-bit RGBX after the header", 32, 3, 40, {0xFF000000, 0x00FF0000, 0x0000FF00, 0}, false, {17, 130, 200, 255}},
      {"32-bit ABGR with alpha after the header", 32, 6, 40, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, false,
       {17, 130, 200, 77}},
      {"32-bit 10-10-10 in a v4 header", 32, 3, 108, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, true, {17, 130, 200, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels want = field_picture(c);
    const Bytes bmp = field_bmp(c, want);
    auto h = tl::image::read_header(bmp);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->color, c.masks[3] ? tl::image::ColorType::Rgba : tl::image::ColorType::Rgb);
    auto got = tl::image::decode(bmp);
    ASSERT_TRUE(got) << got.error().message();
    // The twin goes through the same decoder, so both formats have to agree on the final RGBA
    // bytes.
    auto twin = tl::image::decode(*tl::image::encode_png(want));
    ASSERT_TRUE(twin);
    EXPECT_EQ(got->width, 3u);
    EXPECT_EQ(got->data, twin->data);
  }
  // What stays refused says why.
  struct Refused {
    const char* name;
    std::function<void(Bytes&)> edit;
    const char* message;
  };
  // Picked by position: the refusal cases need a 16-bit file with its masks behind a 40-byte
  // header, so this entry has to stay second.
  const FieldBmp rgb565 = cases[1];
  // The edits patch bits per pixel at 28, compression at 30 and the three masks from 54. Cutting
  // to 60 bytes ends the file inside the second mask.
  const std::vector<Refused> refused = {
      {"run-length", [](Bytes& b) { put_le16(b, 28, 8), put_le32(b, 30, 1); },
       "unsupported image: bmp: run-length compressed pictures are not supported"},
      {"embedded jpeg", [](Bytes& b) { put_le16(b, 28, 24), put_le32(b, 30, 4); },
       "unsupported image: bmp: compression method 4"},
      {"bit fields on 24 bits", [](Bytes& b) { put_le16(b, 28, 24); }, "malformed image: bmp: bit fields on 24-bit pixels"},
      {"no masks", [](Bytes& b) { put_le32(b, 54, 0), put_le32(b, 58, 0), put_le32(b, 62, 0); },
       "malformed image: bmp: empty bit masks"},
      {"cut masks", [](Bytes& b) { b.resize(60); }, "malformed image: bmp: truncated bit masks"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    // Built anew for each case, because the edit changes the bytes in place.
    Bytes b = field_bmp(rgb565, field_picture(rgb565));
    r.edit(b);
    auto e = tl::image::decode(b);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), r.message);
  }
}

// Tiny files whose headers declare 65535 x 65535 are refused before any pixel buffer exists
// (JPEG frames stop at 65500 pixels a side, so that one declares 65000 x 65000).
TEST(ImageCodecs, HugeDeclaredSizeRefused) {
  std::vector<std::pair<const char*, Bytes>> cases;
  {
    Bytes b = *tl::image::encode_png(sample(Layout::Rgb8));
    // Width and height are big-endian at bytes 16 and 20. The chunk checksum is not updated, so
    // the size has to be refused ahead of any checksum complaint.
    b[16] = 0, b[17] = 0, b[18] = 0xFF, b[19] = 0xFF, b[20] = 0, b[21] = 0, b[22] = 0xFF, b[23] = 0xFF;
    cases.push_back({"png", b});
  }
  {
    Bytes b = jpeg_bytes(3);
    // Finds the baseline frame header, FF C0. Height sits 5 bytes after it and width 7, both
    // big-endian; FD E8 is 65000.
    for (std::size_t i = 2; i + 8 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {
        b[i + 5] = b[i + 7] = 0xFD;
        b[i + 6] = b[i + 8] = 0xE8;
        break;
      }
    cases.push_back({"jpeg", b});
  }
  {
    Bytes b = gif_bytes();
    // Changes the logical screen size alone; the image descriptor still says 4x2.
    b[6] = b[7] = b[8] = b[9] = 0xFF;
    cases.push_back({"gif", b});
  }
  {
    Bytes b = bmp_bytes();
    put_le32(b, 18, 65535);
    put_le32(b, 22, 65535);
    cases.push_back({"bmp", b});
  }
  {
    // A hand-made TIFF directory: width, height, one strip of one byte.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
    // Appends one 12-byte directory entry with a count of 1. The header above already announces
    // four entries, so the number of calls must match, and tags go in ascending order as TIFF
    // requires.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
      const std::size_t at = b.size();
      b.resize(at + 12, 0);
      put_le16(b, at, tag);
      put_le16(b, at + 2, type);
      put_le32(b, at + 4, 1);
      put_le32(b, at + 8, value);
    };
    entry(256, 4, 65535);
    entry(257, 4, 65535);
    entry(273, 4, 0);
    entry(279, 4, 1);
    // A next-directory offset of 0 ends the chain.
    b.insert(b.end(), {0, 0, 0, 0});
    cases.push_back({"tiff", b});
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_LT(bytes.size(), 2000u);
    auto h = tl::image::read_header(bytes);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind, ErrorKind::TooLarge) << h.error().message();
    auto d = tl::image::decode(bytes);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, ErrorKind::TooLarge) << d.error().message();
    const std::string dims = std::string(name) == "jpeg" ? "65000x65000" : "65535x65535";
    EXPECT_EQ(d.error().message(), std::string("image too large: ") + name + ": " + dims + " exceeds the limit");
  }
}

TEST(ImageCodecs, CallerLimitAndErrors) {
  tl::image::DecodeOptions small;
  // One byte below the 96 that the RGBA result needs. The RGB samples would take just 72, so the
  // limit must be measured against the decoded output.
  small.limits.max_bytes = 6 * 4 * 4 - 1;
  for (const Bytes& b : {*tl::image::encode_png(sample(Layout::Rgb8)), webp_bytes(), *tl::image::encode_tiff(sample(Layout::Rgb8))}) {
    auto d = tl::image::decode(b, small);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, ErrorKind::TooLarge);
  }
  const Bytes junk = {'x', 'y', 'z'};
  EXPECT_EQ(tl::image::decode(junk).error().message(), "unrecognised image format");
  Bytes png = *tl::image::encode_png(sample(Layout::Rgb8));
  png.resize(png.size() / 2);
  EXPECT_EQ(tl::image::decode(png).error().kind, ErrorKind::Malformed);
  // Three samples where 2 x 2 RGB needs 12.
  Pixels bad{2, 2, Layout::Rgb8, {1, 2, 3}};
  EXPECT_EQ(tl::image::encode_png(bad).error().message(),
            "image encoding failed: png: sample count does not match the size");
}

}  // namespace
