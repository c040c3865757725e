#include "tracer/scrivet-trace/coverage/colour_regions.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"

namespace pr = scrivet_core::progress;
using namespace scrivet_trace;
using namespace scrivet_trace::coverage;

namespace {

FloatImage image_of(std::size_t w, std::size_t h, auto colour_at) {
  FloatImage im;
  im.width = w;
  im.height = h;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      Rgb c = colour_at(x, y);
      im.data.insert(im.data.end(), {c[0], c[1], c[2], 1.0f});
    }
  return im;
}

FloatImage two_colours() {
  return image_of(24, 16, [](std::size_t x, std::size_t) { return x < 12 ? Rgb{0.8f, 0.1f, 0.1f} : Rgb{0.1f, 0.2f, 0.7f}; });
}

std::vector<std::string> tagged(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(tag)) {
      std::string rest = line.substr(tag.size());
      std::string name = rest.substr(0, rest.find(' '));
      // Stage lines only: name padded to 16, a 9-wide time, " ms".
      if (line.ends_with(" ms") && line.size() == tag.size() + std::max<std::size_t>(name.size(), 16) + 1 + 9 + 3)
        out.push_back(name);
    }
  return out;
}

}  // namespace

TEST(ColourDriver, OneRegionImageNotesOneBoundary) {
  auto p = pr::Progress::create();
  pr::install(p);
  FloatImage im = image_of(8, 8, [](auto, auto) { return Rgb{0.3f, 0.6f, 0.2f}; });
  PlanarTrace t = trace_colour_regions(im, ColourTraceSettings{}, std::nullopt);
  pr::install(nullptr);
  EXPECT_EQ(t.region_ink.size(), 1u);
  EXPECT_EQ(t.map.edges.size(), 1u);
  std::vector<std::string> notes;
  for (const auto& e : p->take_snapshot().history)
    if (auto* n = std::get_if<pr::NoteEntry>(&e)) notes.push_back(n->text);
  EXPECT_EQ(notes, (std::vector<std::string>{"1 inks", "0 gradient fills", "1 boundaries between 1 faces"}));
}

TEST(ColourDriver, TwoFlatColoursGiveTwoRegions) {
  ColourTraceSettings s;
  s.gradients = false;
  PlanarTrace t = trace_colour_regions(two_colours(), s, std::nullopt);
  ASSERT_EQ(t.region_ink.size(), 2u);
  ASSERT_EQ(t.fits.size(), 2u);
  EXPECT_TRUE(t.fits[0].fill.is_flat());
  EXPECT_NEAR(t.face_colors[0][0], 0.8f, 0.01);
  EXPECT_NEAR(t.face_colors[1][2], 0.7f, 0.01);
  EXPECT_EQ(t.labels[0], 0);
  EXPECT_EQ(t.labels[23], 1);
}

TEST(ColourDriver, SettingsAndFlowChoice) {
  ColourTraceSettings s;
  const auto t0 = std::chrono::steady_clock::now();
  set_time_budget(s, 0, t0);
  EXPECT_FALSE(s.budget_ms);
  EXPECT_FALSE(s.merge_deadline);
  set_time_budget(s, 0.1, t0);
  EXPECT_EQ(s.budget_ms, 50u);
  EXPECT_EQ(*s.merge_deadline - t0, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(0.06)));
  set_time_budget(s, 10, t0);
  EXPECT_EQ(s.budget_ms, 2500u);
  EXPECT_EQ(*s.deadline - t0, std::chrono::seconds(10));
  set_time_budget(s, 1e300, t0);
  EXPECT_EQ(*s.deadline - t0, std::chrono::seconds(1000000000));
  set_time_budget(s, -1, t0);
  EXPECT_FALSE(s.deadline);
  EXPECT_EQ(min_region_of(0), 1u);
  EXPECT_EQ(min_region_of(2.7), 2u);
  EXPECT_EQ(min_region_of(1e30), std::numeric_limits<std::uint64_t>::max());
  FloatImage im = image_of(2, 2, [](auto, auto) { return Rgb{1, 1, 1}; });
  std::vector<float> opaque(4, 0.999f), clear = {1, 1, 0.5f, 1}, nan = {1, 1, NAN, 1};
  EXPECT_FALSE(native_alpha_applies(im, s, std::span<const float>(opaque)));
  EXPECT_TRUE(native_alpha_applies(im, s, std::span<const float>(clear)));
  EXPECT_FALSE(native_alpha_applies(im, s, std::span<const float>(clear).first(3)));
  EXPECT_FALSE(native_alpha_applies(im, s, std::span<const float>(nan)));
  s.native_alpha = false;
  EXPECT_FALSE(native_alpha_applies(im, s, std::span<const float>(clear)));
}

