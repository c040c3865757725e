#include "tracer/scrivet-trace/alpha/soft_shadow.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

using namespace scrivet_trace;
using scrivet_trace::alpha::find_soft_shadows;

namespace {

constexpr std::size_t kW = 120, kH = 90;

// A rectangle x0..x1 x y0..y1 blurred exactly (the Gaussian's integral over it).
double blurred_rect(double x, double y, double x0, double y0, double x1, double y1, double sigma) {
  const double s = std::sqrt(2.0) * sigma;
  return 0.25 * (std::erf((x - x0) / s) - std::erf((x - x1) / s)) * (std::erf((y - y0) / s) - std::erf((y - y1) / s));
}

struct Scene {
  coverage::FloatImage image;
  std::vector<std::uint16_t> labels;
  std::vector<gradient::RegionFill> fills;
};

// White ground (face 0), a blue card (face 1) and its shadow of the given blur, cut into bands at
// strengths 0.04, 0.15 and 0.3 (faces 2, 3, 4) the way a palette cuts it, each band drawn flat.
Scene card_with_shadow(double sigma, double strength) {
  Scene s;
  s.image.width = kW;
  s.image.height = kH;
  s.image.data.resize(kW * kH * 4);
  s.labels.resize(kW * kH);
  std::vector<double> sum(5, 0.0), count(5, 0.0);
  for (std::size_t y = 0; y < kH; ++y)
    for (std::size_t x = 0; x < kW; ++x) {
      const std::size_t i = y * kW + x;
      float* p = &s.image.data[4 * i];
      p[3] = 1.0f;
      if (x >= 24 && x < 84 && y >= 18 && y < 58) {
        p[0] = 0.16f, p[1] = 0.36f, p[2] = 0.84f;
        s.labels[i] = 1;
        continue;
      }
      const double a = strength * blurred_rect(x + 0.5, y + 0.5, 29, 23, 89, 63, sigma);
      const float v = static_cast<float>(std::round((1.0 - a) * 255.0) / 255.0);
      p[0] = p[1] = p[2] = v;
      const std::uint16_t band = a < 0.04 ? 0 : a < 0.15 ? 2 : a < 0.3 ? 3 : 4;
      s.labels[i] = band;
      sum[band] += v;
      count[band] += 1;
    }
  for (std::size_t f = 0; f < 5; ++f) {
    const float m = f == 1 ? 0.0f : count[f] > 0 ? static_cast<float>(sum[f] / count[f]) : 1.0f;
    s.fills.push_back(f == 1 ? gradient::RegionFill::flat({0.16f, 0.36f, 0.84f})
                             : gradient::RegionFill::flat(f == 0 ? gradient::Rgb{1, 1, 1} : gradient::Rgb{m, m, m}));
  }
  return s;
}

}  // namespace

TEST(BlurMask, KeepsMassAndHalvesAnEdge) {
  for (const double sigma : {1.0, 3.5}) {
    std::vector<float> mask(64 * 64, 0.0f);
    for (std::size_t y = 0; y < 64; ++y)
      for (std::size_t x = 32; x < 64; ++x) mask[y * 64 + x] = 1.0f;
    const auto b = alpha::blur_mask(mask, 64, 64, sigma);
    ASSERT_EQ(b.size(), mask.size());
    // Along the edge of a half-plane the blur meets the half-way mark between the two columns.
    const double mid = (b[32 * 64 + 31] + b[32 * 64 + 32]) / 2.0;
    EXPECT_NEAR(mid, 0.5, 0.02) << sigma;
    EXPECT_NEAR(b[32 * 64 + 20], 0.0, 0.01) << sigma;
    EXPECT_NEAR(b[32 * 64 + 50], 1.0, 0.01) << sigma;
  }
}

