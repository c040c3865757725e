#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tracer/scrivet-trace/color/palette.hpp"

using namespace scrivet_trace::color;

namespace {
NoiseParams noise(std::size_t w, std::size_t h) { return {1.0 / 255.0, log_scale_for(w, h), 1.0f, 1.0f}; }

// for_each_colour's OKLab of each place into `got`, checked to be handed each place once and to be
// the place's own srgb_to_oklab.
void convert_each_once(const std::vector<Rgb>& px, std::vector<Rgb>& got) {
  got.assign(px.size(), Rgb{-1, -1, -1});
  std::vector<int> times(px.size(), 0);
  for_each_colour<Rgb>(
      px, [&](std::size_t i) { return srgb_to_oklab(px[i]); },
      [&](std::size_t i, const Rgb& c) {
        got[i] = c;
        ++times[i];
      });
  for (std::size_t i = 0; i < px.size(); ++i) {
    ASSERT_EQ(times[i], 1) << i;
    ASSERT_TRUE(same_bits(got[i], srgb_to_oklab(px[i]))) << i;
  }
}
}  // namespace

TEST(ColourCandidates, OneColourAndEmpty) {
  std::vector<Rgb> px(40 * 40, Rgb{0.2f, 0.5f, 0.7f});
  Palette p = palette_from_candidates(px, px.size(), 40, 40, 0.02f, 8, noise(40, 40));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_FLOAT_EQ(p.share[0], 1.0f);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.srgb[0][c], (Rgb{0.2f, 0.5f, 0.7f})[c], 3e-3);
  Palette zero = palette_from_candidates(px, px.size(), 40, 40, 0.02f, 0, noise(40, 40));
  EXPECT_EQ(zero.size(), 1u);
  Palette e = palette_from_candidates({}, 0, 0, 0, 0.02f, 8, noise(0, 0));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e.oklab[0], (Rgb{1, 0, 0}));
  EXPECT_EQ(e.share[0], 0.0f);
}

TEST(ColourCandidates, AntiAliasedSeamAddsNoInk) {
  const std::size_t w = 64, h = 64;
  std::vector<Rgb> px(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      Rgb c = x < 32 ? Rgb{0.9f, 0.1f, 0.1f} : Rgb{0.1f, 0.1f, 0.8f};
      if (x == 32) c = {0.5f, 0.1f, 0.45f};  // the blend between them
      px[y * w + x] = c;
    }
  Palette p = palette_from_candidates(px, px.size(), w, h, 0.02f, 8, noise(w, h));
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p.alpha, (std::vector<float>{1.0f, 1.0f}));
}

TEST(ColourCandidates, SplitAlphaModes) {
  Palette p;
  p.oklab = {{0.5f, 0, 0}, {0.3f, 0, 0}};
  p.srgb = {{0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}};
  p.share = {0.9f, 0.1f};
  p.alpha = {1, 1};
  std::vector<std::uint16_t> labels(100, 0);
  std::vector<float> alpha(100, 1.0f);
  for (std::size_t i = 50; i < 90; ++i) alpha[i] = 0.5f;
  for (std::size_t i = 90; i < 100; ++i) {
    labels[i] = 1;  // fewer than 16 values: unchanged
    alpha[i] = 0.2f;
  }
  EXPECT_EQ(split_alpha_modes(labels, labels.size(), p, alpha, alpha.size()), 1u);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.alpha, (std::vector<float>{1.0f, 1.0f, 0.5f}));
  EXPECT_EQ(labels[10], 0);
  EXPECT_EQ(labels[60], 2);
  EXPECT_EQ(labels[95], 1);
  EXPECT_EQ(split_alpha_modes(labels, labels.size(), p, alpha, 3), 0u);
  // A faint mode reads as 0.
  Palette q = p;
  std::vector<std::uint16_t> l2(32, 0);
  std::vector<float> a2(32, 0.03f);
  split_alpha_modes(l2, 32, q, a2, 32);
  EXPECT_EQ(q.alpha[0], 0.0f);
}

TEST(ColourCandidates, SplitOpacityLevels) {
  Palette p;
  p.oklab = {{0.5f, 0, 0}};
  p.srgb = {{0.5f, 0.5f, 0.5f}};
  p.share = {1.0f};
  p.alpha = {1.0f};
  std::vector<std::uint16_t> labels(40, 0);
  std::vector<float> alpha(40, 0.9f);
  for (std::size_t i = 20; i < 40; ++i) alpha[i] = 0.3f;
  split_opacity_levels(labels, p, alpha);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FLOAT_EQ(p.alpha[0], 0.9f);
  EXPECT_FLOAT_EQ(p.alpha[1], 0.3f);
  EXPECT_EQ(labels[0], 0);
  EXPECT_EQ(labels[30], 1);
  std::vector<std::uint16_t> short_labels(3, 0);
  split_opacity_levels(short_labels, p, std::span<const float>(alpha).first(2));
  EXPECT_EQ(p.size(), 2u);
}

