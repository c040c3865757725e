/*
 * Builds a binary PPM picture in memory from a label map, three bytes a pixel in label order after
 * a text header, and writes it to a file in one call.
 */
#include "tracer/scrivet-trace/native/dump.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace scrivet_trace::native {

std::string label_ppm(std::span<const std::uint16_t> labels, const color::Palette& palette, std::size_t width,
                      std::size_t height) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  out.reserve(out.size() + labels.size() * 3);
  for (std::uint16_t l : labels) {
    // A label past the palette's sRGB list shows as white, so the lookup below stays in range.
    if (l >= palette.srgb.size()) {
      out.append(3, static_cast<char>(255));
      continue;
    }
    for (float c : palette.srgb[l]) {
      float v = std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f);
      // std::clamp lets NaN through; the negated test catches it and writes 0, as converting NaN
      // to a byte is undefined.
      if (!(v >= 0.0f)) v = 0.0f;
      out.push_back(static_cast<char>(static_cast<unsigned char>(std::min(v, 255.0f))));
    }
  }
  return out;
}

void dump_labels(const std::string& path, std::span<const std::uint16_t> labels, const color::Palette& palette,
                 std::size_t width, std::size_t height) {
  const std::string body = label_ppm(labels, palette, width, height);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return;
  f.write(body.data(), static_cast<std::streamsize>(body.size()));
}

}  // namespace scrivet_trace::native
