// The CMYK picture route: which depths are read in CMYK, and how each sample goes through its Decode
// pair to a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/image.hpp"
#include "engine/pdf/import.hpp"
#include "engine/pdf/import_image.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
namespace nd = tindrel_doc::node;

Bytes page_with_image(const std::string& dict, const std::string& data) {
  return pdf_test::pdf_of_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
       pdf_test::stream_object("", "q 100 0 0 100 0 0 cm /Im1 Do Q"),
       pdf_test::stream_object("/Type /XObject /Subtype /Image /ColorSpace /DeviceCMYK " + dict, data)});
}

std::string words16(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned w : v) s += char(w >> 8), s += char(w & 255);
  return s;
}

const std::vector<float> kPlain = {0, 1, 0, 1, 0, 1, 0, 1};

TEST(PdfImportImage, CmykSamplesThroughDecode) {
  struct Case {
    const char* what;
    std::string data;
    int bits;
    std::vector<float> decode;
    std::vector<std::uint8_t> want;  // empty: not read
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"16-bit ends and middle", words16({0xFFFF, 0x8000, 0x0000, 0x7F80}), 16, kPlain, {255, 128, 0, 127}},
      // Rounded from the whole word, not its high byte.
      {"16-bit low bytes count", words16({0xFF00, 0x00FF, 0x0181, 0x8080}), 16, kPlain, {254, 1, 1, 128}},
      {"8-bit plain", std::string("\x00\x40\x80\xFF", 4), 8, kPlain, {0, 64, 128, 255}},
      // K maps everything to 0.5: 127.5 rounds away from zero.
      {"8-bit decode pairs", std::string("\x00\x40\x80\xFF", 4), 8, {0.2f, 0.6f, 1, 0, 0, 0.5f, 0.5f, 0.5f}, {51, 191, 64, 128}},
      {"decode clamped", std::string("\xFF\xFF\x00\x00", 4), 8, {0, 2, 0, 1, 0, 1, -1, 0}, {255, 255, 0, 0}},
      {"decode not 8 numbers", std::string("\x10\x20\x30\x40", 4), 8, {1, 0}, {16, 32, 48, 64}},
      {"decode with NaN", std::string("\x10\x20\x30\x40", 4), 8, {1, 0, 1, 0, 1, 0, 1, nan}, {16, 32, 48, 64}},
      {"4 bits", std::string("\x12\x34", 2), 4, kPlain, {}},
      {"1 bit", std::string("\xF0", 1), 1, kPlain, {}},
      {"short", std::string("\x10\x20\x30", 3), 8, kPlain, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = reinterpret_cast<const std::uint8_t*>(c.data.data());
    const auto got = import_image::cmyk_samples({bytes, c.data.size()}, 1, 1, c.bits, c.decode);
    if (c.want.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}

// A file's CMYK picture: 8 and 16 bits come in as CMYK TIFFs, 16-bit rounded from the whole word;
// 4 bits gives the CMYK note and an RGBA PNG.
TEST(PdfImportImage, CmykDepthsInAFile) {
  struct Case {
    const char* what;
    std::string dict, data;
    const char* media;
    std::vector<std::uint8_t> first_pixel;  // for a TIFF
    bool note;
  };
  const Case cases[] = {
      {"16 bits", "/Width 1 /Height 1 /BitsPerComponent 16", words16({0xFF00, 0x00FF, 0x8000, 0xFFFF}), "image/tiff", {254, 1, 128, 255}, false},
      {"8 bits with Decode", "/Width 1 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1 0.5 0.5]",
       std::string("\x00\x40\x80\xFF", 4), "image/tiff", {0, 64, 128, 128}, false},
      {"4 bits", "/Width 2 /Height 1 /BitsPerComponent 4", std::string("\x0F\x00\x00\xF0", 4), "image/png", {}, true},
      // A Decode array that isn't 8 numbers counts as none at all.
      {"2-number Decode", "/Width 1 /Height 1 /BitsPerComponent 8 /Decode [1 0]", std::string("\x40\x80\xC0\x20", 4),
       "image/tiff", {64, 128, 192, 32}, false},
      {"10-number Decode", "/Width 1 /Height 1 /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0 0 1]",
       std::string("\x40\x80\xC0\x20", 4), "image/tiff", {64, 128, 192, 32}, false},
      {"Decode by its short key", "/Width 1 /Height 1 /BitsPerComponent 8 /D [0 1 0 1 0 1 0.5 0.5]",
       std::string("\x00\x40\x80\xFF", 4), "image/tiff", {0, 64, 128, 128}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = import::import_pages(page_with_image(c.dict, c.data), {});
    ASSERT_TRUE(r) << r.error().text();
    const bool noted = std::find(r->notes.begin(), r->notes.end(),
                                 "CMYK images whose samples couldn't be read in CMYK were imported in RGB") != r->notes.end();
    EXPECT_EQ(noted, c.note);
    ASSERT_EQ(r->document.images.size(), 1u);
    const auto& im = r->document.images.begin()->second;
    EXPECT_EQ(im.media_type, c.media);
    if (c.first_pixel.empty()) continue;
    tl::image::DecodeOptions o;
    o.keep_cmyk = true;
    const auto px = tl::image::decode(*im.data, o);
    ASSERT_TRUE(px);
    EXPECT_EQ(std::vector<std::uint8_t>(px->data.begin(), px->data.begin() + 4), c.first_pixel);
  }
}

// A soft mask finer than its picture keeps its own grid, the picture's samples repeated over it: a
// 2 by 2 picture whose mask draws a bullet's dash (as PowerPoint writes its "–" sub-bullets) shows
// the dash, which sampling the mask at the picture's 4 pixels lost.
TEST(PdfImportImage, SoftMaskFinerThanItsPicture) {
  struct Case {
    const char* what;
    int mask_w, mask_h;
    std::string mask_rows;  // 1 bit a sample, one byte a row
  };
  const Case cases[] = {
      {"finer both ways", 8, 8, std::string("\x00\x00\x60\x60\x00\x00\x00\x00", 8)},
      {"finer across only", 8, 1, std::string("\x60", 1)},
  };
  // Index 0 black, 1 white: row 0 black then white, row 1 white then black.
  const std::string picture("\x40\x80", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pdf = pdf_test::pdf_of_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
         pdf_test::stream_object("", "q 100 0 0 100 0 0 cm /Im1 Do Q"),
         pdf_test::stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 1 "
                                 "/ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>] /SMask 6 0 R",
                                 picture),
         pdf_test::stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(c.mask_w) + " /Height " +
                                     std::to_string(c.mask_h) + " /BitsPerComponent 1 /ColorSpace /DeviceGray",
                                 c.mask_rows)});
    const auto r = import::import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->document.images.size(), 1u);
    const auto px = tl::image::decode(*r->document.images.begin()->second.data);
    ASSERT_TRUE(px);
    const std::uint32_t h = std::max<std::uint32_t>(2, std::uint32_t(c.mask_h));
    ASSERT_EQ(px->width, std::uint32_t(c.mask_w));
    ASSERT_EQ(px->height, h);
    ASSERT_EQ(px->layout, tl::image::Layout::Rgba8);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < px->width; ++x) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
        const std::uint8_t* p = &px->data[(std::size_t(y) * px->width + x) * 4];
        const bool on = (std::uint8_t(c.mask_rows[y * c.mask_h / h]) >> (7 - x)) & 1;
        EXPECT_EQ(p[3], on ? 255 : 0);
        const int index = (std::uint8_t(picture[y * 2 / h]) >> (7 - x * 2 / px->width)) & 1;
        if (on) {
          EXPECT_EQ(p[0], index ? 255 : 0);
        }
      }
  }
}

}  // namespace