// The shadow scan leaves out a blur that must miss by its samples far from the caster, taking the blur
// there as exactly zero: it is, bit for bit, past 3 sigma and a cell from the shape, for the Gaussian
// taps and the box passes alike, the largest blur tried included.
TEST(BlurMask, ExactlyZeroPastItsReach) {
  constexpr std::size_t w = 300, h = 280;
  std::vector<float> mask(w * h, 0.0f);
  // An L with a notch, off the middle.
  for (std::size_t y = 120; y < 160; ++y)
    for (std::size_t x = 130; x < 170; ++x)
      if ((x < 142 || y >= 148) && !(y == 150 && x == 160)) mask[y * w + x] = 1.0f;
  // Cells of the mask within a square of radius r about (x, y), from running sums.
  std::vector<long> sums((w + 1) * (h + 1), 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      sums[(y + 1) * (w + 1) + x + 1] = sums[y * (w + 1) + x + 1] + sums[(y + 1) * (w + 1) + x] - sums[y * (w + 1) + x] +
                                        (mask[y * w + x] != 0.0f);
  auto near = [&](long x, long y, long r) {
    const long x0 = std::max(0L, x - r), y0 = std::max(0L, y - r);
    const long x1 = std::min(static_cast<long>(w), x + r + 1), y1 = std::min(static_cast<long>(h), y + r + 1);
    return sums[y1 * (w + 1) + x1] - sums[y0 * (w + 1) + x1] - sums[y1 * (w + 1) + x0] + sums[y0 * (w + 1) + x0];
  };
  for (const double sigma : {0.8, 1.12, 1.57, 2.19, 6.02, 23.1}) {
    const auto b = alpha::blur_mask(mask, w, h, sigma);
    ASSERT_EQ(b.size(), mask.size());
    const long reach = static_cast<long>(std::floor(3.0 * sigma + 1.0));
    std::size_t zeros = 0;
    for (long y = 0; y < static_cast<long>(h); ++y)
      for (long x = 0; x < static_cast<long>(w); ++x) {
        const float v = b[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
        if (near(x, y, reach) == 0) {
          ++zeros;
          EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0u) << sigma << " at " << x << "," << y;
        } else if (near(x, y, 0) == 0 && near(x, y, 1) > 0) {
          EXPECT_GT(v, 0.0f) << sigma << " beside the shape at " << x << "," << y;
        }
      }
    EXPECT_GT(zeros, w * h / 4) << sigma;
  }
}

// The blur works only near the shape, in parallel strips: against plain sums over the whole mask it
// must agree everywhere, tails included, for shapes in the middle, at a corner and around a hole.
TEST(BlurMask, MatchesPlainSumsOverTheWholeMask) {
  constexpr std::size_t w = 150, h = 110;
  auto box = [&](std::vector<double> v, bool rows, long lo, long hi) {
    std::vector<double> out(v.size(), 0.0);
    const long len = static_cast<long>(rows ? w : h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const long i = static_cast<long>(rows ? x : y);
        double s = 0;
        for (long j = std::max(0L, i - lo); j <= std::min(len - 1, i + hi); ++j)
          s += rows ? v[y * w + static_cast<std::size_t>(j)] : v[static_cast<std::size_t>(j) * w + x];
        out[y * w + x] = s / static_cast<double>(lo + hi + 1);
      }
    return out;
  };
  auto plain = [&](const std::vector<float>& mask, double sigma) {
    std::vector<double> v(mask.begin(), mask.end());
    if (sigma >= 2.0) {
      const long d = static_cast<long>(std::floor(sigma * 3.0 * std::sqrt(2.0 * 3.141592653589793) / 4.0 + 0.5));
      for (const bool rows : {true, false})
        for (int k = 0; k < 3; ++k)
          v = d % 2 ? box(v, rows, (d - 1) / 2, (d - 1) / 2)
                    : box(v, rows, k == 1 ? d / 2 - 1 : d / 2, k == 0 ? d / 2 - 1 : d / 2);
      return v;
    }
    const long r = std::max(1L, static_cast<long>(std::ceil(3.0 * sigma)));
    double total = 0;
    for (long j = -r; j <= r; ++j) total += std::exp(-0.5 * static_cast<double>(j * j) / (sigma * sigma));
    for (const bool rows : {true, false}) {
      std::vector<double> out(v.size(), 0.0);
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
          for (long j = -r; j <= r; ++j) {
            const long xx = static_cast<long>(x) + (rows ? j : 0), yy = static_cast<long>(y) + (rows ? 0 : j);
            if (xx < 0 || yy < 0 || xx >= static_cast<long>(w) || yy >= static_cast<long>(h)) continue;
            out[y * w + x] += std::exp(-0.5 * static_cast<double>(j * j) / (sigma * sigma)) / total *
                              v[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)];
          }
      v = out;
    }
    return v;
  };
  struct Shape {
    const char* name;
    std::size_t x0, y0, x1, y1;
    bool hole;  // ones everywhere but the rectangle
  };
  for (const Shape& shape : {Shape{"middle", 60, 40, 80, 55, false}, Shape{"corner", 0, 0, 6, 4, false},
                             Shape{"far corner", 140, 100, 149, 109, false}, Shape{"hole", 50, 30, 99, 79, true}}) {
    std::vector<float> mask(w * h, shape.hole ? 1.0f : 0.0f);
    for (std::size_t y = shape.y0; y <= shape.y1; ++y)
      for (std::size_t x = shape.x0; x <= shape.x1; ++x) mask[y * w + x] = shape.hole ? 0.0f : 1.0f;
    for (const double sigma : {0.8, 1.6, 2.0, 3.3, 4.0, 9.5}) {
      const auto got = alpha::blur_mask(mask, w, h, sigma);
      const auto want = plain(mask, sigma);
      ASSERT_EQ(got.size(), want.size());
      double worst = 0;
      for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
      EXPECT_LT(worst, 1e-6) << shape.name << " sigma " << sigma;
    }
  }
}

