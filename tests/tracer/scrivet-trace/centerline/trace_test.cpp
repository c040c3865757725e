#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <numbers>
#include <regex>
#include <string>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/centerline.hpp"

namespace scrivet_trace::centerline {
namespace {

InkCoverage blank(std::size_t w, std::size_t h) {
  InkCoverage c;
  c.width = w;
  c.height = h;
  c.map.assign(w * h, 0.0f);
  c.sigma_alpha = 0.01;
  return c;
}

void bar(InkCoverage& c, std::size_t x0, std::size_t y0, std::size_t bw, std::size_t bh) {
  for (std::size_t y = y0; y < y0 + bh; ++y)
    for (std::size_t x = x0; x < x0 + bw; ++x) c.map[y * c.width + x] = 1.0f;
}

TEST(CenterlineTrace, StrokeArea) {
  EXPECT_DOUBLE_EQ(stroke_area(30, 5, false), 150 + std::numbers::pi / 8 * 25);
  EXPECT_DOUBLE_EQ(stroke_area(30, 5, true), 150);
}

TEST(CenterlineTrace, UniformOpenBarIsOneStroke) {
  auto cov = blank(60, 20);
  bar(cov, 8, 8, 44, 5);
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 60, 20);
  ASSERT_EQ(t.strokes.size(), 1u);
  const Stroke& s = t.strokes[0];
  EXPECT_FALSE(s.closed);
  EXPECT_NEAR(s.width, 5.0, 0.6);
  EXPECT_EQ(s.label, labels[10 * 60 + 20]);
  EXPECT_EQ(s.points.size(), s.point_sigmas.size());
  EXPECT_NEAR(t.explained, 1.0, 1e-9);
  EXPECT_EQ(t.residual_labels, (std::vector<std::uint16_t>{0}));  // the paper
  for (const auto& p : s.points) EXPECT_NEAR(p.y, 10.0, 0.3);
}

TEST(CenterlineTrace, ShortBarIsResidual) {
  auto cov = blank(30, 20);
  bar(cov, 8, 8, 11, 5);
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 30, 20);
  EXPECT_TRUE(t.strokes.empty());
  EXPECT_EQ(t.residual_labels.size(), 2u);
}

TEST(CenterlineTrace, UniformRingIsOneClosedStroke) {
  auto cov = blank(50, 50);
  for (std::size_t y = 0; y < 50; ++y)
    for (std::size_t x = 0; x < 50; ++x) {
      // Anti-aliased edges, as a scan gives them: a binary ring's stair-stepped width spreads too much.
      const double d = std::hypot(x - 25.0, y - 25.0);
      cov.map[y * 50 + x] = static_cast<float>(std::clamp(0.5 + std::min(d - 14, 18 - d), 0.0, 1.0));
    }
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 50, 50);
  ASSERT_EQ(t.strokes.size(), 1u);
  EXPECT_TRUE(t.strokes[0].closed);
  EXPECT_NEAR(t.strokes[0].width, 4.0, 0.8);
}

// A thin anti-aliased ring: every centre point stays on the ring's middle (none climbs out into the
// paper, where the distance to the outline also grows), so the stroke scores as the ring it draws.
TEST(CenterlineTrace, ThinRingCentreStaysInTheMiddle) {
  auto cov = blank(60, 60);
  for (std::size_t y = 0; y < 60; ++y)
    for (std::size_t x = 0; x < 60; ++x) {
      const double d = std::hypot(x - 30.0, y - 30.0);
      cov.map[y * 60 + x] = static_cast<float>(std::clamp(0.5 + 1.25 - std::abs(d - 22), 0.0, 1.0));
    }
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 60, 60);
  ASSERT_EQ(t.strokes.size(), 1u);
  for (const auto& p : t.strokes[0].points) EXPECT_NEAR(std::hypot(p.x - 30.0, p.y - 30.0), 22.0, 0.5);
  EXPECT_LT(stroke_residual(t.strokes[0], cov, labels), 0.06);
}

