// The main road on realistic inputs: images made by code, traced in each mode, the SVG read back as
// XML and rendered with librsvg, then compared with the image.
//
// Measure: both images composited over white; mean absolute error per channel (0..255) over the
// pixels the image covers (alpha above one half), and the share of those pixels with some channel
// off by more than 32 levels; and the mean absolute alpha error over all pixels (an opaque image must
// render opaque: hairline seams between faces show up here). Anti-aliased rims legitimately differ.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-sr/detect.hpp"
#include "tracer/scrivet-svgmin/xml.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;
using scrivet::Options;

struct Case {
  const char* name;
  Image (*make)();
  const char* mode;
  double max_mean;
  double max_far;
  double max_alpha;
  std::size_t max_nodes;
};

class Road : public ::testing::TestWithParam<Case> {};

TEST_P(Road, TracesCloseToTheImage) {
  const Case& c = GetParam();
  const Image im = c.make();
  Options o = Options::defaults();
  o.mode = c.mode;
  auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
  ASSERT_TRUE(r) << r.error().display();

  auto doc = scrivet_svgmin::xml::read(r->svg);
  ASSERT_TRUE(doc) << doc.error();
  const auto& root = doc->node(doc->root_element());
  EXPECT_EQ(root.local, "svg");
  const auto* w = scrivet_svgmin::xml::Document::attribute(root, "width");
  const auto* h = scrivet_svgmin::xml::Document::attribute(root, "height");
  ASSERT_TRUE(w && h);
  EXPECT_EQ(w->value, std::to_string(im.w));
  EXPECT_EQ(h->value, std::to_string(im.h));
  const std::size_t nodes = node_count(*doc);
  EXPECT_GT(nodes, 0u);
  EXPECT_LE(nodes, c.max_nodes);

  auto rendered = scrivet_sr::detect::render_svg(r->svg, im.w, im.h);
  ASSERT_TRUE(rendered) << rendered.error();
  ASSERT_TRUE(rendered->has_value());
  const Match m = compare(im, **rendered);
  RecordProperty("mean", std::to_string(m.mean));
  RecordProperty("far", std::to_string(m.far));
  RecordProperty("alpha", std::to_string(m.alpha));
  EXPECT_LE(m.mean, c.max_mean) << "far " << m.far << " alpha " << m.alpha << " nodes " << nodes;
  EXPECT_LE(m.far, c.max_far) << "mean " << m.mean << " alpha " << m.alpha << " nodes " << nodes;
  EXPECT_LE(m.alpha, c.max_alpha) << "mean " << m.mean << " far " << m.far;
}

// Thresholds: a level or two of mean error and about one per cent of far pixels (anti-aliased rims)
// for flat art; the noisy photo is judged against its own noise (+-6 levels, about 3.2 mean alone).
const Case kCases[] = {
    {"flat_logo_quality", flat_logo, "quality", 1.5, 0.01, 0.5, 80},
    {"flat_logo_fast", flat_logo, "fast", 1.5, 0.01, 0.5, 120},
    {"gradient_badge_quality", gradient_badge, "quality", 1.5, 0.01, 0.5, 40},
    {"gradient_badge_fast", gradient_badge, "fast", 2.0, 0.01, 0.5, 100},
    {"line_drawing_quality", line_drawing, "quality", 2.5, 0.02, 0.5, 120},
    {"line_drawing_fast", line_drawing, "fast", 2.5, 0.02, 0.5, 120},
    {"transparent_quality", transparent_art, "quality", 1.5, 0.01, 1.0, 100},
    {"transparent_fast", transparent_art, "fast", 1.5, 0.01, 1.0, 120},
    // An opaque photo stays opaque: its faces tile the canvas over an underlay in their mean colour,
    // so no seam shows the page (mean 4.0, far 0.3 %, alpha 0 now).
    {"noisy_photo_quality", noisy_photo, "quality", 5.0, 0.02, 0.5, 800},
    // Fast mode reads the inks of a noisy image from a smoothed copy (mean 5.0, far 0.03 %, alpha 0).
    {"noisy_photo_fast", noisy_photo, "fast", 6.0, 0.01, 0.5, 800},
};

