#include "tracer/scrivet-trace/coverage/denoise.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using scrivet_trace::coverage::smooth_noise;
using scrivet_trace::coverage::smooth_noise_twice;

// The smoothing pixel by pixel: each one the mean of its window's near pixels, summed in the window's
// row-major order. The row-wise smoothing must give the same bits.
template <std::size_t N>
std::vector<std::array<float, N>> reference(const std::vector<std::array<float, N>>& s, std::size_t width,
                                            std::size_t height, float t) {
  std::vector<std::array<float, N>> out(s.size());
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const auto& c = s[y * width + x];
      std::array<double, N> sum{};
      double w = 0;
      for (std::size_t yy = y >= 2 ? y - 2 : 0; yy <= std::min(height - 1, y + 2); ++yy)
        for (std::size_t xx = x >= 2 ? x - 2 : 0; xx <= std::min(width - 1, x + 2); ++xx) {
          const auto& q = s[yy * width + xx];
          bool near = true;
          for (std::size_t k = 0; k < N && near; ++k) near = std::fabs(q[k] - c[k]) <= t;
          if (!near) continue;
          for (std::size_t k = 0; k < N; ++k) sum[k] += q[k];
          w += 1;
        }
      for (std::size_t k = 0; k < N; ++k) out[y * width + x][k] = static_cast<float>(sum[k] / w);
    }
  return out;
}

// Values that do not add up exactly in a double (a third, tiny ones), a NaN and an infinity among them.
template <std::size_t N>
std::vector<std::array<float, N>> picture(std::size_t width, std::size_t height) {
  std::vector<std::array<float, N>> s(width * height);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < s.size(); ++i)
    for (std::size_t k = 0; k < N; ++k) {
      state = state * 1664525u + 1013904223u;
      const float u = static_cast<float>(state >> 8) / 16777216.0f;
      s[i][k] = (i % 7 == 3) ? u * 1e-9f : (i % 5 == 1) ? 1.0f / 3.0f + u * 0.02f : u;
    }
  if (s.size() > 4) s[4][0] = NAN;
  if (s.size() > 9) s[9][N - 1] = INFINITY;
  return s;
}

template <std::size_t N>
void expect_same_bits(std::size_t width, std::size_t height, float t, bool twice = false) {
  const auto s = picture<N>(width, height);
  const auto got = twice ? smooth_noise_twice<N>(s, width, height, t) : smooth_noise<N>(s, width, height, t);
  const auto want = twice ? reference<N>(reference<N>(s, width, height, t), width, height, t)
                          : reference<N>(s, width, height, t);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    for (std::size_t k = 0; k < N; ++k)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i][k]), std::bit_cast<std::uint32_t>(want[i][k]))
          << width << "x" << height << " pixel " << i << " channel " << k;
}

TEST(SmoothNoise, SameBitsAsPixelByPixel) {
  // Rows of 11 to 20 end on a step of eight moved back over pixels already taken, or on none.
  const std::array<std::array<std::size_t, 2>, 13> sizes{
      {{1, 1}, {1, 6}, {2, 3}, {3, 2}, {4, 4}, {5, 1}, {11, 3}, {12, 3}, {13, 4}, {18, 3}, {20, 3}, {17, 9}, {64, 3}}};
  for (const auto& [w, h] : sizes) {
    expect_same_bits<3>(w, h, 0.1f);
    expect_same_bits<4>(w, h, 0.3f);
    expect_same_bits<3>(w, h, 2.0f);
    // None but equal pixels within the window, and none at all.
    expect_same_bits<3>(w, h, 0.0f);
    expect_same_bits<3>(w, h, -1.0f);
  }
}

// The second pass reads the first one's planes; the bits are those of the pixel-by-pixel pass twice.
// The wide pictures run past one band of rows and one ring of widened rows.
TEST(SmoothNoise, TwiceSameBitsAsPixelByPixel) {
  const std::array<std::array<std::size_t, 2>, 6> sizes{{{1, 1}, {3, 2}, {17, 9}, {64, 3}, {29, 40}, {12, 37}}};
  for (const auto& [w, h] : sizes) {
    expect_same_bits<3>(w, h, 0.1f, true);
    expect_same_bits<4>(w, h, 0.3f, true);
  }
}

TEST(SmoothNoise, EmptyPicture) { EXPECT_TRUE(smooth_noise<3>({}, 0, 0, 0.1f).empty()); }

}  // namespace
