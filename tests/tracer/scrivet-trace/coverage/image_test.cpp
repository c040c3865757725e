#include "tracer/scrivet-trace/coverage/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "common/image.hpp"
#include "common/image_jpeg.hpp"

using namespace scrivet_trace::coverage;

namespace {
std::vector<Rgb> flat(std::size_t n, float v) { return std::vector<Rgb>(n, Rgb{v, v, v}); }
}  // namespace

TEST(FloatImage, ReducesToMaxDim) {
  struct Case { std::uint32_t w, h; std::uint64_t max_dim; std::size_t ew, eh; };
  for (const Case& c : {Case{4000, 1000, 2048, 2048, 512}, Case{4000, 1000, 0, 4000, 1000},
                        Case{3000, 1, 100, 100, 1}}) {
    std::vector<std::uint8_t> px(std::size_t{c.w} * c.h * 4, 200);
    FloatImage im = float_image_from_rgba(px, c.w, c.h, c.max_dim);
    EXPECT_EQ(im.width, c.ew);
    EXPECT_EQ(im.height, c.eh);
    EXPECT_EQ(im.data.size(), c.ew * c.eh * 4);
    EXPECT_FLOAT_EQ(im.data[0], 200.0f / 255.0f);
  }
}

TEST(FloatImage, ShortBufferPadsTransparentBlack) {
  std::vector<std::uint8_t> px = {255, 255, 255, 255, 10};
  FloatImage im = float_image_from_rgba(px, 2, 1, 0);
  ASSERT_EQ(im.data.size(), 8u);
  EXPECT_FLOAT_EQ(im.data[3], 1.0f);
  EXPECT_FLOAT_EQ(im.data[4], 10.0f / 255.0f);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(im.data[i], 0.0f);
  // A short buffer that must also be reduced is padded, never read past its end.
  FloatImage r = float_image_from_rgba(px, 4, 1, 2);
  EXPECT_EQ(r.width, 2u);
}

TEST(FloatImage, AreaResizeWeightsColourByAlpha) {
  FloatImage im{{1, 0, 0, 1, 0, 1, 0, 0}, 2, 1};
  FloatImage r = resample_area(im, 1, 1);
  EXPECT_FLOAT_EQ(r.data[0], 1.0f);
  EXPECT_FLOAT_EQ(r.data[1], 0.0f);
  EXPECT_FLOAT_EQ(r.data[3], 0.5f);
  FloatImage clear{std::vector<float>(16, 0.0f), 2, 2};
  clear.data[0] = 0.7f;
  FloatImage c = resample_area(clear, 1, 1);
  for (float v : c.data) EXPECT_EQ(v, 0.0f);
}

TEST(FloatImage, BoxAndCubic) {
  FloatImage im{std::vector<float>(5 * 5 * 4), 5, 5};
  for (std::size_t i = 0; i < im.data.size(); ++i) im.data[i] = static_cast<float>(i % 7) / 7.0f;
  FloatImage b = downscale_box(im, 2);
  EXPECT_EQ(b.width, 2u);
  EXPECT_EQ(b.height, 2u);
  float s = im.data[0] + im.data[4] + im.data[20] + im.data[24];
  EXPECT_FLOAT_EQ(b.data[0], s * 0.25f);
  FloatImage c = resample_cubic(im, 5, 5);
  EXPECT_EQ(c.data, im.data);
}

