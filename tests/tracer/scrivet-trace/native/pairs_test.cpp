#include "tracer/scrivet-trace/native/pairs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace scrivet_trace;
using namespace scrivet_trace::native;

namespace {
color::NoiseParams np(std::size_t w, std::size_t h) { return {1.0 / 255.0, color::log_scale_for(w, h), 0.0f, 1.5f}; }
}  // namespace

TEST(NativePairs, PairFormsAndAlpha) {
  ColourPair o = pixel_pair({0.2f, 0.4f, 0.6f}, 1.0f);
  EXPECT_EQ(o.base, o.shifted);
  EXPECT_EQ(pair_alpha(o), 1.0f);
  // Red at alpha 0.5 composited over white, then shifted as over mid grey.
  ColourPair h = pixel_pair({1.0f, 0.5f, 0.5f}, 0.5f);
  EXPECT_NEAR(pair_alpha(h), 0.5f, 2e-3);
  ColourPair clear = pixel_pair({1, 1, 1}, 0.0f);
  EXPECT_EQ(pair_alpha(clear), 0.0f);
  // The larger of the two distances; a NaN one gives way to the other.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ColourPair g{{0.5f, 0, 0}, {0.5f, 0, 0}};
  EXPECT_FLOAT_EQ(pair_distance(g, ColourPair{{0.5f, 0, 0}, {0.25f, 0, 0}}), 0.25f);
  EXPECT_FLOAT_EQ(pair_distance(g, ColourPair{{nan, 0, 0}, {0.25f, 0, 0}}), 0.25f);
  EXPECT_FLOAT_EQ(pair_distance(g, ColourPair{{0.25f, 0, 0}, {nan, 0, 0}}), 0.25f);
  EXPECT_TRUE(std::isnan(pair_distance(g, ColourPair{{nan, 0, 0}, {nan, 0, 0}})));
  // An unknown opacity takes max(alpha, 0) = 0: the pair of a clear pixel, not NaN.
  EXPECT_EQ(pixel_pair({1, 1, 1}, std::numeric_limits<float>::quiet_NaN()).shifted, clear.shifted);
  color::Palette p;
  p.oklab = {color::srgb_to_oklab({0.5f, 0.5f, 0.5f})};
  p.srgb = {{0.5f, 0.5f, 0.5f}};
  p.alpha = {0.0f};
  ColourPair ip = ink_pair(p, 0);
  EXPECT_EQ(ip.base, p.oklab[0]);
  EXPECT_EQ(ip.shifted, color::srgb_to_oklab({0, 0, 0}));
  p.alpha = {1.0f};
  EXPECT_EQ(ink_pair(p, 0).shifted, p.oklab[0]);
  EXPECT_EQ(pair_key(o), std::uint64_t{color::oklab_bin(o.base)} * 13824 + color::oklab_bin(o.base));
}

TEST(NativePairs, StrideExamples) {
  EXPECT_EQ(color::sampling_stride(65536, 256), 1u);
  EXPECT_EQ(color::sampling_stride(65537, 256), 3u);
  EXPECT_EQ(color::sampling_stride(1000000, 1000), 17u);
}

TEST(NativePalette, EmptyUniformAndTranslucent) {
  color::Palette e = build_palette({}, {}, 0, 0, 0.03f, 8, np(0, 0));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e.oklab[0], (Rgb{1, 0, 0}));
  for (float v : e.srgb[0]) EXPECT_NEAR(v, 1.0f, 1e-5);
  EXPECT_EQ(e.share[0], 0.0f);
  EXPECT_EQ(e.alpha[0], 1.0f);
  const std::size_t w = 32, h = 32;
  std::vector<Rgb> c(w * h, Rgb{0.2f, 0.3f, 0.8f});
  std::vector<float> a(w * h, 1.0f);
  color::Palette u = build_palette(c, a, w, h, 0.03f, 8, np(w, h));
  ASSERT_EQ(u.size(), 1u);
  EXPECT_FLOAT_EQ(u.share[0], 1.0f);
  EXPECT_EQ(u.alpha[0], 1.0f);
  // Left half opaque blue, right half the same blue at alpha 0.5 (composited over white).
  for (std::size_t i = 0; i < w * h; ++i)
    if (i % w >= 16) {
      c[i] = {0.6f, 0.65f, 0.9f};
      a[i] = 0.5f;
    }
  color::Palette t = build_palette(c, a, w, h, 0.03f, 8, np(w, h));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.alpha[0], 1.0f);
  EXPECT_NEAR(t.alpha[1], 0.5f, 0.01f);
}

