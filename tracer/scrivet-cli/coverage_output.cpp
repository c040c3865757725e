/*
 * Turns an ink-coverage image into an SVG document and its report lines. trace_coverage_contours
 * drives the steps: contours are extracted, their sigmas scaled, polygons fitted, corners snapped
 * and the polygons written out. The lists stay parallel throughout, so entry k of the contours,
 * fits and polygons belongs to the same contour.
 */
#include "tracer/scrivet-cli/coverage_output.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/mono.hpp"
#include "tracer/scrivet-cli/pipeline.hpp"
#include "tracer/scrivet-core/progress.hpp"

namespace scrivet_cli::pipeline {

namespace progress = scrivet_core::progress;
using scrivet_core::SigmaPoints;

std::vector<SigmaPoints> scale_contour_sigmas(const std::vector<SigmaPoints>& contours, double scale) {
  std::vector<SigmaPoints> out;
  out.reserve(contours.size());
  for (const auto& c : contours) out.push_back(scale == 1.0 ? c : c.with_scaled_sigma(scale));
  return out;
}

std::vector<scrivet_fit::PolygonFit> fit_contours_dp(const std::vector<SigmaPoints>& contours, double weight) {
  scrivet_fit::FitParams params;
  params.weight = weight;
  std::vector<scrivet_fit::PolygonFit> out;
  out.reserve(contours.size());
  for (const auto& c : contours) out.push_back(scrivet_fit::fit_polygon(c, params));
  return out;
}

// NaN sigmas are skipped; if all are NaN, top stays at minus infinity and the 0.25 floor still
// gives 1.0. Sigmas 0.1 and 0.5 give 2.0.
double contour_corner_tolerance(const SigmaPoints& contour) {
  if (contour.sigmas.empty()) return 1.0;
  double top = -std::numeric_limits<double>::infinity();
  for (double s : contour.sigmas) {
    if (!std::isnan(s)) top = std::max(top, s);
  }
  return 4.0 * std::max(top, 0.25);
}

std::vector<std::vector<Point>> contour_polygons(const std::vector<SigmaPoints>& contours,
                                                 const std::vector<scrivet_fit::PolygonFit>& fits) {
  std::vector<std::vector<Point>> out;
  const std::size_t count = std::min(contours.size(), fits.size());
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    out.push_back(scrivet_fit::snap_corners(contours[k], fits[k], contour_corner_tolerance(contours[k])));
  }
  return out;
}

CoverageTrace trace_coverage_contours(const scrivet_trace::coverage::FloatImage& image,
                                      const args::RunSettings& settings, std::pair<double, double> fit) {
  progress::stage("contours");
  // Contours of half coverage, those below the minimum area dropped.
  const auto [contours, coverage] = scrivet_trace::coverage::coverage_contours(image, settings.min_area);
  std::uint64_t measured = 0;
  for (const auto& c : contours) measured += c.size();
  // The fit and the corner snapping below must both use these scaled contours, since the corner
  // tolerance is derived from the sigmas.
  const auto scaled = scale_contour_sigmas(contours, detail_scale(image, settings).first);

  progress::stage("fit_dp");
  const auto fits = fit_contours_dp(scaled, fit.second);
  std::uint64_t anchors = 0;
  for (const auto& f : fits) {
    // An empty fit is skipped because the unsigned subtraction would wrap to a huge count.
    if (!f.vertices.empty()) anchors += f.vertices.size() - 1;
  }
  const auto polygons = contour_polygons(scaled, fits);

  progress::stage("emit");
  // White is turned off only when both settings are on; no_background alone does not do it.
  const bool white = !(settings.no_background && settings.monochrome);
  CoverageTrace out;
  out.svg = mono::write_coverage_document(polygons, image.width, image.height, white);
  // With no anchors the divisor is 1, so the ratio stays finite. 1200 measured points and 40
  // anchors report 30.0x.
  const double reduction = static_cast<double>(measured) / static_cast<double>(anchors == 0 ? 1 : anchors);
  out.lines.push_back("coverage      sigma_alpha " + tl::num::fixed(coverage.sigma_alpha, 5) +
                      "   resolvedness " + tl::num::fixed(coverage.resolvedness, 2));
  out.lines.push_back("contours      " + tl::num::integer(static_cast<std::uint64_t>(contours.size())));
  out.lines.push_back("anchors       " + tl::num::integer(anchors) + "  (from " + tl::num::integer(measured) +
                      " measured points, " + tl::num::fixed(reduction, 1) + "x reduction)");
  return out;
}

}  // namespace scrivet_cli::pipeline
