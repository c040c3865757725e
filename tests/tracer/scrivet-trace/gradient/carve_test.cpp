/*
 * Runs carve_residuals over small synthetic 20 x 20 images and checks which pixels leave their
 * region and what fills result. scene() builds one flat grey region with a block of another colour
 * inside, and run() passes it on with most settings fixed. The call edits labels, fills and
 * fill_labels in place, so the tests read its outcome from the Scene as well as from the returned
 * count of new regions. Two tests also compare the debug text on stderr, and the last one checks
 * the lookup helpers directly.
 */
#include "tracer/scrivet-trace/gradient/carve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/common/own_process.hpp"

using namespace scrivet_trace::gradient;
using namespace scrivet_trace::gradient::carve;

namespace {

Rgb grey(float v) { return {v, v, v}; }

// Pixel vectors are row by row, so pixel (x, y) sits at y * w + x. fills and fill_labels run in
// parallel: entry i of the second is the palette label of fill i, and both must grow together.
struct Scene {
  std::size_t w = 20, h = 20;
  std::vector<Rgb> image;
  std::vector<std::uint16_t> labels;
  std::vector<ScoredFill> fills;
  std::vector<std::size_t> fill_labels;
};

// One grey region whose fill is flat 0.5, with a block of another colour inside it.
Scene scene(std::size_t bx, std::size_t by, std::size_t bw, std::size_t bh, Rgb dot) {
  Scene s;
  s.image.assign(s.w * s.h, grey(0.5f));
  // The block keeps label 0 too, so it starts as a badly fitted part of region 0. Callers must
  // keep it inside the 20 x 20 image, because the loop below indexes directly.
  s.labels.assign(s.w * s.h, 0);
  for (std::size_t y = by; y < by + bh; ++y)
    for (std::size_t x = bx; x < bx + bw; ++x) s.image[y * s.w + x] = dot;
  s.fills = {{RegionFill::flat(grey(0.5f)), 0, 3, 3}};
  s.fill_labels = {0};
  return s;
}

// Changes s, so a second run on the same scene starts from whatever the first one left.
std::size_t run(Scene& s, std::span<const Rgb> palette, double sigma, std::size_t min_size) {
  return carve_residuals(s.labels, s.image, s.w, s.h, palette, s.fills, s.fill_labels, sigma, 1.0, min_size);
}

}  // namespace

TEST(GradientCarve, DotIsCarvedAndParentRefitted) {
  Scene s = scene(8, 8, 3, 3, {0.9f, 0.1f, 0.1f});
  // Starting at 0.45 makes the refit visible. The grey pixels are only 0.05 off, under the 0.06
  // threshold, so they are not carved themselves.
  s.fills[0].fill = RegionFill::flat(grey(0.45f));
  std::vector<Rgb> pal = {grey(0.5f), {1, 0, 0}};
  EXPECT_EQ(run(s, pal, 0.001, 2), 1u);
  ASSERT_EQ(s.fills.size(), 2u);
  EXPECT_EQ(s.fills[1].fill, RegionFill::flat({0.9f, 0.1f, 0.1f}));
  EXPECT_EQ(s.fills[1].cost, 3);
  // The new fill gets palette entry 1, the red one, which is far closer to the dot than the grey.
  EXPECT_EQ(s.fill_labels, (std::vector<std::size_t>{0, 1}));
  std::size_t changed = 0;
  for (std::uint16_t l : s.labels) changed += l == 1;
  EXPECT_EQ(changed, 9u);
  EXPECT_EQ(s.fills[0].fill, RegionFill::flat(grey(0.5f)));  // refitted without the dot
}

// The switch is an environment variable, so the test runs in its own process to keep it from
// reaching the other tests.
TEST(GradientCarve, EvidenceTablesBeforeAndAfterCarving) {
  // The pure masks come from the blend table, made over the region colours before carving and again
  // after it: with the evidence switch on, each table writes its label lines.
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_EVDBG", "1", 1);
  Scene s = scene(8, 8, 3, 3, {0.9f, 0.1f, 0.1f});
  std::vector<Rgb> pal = {grey(0.5f), {1, 0, 0}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(s, pal, 0.001, 2), 1u);
  const std::string err = testing::internal::GetCapturedStderr();
  // Colours are cut down to bytes, not rounded: 0.5 * 255 = 127.5 prints as 127. All 20 * 20 = 400
  // pixels still belong to label 0 here; after the carve 400 - 9 = 391 remain.
  const std::string before = "  [ev] label 0 ink Some([127, 127, 127]) pixels 400 blends 0\n";
  const std::string carved = "  [carve] parent 0 size 9 bbox x8..10 y8..10 colour [229, 25, 25]\n";
  const std::string after = "  [ev] label 0 ink Some([127, 127, 127]) pixels 391 blends 0\n"
                            "  [ev] label 1 ink Some([255, 0, 0]) pixels 9 blends 9\n";
  // rfind from position 0 is a starts-with test, so further output after these lines is allowed.
  ASSERT_EQ(err.rfind(before + carved + after, 0), 0u) << err;
  // Only a pixel with no partner at all is pure; one named partner or an ambiguous blend gives 0.
  EXPECT_EQ(pure_mask({evidence::BlendPartners{}, evidence::BlendPartners{{3, evidence::NO_PARTNER, evidence::NO_PARTNER}},
                       evidence::BlendPartners{{evidence::AMBIGUOUS_BLEND, evidence::AMBIGUOUS_BLEND,
                                                evidence::AMBIGUOUS_BLEND}}}),
            (std::vector<std::uint8_t>{1, 0, 0}));
}

