/*
 * Draws each traced boundary as a filled band reaching k times the local sigma to either side.
 * confidence_bands_svg reuses the traced document's opening tag, so both share one coordinate
 * system, then has band_path append one path per edge to the same output string.
 */
#include "tracer/scrivet-cli/uncertainty.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"

namespace scrivet_cli::uncertainty {

std::string format_number(double v) {
  std::string s = tl::num::fixed(v, 3);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.0004 rounds to -0.000, which the trimming above leaves as -0.
  if (s == "-0") s = "0";
  return s;
}

namespace {

using Point = scrivet_trace::planar::Point;

void point(char cmd, Point p, std::string& out) {
  out += cmd;
  out += format_number(p.x);
  out += ' ';
  out += format_number(p.y);
}

void band_path(const scrivet_trace::planar::PlanarEdge& e, double k, std::string& out) {
  const std::size_t n = e.points.size();
  std::vector<Point> outer(n), inner(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A closed edge wraps round for its neighbours; at the ends of an open one the point stands in
    // for the missing neighbour, so the direction comes from one segment.
    const std::size_t prev = e.closed ? (i + n - 1) % n : (i == 0 ? 0 : i - 1);
    const std::size_t next = e.closed ? (i + 1) % n : std::min(i + 1, n - 1);
    const double dx = e.points[next].x - e.points[prev].x, dy = e.points[next].y - e.points[prev].y;
    const double L = std::sqrt(dx * dx + dy * dy);
    // Coinciding neighbours give no direction: the zero normal pinches the band to the point
    // instead of dividing by zero.
    const double nx = L < 1e-12 ? 0.0 : -dy / L, ny = L < 1e-12 ? 0.0 : dx / L;
    const double s = i < e.sigmas.size() ? e.sigmas[i] : 0.0;
    const Point p = e.points[i];
    outer[i] = {p.x + k * s * nx, p.y + k * s * ny};
    inner[i] = {p.x - k * s * nx, p.y - k * s * ny};
  }
  for (std::size_t i = 0; i < n; ++i) point(i == 0 ? 'M' : 'L', outer[i], out);
  if (e.closed) out += 'Z';
  // The inner side runs backwards. On an open edge it continues the outline: (0,0) to (10,0) with
  // k 2 and sigmas 1 gives M0 2L10 2L10 -2L0 -2Z. On a closed edge it is a second subpath, which
  // the even-odd fill cuts out as a hole.
  for (std::size_t j = 0; j < n; ++j) point(e.closed && j == 0 ? 'M' : 'L', inner[n - 1 - j], out);
  out += 'Z';
}

}  // namespace

std::string confidence_bands_svg(std::string_view traced_svg, const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                 std::uint64_t width, std::uint64_t height, double k) {
  std::string out;
  const auto open = traced_svg.find("<svg");
  const auto close = open == std::string_view::npos ? open : traced_svg.find('>', open);
  if (close == std::string_view::npos) {
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  } else {
    out += traced_svg.substr(open, close - open + 1);
  }
  out += "<g fill=\"#e5484d\" fill-opacity=\"0.55\" fill-rule=\"evenodd\" data-k=\"" + format_number(k) + "\">";
  const double W = static_cast<double>(width), H = static_cast<double>(height);
  // With W = 100 this accepts x between -1.01 and 0.01 or between 98.99 and 100.01; y likewise
  // with H. An edge is skipped only when all its points pass.
  auto on_frame = [&](Point p) {
    return std::fabs(p.x + 0.5) < 0.51 || std::fabs(p.y + 0.5) < 0.51 || std::fabs(p.x - (W - 0.5)) < 0.51 ||
           std::fabs(p.y - (H - 0.5)) < 0.51;
  };
  for (const auto& e : edges) {
    if (e.points.size() < 2) continue;
    if (std::all_of(e.points.begin(), e.points.end(), on_frame)) continue;
    double sum = 0.0, max = 0.0;
    for (double s : e.sigmas) {
      sum += s;
      max = std::max(max, s);
    }
    // An edge without sigmas gets a mean of 0, not 0/0.
    const double mean = sum / static_cast<double>(std::max<std::size_t>(e.sigmas.size(), 1));
    out += "<path d=\"";
    band_path(e, k, out);
    out += "\" data-sigma-mean=\"" + format_number(mean) + "\" data-sigma-max=\"" + format_number(max) + "\"/>";
  }
  out += "</g></svg>";
  return out;
}

}  // namespace scrivet_cli::uncertainty