// Summed over whole lines with the blur's own operations in its own order (box averages from running
// sums, Gaussian taps in turn from zero), the result must be the blur's bit for bit, however the
// blur skips zero runs, repeated rows and cells out of reach: masks with gaps, holes, ragged edges,
// shapes on the border and sizes around the strips' width.
TEST(BlurMask, EqualsWholeLineSumsBitForBit) {
  auto pass = [](std::vector<double>& v, std::size_t w, std::size_t h, bool rows, auto&& line) {
    const std::size_t n = rows ? w : h, lines = rows ? h : w;
    std::vector<double> in(n);
    for (std::size_t q = 0; q < lines; ++q) {
      auto at = [&](std::size_t i) -> double& { return rows ? v[q * w + i] : v[i * w + q]; };
      for (std::size_t i = 0; i < n; ++i) in[i] = at(i);
      for (std::size_t i = 0; i < n; ++i) at(i) = line(in, static_cast<long>(i));
    }
  };
  auto plain = [&](const std::vector<float>& mask, std::size_t w, std::size_t h, double sigma) {
    std::vector<double> v(mask.begin(), mask.end());
    if (sigma >= 2.0) {
      const long d = static_cast<long>(std::floor(sigma * 3.0 * std::sqrt(2.0 * 3.141592653589793) / 4.0 + 0.5));
      for (const bool rows : {true, false})
        for (int k = 0; k < 3; ++k) {
          const long lo = d % 2 ? (d - 1) / 2 : (k == 1 ? d / 2 - 1 : d / 2);
          const long hi = d % 2 ? (d - 1) / 2 : (k == 0 ? d / 2 - 1 : d / 2);
          std::vector<double> prefix;
          pass(v, w, h, rows, [&](const std::vector<double>& in, long i) {
            const long n = static_cast<long>(in.size());
            if (i == 0) {
              prefix.assign(in.size() + 1, 0.0);
              for (std::size_t j = 0; j < in.size(); ++j) prefix[j + 1] = prefix[j] + in[j];
            }
            const long a = std::max(0L, i - lo), b = std::min(n - 1, i + hi);
            return a > b ? 0.0 : (prefix[static_cast<std::size_t>(b + 1)] - prefix[static_cast<std::size_t>(a)]) /
                                     static_cast<double>(lo + hi + 1);
          });
        }
    } else {
      const long r = std::max(1L, static_cast<long>(std::ceil(3.0 * sigma)));
      std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
      double total = 0;
      for (long j = -r; j <= r; ++j)
        total += k[static_cast<std::size_t>(j + r)] = std::exp(-0.5 * static_cast<double>(j * j) / (sigma * sigma));
      for (double& x : k) x /= total;
      for (const bool rows : {true, false})
        pass(v, w, h, rows, [&](const std::vector<double>& in, long i) {
          double sum = 0;
          for (long j = std::max(-r, -i); j <= std::min(r, static_cast<long>(in.size()) - 1 - i); ++j)
            sum += k[static_cast<std::size_t>(j + r)] * in[static_cast<std::size_t>(i + j)];
          return sum;
        });
    }
    return std::vector<float>(v.begin(), v.end());
  };
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  struct Size {
    std::size_t w, h;
  };
  // The second time round, masks of zeros and ones (a caster's), summed by the patterns of ones under
  // the taps.
  for (const bool ones : {false, true})
  for (const Size size : {Size{1, 1}, Size{1, 23}, Size{23, 1}, Size{7, 9}, Size{8, 8}, Size{9, 17}, Size{33, 40},
                          Size{90, 61}}) {
    const std::size_t w = size.w, h = size.h;
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<float> mask(w * h, 0.0f);
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
          const double dx = static_cast<double>(x) - 0.4 * static_cast<double>(w);
          const double dy = static_cast<double>(y) - 0.6 * static_cast<double>(h);
          const double r2 = (dx * dx + dy * dy) / static_cast<double>(w * w + h * h);
          const float noise = static_cast<float>(next() % 1000) / 999.0f;
          bool on = false;
          if (kind == 0) on = r2 < 0.04 || (x % 11 < 3 && y % 7 == 2);  // a blob and scattered strokes
          if (kind == 1) on = r2 > 0.02 && r2 < 0.09;                   // a ring around a hole
          if (kind == 2) on = x == 0 || y + 1 == h || (x + y) % 13 == 0;  // on the border, diagonals
          if (kind == 3) on = next() % 9 == 0;                             // sparse dust
          if (on) mask[y * w + x] = kind == 2 || ones ? 1.0f : noise;
        }
      if (kind == 0 && h > 3)  // rows that repeat the one above
        for (std::size_t x = 0; x < w; ++x) mask[2 * w + x] = mask[w + x];
      for (const double sigma : {0.6, 1.3, 2.0, 2.7, 4.0, 7.5}) {
        const auto got = alpha::blur_mask(mask, w, h, sigma);
        const auto want = plain(mask, w, h, sigma);
        ASSERT_EQ(got.size(), want.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
          differ += std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]);
        EXPECT_EQ(differ, 0u) << w << "x" << h << " kind " << kind << (ones ? " ones" : "") << " sigma " << sigma;
      }
    }
  }
}