TEST(NativeCandidates, BlendAtLinearMidpoint) {
  std::vector<ColourPair> inks = {pixel_pair({0, 0, 0}, 1), pixel_pair({1, 1, 1}, 1)};
  const float mid = color::linear_to_srgb(0.5f);
  auto chords = blend_search(pixel_pair({mid, mid, mid}, 1), inks, 0.03f);
  ASSERT_FALSE(chords.empty());
  EXPECT_TRUE(chords[0].linear);
  EXPECT_NEAR(chords[0].chord, 0.0f, 1e-4);
  const float near_end = color::linear_to_srgb(0.03f);
  // At t = 0.03 in linear light it is no linear blend (it still lies on the sRGB chord).
  for (const auto& c : blend_search(pixel_pair({near_end, near_end, near_end}, 1), inks, 0.03f)) EXPECT_FALSE(c.linear);
  EXPECT_TRUE(blend_search(pixel_pair({0.5f, 0.5f, 0.5f}, 1), std::span(inks).first(1), 0.03f).empty());
}

TEST(NativePalette, BudgetCountsOnlyVisibleInks) {
  // Left: opaque red; right: fully transparent (composited to white, alpha 0).
  const std::size_t w = 32, h = 16;
  std::vector<Rgb> c(w * h);
  std::vector<float> a(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const bool clear = i % w >= 16;
    c[i] = clear ? Rgb{1, 1, 1} : Rgb{0.9f, 0.1f, 0.1f};
    a[i] = clear ? 0.0f : 1.0f;
  }
  color::Palette one = build_palette(c, a, w, h, 0.03f, 1, np(w, h));
  ASSERT_EQ(one.size(), 2u);  // the transparent ink does not use up the budget
  EXPECT_EQ(one.alpha[0] == 0.0f || one.alpha[1] == 0.0f, true);
  color::Palette none = build_palette(c, a, w, h, 0.03f, 0, np(w, h));
  ASSERT_EQ(none.size(), 1u);  // only the transparent candidate is examined
  EXPECT_EQ(none.alpha[0], 0.0f);
}

namespace {

// An 8 x 8 picture of opaque grey levels (or one translucent colour) over black and white inks, with
// every sample's pairs and nearest-ink distance as the palette keeps them.
struct CandidateScene {
  std::size_t w = 8, h = 8;
  std::vector<ColourPair> pairs;
  std::vector<Six> srgb, linear;
  std::vector<float> nearest;
  std::vector<ColourPair> inks;
  SampleData data(bool short_planes = false) const {
    SampleData s;
    s.pairs = pairs;
    s.srgb_pairs = srgb;
    s.linear_pairs = linear;
    s.nearest = nearest;
    s.n = short_planes ? pairs.size() - 1 : pairs.size();
    s.width = w;
    s.height = h;
    return s;
  }
};

CandidateScene scene(const std::function<ColourPair(std::size_t, std::size_t)>& at, std::size_t inks = 2) {
  CandidateScene c;
  // One ink: the white ground alone.
  c.inks = {pixel_pair({0, 0, 0}, 1), pixel_pair({1, 1, 1}, 1)};
  if (inks == 1) c.inks.erase(c.inks.begin());
  for (std::size_t y = 0; y < c.h; ++y)
    for (std::size_t x = 0; x < c.w; ++x) {
      const ColourPair p = at(x, y);
      c.pairs.push_back(p);
      c.srgb.push_back(pair_rgb(p, false));
      c.linear.push_back(pair_rgb(p, true));
      float d = std::numeric_limits<float>::infinity();
      for (const auto& ink : c.inks) d = std::min(d, pair_distance(p, ink));
      c.nearest.push_back(d);
    }
  return c;
}

}  // namespace