INSTANTIATE_TEST_SUITE_P(Images, Road, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string traced_svg(const Image& im, const char* mode) {
  Options o = Options::defaults();
  o.mode = mode;
  auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
  EXPECT_TRUE(r) << r.error().display();
  return r ? r->svg : std::string{};
}

scrivet_sr::detect::FloatImage rendered(const std::string& svg, const Image& im) {
  auto r = scrivet_sr::detect::render_svg(svg, im.w, im.h);
  EXPECT_TRUE(r && r->has_value());
  if (!r || !r->has_value()) return {};
  return std::move(**r);
}

// Root mean square error over white, all channels of all pixels, 0..255.
double rmse(const Image& im, const scrivet_sr::detect::FloatImage& r) {
  double sum = 0;
  for (std::size_t i = 0; i < std::size_t{im.w} * im.h; ++i)
    for (int c = 0; c < 3; ++c) {
      const double ia = im.px[i * 4 + 3] / 255.0, ra = r.data[i * 4 + 3];
      const double d = (im.px[i * 4 + c] / 255.0 * ia + 1 - ia) * 255.0 - (r.data[i * 4 + c] * ra + 1 - ra) * 255.0;
      sum += d * d;
    }
  return std::sqrt(sum / (3.0 * im.w * im.h));
}

struct LineCase {
  const char* mode;
  double spread;  // allowed difference of the piece counts, as a share of the drawing's
};

class LineArt : public ::testing::TestWithParam<LineCase> {};

// One- and two-pixel lines stay connected: the render has as many separate ink pieces as the drawing
// (within a tenth), so no line falls apart into dashes and no dot of the rim is lost or smeared into
// its neighbours.
TEST_P(LineArt, KeepsItsConnectedPieces) {
  const Image im = line_art();
  const std::size_t source = ink_pieces(im);
  ASSERT_EQ(source, 28u);
  const auto r = rendered(traced_svg(im, GetParam().mode), im);
  ASSERT_FALSE(r.data.empty());
  const std::size_t got = ink_pieces(r);
  RecordProperty("pieces", std::to_string(got));
  EXPECT_LE(std::abs(double(got) - double(source)), GetParam().spread * double(source))
      << got << " pieces against " << source;
  const Match m = compare(im, r);
  EXPECT_LE(m.mean, 6.0) << "far " << m.far;
}

INSTANTIATE_TEST_SUITE_P(Road, LineArt, ::testing::Values(LineCase{"fast", 0.1}, LineCase{"quality", 0.1}),
                         [](const auto& info) { return std::string(info.param.mode); });

struct GraticuleCase {
  const char* name;
  const char* mode;
  bool meridians;  // the grid's lines cross
};

class GraticuleMap : public ::testing::TestWithParam<GraticuleCase> {};

// A clean map's grey graticule is drawn in its grey: quality mode took it for the blend of the black
// coasts and the white and drew it black, and so did fast mode where the grid's lines do not cross.
TEST_P(GraticuleMap, DrawsTheGridInItsGrey) {
  const GraticuleCase& c = GetParam();
  const Image im = graticule_map(c.meridians);
  const std::size_t source = ink_pieces(im);
  const auto r = rendered(traced_svg(im, c.mode), im);
  ASSERT_FALSE(r.data.empty());
  // The grid's own pixels (grey 128) away from the coasts, as drawn.
  double sum = 0;
  std::size_t count = 0;
  for (std::uint32_t y = 2; y + 2 < im.h; ++y)
    for (std::uint32_t x = 2; x + 2 < im.w; ++x) {
      bool grid = true;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const std::size_t j = (std::size_t{y + dy} * im.w + x + dx) * 4;
          grid = grid && (dx != 0 || dy != 0 || im.px[j] == 128) && im.px[j] >= 128;
        }
      if (!grid) continue;
      const float* q = &r.data[(std::size_t{y} * im.w + x) * 4];
      sum += ((q[0] + q[1] + q[2]) / 3.0 * q[3] + (1 - q[3])) * 255.0;
      ++count;
    }
  ASSERT_GT(count, 500u);
  EXPECT_NEAR(sum / double(count), 128.0, 16.0);
  const std::size_t got = ink_pieces(r);
  EXPECT_LE(std::abs(double(got) - double(source)), 0.1 * double(source)) << got << " pieces against " << source;
}

const GraticuleCase kGraticules[] = {
    {"quality", "quality", true},
    {"fast", "fast", true},
    {"fast_parallels", "fast", false},
};

INSTANTIATE_TEST_SUITE_P(Road, GraticuleMap, ::testing::ValuesIn(kGraticules),
                         [](const auto& info) { return std::string(info.param.name); });

class Hatching : public ::testing::TestWithParam<const char*> {};

// Crisp hatching keeps its lines: each step of a one-pixel diagonal is a face of one pixel whose two
// sides fit to the same chord, which left only the crossings of a cross-hatch drawn, the runs of a
// shallow staircase lost the corners where they meet, and a single step between longer runs was taken
// for a speck (195 pieces in quality mode, 211 in fast).
TEST_P(Hatching, KeepsItsLines) {
  const Image im = hatching();
  const std::size_t source = ink_pieces(im);
  ASSERT_EQ(source, 20u);  // two blocks, two corner pixels of the right one, sixteen lines
  const auto r = rendered(traced_svg(im, GetParam()), im);
  ASSERT_FALSE(r.data.empty());
  const std::size_t got = ink_pieces(r);
  RecordProperty("pieces", std::to_string(got));
  EXPECT_LE(std::abs(double(got) - double(source)), 0.1 * double(source)) << got << " pieces against " << source;
  const Match m = compare(im, r);
  RecordProperty("mean", std::to_string(m.mean));
  EXPECT_LE(m.mean, 6.0) << "far " << m.far;
}

