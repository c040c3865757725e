#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/native/absorb.hpp"
#include "tracer/scrivet-trace/native/native.hpp"
#include "tracer/scrivet-trace/native/pairs.hpp"

using namespace scrivet_trace;
using color::Rgb;

namespace {
// Left half opaque blue, right half fully transparent.
coverage::FloatImage half_clear(std::vector<float>& alpha) {
  coverage::FloatImage im;
  im.width = 24;
  im.height = 12;
  for (std::size_t i = 0; i < 24 * 12; ++i) {
    const bool clear = i % 24 >= 12;
    im.data.insert(im.data.end(), {0.1f, 0.2f, 0.8f, clear ? 0.0f : 1.0f});
    alpha.push_back(clear ? 0.0f : 1.0f);
  }
  return im;
}
}  // namespace

TEST(NativeDriver, TransparentPixelsLabelToATransparentInk) {
  std::vector<float> alpha;
  coverage::FloatImage im = half_clear(alpha);
  PlanarTrace t = coverage::trace_colour_regions(im, ColourTraceSettings{}, std::span<const float>(alpha));
  ASSERT_EQ(t.region_ink.size(), 2u);
  EXPECT_EQ(t.palette.size(), 2u);
  EXPECT_EQ(t.palette.alpha[t.region_ink[1]], 0.0f);
  EXPECT_EQ(t.palette.alpha[t.region_ink[0]], 1.0f);
  EXPECT_EQ(t.extra.size(), 2u);  // no fades, one empty entry per region
  EXPECT_FALSE(t.extra[0]);
}

// Black text drawn in alpha, whose inks are its shades at 0.73 and 0.6, beside a dark green (0, 64, 0) at
// 0.53: the text's pixels under half its ink lay nearer in look to the green than to its shades, and went
// green. They go to black's shades or the clear ground; the green's own pixels stay green.
TEST(NativeLabels, ATranslucentPixelTakesAnInkOfItsOwnColour) {
  color::Palette p;
  const std::vector<std::pair<Rgb, float>> inks = {
      {{1, 1, 1}, 0.0f}, {{0.267f, 0.267f, 0.267f}, 0.733f}, {{0.4f, 0.4f, 0.4f}, 0.6f}, {{0.471f, 0.6f, 0.471f}, 0.531f}};
  for (const auto& [c, a] : inks) {
    p.srgb.push_back(c);
    p.oklab.push_back(color::srgb_to_oklab(c));
    p.share.push_back(0.25f);
    p.alpha.push_back(a);
  }
  struct Row {
    Rgb colour;
    float alpha;
    bool green;
  };
  const Row rows[] = {{{0, 0, 0}, 0.267f, false}, {{0, 0, 0}, 0.333f, false}, {{0, 0, 0}, 0.4f, false},
                      {{0, 0, 0}, 0.467f, false}, {{0, 0, 0}, 0.533f, false}, {{0, 0.251f, 0}, 0.733f, true},
                      {{0, 0.251f, 0}, 0.533f, true}};
  std::vector<Rgb> over_white;
  std::vector<float> alpha;
  for (const Row& r : rows) {
    Rgb c;
    for (int k = 0; k < 3; ++k) c[k] = r.colour[k] * r.alpha + (1 - r.alpha);
    over_white.push_back(c);
    alpha.push_back(r.alpha);
  }
  const std::vector<std::uint16_t> labels = native::label_pixels(over_white, alpha, p);
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(labels[i] == 3, rows[i].green) << i << " took " << labels[i];
}

TEST(NativeAbsorb, OpaqueMatchesTheCompositedBlendFit) {
  std::vector<native::Quad> q = {{0, 0, 0, 1}, {1, 1, 1, 1}};
  std::vector<Rgb> c = {{0, 0, 0}, {1, 1, 1}};
  for (float v : {0.2f, 0.5f, 0.7f}) {
    auto a = native::blend_fit_rgba({v, v, v, 1}, q);
    auto b = regions::blend_fit({v, v, v}, c);
    EXPECT_EQ(a.dominant, b.dominant);
    EXPECT_FLOAT_EQ(a.residual, b.residual);
  }
  EXPECT_EQ(regions::neighbour_counts(std::vector<std::uint64_t>{0, 3, 0, 1}),
            (std::vector<std::pair<std::uint64_t, std::uint16_t>>{{3, 1}, {1, 3}}));
}

TEST(NativeAbsorb, TransparentWhiteJoinsOnlyWithoutAClearInk) {
  // A translucent pixel between an opaque black ink and a near-clear ink: no transparent white.
  std::vector<std::uint16_t> snap = {0, 1};
  std::vector<native::Quad> px = {{0, 0, 0, 1}, {0.9f, 0.9f, 0.9f, 0.1f}};
  std::vector<native::Quad> inks = {{0, 0, 0, 1}, {1, 1, 1, 0.003f}};
  auto stay = native::reassign_pixel(snap, px, 2, 1, inks, 0.025f, 1);
  EXPECT_FALSE(stay);
}

// A thin run of a translucent shade with the clear ground on both sides, between two pieces of a darker
// ink, is a blend of that ink and the clear: it is absorbed into the ink that dominates each pixel, here
// the clear ground (t = 0.4 from it).
TEST(NativeAbsorb, ThinRunOnTheClearGroundIsAbsorbed) {
  const std::size_t w = 24, h = 7, row = 3 * w;
  const std::vector<native::Quad> inks = {{0, 0, 0, 0.8f}, {1, 1, 1, 0}, {0.6f, 0.6f, 0.6f, 0.32f}};
  std::vector<std::uint16_t> labels(w * h, 1);
  std::vector<native::Quad> px(w * h, inks[1]);
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint16_t l = x < 2 || x >= w - 2 ? 0 : 2;
    labels[row + x] = l;
    px[row + x] = inks[l];
  }
  EXPECT_EQ(native::absorb_thin_regions(labels, px, w, h, inks, 0.0), 1u);
  for (std::size_t x = 2; x < w - 2; ++x) EXPECT_EQ(labels[row + x], 1u) << x;
}

TEST(NativeDriverSwitch, OnlyTheIntakeLine) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_DIAG", "1", 1);
  std::vector<float> alpha;
  coverage::FloatImage im = half_clear(alpha);
  testing::internal::CaptureStderr();
  coverage::trace_colour_regions(im, ColourTraceSettings{}, std::span<const float>(alpha));
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("  diag ")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0], "  diag intake         native alpha: w=24 h=12 edge_width=1.000 ringing=0.0000 soft=false");
}