// A blur patched from another mask's blur works again only the rows that changed and the columns they
// reach; it must still be the whole blur bit for bit, for changes at the edges, in the last strip,
// far to the left of the rest (running sums carry a change's rounding along the row), of whole rows,
// of everything, and of nothing.
TEST(BlurMask, PatchedFromAnotherMaskEqualsItsWholeBlur) {
  struct Change {
    const char* name;
    std::size_t x0, y0, x1, y1;  // the cells changed, inclusive, clamped to the mask
    bool all = false;            // every cell
  };
  const std::vector<Change> changes = {
      {"none", 1, 1, 0, 0},           {"middle cell", 20, 18, 20, 18}, {"left edge", 0, 5, 0, 12},
      {"right edge", 999, 3, 999, 9}, {"top row", 0, 0, 999, 0},       {"bottom rows", 0, 998, 999, 999},
      {"far left", 1, 2, 3, 30},      {"far left rows", 1, 35, 3, 45}, {"corner block", 5, 5, 14, 11},
      {"everything", 0, 0, 0, 0, true}};
  std::uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  struct Size {
    std::size_t w, h;
  };
  // The second time round, masks of zeros and ones only, as a caster's.
  for (const bool ones : {false, true})
  for (const Size size : {Size{9, 17}, Size{33, 40}, Size{90, 61}, Size{200, 120}})
    for (const bool dust : {true, false}) {
    const std::size_t w = size.w, h = size.h;
    // Dust everywhere, or a block whose blur fades to tiny values, where a sum's rounding shows.
    std::vector<float> before(w * h, 0.0f);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        if (dust ? next() % 3 == 0 : x < w / 3 && y > h / 4 && y < h / 2)
          before[y * w + x] = ones || next() % 2 ? 1.0f : static_cast<float>(next() % 1000) / 999.0f;
    for (const Change& c : changes) {
      std::vector<float> mask = before;
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
          const bool in = c.all || (x >= std::min(c.x0, w - 1) && x <= std::min(c.x1, w - 1) &&
                                    y >= std::min(c.y0, h - 1) && y <= std::min(c.y1, h - 1));
          if (in) mask[y * w + x] = mask[y * w + x] == 0.0f ? 1.0f : next() % 2 || ones ? 0.0f : 0.5f;
        }
      for (const double sigma : {0.6, 1.3, 2.0, 2.7, 4.0, 7.5, 20.0}) {
        const auto got = alpha::blur_patched(before, mask, w, h, sigma);
        const auto want = alpha::blur_mask(mask, w, h, sigma);
        ASSERT_EQ(got.size(), want.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
          differ += std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]);
        EXPECT_EQ(differ, 0u) << w << "x" << h << (dust ? " dust " : " block ") << (ones ? "ones " : "") << c.name
                              << " sigma " << sigma;
      }
    }
  }
}