namespace {

// A soft-mask raster at the picture's size: copied when the sizes agree, resampled by a triangle
// filter when they don't, fully opaque when it holds fewer bytes than its own size needs.
TEST(PdfImportImage, FitMaskRaster) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> mask;
    std::uint32_t w, h, tw, th;
    std::vector<std::uint8_t> want;  // the first row when `row_only`
    bool row_only;
  };
  const Case cases[] = {
      {"same size", {1, 2, 3, 4}, 2, 2, 2, 2, {1, 2, 3, 4}, false},
      {"2x2 to 4x4", {0, 255, 255, 0}, 2, 2, 4, 4, {0, 64, 191, 255}, true},
      {"4x1 to 2x1", {0, 100, 200, 255}, 4, 1, 2, 1, {71, 209}, false},
      {"short data", {1, 2, 3}, 2, 2, 4, 4, std::vector<std::uint8_t>(16, 255), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = import::fit_mask_raster(c.mask, c.w, c.h, c.tw, c.th);
    ASSERT_EQ(got.size(), std::size_t(c.tw) * c.th);
    if (c.row_only) got.resize(c.tw);
    EXPECT_EQ(got, c.want);
  }
}

// A picture whose soft mask is smaller than itself takes the mask resampled, not picked pixel by
// pixel.
TEST(PdfImportImage, SmallerSoftMaskIsResampled) {
  const std::string rgb(4 * 4 * 3, '\x80');
  const Bytes pdf = pdf_test::pdf_of_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
       pdf_test::stream_object("", "q 100 0 0 100 0 0 cm /Im1 Do Q"),
       pdf_test::stream_object("/Type /XObject /Subtype /Image /ColorSpace /DeviceRGB /Width 4 /Height 4 /BitsPerComponent 8 "
                               "/SMask 6 0 R",
                               rgb),
       pdf_test::stream_object("/Type /XObject /Subtype /Image /ColorSpace /DeviceGray /Width 2 /Height 2 /BitsPerComponent 8",
                               std::string("\x00\xFF\xFF\x00", 4))});
  const auto r = import::import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->document.images.size(), 1u);
  const auto px = tl::image::decode(*r->document.images.begin()->second.data, {});
  ASSERT_TRUE(px);
  ASSERT_EQ(px->width, 4u);
  std::vector<std::uint8_t> alpha;
  for (std::size_t x = 0; x < 4; ++x) alpha.push_back(px->data[x * 4 + 3]);
  EXPECT_EQ(alpha, (std::vector<std::uint8_t>{0, 64, 191, 255}));
}

}  // namespace