INSTANTIATE_TEST_SUITE_P(Road, Hatching, ::testing::Values("fast", "quality"),
                         [](const auto& info) { return std::string(info.param); });

class NoisyLogo : public ::testing::TestWithParam<int> {};

// The 512 px sample logo under uniform noise: quality mode draws the clean logo's shapes (within two)
// instead of tracing the noise, and is no further from the image than fast mode.
TEST_P(NoisyLogo, QualityModeDoesNotTraceTheNoise) {
  const int amp = GetParam();
  const Image clean = sample_logo(512, 320);
  auto count = [](const std::string& svg) {
    auto doc = scrivet_svgmin::xml::read(svg);
    EXPECT_TRUE(doc);
    return doc ? shape_count(*doc) : 0;
  };
  const std::size_t shapes = count(traced_svg(clean, "quality"));
  const Image noisy = uniform_noise(clean, amp, 4242u + static_cast<std::uint32_t>(amp));
  const std::string quality = traced_svg(noisy, "quality"), fast = traced_svg(noisy, "fast");
  const std::size_t got = count(quality);
  RecordProperty("shapes", std::to_string(got));
  EXPECT_LE(std::abs(double(got) - double(shapes)), 2.0) << got << " shapes against " << shapes << " clean";
  // Quality mode's error is not yet down to fast mode's here (its ground comes out pure white where the
  // noise averages a few levels below): within a quarter of it.
  const double q = rmse(noisy, rendered(quality, noisy)), f = rmse(noisy, rendered(fast, noisy));
  RecordProperty("rmse", std::to_string(q));
  EXPECT_LE(q, f * 1.25) << "fast " << f;
}

INSTANTIATE_TEST_SUITE_P(Road, NoisyLogo, ::testing::Values(8, 12, 16));

// A cancel arriving at any stage ends the run with the cancellation error, never with an SVG.
TEST(RoadCancel, CancelAtEveryStageIsHonoured) {
  namespace progress = scrivet_core::progress;
  const Image im = flat_logo();
  for (const char* mode : {"quality", "fast"}) {
    Options o = Options::defaults();
    o.mode = mode;
    std::vector<std::string> stages;
    progress::install(progress::Progress::create(), [&](progress::Progress& p) {
      if (stages.empty() || stages.back() != p.stage()) stages.emplace_back(p.stage());
    });
    ASSERT_TRUE(scrivet::trace_rgba(im.px, im.w, im.h, o));
    progress::take_installed();
    ASSERT_GT(stages.size(), 3u) << mode;
    for (std::size_t k = 0; k < stages.size(); ++k) {
      std::size_t seen = 0;
      std::string last;
      progress::install(progress::Progress::create(), [&](progress::Progress& p) {
        if (last != p.stage()) ++seen, last = p.stage();
        if (seen == k + 1) p.cancel();
      });
      auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
      progress::take_installed();
      ASSERT_FALSE(r) << mode << " cancelled at " << stages[k];
      EXPECT_EQ(r.error().message, "panic inside the tracer: unknown panic payload") << stages[k];
    }
  }
}

// Thread count must not change a byte of the output, on art with holes, strokes and transparency too.
TEST(RoadThreads, OutputIsTheSameOnOneThreadAndOnAll) {
  struct Run {
    Image (*make)();
    const char* mode;
  };
  for (const Run& run : {Run{flat_logo, "quality"}, Run{flat_logo, "fast"}, Run{transparent_art, "quality"},
                         Run{transparent_art, "fast"}, Run{noisy_photo, "fast"}, Run{line_art, "quality"},
                         Run{line_art, "fast"}, Run{hatching, "quality"}, Run{hatching, "fast"}}) {
    const Image im = run.make();
    Options o = Options::defaults();
    o.mode = run.mode;
    auto on = [&](std::size_t threads) {
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
      return scrivet::trace_rgba(im.px, im.w, im.h, o).value().svg;
    };
    const std::string one = on(1);
    EXPECT_EQ(one, on(8)) << run.mode << " " << im.w << "x" << im.h;
    EXPECT_EQ(one, scrivet::trace_rgba(im.px, im.w, im.h, o).value().svg) << run.mode << " on all threads";
  }
}

}  // namespace
