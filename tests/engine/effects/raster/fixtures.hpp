/*
 * Builds small RGBA pictures in memory and a drawing context sized to match them. The disc is
 * stored premultiplied, so no colour byte exceeds its alpha, while the flat fill keeps the bytes
 * it is given. A caller makes the picture first and derives the context from it, because origin
 * and diagonal depend on its size.
 */
#pragma once
// Small pictures made by code for the raster effect tests.
#include <cstdint>
#include <vector>

#include "engine/effects/raster/raster.hpp"

namespace raster_fixtures {

struct Picture {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
  // The cast comes before the product so that large sizes do not wrap at 32 bits. x and y must lie
  // inside the picture.
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &px[4 * (std::size_t(y) * w + x)]; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &px[4 * (std::size_t(y) * w + x)]; }
};

inline Picture flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    p.px[4 * i] = r;
    p.px[4 * i + 1] = g;
    p.px[4 * i + 2] = b;
    p.px[4 * i + 3] = a;
  }
  return p;
}

// A colourful opaque disc on transparency, with a soft edge and a gradient inside.
inline Picture disc(std::uint32_t w, std::uint32_t h) {
  Picture p = flat(w, h, 0, 0, 0, 0);
  const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) * 0.38;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      // The soft edge is one pixel wide: at 40 × 40, r is 15.2, so coverage is 1 up to 14.7 from
      // the centre and 0 from 15.7.
      const double a = std::clamp(r - d + 0.5, 0.0, 1.0);
      const double fr = double(x) / w, fg = double(y) / h, fb = 0.5 + 0.5 * std::sin(x * 0.3 + y * 0.2);
      std::uint8_t* q = p.at(x, y);
      q[3] = static_cast<std::uint8_t>(std::lround(a * 255));
      q[0] = static_cast<std::uint8_t>(std::lround(fr * a * 255));
      q[1] = static_cast<std::uint8_t>(std::lround(fg * a * 255));
      q[2] = static_cast<std::uint8_t>(std::lround(fb * a * 255));
    }
  return p;
}

// A context of one document unit a pixel, the buffer's top-left at document (0, 0).
inline tindrel_effects::pixel::RasterContext unit_context(const Picture& p, double pixel_size = 1.0) {
  tindrel_effects::pixel::RasterContext c;
  c.to_document = {pixel_size, 0, 0, pixel_size, 0, 0};
  c.pixel_size = pixel_size;
  // The picture's centre in document units: 40 × 40 at pixel size 2 gives (40, 40).
  c.origin = {p.w * pixel_size / 2, p.h * pixel_size / 2};
  c.line_height = 1.0;
  c.half_diagonal = std::hypot(p.w * pixel_size, p.h * pixel_size) / 2;
  return c;
}

}  // namespace raster_fixtures