TEST(ColourCandidates, OklabPlaneIsEachPixelConverted) {
  // Runs of one colour across the parallel blocks, and neighbours that are equal but not bit for bit.
  const Rgb kinds[] = {{0.2f, 0.5f, 0.7f}, {-0.0f, 0.5f, 0.5f}, {0.0f, 0.5f, 0.5f},
                       {std::nanf(""), 0.1f, 0.9f}, {1.0f, 1.0f, 1.0f}};
  std::vector<Rgb> px(3 * 4096 + 17);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = kinds[(i / 7 + (i % 3 == 0 ? 1 : 0)) % 5];
  const std::vector<Rgb> lab = oklab_plane(px);
  ASSERT_EQ(lab.size(), px.size());
  for (std::size_t i = 0; i < px.size(); ++i) ASSERT_TRUE(same_bits(lab[i], srgb_to_oklab(px[i]))) << i;
  EXPECT_TRUE(oklab_plane({}).empty());
  // In the pixels' own buffer, where each pixel's place is overwritten before the next one is read.
  const std::vector<Rgb> own = oklab_plane_in_place(std::vector<Rgb>(px));
  ASSERT_EQ(own.size(), px.size());
  for (std::size_t i = 0; i < px.size(); ++i) ASSERT_TRUE(same_bits(own[i], lab[i])) << i;
  EXPECT_TRUE(oklab_plane_in_place({}).empty());
  // A smoothed picture's values: channel values met again after others (some in the same slot), greys
  // and part greys, both zeros and NaN payloads, over several blocks.
  std::vector<Rgb> smooth(5 * 4096 + 3);
  const float odd[] = {-0.0f, 0.0f, std::nanf("1"), std::nanf("2"), 1.0f, 0.04045f, 2.0f, -0.5f};
  for (std::size_t i = 0; i < smooth.size(); ++i) {
    const float v = static_cast<float>((i * 7919) % 6007) / 6007.0f, w = static_cast<float>(i % 97) / 96.5f;
    switch (i % 5) {
      case 0: smooth[i] = {v, v, v}; break;
      case 1: smooth[i] = {v, w, w}; break;
      case 2: smooth[i] = {w, v, w}; break;
      case 3: smooth[i] = {odd[i % 8], v, odd[(i / 5) % 8]}; break;
      default: smooth[i] = {w, v, static_cast<float>(i % 13) / 255.0f};
    }
  }
  const std::vector<Rgb> converted = oklab_plane_in_place(std::vector<Rgb>(smooth));
  for (std::size_t i = 0; i < smooth.size(); ++i) ASSERT_TRUE(same_bits(converted[i], srgb_to_oklab(smooth[i]))) << i;
}

TEST(ColourCandidates, RunsEndWhereTheBitsChange) {
  // Runs of 1 to 40 places, each colour one channel's bits off the one before (both zeros, two NaN
  // payloads), read from every start to every end; then long runs through the passes that use them.
  const Rgb kinds[] = {{0.2f, 0.5f, 0.7f}, {0.2f, 0.5f, 0.75f}, {0.2f, -0.0f, 0.75f}, {0.2f, 0.0f, 0.75f},
                       {std::nanf("1"), 0.0f, 0.75f}, {std::nanf("2"), 0.0f, 0.75f}, {0.3f, 0.0f, 0.75f}};
  std::vector<Rgb> px;
  for (std::size_t k = 0; px.size() < 420; ++k) px.insert(px.end(), k % 40 + 1, kinds[k % 7]);
  for (std::size_t i = 0; i < px.size(); ++i)
    for (std::size_t end = i; end <= px.size(); ++end) {
      std::size_t want = i;
      while (want != end && same_bits(px[want], px[i == 0 ? 0 : i - 1])) ++want;
      ASSERT_EQ(run_end_after(px, i, end, px[i == 0 ? 0 : i - 1]), want) << i << " " << end;
    }
  // Each 2048 places start with 600 fresh colours, past the misses that stop the memo.
  std::vector<Rgb> plane;
  for (std::size_t k = 0; plane.size() < 3 * 4096; ++k) {
    if (plane.size() % 2048 < 600) plane.push_back({static_cast<float>(plane.size()) / 8192.0f, 0.5f, 0.25f});
    else plane.insert(plane.end(), (k * 131) % 300 + 1, kinds[k % 7]);
  }
  std::vector<Rgb> got;
  ASSERT_NO_FATAL_FAILURE(convert_each_once(plane, got));
  const std::vector<Rgb> own = oklab_plane_in_place(std::vector<Rgb>(plane));
  for (std::size_t i = 0; i < plane.size(); ++i) ASSERT_TRUE(same_bits(own[i], got[i])) << i;
}

