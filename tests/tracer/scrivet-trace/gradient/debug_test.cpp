/*
 * Checks the exact text that report_window writes to stderr for the regions touching a pixel
 * window. world() builds three regions with hand-set neighbour counts, and run() lends them to the
 * report by pointer and captures the output. The union fit is a stub with a fixed score that
 * records each pair asked for, so the tests can see both the printed lines and the calls behind
 * them.
 */
#include "tracer/scrivet-trace/gradient/debug.hpp"

#include <gtest/gtest.h>

using namespace scrivet_trace::gradient;
using namespace scrivet_trace::gradient::debug;

namespace {

struct World {
  std::vector<std::vector<std::size_t>> pixels;
  std::vector<bool> alive;
  std::vector<ScoredFill> fills;
  // Entry i maps a neighbour's index to the length shared with region i; world() enters each pair
  // on both sides.
  std::vector<regions::CountMap> nb;
  std::vector<Rgb> image;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
};

// Three regions in a 10-wide image: 0 at columns 0..1, 1 at 2..3, 2 at 8..9 (rows 0..1); 0-1 share 4,
// 1-2 share 3 (pretend), 0-2 share 2.
World world() {
  World w;
  w.pixels = {{0, 1, 10, 11}, {2, 3, 12, 13}, {8, 9, 18, 19}};
  w.alive = {true, true, true};
  w.fills.resize(3);
  // 1.25 and 9.75 are exact in binary, so one-decimal printing rounds these ties to the even
  // digit: 1.2 and 9.8.
  for (auto& f : w.fills) f = {RegionFill::flat({0, 0, 0}), 1.25, 3, 9.75};
  w.nb = {{{1, 4}, {2, 2}}, {{0, 4}, {2, 3}}, {{1, 3}, {0, 2}}};
  // Here 0.5 becomes 80 in hex, or 128, so the mean colour is rounded up from 127.5.
  w.image.assign(20, Rgb{1, 0.5f, 0});
  return w;
}

std::string run(World& w, std::uint64_t x0, std::uint64_t x1) {
  ReportInput in;
  in.x0 = x0;
  in.y0 = 0;
  in.x1 = x1;
  in.y1 = 5;
  in.width = 10;
  in.pixels = &w.pixels;
  in.alive = &w.alive;
  in.fills = &w.fills;
  in.neighbours = &w.nb;
  in.image = w.image;
  in.union_fit = [&](std::uint32_t i, std::uint32_t j) {
    w.calls.emplace_back(i, j);
    // The trace flag must be on while a union is fitted and off again once the report returns.
    EXPECT_TRUE(GRADIENT_TRACE_ACTIVE.load());
    return ScoredFill{RegionFill::flat({0, 0, 0}), 2, 3, 12};
  };
  testing::internal::CaptureStderr();
  report_window(in);
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(GradientDebug, WindowOverFirstTwoRegions) {
  World w = world();
  // Regions 0 and 1 meet the window. Their pair is reported once, under 0, and the pair 0-2 is
  // left out because it shares only 2. Gain is 9.75 + 9.75 - 12 = 7.5.
  std::string out = run(w, 0, 3);
  EXPECT_EQ(out,
            "[gd] comp 0 n=4 bbox=[0, 0, 1, 1] mean=#ff8000 flat chi2 1.2 cost 9.8\n"
            "[gd]    + 1 (n=4 #ff8000 flat) shared 4: union flat chi2 2.0 cost 12.0 gain 7.5\n"
            "[gd] comp 1 n=4 bbox=[2, 0, 3, 1] mean=#ff8000 flat chi2 1.2 cost 9.8\n"
            "[gd]    + 2 (n=4 #ff8000 flat) shared 3: union flat chi2 2.0 cost 12.0 gain 7.5\n");
  EXPECT_EQ(w.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}}));
  EXPECT_FALSE(GRADIENT_TRACE_ACTIVE.load());
}

TEST(GradientDebug, HigherRegionReportsPairWhenLowerIsOutside) {
  World w = world();
  w.pixels[2].clear();  // a neighbour with no pixels prints n=0 and #000000
  w.nb[0][2] = 5;
  // Columns 5..6 lie between the regions, so nothing is printed.
  std::string none = run(w, 5, 6);
  EXPECT_EQ(none, "");
  World v = world();
  // Window bounds are inclusive: the single column 3 still meets region 1.
  std::string out = run(v, 3, 3);
  EXPECT_EQ(out,
            "[gd] comp 1 n=4 bbox=[2, 0, 3, 1] mean=#ff8000 flat chi2 1.2 cost 9.8\n"
            "[gd]    + 0 (n=4 #ff8000 flat) shared 4: union flat chi2 2.0 cost 12.0 gain 7.5\n"
            "[gd]    + 2 (n=4 #ff8000 flat) shared 3: union flat chi2 2.0 cost 12.0 gain 7.5\n");
  World e = world();
  e.pixels[1].clear();
  e.nb[0][1] = 4;
  std::string empty = run(e, 0, 1);
  EXPECT_EQ(empty,
            "[gd] comp 0 n=4 bbox=[0, 0, 1, 1] mean=#ff8000 flat chi2 1.2 cost 9.8\n"
            "[gd]    + 1 (n=0 #000000 flat) shared 4: union flat chi2 2.0 cost 12.0 gain 7.5\n");
}
