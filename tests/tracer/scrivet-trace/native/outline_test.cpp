#include "tracer/scrivet-trace/native/outline.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace scrivet_trace;
using color::Rgb;

namespace {
Rgb mix(const Rgb& a, const Rgb& b, float t) { return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])}; }
}  // namespace

TEST(OutlineRidges, AStretchBetweenTwoPixelsIsRaisedWhole) {
  // A yellow fill (rows 4 to 6) under a translucent dark outline on row 3, on the clear ground. From
  // column 4 to 11 the outline falls between rows 2 and 3: row 2 holds 0.48 of its ink over the ground,
  // row 3 0.41 over the yellow. Row 2's pixels are ridges (and row 3's two end pixels, across the
  // diagonal); only the stretch's ends lie beside the outline, and raised alone (4 pixels) they left the
  // yellow meeting the ground between them.
  const std::size_t w = 16, h = 7;
  const Rgb clear{1, 1, 1}, yellow{0.91f, 0.88f, 0}, dark{0.35f, 0.34f, 0.19f};
  color::Palette palette;
  palette.srgb = {clear, yellow, dark};
  palette.oklab.resize(3);
  palette.share.assign(3, 0);
  palette.alpha = {0, 1, 0.8f};
  std::vector<std::uint16_t> labels(w * h, 0);
  std::vector<Rgb> over_white(w * h, clear);
  for (std::size_t y = 3; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const bool outline = y == 3 && (x < 4 || x > 11);
      labels[y * w + x] = outline ? 2 : 1;
      over_white[y * w + x] = outline ? dark : y == 3 ? mix(yellow, dark, 0.41f) : yellow;
    }
  for (std::size_t x = 4; x <= 11; ++x) over_white[2 * w + x] = mix(clear, dark, 0.48f);
  const std::vector<std::uint8_t> line_inks{0, 0, 1};
  EXPECT_EQ(native::raise_outline_ridges(labels, over_white, w, h, palette, line_inks), 10u);
  for (std::size_t x = 4; x <= 11; ++x) {
    EXPECT_EQ(labels[2 * w + x], 2) << x;
    EXPECT_EQ(labels[3 * w + x], x == 4 || x == 11 ? 2 : 1) << x;
  }
}