// Each pixel's first strictly nearest ink, one pixel at a time: the labelling must give the same labels
// on pictures not a multiple of eight long, with ties (an ink twice), NaN pixels and NaN inks, over
// runs of one colour and over noise.
TEST(ColourDriver, LabelsSameAsPixelByPixel) {
  std::uint32_t state = 777;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (const std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{29}, std::size_t{5000}, std::size_t{9001}}) {
    for (const std::size_t m : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{40}}) {
      std::vector<Rgb> lab(n);
      for (std::size_t i = 0; i < n; ++i) lab[i] = i % 9 < 4 && i > 0 ? lab[i - 1] : Rgb{unit(), unit() - 0.5f, unit() - 0.5f};
      if (n > 3) lab[3][1] = NAN;
      color::Palette palette;
      for (std::size_t k = 0; k < m; ++k) palette.oklab.push_back({unit(), unit() - 0.5f, unit() - 0.5f});
      if (m > 2) palette.oklab[2] = palette.oklab[1];
      if (m > 4) palette.oklab[4][0] = NAN;
      const std::vector<std::uint16_t> got = label_oklab(lab, palette);
      ASSERT_EQ(got.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        float nearest = std::numeric_limits<float>::infinity();
        std::uint16_t want = 0;
        for (std::size_t k = 0; k < m; ++k) {
          const float d = color::oklab_distance(lab[i], palette.oklab[k]);
          if (d < nearest) {
            nearest = d;
            want = static_cast<std::uint16_t>(k);
          }
        }
        ASSERT_EQ(got[i], want) << n << " pixels, " << m << " inks, pixel " << i;
      }
    }
  }
}

TEST(ColourDriver, RegionListsDefaultOutsideTheirVectors) {
  color::Palette p;
  p.srgb = {{0.5f, 0.5f, 0.5f}};
  std::vector<std::uint64_t> comps = {0, 7};
  std::vector<std::uint64_t> remap = {3};
  EXPECT_EQ(region_bands(comps, remap), (std::vector<std::uint64_t>{3, 7}));
  auto f = region_fills(comps, {}, p);
  EXPECT_EQ(f[0].fill.as_flat()->colour, (Rgb{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(f[1].fill.as_flat()->colour, (Rgb{0, 0, 0}));
  EXPECT_EQ(f[1].params, 3.0);
}

// Switches are read once per process: each case runs in a process of its own.
TEST(ColourDriverSwitch, TimingLinesInStageOrder) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_TIMING", "1", 1);
  testing::internal::CaptureStderr();
  trace_colour_regions(two_colours(), ColourTraceSettings{}, std::nullopt);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tagged(err, "  [t] "),
            (std::vector<std::string>{"palette", "labels", "despeckle", "blend_absorb", "merge_bands", "carve", "split",
                                      "saddles", "build_map", "symmetry_detect", "refine_subpix", "refine_junc",
                                      "boundary_opt", "decode", "symmetry"}))
      << err;
}

TEST(ColourDriverSwitch, DiagnosticLinesInOrder) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_DIAG", "1", 1);
  testing::internal::CaptureStderr();
  trace_colour_regions(two_colours(), ColourTraceSettings{}, std::nullopt);
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("  diag ")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << err;
  EXPECT_EQ(lines[0], "  diag noise          sigma=0.00196 AT FLOOR (0.00196)");
  EXPECT_TRUE(lines[1].starts_with("  diag intake         w=24 h=16 edge_width=1.000 ringing=0.0000 lossy=false "
                                   "noise_guard=0 same_ink=1.50"))
      << lines[1];
  EXPECT_EQ(lines[2], "  diag intake         edge_width=1.00000 GATE NEVER FIRED (1.75000)");
  EXPECT_TRUE(lines[3].starts_with("  diag noise          residual_sigma=")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("  diag noise          fitted_residual=")) << lines[4];
}

// Continuous tone is read from pixels between inks in smooth fields, not from the blends of edges: read
// from all of them, a softly anti-aliased comic strip and a shaded icon (a fifth of their pixels on
// edges) took the finer palette steps and came out further from the picture (9.33 -> 9.68 and
// 6.37 -> 7.67 mean error, the icon in 2.2 times the bytes).
TEST(ColourDriverSwitch, ContinuousToneOnlyInSmoothFields) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_DIAG", "1", 1);
  struct Case {
    const char* name;
    FloatImage image;
    bool tone;
    float merge = ColourTraceSettings{}.merge_distance;
  };
  const Case cases[] = {
      {"shading", image_of(64, 48, [](std::size_t x, std::size_t y) {
         return Rgb{0.2f + 0.6f * float(x) / 63, 0.3f + 0.4f * float(y) / 47, 0.5f};
       }), true},
      {"soft edges", image_of(64, 48, [](std::size_t x, std::size_t y) {
         const float t = std::clamp((float((x + y) % 16) - 6.0f) / 4.0f, 0.0f, 1.0f);
         return Rgb{0.8f - 0.7f * t, 0.1f + 0.1f * t, 0.1f + 0.6f * t};
       }), false},
      {"flat", two_colours(), false},
      // A merge distance the user chose is not narrowed.
      {"shading, merge given", image_of(64, 48, [](std::size_t x, std::size_t y) {
         return Rgb{0.2f + 0.6f * float(x) / 63, 0.3f + 0.4f * float(y) / 47, 0.5f};
       }), false, 0.03f},
  };
  // Fast mode reads it; the composited flow keeps the merge distance it is given.
  for (const Case& c : cases)
    for (const bool fast : {true, false}) {
      testing::internal::CaptureStderr();
      ColourTraceSettings settings;
      settings.merge_distance = c.merge;
      settings.fast = fast;
      trace_colour_regions(c.image, settings, std::nullopt);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err.find("  diag palette        continuous tone: ") != std::string::npos, c.tone && fast)
          << c.name << (fast ? " fast\n" : " composited\n") << err;
    }
}