// A mask cut short at its right and bottom (a caster cut by the edge of a smaller grid) blurs to the
// same cells, bit for bit, short of the cut by more than the blur's reach: the search takes a shift
// search made on one grid's blur for another's on that.
TEST(BlurMask, CutShortEqualsTheWholeShortOfItsReach) {
  std::uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const bool ones : {false, true})
    for (const bool dust : {true, false}) {
      const std::size_t w = 150, h = 110;
      // Cells at the top left corner, so that both blurs start there.
      std::vector<float> mask(w * h, 0.0f);
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
          if (x == 0 || y == 0 || (dust ? next() % 3 == 0 : (x / 9 + y / 7) % 3 == 0))
            mask[y * w + x] = ones || next() % 2 ? 1.0f : static_cast<float>(next() % 1000) / 999.0f;
      for (const double sigma : {0.6, 1.3, 2.0, 2.7, 4.0, 7.5, 20.0}) {
        long reach = std::max(1L, static_cast<long>(std::ceil(3.0 * sigma)));
        if (sigma >= 2.0) {
          const long d = static_cast<long>(std::floor(sigma * 3.0 * std::sqrt(2.0 * 3.141592653589793) / 4.0 + 0.5));
          reach = d % 2 ? 3 * (d - 1) / 2 : 3 * d / 2 - 1;
        }
        const auto whole = alpha::blur_mask(mask, w, h, sigma);
        for (const std::size_t cut : {std::size_t{1}, std::size_t{17}, std::size_t{40}}) {
          const std::size_t cw = w - cut, ch = h - cut / 2;
          std::vector<float> part(cw * ch);
          for (std::size_t y = 0; y < ch; ++y) std::copy_n(&mask[y * w], cw, &part[y * cw]);
          const auto got = alpha::blur_mask(part, cw, ch, sigma);
          ASSERT_EQ(got.size(), cw * ch);
          std::size_t differ = 0, compared = 0;
          for (std::size_t y = 0; y + static_cast<std::size_t>(reach) < ch; ++y)
            for (std::size_t x = 0; x + static_cast<std::size_t>(reach) < cw; ++x, ++compared)
              differ += std::bit_cast<std::uint32_t>(got[y * cw + x]) != std::bit_cast<std::uint32_t>(whole[y * w + x]);
          EXPECT_GT(compared, 0u);
          EXPECT_EQ(differ, 0u) << (dust ? "dust " : "blocks ") << (ones ? "ones " : "") << "cut " << cut << " sigma "
                                << sigma;
        }
      }
    }
}

// The bands, the card that casts them and the blur, offset and strength of the shadow come back.
TEST(SoftShadows, FindsTheBlurredCopyOfTheCard) {
  for (const double sigma : {1.0, 2.5, 6.0}) {
    const Scene s = card_with_shadow(sigma, 0.45);
    const auto found = find_soft_shadows(s.image, s.labels, s.fills);
    ASSERT_EQ(found.size(), 1u) << sigma;
    const auto& sh = found[0];
    EXPECT_EQ(sh.ground, 0u);
    EXPECT_EQ(sh.bands, (std::vector<std::uint64_t>{2, 3, 4}));
    EXPECT_EQ(sh.casters, (std::vector<std::uint64_t>{1}));
    EXPECT_NEAR(sh.sigma, sigma, 0.25 * sigma);
    EXPECT_NEAR(sh.dx, 5.0, 0.6);
    EXPECT_NEAR(sh.dy, 5.0, 0.6);
    EXPECT_NEAR(sh.opacity, 0.45, 0.05);
    EXPECT_LT(sh.misfit, 3.0);
    for (const float c : sh.shade) EXPECT_NEAR(c, 0.0f, 0.02f);
  }
}

