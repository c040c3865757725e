#pragma once
// The coverage path for two-ink artwork: half-coverage contours of the ink map, fitted as polygons and
// written as one black even-odd path, with three report lines.
#include <string>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-core/sigma_points.hpp"
#include "tracer/scrivet-fit/polygon.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_cli::pipeline {

std::vector<scrivet_core::SigmaPoints> scale_contour_sigmas(const std::vector<scrivet_core::SigmaPoints>& contours,
                                                            double scale);
// Least-cost polygon fit of every contour under the complexity weight.
std::vector<scrivet_fit::PolygonFit> fit_contours_dp(const std::vector<scrivet_core::SigmaPoints>& contours,
                                                     double weight);
// Corner tolerance 4 x max(largest sigma, 0.25), 1 without sigmas.
double contour_corner_tolerance(const scrivet_core::SigmaPoints& contour);
std::vector<std::vector<Point>> contour_polygons(const std::vector<scrivet_core::SigmaPoints>& contours,
                                                 const std::vector<scrivet_fit::PolygonFit>& fits);

struct CoverageTrace {
  std::string svg;
  std::vector<std::string> lines;  // coverage, contours, anchors
};

// `fit` is the run's (tau, w) pair.
CoverageTrace trace_coverage_contours(const scrivet_trace::coverage::FloatImage& image,
                                      const args::RunSettings& settings, std::pair<double, double> fit);

}  // namespace scrivet_cli::pipeline