TEST(FloatImage, FillColours) {
  using namespace scrivet_trace::gradient;
  LinearFill lin;
  lin.c0 = {1, 1, 1};
  lin.c1 = {0, 0, 0};
  std::vector<RegionFill> fills = {RegionFill::flat({0.1f, 0.2f, 0.3f}), RegionFill(lin)};
  auto cs = fill_colors(fills);
  EXPECT_EQ(cs[0], (Rgb{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(cs[1], (Rgb{0.5f, 0.5f, 0.5f}));
}

TEST(Measures, UniformImageDefaults) {
  auto px = flat(64 * 64, 0.4f);
  EXPECT_EQ(edge_width(px, px.size(), 64, 64), 1.0);
  EXPECT_EQ(ringing(px, px.size(), 64, 64), 0.0);
  EXPECT_EQ(sigma_noise(luma_plane(px), px.size(), 64, 64), kSigmaFloor);
  EXPECT_EQ(detect_upscale_factor(px, px.size(), 64, 64), 8u);
}

// Ringing beside edges reads the same from a luma plane handed in as from its own; a plane too short
// is passed over.
TEST(Measures, RingingFromAGivenLuma) {
  constexpr std::size_t w = 64, h = 64;
  std::vector<Rgb> px(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // Steps every 16 columns, with a ripple of alternating shades three to seven pixels off them.
      const std::size_t off = x % 16 < 8 ? x % 16 : 16 - x % 16;
      const float amplitude = 0.02f * float(y % 3 + 1);
      const float ripple = off >= 3 && off <= 7 ? (x % 2 == 0 ? amplitude : -amplitude) : 0.0f;
      const float v = (x / 16) % 2 == 0 ? 0.3f : 0.7f;
      px[y * w + x] = {v + ripple, v + ripple, v};
    }
  const double own = ringing(px, px.size(), w, h);
  EXPECT_GT(own, 0.0);
  const std::vector<float> luma = luma_plane(px);
  EXPECT_EQ(ringing(px, px.size(), w, h, luma), own);
  EXPECT_EQ(ringing(px, px.size(), w, h, std::span<const float>(luma).first(w * h - 1)), own);
}

TEST(Measures, SmallImagesAndSteps) {
  auto px = flat(2 * 100, 0.4f);
  EXPECT_EQ(sigma_noise(luma_plane(px), px.size(), 2, 100), kSigmaDefault);
  auto nine = flat(81, 0.0f);
  for (std::size_t i = 0; i < 81; i += 2) nine[i] = {1, 1, 1};
  EXPECT_EQ(ringing(nine, 81, 9, 9), 0.0);
  auto narrow = flat(15 * 100, 0.3f);
  EXPECT_EQ(detect_upscale_factor(narrow, narrow.size(), 15, 100), 1u);
  auto sq = flat(16 * 16, 0.3f);
  EXPECT_EQ(detect_upscale_factor(sq, sq.size(), 16, 16), 2u);
  // Hard black-to-white step and an exact ramp both give width 1.
  std::vector<Rgb> step(32 * 32);
  for (std::size_t i = 0; i < step.size(); ++i) step[i] = (i % 32) < 16 ? Rgb{0, 0, 0} : Rgb{1, 1, 1};
  EXPECT_EQ(edge_width(step, step.size(), 32, 32), 1.0);
  std::vector<Rgb> ramp(32 * 32);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    float v = static_cast<float>(i % 32) * 0.03125f;
    ramp[i] = {v, v, v};
  }
  EXPECT_EQ(edge_width(ramp, ramp.size(), 32, 32), 1.0);
  // A blurred step is wider.
  std::vector<Rgb> soft(32 * 32);
  for (std::size_t i = 0; i < soft.size(); ++i) {
    float v = 1.0f / (1.0f + std::exp(-(static_cast<float>(i % 32) - 15.5f) / 2.0f));
    soft[i] = {v, v, v};
  }
  EXPECT_GT(edge_width(soft, soft.size(), 32, 32), 1.5);
  // A mean plane handed in is read as the one it would make (a tinted step, whose channels differ).
  std::vector<Rgb> tinted(soft.size());
  for (std::size_t i = 0; i < soft.size(); ++i) tinted[i] = {soft[i][0], 0.5f * soft[i][0], 1.0f - soft[i][0]};
  for (const std::vector<Rgb>* px : {&step, &ramp, &soft, &tinted}) {
    std::vector<float> mean(px->size());
    for (std::size_t i = 0; i < px->size(); ++i) mean[i] = ((*px)[i][0] + (*px)[i][1] + (*px)[i][2]) / 3.0f;
    EXPECT_EQ(edge_width(*px, px->size(), 32, 32, mean), edge_width(*px, px->size(), 32, 32));
  }
}

TEST(Measures, UpscaleFactor) {
  // A smooth ramp survives every reduction; one-pixel detail fails at the first.
  std::vector<Rgb> ramp(64 * 64), fine(64 * 64);
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      float v = static_cast<float>(x) / 64.0f;
      ramp[y * 64 + x] = {v, v, v};
      float c = ((x + y) % 2) ? 1.0f : 0.0f;
      fine[y * 64 + x] = {c, c, c};
    }
  EXPECT_EQ(detect_upscale_factor(ramp, ramp.size(), 64, 64), 8u);
  EXPECT_EQ(detect_upscale_factor(fine, fine.size(), 64, 64), 1u);
  // Small crosses on a wide flat ground: a twofold reduction misses by under 3 levels on the mean (1.99),
  // fourfold by 3.02, but each loses the crosses themselves, 1.8 % and 1.1 % of the pixels.
  std::vector<Rgb> crosses(128 * 128, Rgb{0.6f, 0.6f, 0.6f});
  for (std::size_t y = 4; y + 4 < 128; y += 20)
    for (std::size_t x = 4; x + 4 < 128; x += 20)
      for (std::size_t d = 0; d < 3; ++d) crosses[y * 128 + x + d - 1] = crosses[(y + d - 1) * 128 + x] = Rgb{0, 0, 0};
  EXPECT_EQ(detect_upscale_factor(crosses, crosses.size(), 128, 128), 1u);
}

namespace {

enum class Art { Logo, GridFlag, Hairlines, Panel };

// Flat art of our own, 8-bit RGB on a white ground: a red band whose edges lie on the 8 x 8 grid, an
// anti-aliased navy disc and a thin grey diagonal; a flag of rectangles all on the grid; or an outline
// drawing of hairlines (a circle and two diagonals, under a pixel wide); or a panel on a pale ground
// whose top and bottom lie on the grid's rows (its sides off its columns), with the disc on it.
std::vector<std::uint8_t> flat_art(std::size_t w, std::size_t h, Art art) {
  std::vector<std::uint8_t> px(w * h * 3, 255);
  auto put = [&](std::size_t x, std::size_t y, float r, float g, float b, float a) {
    std::uint8_t* p = &px[(y * w + x) * 3];
    const float c[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(p[k] * (1 - a) + c[k] * a));
  };
  auto line = [](float x, float y, float slope, float at) {
    return std::clamp(0.7f - std::fabs(y - slope * x - at) / std::sqrt(1 + slope * slope), 0.0f, 1.0f);
  };
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
      const float dx = fx - 110.0f, dy = fy - 70.0f, r = std::sqrt(dx * dx + dy * dy);
      switch (art) {
        case Art::GridFlag:
          if (x >= 48 && x < 72) put(x, y, 0, 32, 91, 1);
          else if (y >= 40 && y < 64) put(x, y, 200, 16, 46, 1);
          break;
        case Art::Logo:
          if (y >= 40 && y < 64) put(x, y, 200, 16, 46, 1);
          put(x, y, 20, 30, 90, std::clamp(25.5f - r, 0.0f, 1.0f));
          put(x, y, 60, 60, 60, line(fx, fy, 0.6f, 5.0f));
          break;
        case Art::Hairlines:
          put(x, y, 50, 50, 50, std::clamp(0.7f - std::fabs(r - 30.0f), 0.0f, 1.0f));
          put(x, y, 50, 50, 50, line(fx, fy, 0.6f, 5.0f));
          put(x, y, 50, 50, 50, line(fx, fy, -0.35f, 100.0f));
          break;
        case Art::Panel:
          put(x, y, 246, 242, 230, 1);
          if (x >= 30 && x < 290 && y >= 25 && y < 175) put(x, y, 120, 170, 200, 1);
          put(x, y, 20, 30, 90, std::clamp(25.5f - r, 0.0f, 1.0f));
          break;
      }
    }
  return px;
}

std::vector<std::uint8_t> jpeg_q30(const std::vector<std::uint8_t>& rgb, std::size_t w, std::size_t h) {
  const auto bytes = tl::image::encode_jpeg(
      {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), tl::image::Layout::Rgb8, rgb}, 30);
  EXPECT_TRUE(bytes);
  auto px = tl::image::decode(*bytes);
  EXPECT_TRUE(px);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 3 < px->data.size(); i += 4) out.insert(out.end(), {px->data[i], px->data[i + 1], px->data[i + 2]});
  return out;
}