// A thin anti-aliased line with round ends: the stroke's ends reach the line's own ends, not the
// thinned skeleton's, which stop about half a width short.
TEST(CenterlineTrace, OpenStrokeEndsReachTheLineEnds) {
  auto cov = blank(60, 20);
  for (std::size_t y = 0; y < 20; ++y)
    for (std::size_t x = 0; x < 60; ++x) {
      const double t = std::clamp((x - 10.0) / 40.0, 0.0, 1.0);
      const double d = std::hypot(x - 10.0 - 40.0 * t, y - 10.0);
      cov.map[y * 60 + x] = static_cast<float>(std::clamp(0.5 + 1.25 - d, 0.0, 1.0));
    }
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 60, 20);
  ASSERT_EQ(t.strokes.size(), 1u);
  const auto& p = t.strokes[0].points;
  EXPECT_NEAR(std::min(p.front().x, p.back().x), 10.0, 0.5);
  EXPECT_NEAR(std::max(p.front().x, p.back().x), 50.0, 0.5);
}

TEST(CenterlineTrace, DiscAndSpecksAreResidual) {
  auto cov = blank(40, 40);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 40; ++x)
      if ((x - 20.0) * (x - 20.0) + (y - 20.0) * (y - 20.0) < 100) cov.map[y * 40 + x] = 1.0f;
  bar(cov, 2, 2, 2, 2);  // 4 pixels
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 40, 40);
  EXPECT_TRUE(t.strokes.empty());
  EXPECT_EQ(t.residual_labels.size(), 3u);
  EXPECT_TRUE(std::is_sorted(t.residual_labels.begin(), t.residual_labels.end()));
  EXPECT_EQ(t.explained, 0.0);
}

// Components of 7 pixels or fewer are never examined (their ink is not in the total); one of 8 is,
// and its ink counts against `explained` when it is left over.
TEST(CenterlineTrace, SpeckSizeDecidesWhetherItsInkCounts) {
  struct Case {
    std::size_t speck_w, speck_h;
    bool all_explained;
  };
  for (const Case c : {Case{7, 1, true}, Case{4, 2, false}}) {
    auto cov = blank(60, 24);
    bar(cov, 8, 8, 44, 5);
    bar(cov, 10, 18, c.speck_w, c.speck_h);
    const auto labels = label_components(cov);
    const auto t = trace_strokes(cov, labels, 60, 24);
    ASSERT_EQ(t.strokes.size(), 1u);
    const std::uint16_t speck = labels[18 * 60 + 10];
    EXPECT_TRUE(std::binary_search(t.residual_labels.begin(), t.residual_labels.end(), speck));
    EXPECT_EQ(t.explained == 1.0, c.all_explained) << t.explained;
  }
}

// Width growing from 2 to 12 along the line: the spread of the widths is far above their
// uncertainty, so the path is dropped and the label is residual.
TEST(CenterlineTrace, WedgeIsResidual) {
  auto cov = blank(80, 24);
  for (std::size_t y = 0; y < 24; ++y)
    for (std::size_t x = 8; x < 72; ++x) {
      const double half = 1 + 5 * (x - 8.0) / 63;
      cov.map[y * 80 + x] = static_cast<float>(std::clamp(0.5 + half - std::fabs(y - 12.0), 0.0, 1.0));
    }
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 80, 24);
  EXPECT_TRUE(t.strokes.empty());
  EXPECT_TRUE(std::binary_search(t.residual_labels.begin(), t.residual_labels.end(), labels[12 * 80 + 40]));
}

// A checkerboard is one component per pixel: the first 65535 get labels 0..65534, the rest label 0.
TEST(CenterlineTrace, LabelsPastTheLimitFallToZero) {
  auto cov = blank(256, 257);
  for (std::size_t i = 0; i < cov.map.size(); ++i) cov.map[i] = ((i % 256) + (i / 256)) % 2 ? 1.0f : 0.0f;
  const auto l = label_components(cov);
  EXPECT_EQ(l[1], 1);
  EXPECT_EQ(l[65534], 65534);
  EXPECT_EQ(l[65535], 0);
  EXPECT_EQ(l.back(), 0);
}