TEST(GradientCarve, SizeLimitsAndEmptyInputs) {
  std::vector<Rgb> pal = {grey(0.5f)};
  // A 3 x 1 block stays although min_size is 1, so min_size is not the only size limit.
  Scene three = scene(8, 8, 3, 1, grey(0.9f));
  EXPECT_EQ(run(three, pal, 0.001, 1), 0u);
  Scene nine = scene(8, 8, 3, 3, grey(0.9f));
  EXPECT_EQ(run(nine, pal, 0.001, 10), 0u);
  EXPECT_EQ(nine.fills.size(), 1u);
  Scene s = scene(8, 8, 3, 3, grey(0.9f));
  std::vector<ScoredFill> none;
  std::vector<std::size_t> nl;
  EXPECT_EQ(carve_residuals(s.labels, s.image, s.w, s.h, pal, none, nl, 0.001, 1, 2), 0u);
  // A width of 0 must return 0 even when the height and the fills are not empty.
  EXPECT_EQ(carve_residuals({}, {}, 0, 5, pal, s.fills, s.fill_labels, 0.001, 1, 2), 0u);
}

TEST(GradientCarve, ThresholdIsStrict) {
  // Differences of exactly tau are not residual; sigma 0.01 raises tau to 0.08.
  std::vector<Rgb> pal = {grey(0.5f)};
  float tau = static_cast<float>(0.06);
  Scene eq = scene(8, 8, 3, 3, {tau, 0, 0});
  for (auto& px : eq.image)
    if (px[0] != tau) px = grey(0);
  // Against a black fill the difference is the pixel value itself, so no subtraction rounding can
  // move it off tau.
  eq.fills[0].fill = RegionFill::flat(grey(0));
  std::vector<Rgb> black = {grey(0)};
  EXPECT_EQ(run(eq, black, 0.001, 2), 0u);
  // One float step above tau is enough to make the whole block residual.
  eq.image[8 * 20 + 8][0] = std::nextafter(tau, 1.0f);
  for (std::size_t y = 8; y < 11; ++y)
    for (std::size_t x = 8; x < 11; ++x) eq.image[y * 20 + x][0] = std::nextafter(tau, 1.0f);
  EXPECT_EQ(run(eq, black, 0.001, 2), 1u);
  // With tau at 0.08, a difference of 0.07 stays and the 0.09 below is carved.
  Scene mid = scene(8, 8, 3, 3, grey(0.57f));
  EXPECT_EQ(run(mid, pal, 0.01, 2), 0u);
  Scene hi = scene(8, 8, 3, 3, grey(0.59f));
  EXPECT_EQ(run(hi, pal, 0.01, 2), 1u);
}

TEST(GradientCarve, EdgePixelsStayAndEvenMedianIsUpper) {
  TL_TEST_IN_OWN_PROCESS();
  // A 4 x 2 dot whose red values are 0.80 0.82 0.84 0.86 per row: upper median 0.84.
  Scene s = scene(8, 8, 4, 2, grey(0.9f));
  for (std::size_t y = 8; y < 10; ++y)
    for (std::size_t x = 8; x < 12; ++x) s.image[y * s.w + x][0] = 0.8f + 0.02f * float(x - 8);
  // Paint the border column red too: it is on the image border, so never residual.
  for (std::size_t y = 0; y < s.h; ++y) s.image[y * s.w] = grey(0.9f);
  std::vector<Rgb> pal;  // empty: the new entry takes the parent's label
  ::setenv("SCRIVET_EVDBG", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(s, pal, 0.001, 2), 1u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("  [carve] parent 0 size 8 bbox x8..11 y8..9 colour [214, 229, 229]\n"), std::string::npos) << err;
  // The eight reds sort to 0.80 0.80 0.82 0.82 0.84 0.84 0.86 0.86, and index 8 / 2 = 4 holds
  // 0.84.
  EXPECT_FLOAT_EQ(s.fills[1].fill.as_flat()->colour[0], 0.84f);
  EXPECT_EQ(s.fill_labels[1], 0u);
  EXPECT_EQ(s.labels[0], 0);
}

TEST(GradientCarve, Helpers) {
  std::vector<ScoredFill> fills(3);
  fills[1].fill = RegionFill::flat(grey(0.3f));
  LinearFill l;
  l.c0 = grey(0.2f);
  l.c1 = grey(0.6f);
  fills[2].fill = RegionFill(l);
  std::vector<Rgb> pal = {grey(0.9f)};
  // An index inside the palette takes the palette colour, here entry 0; later ones fall back to
  // their fill, where a ramp from 0.2 to 0.6 counts as 0.4.
  auto rc = region_colours(pal, fills);
  EXPECT_EQ(rc[0], grey(0.9f));
  EXPECT_EQ(rc[1], grey(0.3f));
  EXPECT_FLOAT_EQ(rc[2][0], 0.4f);
  std::vector<std::uint16_t> lab = {1, 2, 1, 2, 2};
  EXPECT_EQ(region_pixels(lab, 2), (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_TRUE(label_is(lab, 2, 1));
}