std::vector<Rgb> floats(const std::vector<std::uint8_t>& rgb) {
  std::vector<Rgb> out;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) out.push_back({rgb[i] / 255.0f, rgb[i + 1] / 255.0f, rgb[i + 2] / 255.0f});
  return out;
}

}  // namespace

// The blocks of a JPEG copy of flat art are found; neither the clean art (even with every edge on the
// 8 x 8 grid) nor a noisy copy of it is taken for block-coded. The logo's copy was not: on its wide
// white ground the small steps are mostly 0, under the step measure's floor, while the busy pixels
// round its edges end at the blocks' borders. Nor was a copy cut by a few pixels after decoding, whose
// blocks no longer start at the corner. The panel was taken for block-coded: the blocks put the busy
// pixels' ends at their borders across and down, its top and bottom edges only down.
TEST(Measures, BlockCodedCopiesAreFound) {
  const std::size_t w = 320, h = 240;
  struct Case {
    const char* what;
    Art art;
    bool jpeg;
    int noise;
    bool coded;
    std::size_t cut_x = 0, cut_y = 0;  // pixels cut off the left and the top
  };
  for (const Case c : {Case{"logo", Art::Logo, false, 0, false}, Case{"grid flag", Art::GridFlag, false, 0, false},
                       Case{"hairlines", Art::Hairlines, false, 0, false},
                       Case{"logo, noise +-16", Art::Logo, false, 16, false},
                       Case{"logo, JPEG q30", Art::Logo, true, 0, true},
                       Case{"hairlines, JPEG q30", Art::Hairlines, true, 0, true},
                       Case{"logo, cut", Art::Logo, false, 0, false, 3, 5},
                       Case{"grid flag, cut", Art::GridFlag, false, 0, false, 3, 5},
                       Case{"hairlines, cut", Art::Hairlines, false, 0, false, 5, 2},
                       Case{"logo, JPEG q30, cut", Art::Logo, true, 0, true, 3, 5},
                       Case{"hairlines, JPEG q30, cut", Art::Hairlines, true, 0, true, 5, 2},
                       Case{"hairlines, JPEG q30, cut down only", Art::Hairlines, true, 0, true, 0, 3},
                       Case{"panel", Art::Panel, false, 0, false}, Case{"panel, cut", Art::Panel, false, 0, false, 3, 5}}) {
    std::vector<std::uint8_t> rgb = flat_art(w, h, c.art);
    if (c.jpeg) rgb = jpeg_q30(rgb, w, h);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> n(-c.noise, c.noise);
    if (c.noise)
      for (auto& v : rgb) v = static_cast<std::uint8_t>(std::clamp(v + n(rng), 0, 255));
    const std::size_t cw = w - c.cut_x, ch = h - c.cut_y;
    std::vector<std::uint8_t> cut;
    for (std::size_t y = c.cut_y; y < h; ++y)
      cut.insert(cut.end(), rgb.begin() + static_cast<std::ptrdiff_t>((y * w + c.cut_x) * 3),
                 rgb.begin() + static_cast<std::ptrdiff_t>((y + 1) * w * 3));
    const std::vector<Rgb> px = floats(cut);
    const std::vector<float> l = luma_plane(px);
    EXPECT_EQ(block_coded(px, l, cw, ch), c.coded) << c.what << ": blockiness " << blockiness(l, cw, ch)
                                                   << ", block edges " << block_edges(px, cw, ch);
    if (c.art == Art::Logo && c.jpeg && c.cut_x == 0) {
      EXPECT_LE(blockiness(l, w, h), 1.15);
    }
    // Across and down together the clean panel's ends read as blocks.
    if (c.art == Art::Panel && c.cut_x == 0) {
      EXPECT_GT(block_edges(px, w, h), 1.75);
    }
    // On the corner's grid alone a cut copy reads as clean: the grid is looked for.
    if (c.jpeg && c.cut_x > 0 && c.cut_y > 0) {
      EXPECT_LE(blockiness(l, cw, ch), 1.15) << c.what;
      EXPECT_LE(block_edges(px, cw, ch), 1.75) << c.what;
    }
  }
  // Too small to say: the default.
  EXPECT_EQ(block_edges(flat(16 * 16, 0.5f), 16, 16), 1.0);
}