TEST(CenterlineTrace, BadInputGivesAnEmptyTrace) {
  const auto cov = blank(4, 4);
  const std::vector<std::uint16_t> short_map(3, 0);
  const auto t = trace_strokes(cov, short_map, 4, 4);
  EXPECT_TRUE(t.strokes.empty());
  EXPECT_TRUE(t.residual_labels.empty());
  EXPECT_EQ(t.explained, 0.0);
}

TEST(CenterlineTrace, LabelComponentsSplitsInkAndPaper) {
  auto cov = blank(5, 3);
  bar(cov, 1, 0, 1, 3);
  bar(cov, 3, 0, 1, 3);
  const auto l = label_components(cov);
  EXPECT_EQ(l[0], 0);
  EXPECT_EQ(l[1], 1);
  EXPECT_EQ(l[2], 2);
  EXPECT_EQ(l[3], 3);
  EXPECT_EQ(l[4], 4);
}

TEST(CenterlineRefine, ZeroPassesChangeNothingAndWidthStaysClamped) {
  auto cov = blank(60, 20);
  bar(cov, 8, 8, 44, 5);
  const auto labels = label_components(cov);
  auto strokes = trace_strokes(cov, labels, 60, 20).strokes;
  ASSERT_EQ(strokes.size(), 1u);
  const auto before = strokes;
  refine_strokes(strokes, cov, 0);
  EXPECT_EQ(strokes[0].points, before[0].points);
  refine_strokes(strokes, cov, 2);
  EXPECT_LE(std::fabs(strokes[0].width - before[0].width), 0.5 + 1e-12);
  for (std::size_t i = 0; i < strokes[0].points.size(); ++i)
    EXPECT_LE(std::hypot(strokes[0].points[i].x - before[0].points[i].x, strokes[0].points[i].y - before[0].points[i].y),
              0.25 + 1e-9);
  EXPECT_EQ(strokes[0].label, before[0].label);
}

// SCRIVET_REFINEDBG is read once per process: each case runs in a process of its own.
TEST(CenterlineRefineSwitch, DebugLinePerRefinedStroke) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_REFINEDBG", "1", 1);
  if (!scrivet_core::env_flag("SCRIVET_REFINEDBG")) GTEST_SKIP() << "switch read earlier in this process";
  auto cov = blank(60, 20);
  bar(cov, 8, 8, 44, 5);
  auto strokes = trace_strokes(cov, label_components(cov), 60, 20).strokes;
  ASSERT_EQ(strokes.size(), 1u);
  testing::internal::CaptureStderr();
  refine_strokes(strokes, cov, 1);
  const std::string out = testing::internal::GetCapturedStderr();
  const std::regex line(
      "  \\[refine\\] stroke 0: [0-9]+ pts, closed false, width [0-9]+\\.[0-9]{3} -> [0-9]+\\.[0-9]{3}, {18}moved "
      "[0-9]+\\.[0-9]{4} px total, max [0-9]+\\.[0-9]{4}\n");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
  EXPECT_NE(out.find(" " + std::to_string(strokes[0].points.size()) + " pts"), std::string::npos);
}

TEST(CenterlineRefine, ResidualOfAMatchingStrokeIsSmall) {
  auto cov = blank(40, 12);
  bar(cov, 5, 5, 30, 2);
  const std::vector<std::uint16_t> labels = label_components(cov);
  Stroke s;
  s.points = {{5.5, 5.5}, {33.5, 5.5}};
  s.width = 2;
  s.label = labels[5 * 40 + 10];
  EXPECT_LT(stroke_residual(s, cov, labels), 0.2);
  s.points = {{5, 5}};
  EXPECT_TRUE(std::isinf(stroke_residual(s, cov, labels)));
  // Over paper only: the covered pixels count against 0.
  Stroke paper;
  paper.points = {{5, 10}, {30, 10}};
  paper.width = 1;
  paper.label = 999;
  EXPECT_GT(stroke_residual(paper, cov, labels), 0.3);
}