// The candidate tests' interior, straddle and verdict rules, one row per outcome: interior counts a
// claimed pixel whose existing 4-neighbours are all claimed (the border does not count against it);
// straddle, for an incoherent blend, the claimed pixels whose 3 x 3 block reaches both sides of the
// candidate on the chord; a blend is rejected when incoherent and mostly straddling, a translucent
// non-blend silently when incoherent.
TEST(NativePairs, CandidateInteriorStraddleAndVerdict) {
  const ColourPair black = pixel_pair({0, 0, 0}, 1), white = pixel_pair({1, 1, 1}, 1);
  const ColourPair grey = pixel_pair({0.5f, 0.5f, 0.5f}, 1), red = pixel_pair({0.9f, 0.1f, 0.1f}, 1);
  const ColourPair faint = pixel_pair({1.0f, 0.5f, 0.5f}, 0.5f);
  ASSERT_GT(pair_alpha(faint), 0.0f);
  ASSERT_LT(pair_alpha(faint), 1.0f);
  struct Row {
    const char* name;
    CandidateScene s;
    ColourPair c;
    bool short_planes;
    bool pass, silent, blend;
    float interior, straddle;
  };
  const Row rows[] = {
      {"opaque, no blend: no pixel work", scene([&](auto x, auto) { return x < 4 ? black : white; }), red, false,
       true, false, false, 1, 0},
      {"blend, planes shorter than the picture", scene([&](auto x, auto) { return x == 3 ? grey : x < 3 ? black : white; }),
       grey, true, true, false, true, 1, 0},
      {"blend in the left two columns: the border column is interior",
       scene([&](auto x, auto) { return x < 2 ? grey : black; }), grey, false, true, false, true, 0.5f, 0},
      {"blend seam between black and white: straddles, rejected",
       scene([&](auto x, auto) { return x == 3 ? grey : x < 3 ? black : white; }), grey, false, false, false, true, 0, 1},
      {"blend specks in black: no straddle, passes",
       scene([&](auto x, auto y) { return x % 4 == 1 && y % 4 == 1 ? grey : black; }), grey, false, true, false, true, 0,
       0},
      {"blend claiming nothing: interior 0, straddle 1", scene([&](auto x, auto) { return x < 4 ? black : white; }), grey,
       false, false, false, true, 0, 1},
      {"translucent specks, one ink: rejected silently",
       scene([&](auto x, auto y) { return x % 4 == 1 && y % 4 == 1 ? faint : white; }, 1), faint, false, false, true,
       false, 0, 0},
      {"translucent area, one ink: passes", scene([&](auto x, auto) { return x < 4 ? faint : white; }, 1), faint, false,
       true, false, false, 0.75f, 0},
  };
  for (const Row& r : rows) {
    const SampleData s = r.s.data(r.short_planes);
    const CandidateVerdict v = test_candidate(r.c, r.s.inks, s, 0.03f);
    EXPECT_EQ(v.pass, r.pass) << r.name;
    EXPECT_EQ(v.silent, r.silent) << r.name;
    EXPECT_EQ(v.blend, r.blend) << r.name;
    EXPECT_FLOAT_EQ(v.interior, r.interior) << r.name;
    if (!r.silent) {
      EXPECT_FLOAT_EQ(v.straddle, r.straddle) << r.name;
    }
    // The claimed samples listed by the caller decide as the ones measured here.
    const std::vector<std::uint32_t> claimed = claimed_samples(r.c, s);
    const CandidateVerdict listed = test_candidate(r.c, r.s.inks, s, 0.03f, &claimed);
    EXPECT_EQ(listed.pass, v.pass) << r.name;
    EXPECT_EQ(listed.silent, v.silent) << r.name;
    EXPECT_EQ(listed.line, v.line) << r.name;
    EXPECT_EQ(listed.interior, v.interior) << r.name;
    EXPECT_EQ(listed.straddle, v.straddle) << r.name;
  }
}

namespace {

// A yellow disc on the clear ground, its edge drawn with a black outline thinner than a pixel: no pixel
// is all black, the outline's pixels blend it with the yellow and the clear ground (anti-aliased by 8 x 8
// samples a pixel). Colours composited over white, as the palette reads them.
struct OutlinedDisc {
  std::size_t w = 96, h = 96;
  std::vector<Rgb> colour;
  std::vector<float> alpha;
  OutlinedDisc() {
    const Rgb yellow{0.91f, 0.88f, 0.0f};
    const double cx = 47.3, cy = 48.1, r = 36.0, half_line = 0.3;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        double a = 0, pre[3] = {0, 0, 0};
        for (int sy = 0; sy < 8; ++sy)
          for (int sx = 0; sx < 8; ++sx) {
            const double d = std::hypot(x + (sx + 0.5) / 8 - cx, y + (sy + 0.5) / 8 - cy);
            if (d < r - half_line) {
              a += 1;
              for (int k = 0; k < 3; ++k) pre[k] += yellow[k];
            } else if (d < r + half_line) {
              a += 1;  // black adds no colour
            }
          }
        a /= 64;
        Rgb over_white{};
        for (int k = 0; k < 3; ++k) over_white[k] = static_cast<float>(pre[k] / 64 + (1 - a));
        colour.push_back(over_white);
        alpha.push_back(static_cast<float>(a));
      }
  }
};

}  // namespace

// The outline is an ink of its own, translucent, dark and marked as a line (it was dropped as scatter);
// the yellow's edge shaded towards it is no ink of its own (it took the outline's pixels, a darker
// yellow, before the outline was a candidate).
TEST(NativePalette, PartialOpacityOutlineIsAnInk) {
  const OutlinedDisc d;
  std::vector<std::uint8_t> lines;
  const color::Palette p = build_palette(d.colour, d.alpha, d.w, d.h, 0.035f, 64, np(d.w, d.h), &lines);
  ASSERT_EQ(lines.size(), p.size());
  const Rgb yellow = color::srgb_to_oklab({0.91f, 0.88f, 0.0f});
  std::size_t outlines = 0, yellows = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const float a = p.alpha_of(k);
    if (a > 0.02f && a < 0.99f && p.oklab[k][0] < 0.65f) {
      ++outlines;
      EXPECT_TRUE(lines[k]) << k;
    }
    if (a >= 0.99f && color::oklab_distance(p.oklab[k], yellow) < 0.105f) ++yellows;
  }
  EXPECT_EQ(outlines, 1u);
  EXPECT_EQ(yellows, 1u);
}