namespace {

// The block measures as plain sums over every step, in the order of the pixels.
double plain_blockiness(const std::vector<float>& l, std::size_t w, std::size_t h) {
  const float small = 24.0f / 255.0f;
  double sums[2] = {0, 0}, count[2] = {0, 0};
  auto step = [&](float a, float b, bool border) {
    const float d = std::fabs(a - b);
    if (d >= small) return;
    sums[border] += d;
    count[border] += 1;
  };
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x + 1 < w; ++x) step(l[y * w + x], l[y * w + x + 1], x % 8 == 7);
  for (std::size_t y = 0; y + 1 < h; ++y)
    for (std::size_t x = 0; x < w; ++x) step(l[y * w + x], l[(y + 1) * w + x], y % 8 == 7);
  if (count[0] < 1 || count[1] < 1) return 1.0;
  const double inside = sums[0] / count[0], border = sums[1] / count[1];
  if (border < 0.5 / 255.0) return 1.0;
  return border / std::max(inside, 0.25 / 255.0);
}

double plain_block_edges(const std::vector<Rgb>& px, std::size_t w, std::size_t h) {
  auto differ = [&](std::size_t i, std::size_t j) {
    bool d = false;
    for (int c = 0; c < 3; ++c) d |= std::fabs(px[i][c] - px[j][c]) > 0.5f / 255.0f;
    return d;
  };
  std::vector<std::uint8_t> busy(w * h, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (x + 1 < w && differ(i, i + 1)) busy[i] = busy[i + 1] = 1;
      if (y + 1 < h && differ(i, i + w)) busy[i] = busy[i + w] = 1;
    }
  double ends[2][8] = {}, places[2][8] = {};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (x + 1 < w) {
        ends[0][x % 8] += busy[i] != busy[i + 1];
        places[0][x % 8] += 1;
      }
      if (y + 1 < h) {
        ends[1][y % 8] += busy[i] != busy[i + w];
        places[1][y % 8] += 1;
      }
    }
  double total = 0, e[8], n[8];
  for (int k = 0; k < 8; ++k) {
    total += ends[0][k] + ends[1][k];
    e[k] = ends[0][k] + ends[1][k];
    n[k] = places[0][k] + places[1][k];
  }
  if (total < 256) return 1.0;
  double others = 0;
  for (int k = 0; k < 7; ++k) others += e[k] / n[k];
  others /= 7.0;
  const double border = e[7] / n[7];
  return others > 0 ? border / others : border > 0 ? 64.0 : 1.0;
}

