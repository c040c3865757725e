/*
 * Checks the contour trace of black-on-white images, from the measured half-coverage points to the
 * report lines and the finished SVG. Most tests draw a box with ink_box, pass it to
 * trace_coverage_contours and compare its text output; others call the contour finder or the sigma
 * helpers directly to pin down a limit. The progress test depends on a reporter installed for the
 * duration of one call.
 */
#include "tracer/scrivet-cli/coverage_output.hpp"

#include "tracer/scrivet-cli/pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "tracer/scrivet-core/progress.hpp"

namespace scrivet_cli::pipeline {
namespace {

using scrivet_core::SigmaPoints;
using scrivet_trace::coverage::FloatImage;

// White w x h with a black box (x0, y0)..(x1, y1), ends excluded.
FloatImage ink_box(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  FloatImage img{std::vector<float>(w * h * 4, 1.0f), w, h};
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = x0; x < x1; ++x) {
      // Only the three colour channels are cleared; alpha stays 1, so the box is opaque black.
      for (int c = 0; c < 3; ++c) img.data[(y * w + x) * 4 + c] = 0.0f;
    }
  }
  return img;
}

TEST(CoverageTrace, UniformImageHasNoContours) {
  // With x0 equal to x1 and y0 equal to y1 the loops never run, and the image stays all white.
  const auto out = trace_coverage_contours(ink_box(6, 4, 0, 0, 0, 0), args::RunSettings{}, {2.0, 1.0});
  // With no points and no anchors the reduction is reported as 0.0x, so zero divided by zero never
  // reaches the text.
  EXPECT_EQ(out.lines, (std::vector<std::string>{"coverage      sigma_alpha 0.00000   resolvedness 1.00",
                                                 "contours      0",
                                                 "anchors       0  (from 0 measured points, 0.0x reduction)"}));
  EXPECT_EQ(out.svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 6 4\" width=\"6\" height=\"4\"><rect "
            "x=\"-0.5\" y=\"-0.5\" width=\"6\" height=\"4\" fill=\"#ffffff\"/><path d=\"\" fill=\"#000000\" "
            "fill-rule=\"evenodd\"/></svg>");
}

TEST(CoverageTrace, StagesInOrder) {
  namespace progress = scrivet_core::progress;
  auto p = progress::Progress::create();
  progress::install(p);
  trace_coverage_contours(ink_box(8, 8, 2, 2, 6, 6), args::RunSettings{}, {2.0, 1.0});
  // Takes the reporter out again so that later tests do not write to it; p still holds it, and its
  // history can be read below.
  progress::take_installed();
  std::vector<std::string> names;
  for (const auto& e : p->take_snapshot().history) {
    // The history is a list of variants, and entries of other kinds are passed over.
    if (const auto* s = std::get_if<progress::StageEntry>(&e)) names.emplace_back(s->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"contours", "fit_dp", "emit"}));
}

TEST(CoverageTrace, SquareGivesOneClosedPolygon) {
  const auto img = ink_box(16, 16, 4, 4, 12, 12);
  const auto out = trace_coverage_contours(img, args::RunSettings{}, {2.0, 1.0});
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[1], "contours      1");
  // Hard pixel corners are cut by the half-coverage contour: eight anchors.
  EXPECT_EQ(out.lines[2], "anchors       8  (from 32 measured points, 4.0x reduction)");
  EXPECT_NE(out.svg.find("<path d=\"M"), std::string::npos) << out.svg;
}

TEST(CoverageTrace, MinAreaBoundaryIsKept) {
  const auto img = ink_box(12, 12, 4, 4, 7, 7);
  using scrivet_trace::coverage::coverage_contours;
  const auto all = coverage_contours(img, 0.0).first;
  ASSERT_EQ(all.size(), 1u);
  // Shoelace sum, with the index wrapping from the last point to the first. Its sign depends on
  // the direction of travel, hence the fabs. The result serves as an exact limit below, so a sum
  // formed in another order could miss it by the last bit.
  double area = 0;
  const auto& p = all[0].points;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const auto& a = p[k];
    const auto& b = p[(k + 1) % p.size()];
    area += a.x * b.y - b.x * a.y;
  }
  area = std::fabs(area) / 2;
  EXPECT_EQ(coverage_contours(img, area).first.size(), 1u);
  // nextafter gives the smallest double above the area: a contour exactly at the limit is kept,
  // and one a single bit below it is dropped.
  EXPECT_EQ(coverage_contours(img, std::nextafter(area, 1e9)).first.size(), 0u);
  args::RunSettings s;
  s.min_area = std::nextafter(area, 1e9);
  EXPECT_EQ(trace_coverage_contours(img, s, {2.0, 1.0}).lines[2],
            "anchors       0  (from 0 measured points, 0.0x reduction)");
}

TEST(CoverageTrace, BackgroundOnlyLeftOutForMonochromeWithoutBackground) {
  const auto img = ink_box(4, 4, 0, 0, 0, 0);
  // Either flag alone keeps the rectangle; only the pair true, true removes it.
  for (const auto& [no_background, monochrome, rect] :
       {std::tuple{false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}}) {
    args::RunSettings s;
    s.no_background = no_background;
    s.monochrome = monochrome;
    const auto svg = trace_coverage_contours(img, s, {2.0, 1.0}).svg;
    EXPECT_EQ(svg.find("<rect") != std::string::npos, rect) << no_background << monochrome;
  }
}

TEST(CoverageTrace, CornerToleranceAndSigmaScale) {
  EXPECT_EQ(contour_corner_tolerance(SigmaPoints({}, {}, true)), 1.0);
  EXPECT_EQ(contour_corner_tolerance(SigmaPoints({{0, 0}, {1, 0}}, {0.1, 0.2}, true)), 1.0);
  // 8.0 is four times the larger sigma. In the row above, 4 * 0.2 = 0.8 would be too small and the
  // result stays at 1.0, which is also the answer without points.
  EXPECT_EQ(contour_corner_tolerance(SigmaPoints({{0, 0}, {1, 0}}, {0.5, 2.0}, true)), 8.0);
  const std::vector<SigmaPoints> one{SigmaPoints({{0, 0}, {1, 0}}, {1e-6, 0.3}, true)};
  EXPECT_EQ(scale_contour_sigmas(one, 1.0)[0].sigmas, one[0].sigmas);
  // Even the tiny sigma of 1e-6 is scaled. Doubling is exact in binary floating point, so the
  // values can be compared for equality.
  EXPECT_EQ(scale_contour_sigmas(one, 2.0)[0].sigmas, (std::vector<double>{2e-6, 0.6}));
}

}  // namespace
}  // namespace scrivet_cli::pipeline