TEST(ColourCandidates, EachColourGivesEachPixelItsOwnValue) {
  // A few colours met again and again, then a stretch of fresh ones (past the misses that stop the
  // memo), then the few again, across the parallel blocks; and a colour's bins as oklab_bin gives them.
  const Rgb kinds[] = {{0.2f, 0.5f, 0.7f}, {-0.0f, 0.5f, 0.5f}, {0.0f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}};
  std::vector<Rgb> px(4 * 4096 + 33);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const bool fresh = i >= 4096 + 100 && i < 3 * 4096;
    px[i] = fresh ? Rgb{static_cast<float>(i % 1000) / 1000.0f, static_cast<float>(i / 1000) / 16.0f, 0.5f}
                  : kinds[(i / 5 + (i % 3 == 0 ? 1 : 0)) % 4];
  }
  std::vector<Rgb> got;
  ASSERT_NO_FATAL_FAILURE(convert_each_once(px, got));
  const OklabHistogram hist = oklab_histogram(got);
  ASSERT_EQ(hist.bins.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(hist.bins[i], oklab_bin(got[i])) << i;
}

// An outline map's hairlines have no pixel of full ink: their darkest pixels are #313131 here and
// #393939 there, by where the line falls on the grid. Taken as two inks, a pixel of one between two of
// the other fell to the ground colour and cut the line. The same shades with an inside are two inks.
TEST(ColourCandidates, ShadesOfAHairlineAreOneInk) {
  const std::size_t w = 64, h = 64;
  const Rgb white{1, 1, 1}, dark{49 / 255.0f, 49 / 255.0f, 49 / 255.0f}, lighter{57 / 255.0f, 57 / 255.0f, 57 / 255.0f};
  const NoiseParams clean{1.0 / 510.0, log_scale_for(w, h), 0.0f, 1.5f};
  struct Case {
    bool lines;
    std::size_t inks;
  };
  for (const Case c : {Case{true, 2}, Case{false, 3}}) {
    std::vector<Rgb> px(w * h, white);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        if (c.lines && y % 8 == 4) px[y * w + x] = (y / 8) % 2 ? lighter : dark;
        if (!c.lines && y >= 8 && y < 24 && x >= 8 && x < 56) px[y * w + x] = x < 32 ? dark : lighter;
      }
    const Palette p = palette_from_candidates(px, px.size(), w, h, 0.035f, 8, clean);
    EXPECT_EQ(p.size(), c.inks) << (c.lines ? "hairlines" : "blocks");
  }
}

// Two hairlines of colours of their own on a large clean ground, both under the share floor: a pink one
// met first and a red one, on whose mix with the ground the pink lies. Each stays an ink.
TEST(ColourCandidates, HairlinesOnOneMixWithTheGroundAreInksOfTheirOwn) {
  const std::size_t w = 400, h = 400;
  std::vector<Rgb> px(w * h, Rgb{1, 1, 1});
  for (std::size_t x = 20; x < 180; ++x) px[100 * w + x] = Rgb{1, 0.5f, 0.5f};
  for (std::size_t x = 20; x < 140; ++x) px[300 * w + x] = Rgb{1, 0, 0};
  const NoiseParams clean{1.0 / 510.0, log_scale_for(w, h), 0.0f, 1.5f};
  const Palette p = palette_from_candidates(px, px.size(), w, h, 0.035f, 8, clean);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(hex_string(p.srgb[1]), "#ff8080");
  EXPECT_EQ(hex_string(p.srgb[2]), "#ff0000");
}

