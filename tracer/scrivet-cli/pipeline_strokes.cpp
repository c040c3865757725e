// Stroke emission: line art written as centre-line strokes (plus filled leftovers), or declined so the
// run traces colour regions instead.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/pipeline.hpp"
#include "tracer/scrivet-fit/geometry.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-trace/centerline.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/contour/contour.hpp"
#include "tracer/scrivet-trace/contour/shared_routines.hpp"

namespace scrivet_trace::coverage {

std::vector<Rgb> composite_image_over(const FloatImage& image, const Rgb& colour) {
  return composite_over(image, colour);
}

std::pair<std::vector<scrivet_core::SigmaPoints>, InkCoverage> coverage_contours(const FloatImage& image,
                                                                                double min_area) {
  InkCoverage cov = ink_coverage(image);
  auto contours = contour::trace_contours(cov);
  contour::retain_min_area(contours, min_area);
  return {std::move(contours), std::move(cov)};
}

}  // namespace scrivet_trace::coverage

namespace scrivet_trace::centerline {

// Each centre-line point enters the fit with its own sigma, and the closed flag goes along so the
// fit sees a loop as a loop. The pair supplies both fit parameters, the same two that
// trace_strokes gives the filled contours, so costs from the two kinds of path can be added up.
scrivet_cli::TracedPath fit_stroke(const Stroke& stroke, const scrivet_cli::pipeline::PenaltyPair& pair) {
  const scrivet_core::SigmaPoints pts(stroke.points, stroke.point_sigmas, stroke.closed);
  return scrivet_fit::multimodel::fit_path(pts, {pair.tau, pair.size_penalty});
}

// Sums the straight segments between the traced points, not the fitted curve. A closed stroke also
// gets the segment from last to first point: (0,0), (3,0), (3,4) measures 7 open and 12 closed.
// Fewer than two points give 0.
double stroke_length(const Stroke& stroke) {
  const auto& p = stroke.points;
  if (p.size() < 2) return 0.0;
  double len = 0;
  for (std::size_t i = 1; i < p.size(); ++i) len += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  if (stroke.closed) len += std::hypot(p.front().x - p.back().x, p.front().y - p.back().y);
  return len;
}

}  // namespace scrivet_trace::centerline

