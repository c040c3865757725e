// The colour trace gives the same result on one thread as on all threads.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>

#include "tracer/scrivet-trace/coverage/colour_regions.hpp"

using namespace scrivet_trace;

namespace {
// Pixels follow from the coordinates alone, with no random source, so each call builds the same
// picture and a difference between two traces cannot come from the input. The noise term runs from
// -0.01 (remainder 0) to about +0.0088 (remainder 16).
coverage::FloatImage picture() {
  coverage::FloatImage im;
  im.width = 96;
  im.height = 80;
  for (std::size_t y = 0; y < im.height; ++y)
    for (std::size_t x = 0; x < im.width; ++x) {
      const double dx = x - 40.0, dy = y - 36.0, r = std::sqrt(dx * dx + dy * dy);
      // Coverage falls from 1 at r = 19.5 to 0 at r = 20.5; a pixel at r = 20 is half disc, half
      // ground.
      const float disc = static_cast<float>(std::clamp(20.5 - r, 0.0, 1.0));  // anti-aliased disc
      const float noise = static_cast<float>(((x * 7919 + y * 104729) % 17) / 17.0 - 0.5) * 0.02f;
      const float g = x > 70 ? 0.2f : 0.9f;
      im.data.insert(im.data.end(), {disc * 0.9f + (1 - disc) * g + noise, (1 - disc) * 0.6f + noise,
                                     (1 - disc) * g * 0.3f + disc * 0.2f, x < 8 && y < 8 ? 0.4f : 1.0f});
    }
  return im;
}

PlanarTrace trace_on(int threads, bool native) {
  tbb::task_arena arena(threads);
  PlanarTrace out;
  coverage::FloatImage im = picture();
  std::vector<float> alpha;
  for (std::size_t i = 0; i < im.width * im.height; ++i) alpha.push_back(im.data[i * 4 + 3]);
  // The call blocks until the lambda has finished, so the references to im and out and the span
  // over alpha stay valid for the whole trace.
  arena.execute([&] {
    out = coverage::trace_colour_regions(im, ColourTraceSettings{},
                                         native ? std::optional<std::span<const float>>(alpha) : std::nullopt);
  });
  return out;
}
}  // namespace

TEST(ColourDriverThreads, OneThreadEqualsAll) {
  for (bool native : {false, true}) {
    PlanarTrace a = trace_on(1, native), b = trace_on(tbb::this_task_arena::max_concurrency(), native);
    EXPECT_EQ(a.labels, b.labels);
    EXPECT_EQ(a.region_ink, b.region_ink);
    EXPECT_EQ(a.palette.oklab, b.palette.oklab);
    ASSERT_EQ(a.map.edges.size(), b.map.edges.size());
    for (std::size_t e = 0; e < a.map.edges.size(); ++e) {
      ASSERT_EQ(a.map.edges[e].points.size(), b.map.edges[e].points.size());
      for (std::size_t k = 0; k < a.map.edges[e].points.size(); ++k) {
        // Compared without a tolerance, because floating-point sums added in a different order may
        // differ only in the last bits.
        EXPECT_EQ(a.map.edges[e].points[k].x, b.map.edges[e].points[k].x);
        EXPECT_EQ(a.map.edges[e].points[k].y, b.map.edges[e].points[k].y);
      }
      EXPECT_EQ(a.map.edges[e].sigmas, b.map.edges[e].sigmas);
    }
    // Two empty traces would pass the comparisons above, so at least two regions are required.
    EXPECT_GE(a.region_ink.size(), 2u);
  }
}