// A dark outline round flat fills, drawn as renderers blend (in sRGB, by coverage), slanting so that
// it falls on the grid at every phase. Where it falls between two pixels it reaches neither its own ink
// nor a straddle of one mix: one pixel is the outline mixed with the fill inside, the one across it the
// outline mixed with the ground. Such shades of an outline over a pixel wide are blends, not inks; a line
// of a pixel is still drawn in its shades.
TEST(ColourCandidates, ShadesOfAThinOutlineAreBlends) {
  const std::size_t w = 96, h = 96;
  const Rgb ground{251 / 255.0f, 233 / 255.0f, 217 / 255.0f}, fill{179 / 255.0f, 38 / 255.0f, 30 / 255.0f},
      line{26 / 255.0f, 26 / 255.0f, 26 / 255.0f};
  const NoiseParams clean{1.0 / 510.0, log_scale_for(w, h), 0.0f, 1.5f};
  for (const float width : {1.2f, 1.0f}) {
    std::vector<Rgb> px(w * h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        // Bands of fill 12 px wide with an outline on each side, the edges at x = 24k + 6 + y / 7 and 12 px on.
        float cover_line = 0, cover_fill = 0;
        for (int s = 0; s < 16; ++s) {
          const float sx = static_cast<float>(x) + (static_cast<float>(s) + 0.5f) / 16.0f;
          const float u = std::fmod(sx - static_cast<float>(y) / 7.0f + 96.0f, 24.0f) - 6.0f;
          const float d = std::min(std::fabs(u), std::fabs(u - 12.0f));
          if (d < 0.5f * width) cover_line += 1.0f / 16.0f;
          else if (u > 0 && u < 12) cover_fill += 1.0f / 16.0f;
        }
        Rgb v{};
        for (int q = 0; q < 3; ++q)
          v[q] = cover_line * line[q] + cover_fill * fill[q] + (1 - cover_line - cover_fill) * ground[q];
        px[y * w + x] = v;
      }
    const Palette p = palette_from_candidates(px, px.size(), w, h, 0.035f, 16, clean);
    if (width > 1.1f) EXPECT_EQ(p.size(), 3u) << "outline " << width << " px";
    else EXPECT_GT(p.size(), 3u) << "outline " << width << " px";
  }
}

// A JPEG copy smears a thin line: its darkest pixels grow lighter and fewer than the blends round it,
// which are met first. Once the line's ink is found, a compressed picture's earlier ink that is a mix
// of two later ones and has little inside is dropped; in a clean picture the halo stays an ink.
TEST(ColourCandidates, SmearedLinesLoseTheirHalo) {
  const std::size_t w = 64, h = 64;
  const Rgb white{1, 1, 1}, line{32 / 255.0f, 32 / 255.0f, 32 / 255.0f}, halo{200 / 255.0f, 200 / 255.0f, 200 / 255.0f};
  std::vector<Rgb> px(w * h, white);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t k = x % 12;
      if (k == 5) px[y * w + x] = line;
      else if (k == 4 || k == 6) px[y * w + x] = halo;
    }
  for (const bool smeared : {false, true}) {
    const NoiseParams noise{1.0 / 510.0, log_scale_for(w, h), smeared ? 3.0f : 0.0f, smeared ? 5.0f : 1.5f, smeared};
    const Palette p = palette_from_candidates(px, px.size(), w, h, 0.035f, 8, noise);
    EXPECT_EQ(p.size(), smeared ? 2u : 3u) << (smeared ? "compressed" : "clean");
  }
}

// The halved colour planes give a thin dark line the hue of the fill it crosses at its own lightness
// (a cartoon's navy outline read dark green along the grass). In a compressed picture that shade is
// the line's ink again; in a clean one a line of that colour is an ink of its own.
TEST(ColourCandidates, SmearedLinesKeepOneInkAcrossFills) {
  const std::size_t w = 64, h = 64;
  auto hex = [](int r, int g, int b) { return Rgb{r / 255.0f, g / 255.0f, b / 255.0f}; };
  const Rgb sky = hex(0xc3, 0xe2, 0xf4), grass = hex(0x7a, 0xc2, 0x6b), line = hex(0x22, 0x33, 0x44),
            shade = hex(0x10, 0x46, 0x14);
  std::vector<Rgb> px(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const bool ground = y >= 40, on_line = x % 16 == 7 || x % 16 == 8;
      px[y * w + x] = on_line ? (ground ? shade : line) : (ground ? grass : sky);
    }
  for (const bool smeared : {false, true}) {
    const NoiseParams noise{1.0 / 510.0, log_scale_for(w, h), smeared ? 3.0f : 0.0f, smeared ? 5.0f : 1.5f, smeared};
    const Palette p = palette_from_candidates(px, px.size(), w, h, 0.035f, 8, noise);
    EXPECT_EQ(p.size(), smeared ? 3u : 4u) << (smeared ? "compressed" : "clean");
  }
}