namespace scrivet_cli::pipeline {

namespace cl = scrivet_trace::centerline;
using tl::num::fixed;
using tl::num::integer;

// An empty result means the strokes were declined. That happens at four points: nothing traced, no
// stroke with a fitted segment, no stroke within the misfit limit, or a drawn area too far from
// the ink present.
std::optional<TracedSvg> trace_strokes(const FloatImage& image, const RunSettings& settings, const PenaltyPair& pair) {
  scrivet_core::progress::stage("strokes");
  const auto cov = scrivet_trace::coverage::ink_coverage(image);
  const auto labels = cl::label_components(cov);
  cl::StrokeTrace traced = cl::trace_strokes(cov, labels, image.width, image.height);
  auto& strokes = traced.strokes;
  if (strokes.empty()) return std::nullopt;
  // A negative setting still calls the refinement, but is clamped to 0 first because converting a
  // negative double to unsigned is undefined. Fractions truncate, so 2.7 becomes 2.
  if (settings.stroke_refine != 0.0)
    cl::refine_strokes(strokes, cov, static_cast<unsigned>(std::max(settings.stroke_refine, 0.0)));
  const std::uint16_t dec = pathdata::emit_decimals();
  const bool mono = settings.monochrome;
  const std::string ink = mono ? "#000000" : scrivet_trace::color::hex_string(cov.ink);
  const std::string paper = mono ? "#ffffff" : scrivet_trace::color::hex_string(cov.paper);
  const std::string w = integer(static_cast<std::uint64_t>(image.width));
  const std::string h = integer(static_cast<std::uint64_t>(image.height));
  std::string background;
  // Left out here only when monochrome and no_background are both set. In colour the rectangle is
  // written regardless, and post::finish_svg takes it out again when no_background is set. Its
  // origin and size repeat those of the viewBox, which is what that removal matches on.
  if (!(mono && settings.no_background))
    background = "<rect x=\"-0.5\" y=\"-0.5\" width=\"" + w + "\" height=\"" + h + "\" fill=\"" + paper + "\"/>";
  // Width statistics over every stroke.
  std::vector<double> widths;
  for (const auto& s : strokes) widths.push_back(s.width);
  std::sort(widths.begin(), widths.end());
  // With an even count this is the upper of the two middle widths: four widths give index 2.
  const double median = widths[widths.size() / 2];
  double u = 0.0;
  for (const auto& s : strokes)
    if (s.width_sigma > u) u = s.width_sigma;
  // One width serves all strokes when the whole spread is within four times the largest width
  // sigma, with that sigma taken as at least 0.02. If the largest sigma is 0.01 the limit is 0.08,
  // so widths 2.00 to 2.07 are shared while 2.00 to 2.10 are written per stroke.
  const bool shared = 4.0 * std::max(u, 0.02) >= widths.back() - widths.front();
  std::unordered_set<std::uint16_t> stroke_labels;
  for (const auto& s : strokes) stroke_labels.insert(s.label);
  // Leftover image: the stroked components painted over with paper.
  FloatImage residual = image;
  std::uint64_t residual_ink = 0;
  const std::size_t n = image.width * image.height;
  for (std::size_t i = 0; i < n && i < labels.size(); ++i) {
    // Strokes and fills divide the image by component: one that yielded any stroke is blanked
    // whole, so its ink is not drawn a second time as a fill. The rest keeps its pixels, and those
    // at least half covered are counted as leftover ink.
    if (stroke_labels.contains(labels[i])) {
      residual.data[4 * i] = cov.paper[0];
      residual.data[4 * i + 1] = cov.paper[1];
      residual.data[4 * i + 2] = cov.paper[2];
      residual.data[4 * i + 3] = 1.0f;
    } else if (i < cov.map.size() && cov.map[i] >= 0.5f) {
      ++residual_ink;
    }
  }
  double params = 0.0;
  std::string fills;
  // Fewer than 8 leftover pixels are not traced as fills, yet they still count in the acceptance
  // ratio further down.
  if (residual_ink >= 8) {
    auto [contours, rcov] = scrivet_trace::coverage::coverage_contours(residual, settings.min_area);
    // One element under the even-odd rule: a contour inside another is a hole (paper inside a
    // ring of ink), which a path of its own filled with ink would paint over.
    std::string d;
    for (const auto& c : contours) {
      const TracedPath p = scrivet_fit::multimodel::fit_path(c, {pair.tau, pair.size_penalty});
      // A contour without segments adds neither path data nor cost. If none has any, d stays empty
      // and no fill element is written.
      if (p.segments.empty()) continue;
      pathdata::write_path(p, true, dec, d);
      params += scrivet_fit::subpath_cost(p);
    }
    if (!d.empty()) fills = "<path d=\"" + d + "\" fill=\"" + ink + "\" fill-rule=\"evenodd\"/>";
  }
  std::string body;
  bool any = false;
  for (const auto& s : strokes) {
    const TracedPath p = cl::fit_stroke(s, pair);
    if (p.segments.empty()) continue;
    any = true;
    std::string d;
    pathdata::write_path(p, s.closed, dec, d);
    body += "<path d=\"" + d + "\" fill=\"none\"";
    if (!shared) body += " stroke-width=\"" + pathdata::coord(s.width, dec) + "\"";
    body += "/>";
    // A stroke with its own width costs one parameter more than its path. With a shared width that
    // parameter is added once at the end, so ten strokes pay 1 instead of 10.
    params += scrivet_fit::subpath_cost(p) + (shared ? 0.0 : 1.0);
  }
  // Fills alone are not enough: without at least one drawable stroke the result is declined even
  // if leftovers were traced.
  if (!any) return std::nullopt;
  // Every fitted stroke stays drawn; the misfit filter feeds only the counts and the acceptance.
  const std::vector<double> misfit = cl::stroke_residuals(strokes, cov, labels);
  std::size_t kept = 0;
  double drawn = 0.0;
  for (std::size_t k = 0; k < strokes.size(); ++k) {
    // Written as a negated comparison so that a NaN misfit is refused too.
    if (!(misfit[k] <= settings.stroke_misfit)) continue;
    ++kept;
    // Length times width approximates the area a stroke paints, in pixels, which makes it
    // comparable with the coverage sum below.
    drawn += cl::stroke_length(strokes[k]) * strokes[k].width;
  }
  if (kept == 0) return std::nullopt;
  double present = 0.0;
  for (float v : cov.map) present += v;
  const double ratio = (drawn + static_cast<double>(residual_ink)) / present;
  const double v = settings.stroke_accept;
  // The ratio must lie within the same distance of 1 on either side. With stroke_accept 0.9 the
  // range is 0.9 to 1.1: 850 drawn plus 100 leftover against 1000 present gives 0.95 and passes.
  // Coverage totalling 1 or less is accepted without looking at the ratio, which may then come
  // from a division by zero.
  if (!(present <= 1.0 || (v <= ratio && ratio <= 2.0 - v))) {
    if (!settings.quiet)
      std::fputs(("  strokes       declined: would draw " + fixed(ratio * 100.0, 0) + "% of the ink present\n").c_str(),
                 stderr);
    return std::nullopt;
  }
  std::string shared_attr;
  if (shared) {
    params += 1.0;
    shared_attr = " stroke-width=\"" + pathdata::coord(median, dec) + "\"";
  }
  TracedSvg out;
  out.svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 " + w + " " + h + "\" width=\"" + w +
            "\" height=\"" + h + "\">" + background + fills + "<g fill=\"none\" stroke=\"" + ink +
            "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"" + shared_attr + ">" + body + "</g></svg>";
  // The percentage is the tracer's own explained share, not the acceptance ratio computed above.
  out.notes.push_back("strokes       " + integer(static_cast<std::uint64_t>(kept)) + " kept, " +
                      fixed(traced.explained * 100.0, 0) + "% of the ink, width " + fixed(median, 2) +
                      (shared ? " (shared)" : " (per stroke)"));
  out.notes.push_back("              " + integer(static_cast<std::uint64_t>(strokes.size() - kept)) + " refused, " +
                      integer(static_cast<std::uint64_t>(traced.residual_labels.size())) + " region(s) filled, " +
                      integer(residual_ink) + " ink px");
  out.notes.push_back("params        " + fixed(params, 0));
  return out;
}

}  // namespace scrivet_cli::pipeline