// A stroke thinner than its ink: the rows of ink beside it, which its outline does not reach, count
// against it.
TEST(CenterlineRefine, InkTheStrokeLeavesUncoveredCounts) {
  auto cov = blank(40, 12);
  bar(cov, 5, 4, 30, 3);
  const std::vector<std::uint16_t> labels = label_components(cov);
  Stroke s;
  s.points = {{5.5, 5}, {33.5, 5}};
  s.width = 1;
  s.label = labels[5 * 40 + 10];
  EXPECT_GT(stroke_residual(s, cov, labels), 0.5);
}

// An anti-aliased line: its fringe rows hold 0.4 of ink each, below the half that makes them ink, so
// they belong to the paper around it. The stroke that drew it still fits: the fringe's ink counts.
TEST(CenterlineRefine, AntiAliasedFringeCountsAsTheStrokesInk) {
  auto cov = blank(80, 11);
  bar(cov, 5, 5, 70, 1);
  for (std::size_t x = 5; x < 75; ++x) cov.map[4 * 80 + x] = cov.map[6 * 80 + x] = 0.4f;
  const std::vector<std::uint16_t> labels = label_components(cov);
  Stroke s;
  s.points = {{5.4, 5}, {73.6, 5}};
  s.width = 1.8;
  s.label = labels[5 * 80 + 10];
  EXPECT_LT(stroke_residual(s, cov, labels), 0.06);
}

// Anti-aliased coverage of lines of half-width r through the given polylines (4 x 4 samples a pixel).
InkCoverage drawn(std::size_t w, std::size_t h, double r, const std::vector<std::vector<Point>>& lines) {
  InkCoverage c = blank(w, h);
  auto near = [&](double x, double y) {
    for (const auto& l : lines)
      for (std::size_t k = 0; k + 1 < l.size(); ++k) {
        const double dx = l[k + 1].x - l[k].x, dy = l[k + 1].y - l[k].y;
        const double t = std::clamp(((x - l[k].x) * dx + (y - l[k].y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        if (std::hypot(x - l[k].x - t * dx, y - l[k].y - t * dy) < r) return true;
      }
    return false;
  };
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      int n = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) n += near(x - 0.5 + (sx + 0.5) / 4, y - 0.5 + (sy + 0.5) / 4) ? 1 : 0;
      c.map[y * w + x] = static_cast<float>(n / 16.0);
    }
  return c;
}

// A T of two lines: the strokes meet at one point in the middle of the junction, each is scored
// against the pixels it reaches (not its component's others) and all of them fit. The long stem
// ends thinner than its middle and stays.
TEST(CenterlineTrace, TouchingStrokesMeetAndFit) {
  const auto cov = drawn(70, 50, 1.25, {{{6, 10}, {62, 10}}, {{34, 10}, {34, 44}}});
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 70, 50);
  ASSERT_EQ(t.strokes.size(), 3u);
  std::vector<Point> at_junction;
  for (const auto& s : t.strokes) {
    EXPECT_NEAR(s.width, 2.5, 0.15);
    for (const Point& e : {s.points.front(), s.points.back()})
      if (std::hypot(e.x - 34, e.y - 10) < 3) at_junction.push_back(e);
  }
  ASSERT_EQ(at_junction.size(), 3u);
  EXPECT_EQ(at_junction[0], at_junction[1]);
  EXPECT_EQ(at_junction[1], at_junction[2]);
  for (const double r : stroke_residuals(t.strokes, cov, labels)) EXPECT_LT(r, 0.06);
}

// A V: thinning rounds its corner off, the stroke still reaches the apex.
TEST(CenterlineTrace, SharpCornerIsReached) {
  const auto cov = drawn(60, 50, 1.25, {{{8, 6}, {30, 42}, {52, 6}}});
  const auto labels = label_components(cov);
  const auto t = trace_strokes(cov, labels, 60, 50);
  ASSERT_EQ(t.strokes.size(), 1u);
  double lowest = 0;
  for (const auto& p : t.strokes[0].points) lowest = std::max(lowest, p.y);
  EXPECT_NEAR(lowest, 42, 0.4);
  EXPECT_LT(stroke_residual(t.strokes[0], cov, labels), 0.06);
}

}  // namespace
}  // namespace scrivet_trace::centerline
