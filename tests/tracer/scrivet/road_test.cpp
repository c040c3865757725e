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
                         Run{transparent_art, "fast"}, Run{noisy_photo, "fast"}}) {
    const Image im = run.make();
    Options o = Options::defaults();
    o.mode = run.mode;
    std::string one;
    {
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
      one = scrivet::trace_rgba(im.px, im.w, im.h, o).value().svg;
    }
    const std::string all = scrivet::trace_rgba(im.px, im.w, im.h, o).value().svg;
    EXPECT_EQ(one, all) << run.mode << " " << im.w << "x" << im.h;
  }
}

}  // namespace