// The picture over white handed in by the caller is taken over and traces as the flow's own, in the
// composited flow and with the opacity plane in the native-alpha one; one of another size is passed over.
TEST(ColourDriver, OverWhiteHandedInTracesAsItsOwn) {
  FloatImage im = image_of(24, 16, [](std::size_t x, std::size_t y) {
    return x < 12 ? Rgb{0.8f, 0.1f, 0.1f} : y < 8 ? Rgb{0.1f, 0.2f, 0.7f} : Rgb{0.9f, 0.8f, 0.2f};
  });
  for (std::size_t i = 0; i < 24 * 8; ++i) im.data[4 * i + 3] = 0.5f;
  std::vector<float> alpha(24 * 16);
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = im.data[4 * i + 3];
  auto over_white = [&](std::size_t drop) {
    OverWhite o;
    o.colour = composite_over(im, Rgb{1, 1, 1});
    o.colour.resize(o.colour.size() - drop);
    o.luma = luma_plane(o.colour);
    return o;
  };
  for (const bool native : {false, true}) {
    const std::optional<std::span<const float>> plane =
        native ? std::optional<std::span<const float>>(alpha) : std::nullopt;
    ASSERT_EQ(native_alpha_applies(im, ColourTraceSettings{}, plane), native);
    const PlanarTrace own = trace_colour_regions(im, ColourTraceSettings{}, plane);
    for (const std::size_t drop : {0u, 1u}) {
      OverWhite given = over_white(drop);
      const PlanarTrace t = trace_colour_regions(im, ColourTraceSettings{}, plane, &given);
      EXPECT_EQ(t.labels, own.labels);
      EXPECT_EQ(t.face_colors, own.face_colors);
      EXPECT_EQ(t.map.edges.size(), own.map.edges.size());
      EXPECT_EQ(given.colour.empty(), drop == 0);
    }
  }
}

// A palette that reached a colour cap below the default still leaves gradient recovery on (merge_bands,
// carving and fades), in both flows: a ramp traced with two inks comes back as one gradient fill.
TEST(ColourDriver, GradientsRunUnderALowColourCap) {
  const FloatImage im = image_of(96, 32, [](std::size_t x, std::size_t) {
    const float t = static_cast<float>(x) / 95.0f;
    return Rgb{0.9f - 0.8f * t, 0.2f, 0.1f + 0.8f * t};
  });
  // One translucent pixel takes the native flow; the ramp itself is opaque.
  std::vector<float> translucent(96 * 32, 1.0f);
  translucent[0] = 0.5f;
  struct Row {
    const char* flow;
    std::optional<std::span<const float>> alpha;
  };
  for (const Row& row : {Row{"composited", std::nullopt}, Row{"native", std::span<const float>(translucent)}}) {
    ColourTraceSettings s;
    s.max_colours = 2;
    const PlanarTrace t = trace_colour_regions(im, s, row.alpha);
    ASSERT_EQ(t.palette.size(), 2u) << row.flow;
    const bool graded = std::any_of(t.fits.begin(), t.fits.end(), [](const FillFit& f) { return !f.fill.is_flat(); });
    EXPECT_TRUE(graded) << row.flow;
  }
}

// A lossy picture that is not block-coded, whose labels' residual raises the noise sigma past the
// smoothing's threshold, keeps its palette and labels: the raise changes sigma alone, and the palette's
// note is made once.
TEST(ColourDriver, RaisedSigmaKeepsThePalette) {
  const FloatImage im = image_of(75, 45, [](std::size_t x, std::size_t) {
    const float t = static_cast<float>(x % 37) / 36.0f;
    return Rgb{0.2f + 0.3f * t, 0.4f, 0.6f - 0.3f * t};
  });
  ColourTraceSettings s;
  s.lossy_hint = true;
  auto p = pr::Progress::create();
  pr::install(p);
  trace_colour_regions(im, s, std::nullopt);
  pr::install(nullptr);
  std::size_t ink_notes = 0;
  for (const auto& e : p->take_snapshot().history)
    if (auto* n = std::get_if<pr::NoteEntry>(&e)) ink_notes += n->text.ends_with(" inks") ? 1 : 0;
  EXPECT_EQ(ink_notes, 1u);
}
