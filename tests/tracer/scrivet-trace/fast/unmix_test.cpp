#include "tracer/scrivet-trace/fast/unmix.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "common/image.hpp"
#include "common/image_jpeg.hpp"

namespace scrivet_trace::fast::unmix {
namespace {

// A dark grey line two pixels wide between a red fill and a cream one, saved as JPEG at quality 30
// (4:2:0) and decoded again; `labels` the drawing's own.
struct Copy {
  std::size_t w = 48, h = 48;
  std::vector<std::uint16_t> labels;
  std::vector<Rgb> pixels;
};

Copy outlined_copy() {
  constexpr std::uint8_t kInks[3][3] = {{0xb2, 0x00, 0x00}, {0x19, 0x19, 0x19}, {0xff, 0xec, 0xd9}};
  Copy c;
  std::vector<std::uint8_t> rgba;
  for (std::size_t y = 0; y < c.h; ++y)
    for (std::size_t x = 0; x < c.w; ++x) {
      const std::uint16_t l = x < 21 ? 0 : x < 23 ? 1 : 2;
      c.labels.push_back(l);
      rgba.insert(rgba.end(), {kInks[l][0], kInks[l][1], kInks[l][2], 255});
    }
  const auto bytes = tl::image::encode_jpeg({std::uint32_t(c.w), std::uint32_t(c.h), tl::image::Layout::Rgba8, rgba}, 30);
  EXPECT_TRUE(bytes);
  if (!bytes) return c;
  const auto px = tl::image::decode(*bytes);
  EXPECT_TRUE(px && px->layout == tl::image::Layout::Rgba8);
  if (!px) return c;
  for (std::size_t i = 0; i < c.w * c.h; ++i)
    c.pixels.push_back({px->data[i * 4] / 255.0f, px->data[i * 4 + 1] / 255.0f, px->data[i * 4 + 2] / 255.0f});
  return c;
}

float chroma(const Rgb& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

TEST(Unmix, ALineUnderTheChromaBlurTakesItsOwnColourBack) {
  const Copy c = outlined_copy();
  ASSERT_EQ(c.pixels.size(), c.w * c.h);
  std::vector<Rgb> mean(3, Rgb{});
  std::vector<float> count(3, 0);
  for (std::size_t i = 0; i < c.pixels.size(); ++i) {
    for (int q = 0; q < 3; ++q) mean[c.labels[i]][q] += c.pixels[i][q];
    ++count[c.labels[i]];
  }
  for (std::size_t k = 0; k < 3; ++k)
    for (int q = 0; q < 3; ++q) mean[k][q] /= count[k];
  // The line's pixels as the copy shows them are dark red (0.29, 0.02, 0.01); read back, nearly grey.
  EXPECT_GT(chroma(mean[1]), 0.25f);
  const std::vector<Rgb> out = unmixed_inks(c.labels, c.pixels, mean, c.w, c.h);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_LT(chroma(out[1]), 0.07f) << out[1][0] << " " << out[1][1] << " " << out[1][2];
  // Its luma stays as read; the fills, which have an inside, keep their colours.
  EXPECT_NEAR(0.299f * out[1][0] + 0.587f * out[1][1] + 0.114f * out[1][2],
              0.299f * mean[1][0] + 0.587f * mean[1][1] + 0.114f * mean[1][2], 0.01f);
  EXPECT_EQ(out[0], mean[0]);
  EXPECT_EQ(out[2], mean[2]);
}

// The least squares as written plainly: every ink's blurred weight at every pixel (rows along x, then
// along y, the edges repeated), the inside shortcut where each row of a pixel's reach holds its own ink
// whole, and the same solve. unmixed_inks must give the same bits.
std::vector<Rgb> plain_unmixed(const std::vector<std::uint16_t>& labels, const std::vector<Rgb>& pixels,
                               const std::vector<Rgb>& inks, std::size_t w, std::size_t h) {
  const std::size_t m = inks.size(), n = w * h;
  const double sigma = kChromaSigma;
  const auto r = static_cast<std::size_t>(std::ceil(3 * sigma));
  std::vector<double> g;
  double sum = 0;
  for (std::ptrdiff_t d = -static_cast<std::ptrdiff_t>(r); d <= static_cast<std::ptrdiff_t>(r); ++d) {
    g.push_back(std::exp(-double(d * d) / (2 * sigma * sigma)));
    sum += g.back();
  }
  for (double& v : g) v /= sum;
  double whole = 0;
  for (const double v : g) whole += v;
  auto at = [](std::size_t v, std::size_t lo, std::size_t len) { return std::min(std::max(v, lo) - lo, len - 1); };
  auto ycc = [](const Rgb& c) {
    const double R = c[0], G = c[1], B = c[2];
    return std::array<double, 3>{0.299 * R + 0.587 * G + 0.114 * B, -0.168736 * R - 0.331264 * G + 0.5 * B,
                                 0.5 * R - 0.418688 * G - 0.081312 * B};
  };
  // Each row's weights along x, and the ink (if any) whole there.
  std::vector<double> along(n * m, 0.0);
  std::vector<int> alone(n, -1);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double* cell = along.data() + (y * w + x) * m;
      bool one = x >= r && x + r < w;
      for (std::size_t d = 0; one && d < g.size(); ++d) one = labels[y * w + x + d - r] == labels[y * w + x];
      if (one) {
        cell[labels[y * w + x]] = whole;
        if (whole >= 1.0 - 1e-9) alone[y * w + x] = labels[y * w + x];
        continue;
      }
      for (std::size_t d = 0; d < g.size(); ++d) cell[labels[y * w + at(x + d, r, w)]] += g[d];
      for (std::size_t k = 0; k < m; ++k)
        if (cell[k] >= 1.0 - 1e-9) alone[y * w + x] = static_cast<int>(k);
    }
  const auto em = static_cast<Eigen::Index>(m);
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(em, em);
  Eigen::VectorXd cb = Eigen::VectorXd::Zero(em), cr = Eigen::VectorXd::Zero(em);
  std::vector<double> most(m, 0.0), count(m, 0.0), own_cb(m, 0.0), own_cr(m, 0.0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      const auto p = ycc(pixels[i]);
      const std::uint16_t own = labels[i];
      bool inside = true;
      for (std::size_t yy = y >= r ? y - r : 0; yy <= std::min(h - 1, y + r); ++yy)
        inside = inside && alone[yy * w + x] == own;
      if (inside) {
        a(own, own) += 1.0;
        cb(own) += p[1];
        cr(own) += p[2];
        most[own] = 1.0;
        continue;
      }
      std::vector<double> v(m, 0.0);
      for (std::size_t d = 0; d < g.size(); ++d)
        for (std::size_t k = 0; k < m; ++k) v[k] += g[d] * along[(at(y + d, r, h) * w + x) * m + k];
      for (std::size_t k = 0; k < m; ++k) {
        if (!(v[k] > 1e-9)) continue;
        for (std::size_t l = 0; l < m; ++l)
          if (v[l] > 1e-9) a(k, l) += v[k] * v[l];
        cb(k) += v[k] * p[1];
        cr(k) += v[k] * p[2];
        most[k] = std::max(most[k], v[k]);
      }
    }
  for (std::size_t i = 0; i < n; ++i) {
    const auto p = ycc(pixels[i]);
    count[labels[i]] += 1;
    own_cb[labels[i]] += p[1];
    own_cr[labels[i]] += p[2];
  }
  for (std::size_t k = 0; k < m; ++k) {
    if (count[k] == 0) {
      a(k, k) = 1;
      continue;
    }
    a(k, k) += 0.05 * count[k];
    cb(k) += 0.05 * own_cb[k];
    cr(k) += 0.05 * own_cr[k];
  }
  std::vector<Rgb> out(inks.begin(), inks.end());
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(a);
  if (ldlt.info() != Eigen::Success) return out;
  const Eigen::VectorXd xb = ldlt.solve(cb), xr = ldlt.solve(cr);
  auto f = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
  for (std::size_t k = 0; k < m; ++k) {
    if (count[k] == 0 || most[k] >= 0.99 || !std::isfinite(xb(k)) || !std::isfinite(xr(k))) continue;
    const double y = ycc(inks[k])[0];
    out[k] = {f(y + 1.402 * xr(k)), f(y - 0.344136 * xb(k) - 0.714136 * xr(k)), f(y + 1.772 * xb(k))};
  }
  return out;
}

// Fills crossed by lines one and two pixels wide and specks, in up to five inks, on pictures wide and
// narrow (narrower than the blur's reach, where every row's edge repeats), against the plain sums.
TEST(Unmix, SameBitsAsThePlainSums) {
  const std::array<std::array<std::size_t, 3>, 6> cases{{{48, 40, 3}, {31, 57, 5}, {9, 20, 2}, {5, 5, 4}, {64, 3, 3}, {1, 30, 2}}};
  std::uint32_t state = 2024;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (const auto& [w, h, m] : cases) {
    std::vector<std::uint16_t> labels(w * h);
    std::vector<Rgb> pixels(w * h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        std::uint16_t l = x < w / 2 ? 0 : 1;
        if (m > 2 && (x + 2 * y) % 17 < 2) l = 2;
        if (m > 3 && y % 11 == 5) l = 3;
        if (m > 4 && next() % 23 == 0) l = 4;
        labels[y * w + x] = l;
        for (auto& c : pixels[y * w + x]) c = static_cast<float>(next() % 256) / 255.0f;
      }
    std::vector<Rgb> inks;
    for (std::size_t k = 0; k < m; ++k)
      inks.push_back({static_cast<float>(k) / 5.0f, 0.3f, 1.0f - static_cast<float>(k) / 5.0f});
    const std::vector<Rgb> got = unmixed_inks(labels, pixels, inks, w, h), want = plain_unmixed(labels, pixels, inks, w, h);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < m; ++k)
      for (std::size_t q = 0; q < 3; ++q)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k][q]), std::bit_cast<std::uint32_t>(want[k][q]))
            << w << "x" << h << " ink " << k << " channel " << q;
    // Some ink must take a colour read back, or the sums were never compared.
    if (w == 48) {
      EXPECT_NE(got, inks);
    }
  }
}