// Ringing as plain passes over every pixel: the edges by the gradient's root, the chamfer distances
// in full, the sets sorted whole.
double plain_ringing(const std::vector<Rgb>& px, std::size_t w, std::size_t h) {
  const std::size_t n = w * h;
  const std::vector<float> L = luma_plane(px);
  std::vector<int> dist(n, 32767);
  bool any = false;
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      const float gx = L[i + 1] - L[i - 1], gy = L[i + w] - L[i - w];
      if (std::sqrt(gx * gx + gy * gy) > 24.0f / 255.0f) dist[i] = 0, any = true;
    }
  if (!any) return 0.0;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      int& d = dist[i];
      if (x > 0) d = std::min(d, dist[i - 1] + 3);
      if (y > 0) {
        d = std::min(d, dist[i - w] + 3);
        if (x > 0) d = std::min(d, dist[i - w - 1] + 4);
        if (x + 1 < w) d = std::min(d, dist[i - w + 1] + 4);
      }
    }
  for (std::size_t y = h; y-- > 0;)
    for (std::size_t x = w; x-- > 0;) {
      const std::size_t i = y * w + x;
      int& d = dist[i];
      if (x + 1 < w) d = std::min(d, dist[i + 1] + 3);
      if (y + 1 < h) {
        d = std::min(d, dist[i + w] + 3);
        if (x > 0) d = std::min(d, dist[i + w - 1] + 4);
        if (x + 1 < w) d = std::min(d, dist[i + w + 1] + 4);
      }
    }
  std::vector<float> lap(n, 0.0f);
  std::vector<double> edge_set, ring_set;
  std::vector<std::size_t> ring_px;
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      lap[i] = 4.0f * L[i] - L[i - 1] - L[i + 1] - L[i - w] - L[i + w];
      if (dist[i] <= 3) edge_set.push_back(std::fabs(lap[i]));
      else if (dist[i] >= 10 && dist[i] <= 21) ring_set.push_back(std::fabs(lap[i])), ring_px.push_back(i);
    }
  if (edge_set.size() < 64 || ring_set.size() < 64) return 0.0;
  std::vector<double> ring_sorted = ring_set, edge_sorted = edge_set;
  std::sort(ring_sorted.begin(), ring_sorted.end());
  std::sort(edge_sorted.begin(), edge_sorted.end());
  auto at = [](const std::vector<double>& v, double share) {
    return v[static_cast<std::size_t>(std::round(share * static_cast<double>(v.size() - 1)))];
  };
  const double r = at(ring_sorted, 0.9) / std::max(at(edge_sorted, 0.5), 1e-9);
  if (!(r > 0)) return 0.0;
  std::vector<std::uint8_t> marked(n, 0);
  for (std::size_t k = 0; k < ring_px.size(); ++k)
    if (ring_set[k] > std::max(at(ring_sorted, 0.6), 1e-9)) marked[ring_px[k]] = 1;
  std::uint64_t pairs = 0, changes = 0;
  for (std::size_t p : ring_px) {
    if (!marked[p]) continue;
    for (std::size_t q : {p + 1, p + w})
      if (q < n && marked[q]) {
        ++pairs;
        changes += lap[p] * lap[q] < 0;
      }
  }
  if (pairs < 64) return 0.0;
  return r * static_cast<double>(changes) / static_cast<double>(pairs);
}

