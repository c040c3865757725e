/*
 * Checks the importer's encoder for large PNGs against the general encode_png. Generated pictures
 * go through both encoders, and the results are compared by size and, once decoded, by pixels; a
 * second encoding held to one thread must give the same bytes. The other test covers the pictures
 * the large encoder declines by returning nothing, and a small one for which encode_png_default
 * must match encode_png byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <tbb/global_control.h>

#include "common/image.hpp"
#include "engine/pdf/pdfi_png.hpp"

namespace {

using tl::image::Layout;
using tl::image::Pixels;

enum class Fill { Noise, Flat, Gradient, Patchwork };

// Patchwork mixes noise, flat runs, ramps and edges so that rows pick different filters.
Pixels picture(Layout layout, std::uint32_t w, std::uint32_t h, Fill fill) {
  Pixels p;
  p.width = w, p.height = h, p.layout = layout;
  const std::size_t bpp = layout == Layout::Gray8 ? 1 : 4;
  p.data.resize(std::size_t(w) * h * bpp);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < bpp; ++k) {
        // The seed steps once for each byte whatever the fill, and its unsigned arithmetic wraps,
        // so a picture is the same in every run. The noise comes from bits 16 to 23 because the
        // low bits of such a generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        const std::uint8_t noise = std::uint8_t(seed >> 16);
        std::uint8_t v = 0;
        switch (fill) {
          case Fill::Noise: v = noise; break;
          case Fill::Flat: v = std::uint8_t(40 + 50 * k); break;
          case Fill::Gradient: v = std::uint8_t(x * 3 + y * 5 + k * 17); break;
          case Fill::Patchwork: {
            // Tiles are 13 by 7 pixels, and k shifts the zone so that the channels of one pixel
            // differ. At x 30, y 10 the sum is 2 + 1 + k: channel 0 is an edge (250), channel 1 a
            // ramp, channel 2 noise.
            const unsigned zone = (x / 13 + y / 7 + k) % 5;
            v = zone == 0 ? noise : zone == 1 ? std::uint8_t(x + y) : zone == 2 ? std::uint8_t(y * 9) :
                zone == 3 ? std::uint8_t((x & 8) ? 250 : 3) : std::uint8_t(x * x / 7 + (noise & 3));
            break;
          }
        }
        p.data[(std::size_t(y) * w + x) * bpp + k] = v;
      }
  return p;
}

struct Case {
  const char* name;
  Layout layout;
  std::uint32_t w, h;
  Fill fill;
};

// Large pictures keep every pixel, in about libpng's size (a smooth ramp, which zlib's filtered
// strategy suits, a fifth more), and in the same bytes at any thread count.
TEST(ImportPng, LargePicturesComeBackWholeAtLibpngsSize) {
  const Case cases[] = {
      {"grey noise", Layout::Gray8, 200, 100, Fill::Noise},
      {"grey patchwork", Layout::Gray8, 333, 120, Fill::Patchwork},
      {"grey tall", Layout::Gray8, 1, 20000, Fill::Gradient},
      {"grey just over", Layout::Gray8, 127, 129, Fill::Patchwork},
      {"rgba flat", Layout::Rgba8, 300, 200, Fill::Flat},
      {"rgba gradient", Layout::Rgba8, 257, 90, Fill::Gradient},
      {"rgba patchwork", Layout::Rgba8, 401, 301, Fill::Patchwork},
      {"rgba wide noise", Layout::Rgba8, 5000, 4, Fill::Noise},
      // Past one piece of the compressor: rows split between pieces.
      {"rgba patchwork, three pieces", Layout::Rgba8, 1001, 700, Fill::Patchwork},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = picture(c.layout, c.w, c.h, c.fill);
    auto ours = tindrel_pdf::pdfi::encode_large_png(p);
    auto theirs = tl::image::encode_png(p);
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value());
    // The 64 bytes matter for pictures that pack very small, where a quarter more is next to
    // nothing: 100 bytes allow 189.
    EXPECT_LE(ours->size(), theirs->size() * 125 / 100 + 64);
    auto back = tl::image::decode(*ours), libpngs = tl::image::decode(*theirs);
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(libpngs.has_value());
    EXPECT_EQ(back->width, p.width);
    EXPECT_EQ(back->height, p.height);
    EXPECT_TRUE(back->data == libpngs->data);
    {
      // The limit lasts as long as this object, so the inner block lifts it before the next case.
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      EXPECT_TRUE(*tindrel_pdf::pdfi::encode_large_png(p) == *ours);
    }
  }
}

TEST(ImportPng, SmallPicturesAndOtherLayoutsAreLeftToLibpng) {
  EXPECT_FALSE(tindrel_pdf::pdfi::encode_large_png(picture(Layout::Gray8, 100, 100, Fill::Noise)));
  EXPECT_FALSE(tindrel_pdf::pdfi::encode_large_png(picture(Layout::Rgba8, 40, 100, Fill::Noise)));
  Pixels rgb;
  rgb.width = 300, rgb.height = 300, rgb.layout = Layout::Rgb8;
  // At 270,000 bytes size can't be why this one is declined, which leaves the layout.
  rgb.data.assign(300 * 300 * 3, 7);
  EXPECT_FALSE(tindrel_pdf::pdfi::encode_large_png(rgb));
  const Pixels small = picture(Layout::Rgba8, 20, 20, Fill::Patchwork);
  EXPECT_TRUE(*tindrel_pdf::pdfi::encode_png_default(small) == *tl::image::encode_png(small));
}

}  // namespace