TEST(ColourCandidates, MixDistanceOfTwoInks) {
  const Rgb green{0x23 / 255.0f, 0x9e / 255.0f, 0x46 / 255.0f}, white{1, 1, 1}, black{0, 0, 0};
  const Rgb yellow{0.983f, 0.977f, 0.800f};
  struct Case {
    Rgb srgb;
    const Rgb* a;
    const Rgb* b;
    bool on;
  };
  const Case cases[] = {
      {{0.569f, 0.809f, 0.637f}, &green, &white, true},   // half-way
      {{0x59 / 255.0f, 0x9d / 255.0f, 0x6d / 255.0f}, &green, &white, true},  // the motto's pale shade, 0.053 off
      {{0.161f, 0.648f, 0.304f}, &green, &white, false},  // under a tenth of the way
      {{0.936f, 0.934f, 0.835f}, &yellow, &white, false},  // darker than both: a line's shade
      {{0.9f, 0.2f, 0.2f}, &green, &white, false},         // far off the mix
      {{0.5f, 0.5f, 0.5f}, &black, &black, false},         // no mix at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(mix_distance(srgb_to_oklab(c.srgb), *c.a, *c.b) <= 2.5f * 0.035f, c.on)
        << c.srgb[0] << " " << c.srgb[1] << " " << c.srgb[2];
}

// A ground's darker shade, 2 dE00 off: under the same-ink limit it is the ground's, flat over half the
// picture or interleaved pixel by pixel with the ground (the limit is not waived for a shade with an
// inside); past it the flat half is an ink of its own.
TEST(ColourCandidates, AShadeUnderTheSameInkLimitIsTheGrounds) {
  const std::size_t w = 64, h = 64;
  const Rgb ground{6 / 255.0f, 74 / 255.0f, 94 / 255.0f}, shade{5 / 255.0f, 68 / 255.0f, 90 / 255.0f};
  ASSERT_GT(delta_e2000(ground, shade), 1.5f);
  ASSERT_LT(delta_e2000(ground, shade), 2.5f);
  struct Case {
    bool interleaved;
    float same_ink;
    std::size_t inks;
  };
  for (const Case c : {Case{false, 5.0f, 1}, Case{true, 5.0f, 1}, Case{false, 1.5f, 2}, Case{false, 2.5f, 1}}) {
    std::vector<Rgb> px(w * h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        px[y * w + x] = (c.interleaved ? (x + y) % 2 == 1 : x >= w / 2) ? shade : ground;
    NoiseParams n{1.0 / 255.0, log_scale_for(w, h), 3.0f, c.same_ink};
    const Palette p = palette_from_oklab(oklab_plane(px), w, h, 0.014f, 8, n);
    EXPECT_EQ(p.size(), c.inks) << (c.interleaved ? "interleaved" : "halves") << " same_ink " << c.same_ink;
  }
}

TEST(ColourCandidates, KeptHistogramGivesTheSamePalette) {
  // A shaded ground with two flat patches, read at the plain and the finer merge distance, as continuous
  // tone reads one plane twice; a histogram of another plane's size is not taken.
  const std::size_t w = 96, h = 80;
  std::vector<Rgb> px(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const float t = static_cast<float>(x + y) / static_cast<float>(w + h);
      Rgb c{0.2f + 0.6f * t, 0.5f, 0.8f - 0.5f * t};
      if (x > 10 && x < 40 && y > 10 && y < 30) c = {0.9f, 0.1f, 0.1f};
      if (x > 50 && y > 40) c = {0.05f, 0.05f, 0.05f};
      px[y * w + x] = c;
    }
  const std::vector<Rgb> lab = oklab_plane(px);
  const OklabHistogram kept = oklab_histogram(lab);
  EXPECT_EQ(kept.bins.size(), lab.size());
  const OklabHistogram other = oklab_histogram(std::span<const Rgb>(lab).first(w));
  const NoiseParams n{1.0 / 255.0, log_scale_for(w, h), 3.0f, 1.5f};
  for (const float merge : {0.014f, 0.004f})
    for (const OklabHistogram* given : {&kept, &other}) {
      const Palette fresh = palette_from_oklab(lab, w, h, merge, 16, n);
      const Palette reused = palette_from_oklab(lab, w, h, merge, 16, n, given);
      ASSERT_GE(fresh.size(), 3u) << merge;
      EXPECT_EQ(reused.oklab, fresh.oklab) << merge;
      EXPECT_EQ(reused.share, fresh.share) << merge;
    }
}