// The noise from the tenth percentile of every inner pixel's |Laplacian|, sorted whole.
double plain_sigma(const std::vector<float>& l, std::size_t w, std::size_t h) {
  std::vector<float> v;
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      v.push_back(std::fabs(4.0f * l[i] - l[i - 1] - l[i + 1] - l[i - w] - l[i + w]));
    }
  std::sort(v.begin(), v.end());
  const double q = v[static_cast<std::size_t>(std::floor(0.1 * static_cast<double>(v.size())))];
  return std::max(q / 0.12566 / 4.47213595499958, kSigmaFloor);
}

// The edge width over every triple across and down, its ratios sorted whole.
double plain_edge_width(const std::vector<Rgb>& px, std::size_t w, std::size_t h) {
  std::vector<double> ratios;
  auto m = [&](std::size_t i) { return (px[i][0] + px[i][1] + px[i][2]) / 3.0f; };
  auto take = [&](float m0, float m1, float m2) {
    const float d1 = m1 - m0, d2 = m2 - m1, a1 = std::fabs(d1), a2 = std::fabs(d2);
    if (!(a1 > 2.0f / 255.0f) && !(a2 > 2.0f / 255.0f)) return;
    const float curvature = std::fabs(d2 - d1);
    if (!(curvature > 1e-6f)) return;
    const double r = static_cast<double>(std::fmax(a1, a2) / curvature);
    if (std::isfinite(r)) ratios.push_back(std::clamp(r, 0.25, 64.0));
  };
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x + 2 < w; ++x) take(m(y * w + x), m(y * w + x + 1), m(y * w + x + 2));
  for (std::size_t y = 0; y + 2 < h; ++y)
    for (std::size_t x = 0; x < w; ++x) take(m(y * w + x), m((y + 1) * w + x), m((y + 2) * w + x));
  if (ratios.size() < 16) return 1.0;
  std::sort(ratios.begin(), ratios.end());
  return std::max(ratios[ratios.size() / 2], 1.0);
}

}  // namespace

