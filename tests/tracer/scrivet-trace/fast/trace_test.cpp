#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/fast/bands.hpp"
#include "tracer/scrivet-trace/fast/faces.hpp"

namespace scrivet_trace::fast {
namespace {

coverage::FloatImage logo(std::size_t w, std::size_t h) {
  coverage::FloatImage img;
  img.width = w;
  img.height = h;
  img.data.resize(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = &img.data[(y * w + x) * 4];
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      const bool disc = dx * dx + dy * dy < (w / 4.0) * (w / 4.0);
      p[0] = disc ? 0.9f : 0.1f;
      p[1] = disc ? 0.2f : 0.3f;
      p[2] = disc ? 0.1f : 0.8f;
      p[3] = 1;
    }
  return img;
}

TEST(FastTrace, ProgressShowsTheFiveStagesInOrder) {
  namespace progress = scrivet_core::progress;
  auto handle = progress::Progress::create();
  progress::install(handle);
  const auto img = logo(40, 30);
  ColourTraceSettings settings;
  settings.fast = true;
  PlanarResult result;
  faces::trace_fast(result, img, settings, std::nullopt, std::nullopt);
  const auto snap = handle->take_snapshot();
  progress::take_installed();
  std::vector<std::string> stages;
  for (const auto& e : snap.history)
    if (const auto* s = std::get_if<progress::StageEntry>(&e)) stages.emplace_back(s->name);
  ASSERT_GE(stages.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(stages.begin(), stages.begin() + 5),
            (std::vector<std::string>{"palette", "slivers", "despeckle", "split", "ramps"}));
  EXPECT_EQ(result.region_ink.size(), 2u);
  EXPECT_EQ(result.fits.size(), 2u);
  EXPECT_EQ(result.labels.size(), 40u * 30u);
}

TEST(FastTrace, NativeAlphaKeepsFlatFills) {
  auto img = logo(20, 20);
  std::vector<float> alpha(400, 0.5f);
  for (std::size_t i = 0; i < 400; ++i) img.data[i * 4 + 3] = 0.5f;
  ColourTraceSettings settings;
  settings.fast = true;
  const PlanarTrace t = trace_fast(img, settings, std::span<const float>(alpha), std::nullopt);
  EXPECT_FALSE(t.region_ink.empty());
  for (const auto& f : t.fits) EXPECT_TRUE(f.fill.is_flat());
}

// With cutout every opacity level of an ink is an ink of its own, however few pixels hold it: a 4 x 4
// corner of the ground at opacity 0.6 (1.2% of the ground) is one.
TEST(FastTrace, CutoutSplitsEveryOpacityLevel) {
  const auto img = logo(40, 40);
  std::vector<float> cutout(40 * 40, 1.0f);
  for (std::size_t y = 1; y < 5; ++y)
    for (std::size_t x = 1; x < 5; ++x) cutout[y * 40 + x] = 0.6f;
  ColourTraceSettings settings;
  settings.fast = true;
  settings.cutout = true;
  PlanarResult result;
  faces::trace_fast(result, img, settings, std::nullopt, std::span<const float>(cutout));
  const auto& alpha = result.palette.alpha;
  EXPECT_NE(std::find_if(alpha.begin(), alpha.end(), [](float a) { return std::fabs(a - 0.6f) < 1e-4f; }), alpha.end());
  const std::size_t corner = result.region_ink[result.labels[2 * 40 + 2]];
  ASSERT_LT(corner, alpha.size());
  EXPECT_NEAR(alpha[corner], 0.6f, 1e-4f);
}

// Continuous tone takes finer colour steps; flat art, a merge distance the user chose and a finer
// reading that fills the colour cap keep the first palette.
TEST(FastTrace, ContinuousToneTakesFinerStepsBelowTheCap) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_DIAG", "1", 1);
  // Red and green over `span` of their range round the middle, blue over 0.4 of it.
  auto shaded = [](float span) {
    coverage::FloatImage im;
    im.width = 64;
    im.height = 48;
    for (std::size_t y = 0; y < 48; ++y)
      for (std::size_t x = 0; x < 64; ++x)
        im.data.insert(im.data.end(), {0.5f + span * (float(x) / 63 - 0.5f), 0.5f + span * (float(y) / 47 - 0.5f),
                                       0.3f + 0.4f * float(x + y) / 110, 1});
    return im;
  };
  struct Case {
    const char* name;
    coverage::FloatImage image;
    const char* merge_taken;  // in the diag line, none for the first palette
    float merge = ColourTraceSettings{}.merge_distance;
    std::uint64_t cap = ColourTraceSettings{}.max_colours;
  };
  const Case cases[] = {
      {"shading", shaded(0.6f), "0.0175"},
      // Finer shading, read at half the distance, comes to 7/8 of the cap: the coarser step.
      {"finer shading", shaded(0.3f), "0.0227"},
      {"flat", logo(64, 48), nullptr},
      {"shading, merge given", shaded(0.6f), nullptr, 0.03f},
      {"shading, cap filled", shaded(0.3f), nullptr, ColourTraceSettings{}.merge_distance, 8},
  };
  for (const Case& c : cases) {
    ColourTraceSettings settings;
    settings.fast = true;
    settings.merge_distance = c.merge;
    settings.max_colours = c.cap;
    testing::internal::CaptureStderr();
    trace_fast(c.image, settings, std::nullopt, std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto at = err.find("  diag palette        continuous tone: ");
    EXPECT_EQ(at != std::string::npos, c.merge_taken != nullptr) << c.name << "\n" << err;
    if (c.merge_taken && at != std::string::npos) {
      EXPECT_NE(err.find(std::string(" merge=") + c.merge_taken + " ", at), std::string::npos) << c.name << "\n" << err;
    }
  }
}

TEST(FastBands, FewerThanTwoFacesIsUnchanged) {
  std::vector<Rgb> px(16, Rgb{0.5f, 0.5f, 0.5f});
  std::vector<std::uint16_t> labels(16, 0);
  std::vector<gradient::ScoredFill> fills(1);
  std::vector<std::uint64_t> ink{0};
  InkPalette pal{{{0, 0, 0}}, {{0.5f, 0.5f, 0.5f}}, {1}, {1}};
  EXPECT_EQ(bands::fit_ramps(px, 4, 4, pal, labels, fills, ink), 0u);
}

TEST(FastBands, HorizontalRampBandsMergeIntoOneGradientFace) {
  // Eight vertical bands of a grey ramp; each band is one face of its own palette colour.
  const std::size_t w = 64, h = 32, bands_n = 8;
  std::vector<Rgb> px(w * h);
  std::vector<std::uint16_t> labels(w * h);
  InkPalette pal;
  for (std::size_t b = 0; b < bands_n; ++b) {
    const float v = 0.3f + 0.4f * (static_cast<float>(b) + 0.5f) / bands_n;
    pal.srgb.push_back({v, v, v});
    pal.oklab.push_back(color::srgb_to_oklab({v, v, v}));
    pal.share.push_back(1.0f / bands_n);
    pal.alpha.push_back(1);
  }
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w;
    const float v = 0.3f + 0.4f * (static_cast<float>(x) + 0.5f) / w;
    px[i] = {v, v, v};
    labels[i] = static_cast<std::uint16_t>(x / (w / bands_n));
  }
  std::vector<gradient::ScoredFill> fills(bands_n);
  std::vector<std::uint64_t> ink(bands_n);
  for (std::size_t b = 0; b < bands_n; ++b) {
    fills[b].fill = gradient::RegionFill::flat(pal.srgb[b]);
    ink[b] = b;
  }
  EXPECT_EQ(bands::fit_ramps(px, w, h, pal, labels, fills, ink), 1u);
  ASSERT_EQ(ink.size(), 1u);
  EXPECT_FALSE(fills[0].fill.is_flat());
  for (const auto l : labels) ASSERT_EQ(l, 0);
}

TEST(FastBands, ARampOverANoisyGroundLeavesAPaleBoxBesideItFlat) {
  // A light shaded ground with +-16 levels of noise and a pale yellow box of 12 x 12 on it. The box's
  // colour is near enough the ground's to be grouped with it, and the ground's noise hid the box in the
  // group's error, so one ramp painted both.
  const std::size_t w = 96, h = 64;
  const Rgb ground{0.92f, 0.92f, 0.92f}, box{0.92f, 0.90f, 0.74f};
  InkPalette pal{{color::srgb_to_oklab(ground), color::srgb_to_oklab(box)}, {ground, box}, {0.98f, 0.02f}, {1, 1}};
  std::vector<Rgb> px(w * h);
  std::vector<std::uint16_t> labels(w * h);
  std::uint32_t seed = 12345;
  auto grain = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 32.0f / 255.0f;
  };
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w, y = i / w;
    const bool in_box = x >= 70 && x < 82 && y >= 20 && y < 32;
    // The ground darkens a little to the left, which a ramp fits.
    const float shade = in_box ? 0.0f : 0.12f * static_cast<float>(w - x) / static_cast<float>(w);
    const Rgb c = in_box ? box : ground;
    px[i] = {c[0] - shade + grain(), c[1] - shade + grain(), c[2] - shade + grain()};
    labels[i] = in_box ? 1 : 0;
  }
  std::vector<gradient::ScoredFill> fills(2);
  std::vector<std::uint64_t> ink{0, 1};
  fills[0].fill = gradient::RegionFill::flat(ground);
  fills[1].fill = gradient::RegionFill::flat(box);
  bands::fit_ramps(px, w, h, pal, labels, fills, ink);
  const std::uint16_t inside = labels[25 * w + 75];
  ASSERT_LT(inside, fills.size());
  EXPECT_NE(inside, labels[0]);
  EXPECT_TRUE(fills[inside].fill.is_flat());
  EXPECT_EQ(ink[inside], 1u);
}

TEST(FastBands, Kernels) {
  std::vector<std::uint64_t> parent{0, 0, 1, 2};
  EXPECT_EQ(bands::roots(parent, 0, 4), (std::vector<std::uint64_t>{0, 0, 0, 0}));
  const std::vector<std::uint64_t> rep{0, 0, 2};
  const std::vector<std::uint16_t> labels{5, 6, 7};
  EXPECT_EQ(bands::group_labels(rep, {}, labels, 0, 3), labels);
  const std::vector<std::size_t> pixels{0, 4, 5};
  const std::vector<std::uint16_t> map(9, 0);
  const std::vector<std::uint64_t> group{0};
  EXPECT_EQ(bands::interior_pixels(pixels, true, 3, 3, map, group, 0), (std::vector<std::size_t>{4}));
}

}  // namespace
}  // namespace scrivet_trace::fast