// A hard offset copy is drawn right by its flat band already, and a lone grey frame casts nothing.
TEST(SoftShadows, HardShadowsAndFramesStayBands) {
  Scene hard = card_with_shadow(0.3, 0.45);
  EXPECT_TRUE(find_soft_shadows(hard.image, hard.labels, hard.fills).empty());
  Scene frame = card_with_shadow(4.0, 0.45);
  for (std::size_t i = 0; i < frame.labels.size(); ++i)
    if (frame.labels[i] == 1) {
      frame.labels[i] = 0;
      for (int c = 0; c < 3; ++c) frame.image.data[4 * i + c] = 1.0f;
    }
  EXPECT_TRUE(find_soft_shadows(frame.image, frame.labels, frame.fills).empty());
}

namespace {

// Masks of zeros and ones on a w x w grid whose ones keep `margin` cells from its edge: dust, a few
// blocks, one rectangle (whose straight edges change fastest).
std::vector<float> floor_mask(std::size_t w, std::size_t margin, int kind, std::uint32_t& seed) {
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<float> mask(w * w, 0.0f);
  const std::size_t lo = margin, hi = w - margin;
  for (std::size_t y = lo; y < hi; ++y)
    for (std::size_t x = lo; x < hi; ++x) {
      const bool on = kind == 0   ? next() % 3 == 0
                      : kind == 1 ? ((x - lo) / 7 + (y - lo) / 5) % 3 == 0
                                  : x >= lo + 4 && x < hi - 6 && y >= lo + 3 && y < hi - 5;
      mask[y * w + x] = on ? 1.0f : 0.0f;
    }
  return mask;
}

// Bilinear, zero outside, as the search reads a blur moved by (dx, dy).
double read_at(const std::vector<float>& b, std::size_t w, double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y), tx = x - fx, ty = y - fy;
  auto v = [&](double cx, double cy) {
    if (cx < 0 || cy < 0 || cx >= static_cast<double>(w) || cy >= static_cast<double>(w)) return 0.0;
    return static_cast<double>(b[static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx)]);
  };
  return (v(fx, fy) * (1 - tx) + v(fx + 1, fy) * tx) * (1 - ty) + (v(fx, fy + 1) * (1 - tx) + v(fx + 1, fy + 1) * tx) * ty;
}

}  // namespace

// The step is the most a blur of zeros and ones changes from one cell to the next, and a rectangle's
// edge comes to it.
TEST(MissFloor, StepIsTheBlursSteepestChange) {
  std::uint32_t seed = 99;
  for (const double sigma : {0.8, 1.12, 1.57, 1.99, 2.0, 3.07, 4.3, 6.02, 11.81, 23.14}) {
    // Wide enough that the rectangle's edges are straight as far as the blur reaches.
    const std::size_t margin = static_cast<std::size_t>(std::ceil(3 * sigma)) + 2, w = 4 * margin + 60;
    const double step = alpha::blur_step(sigma);
    double steepest_rect = 0;
    for (int kind = 0; kind < 3; ++kind) {
      const auto mask = floor_mask(w, margin, kind, seed);
      const auto b = alpha::blur_mask(mask, w, w, sigma);
      double steepest = 0;
      for (std::size_t y = 0; y + 1 < w; ++y)
        for (std::size_t x = 0; x + 1 < w; ++x) {
          const double v = b[y * w + x];
          steepest = std::max({steepest, std::fabs(b[y * w + x + 1] - v), std::fabs(b[(y + 1) * w + x] - v)});
        }
      EXPECT_LE(steepest, step + 1e-6) << "sigma " << sigma << " mask " << kind;
      if (kind == 2) steepest_rect = steepest;
    }
    EXPECT_GE(steepest_rect, step - 1e-6) << "sigma " << sigma;
  }
}