// The block measures' row-wise passes (the small steps' sums taking only those not 0; each pixel's
// channel flags joined once), ringing's (edges by the gradient's square, distances kept to 32000), the
// noise's and the edge width's read exactly what plain passes over every pixel read: flat art, its
// JPEG and noisy copies, a width and height off the 8-grid, and a NaN among the pixels.
TEST(Measures, MeasuresMatchPlainPasses) {
  struct Case {
    const char* what;
    std::size_t w, h;
    bool jpeg;
    int noise;
    bool nan;
  };
  for (const Case c : {Case{"logo", 320, 240, false, 0, false}, Case{"logo, JPEG q30", 320, 240, true, 0, false},
                       Case{"logo, noise +-3", 320, 240, false, 3, false},
                       Case{"logo, 101 x 77, JPEG q30", 101, 77, true, 0, false},
                       Case{"logo, 101 x 77, NaN", 101, 77, true, 0, true}}) {
    std::vector<std::uint8_t> rgb = flat_art(c.w, c.h, Art::Logo);
    if (c.jpeg) rgb = jpeg_q30(rgb, c.w, c.h);
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> n(-c.noise, c.noise);
    if (c.noise)
      for (auto& v : rgb) v = static_cast<std::uint8_t>(std::clamp(v + n(rng), 0, 255));
    std::vector<Rgb> px = floats(rgb);
    if (c.nan) px[40 * c.w + 50][1] = std::nanf("");
    const std::vector<float> l = luma_plane(px);
    const double b = blockiness(l, c.w, c.h), plain_b = plain_blockiness(l, c.w, c.h);
    const double e = block_edges(px, c.w, c.h), plain_e = plain_block_edges(px, c.w, c.h);
    if (std::isnan(plain_b)) {
      EXPECT_TRUE(std::isnan(b)) << c.what;
    } else {
      EXPECT_EQ(b, plain_b) << c.what;
    }
    EXPECT_EQ(e, plain_e) << c.what;
    if (!c.nan) {
      EXPECT_EQ(ringing(px, px.size(), c.w, c.h), plain_ringing(px, c.w, c.h)) << c.what;
      EXPECT_EQ(sigma_noise(l, l.size(), c.w, c.h), plain_sigma(l, c.w, c.h)) << c.what;
      EXPECT_EQ(edge_width(px, px.size(), c.w, c.h), plain_edge_width(px, c.w, c.h)) << c.what;
    }
  }
}

// The luma and grey planes, four pixels to a register, are each pixel's own sums bit for bit, on runs
// of every length round a multiple of four and with values far outside [0, 1].
TEST(CoverageImage, PlanesAreEachPixelsOwnSums) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> v(-2.0f, 3.0f);
  for (const std::size_t n : {0, 1, 3, 4, 5, 8, 11, 64, 67}) {
    std::vector<Rgb> px(n);
    for (auto& p : px) p = {v(rng), v(rng), v(rng)};
    if (n > 2) px[2] = {1e30f, -0.0f, 7e-39f};
    const std::vector<float> l = luma_plane(px), g = grey_plane(px);
    ASSERT_EQ(l.size(), n);
    ASSERT_EQ(g.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(l[i]), std::bit_cast<std::uint32_t>(luma(px[i]))) << n << " " << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(g[i]), std::bit_cast<std::uint32_t>((px[i][0] + px[i][1] + px[i][2]) / 3.0f))
          << n << " " << i;
    }
  }
}

TEST(CoverageImage, CompositeOverIsEachChannelsBlend) {
  // Every channel a * c + g * (1 - a) as floats: over the whole, a part, a range past the end, none.
  FloatImage im;
  im.width = 5;
  im.height = 1;
  im.data = {0.2f, 0.4f, 0.6f, 1.0f, 0.9f, 0.1f, 0.3f, 0.0f, 1.0f, 0.5f, 0.25f, 0.37f,
             0.01f, 0.99f, 0.5f, 0.7f, 0.3f, 0.3f, 0.3f, 0.123f};
  const Rgb ground{0.8f, 0.6f, 0.95f};
  for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{0, 5}, {1, 4}, {3, 9}, {4, 2}}) {
    const std::vector<Rgb> out = composite_over(im, ground, begin, end);
    const std::size_t to = std::min<std::size_t>(end, 5), from = std::min(begin, to);
    ASSERT_EQ(out.size(), to - from) << begin << " " << end;
    for (std::size_t i = from; i < to; ++i)
      for (int c = 0; c < 3; ++c) {
        const float a = im.data[i * 4 + 3];
        EXPECT_EQ(out[i - from][c], im.data[i * 4 + c] * a + ground[c] * (1.0f - a)) << i << " " << c;
      }
  }
}
