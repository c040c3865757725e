#include "tracer/scrivet-trace/planar/aliased.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using scrivet_trace::gradient::Rgb;

namespace {

// 64x64 white with a red disc of radius 20.5, each pixel covered by the share of its 4x4 samples in
// it (`samples` 1: its centre alone, as a renderer without anti-aliasing paints it); `grain` adds a
// level of noise to every other pixel.
std::vector<Rgb> disc(int samples, bool grain = false, double radius = 20.5) {
  std::vector<Rgb> out;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int in = 0;
      for (int sy = 0; sy < samples; ++sy)
        for (int sx = 0; sx < samples; ++sx)
          in += std::hypot(x + (sx + 0.5) / samples - 32.0, y + (sy + 0.5) / samples - 32.0) <= radius;
      const float c = static_cast<float>(in) / static_cast<float>(samples * samples);
      const float n = grain && (x + y) % 2 ? 1.0f / 255.0f : 0.0f;
      out.push_back({1.0f - n, 1.0f - c + n, 1.0f - c});
    }
  return out;
}

// Axis-aligned rectangles on the pixel grid: crisp, but no staircase.
std::vector<Rgb> blocks() {
  std::vector<Rgb> out;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) out.push_back((x / 16 + y / 16) % 2 ? Rgb{0, 0, 1} : Rgb{1, 1, 1});
  return out;
}

TEST(Aliased, PicturesOfFewExactInksWithStaircases) {
  struct Case {
    const char* what;
    std::vector<Rgb> rgb;
    bool aliased;
  };
  const Case cases[] = {
      {"aliased disc", disc(1), true},
      // Seventeen shades, under the limit of inks: its blends never fill a block.
      {"anti-aliased disc", disc(4), false},
      {"aliased disc in grain", disc(1, true), false},
      {"squares on the pixel grid", blocks(), false},
      // A disc of radius 4 turns in too few steps to tell.
      {"small aliased disc", disc(1, false, 4.0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(scrivet_trace::planar::aliased_pixels(c.rgb, 64, 64), c.aliased) << c.what;
  EXPECT_FALSE(scrivet_trace::planar::aliased_pixels(disc(1), 64, 65)) << "fewer pixels than the picture's size";
}

}  // namespace