TEST(Unmix, InksWithoutPixelsOrOutOfRangeLabelsStay) {
  const std::vector<Rgb> px(16, Rgb{0.5f, 0.2f, 0.1f});
  const std::vector<Rgb> inks{{0.5f, 0.2f, 0.1f}, {0.1f, 0.9f, 0.1f}};
  EXPECT_EQ(unmixed_inks(std::vector<std::uint16_t>(16, 0), px, inks, 4, 4), inks);
  EXPECT_EQ(unmixed_inks(std::vector<std::uint16_t>(16, 7), px, inks, 4, 4), inks);
  EXPECT_EQ(unmixed_inks(std::vector<std::uint16_t>(15, 0), px, inks, 4, 4), inks);
}

// Quality mode's faces keep their own luma under the chroma read back; a colour with its own chroma is
// itself, and the clamp keeps a dark luma under a strong chroma inside the cube.
TEST(Unmix, LumaWithChroma) {
  auto luma = [](const Rgb& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; };
  const Rgb dark{0.17f, 0.16f, 0.11f}, navy{0.13f, 0.2f, 0.27f};
  const Rgb got = luma_with_chroma(dark, navy);
  EXPECT_NEAR(luma(got), luma(dark), 1e-4f);
  EXPECT_GT(got[2], got[0]);  // blue over red, as the navy
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(luma_with_chroma(navy, navy)[k], navy[k], 1e-5f);
  for (const float v : luma_with_chroma(Rgb{0.01f, 0.01f, 0.01f}, Rgb{0.0f, 0.0f, 1.0f})) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

}  // namespace
}  // namespace scrivet_trace::fast::unmix