// The floor lies under the miss of every shift in eighths and every opacity, on strengths that a
// blur draws, that one draws with noise, and that none draws.
TEST(MissFloor, NeverAboveTheMissOfAnyShift) {
  std::uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto unit = [&] { return static_cast<double>(next() % 100000) / 100000.0; };
  for (const double sigma : {0.8, 1.57, 2.0, 3.07, 6.02, 11.81})
    for (int kind = 0; kind < 3; ++kind)
      for (int strengths = 0; strengths < 3; ++strengths) {
        const long D = 3;
        const std::size_t margin = static_cast<std::size_t>(std::ceil(3 * sigma)) + 2, w = 2 * margin + 50;
        const auto mask = floor_mask(w, margin, kind, seed);
        const auto b = alpha::blur_mask(mask, w, w, sigma);
        // Samples on about a third of the cells a shift of up to D keeps inside the margin, in
        // reading order, as the search takes them.
        std::vector<long> xs, ys;
        std::vector<double> alphas;
        const double o = 0.3 + 0.7 * unit(), sx = -1.25, sy = 0.5;
        for (long y = static_cast<long>(margin) + D; y + D + 1 < static_cast<long>(w - margin); ++y)
          for (long x = static_cast<long>(margin) + D; x + D + 1 < static_cast<long>(w - margin); ++x) {
            if (next() % 3) continue;
            const double drawn = o * read_at(b, w, static_cast<double>(x) - sx, static_cast<double>(y) - sy);
            xs.push_back(x), ys.push_back(y);
            alphas.push_back(strengths == 0 ? drawn : strengths == 1 ? drawn + 0.2 * (unit() - 0.5) : 1.4 * unit() - 0.2);
          }
        double saa = 0;
        for (double a : alphas) saa += a * a;
        auto miss = [&](double dx, double dy) {
          double sab = 0, sbb = 0;
          for (std::size_t i = 0; i < alphas.size(); ++i) {
            const double v = read_at(b, w, static_cast<double>(xs[i]) - dx, static_cast<double>(ys[i]) - dy);
            sab += alphas[i] * v, sbb += v * v;
          }
          const double best = sbb > 1e-12 ? std::clamp(sab / sbb, 0.0, 1.0) : 0.0;
          return std::max(saa - 2 * best * sab + best * best * sbb, 0.0);
        };
        const double step = alpha::blur_step(sigma) * (1 + 1e-9);
        double least = std::numeric_limits<double>::infinity();
        for (double dx = -D; dx <= D; dx += 0.375)
          for (double dy = -D; dy <= D; dy += 0.625) least = std::min(least, miss(dx, dy));
        least = std::min(least, miss(sx, sy));
        const double bar = least + 1e-9 * saa;
        EXPECT_LT(alpha::miss_floor(xs, ys, alphas, step, 1e-6, bar), bar)
            << "sigma " << sigma << " mask " << kind << " strengths " << strengths;
      }
}

// With every cell of the rectangle's blur a sample of its own strength (missed by nothing), the
// floor stays 0, and a step a tenth short lifts it above 0 at the steepest cells.
TEST(MissFloor, CatchesAStepTooShort) {
  std::uint32_t seed = 7;
  for (const double sigma : {0.8, 1.57, 2.0, 3.07, 6.02, 11.81, 23.14}) {
    const std::size_t margin = static_cast<std::size_t>(std::ceil(3 * sigma)) + 2, w = 4 * margin + 60;
    const auto b = alpha::blur_mask(floor_mask(w, margin, 2, seed), w, w, sigma);
    std::vector<long> xs, ys;
    std::vector<double> alphas;
    for (std::size_t y = 0; y < w; ++y)
      for (std::size_t x = 0; x < w; ++x)
        xs.push_back(static_cast<long>(x)), ys.push_back(static_cast<long>(y)), alphas.push_back(b[y * w + x]);
    const double step = alpha::blur_step(sigma) * (1 + 1e-9), bar = 1e-12;
    EXPECT_LT(alpha::miss_floor(xs, ys, alphas, step, 1e-6, bar), bar) << "sigma " << sigma;
    EXPECT_GE(alpha::miss_floor(xs, ys, alphas, 0.9 * step, 1e-6, bar), bar) << "sigma " << sigma;
  }
}
