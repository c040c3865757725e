/*
 * Area and axis projection are each written once as a template over the point type; the px and py
 * overloads let it read both point forms, and the public overloads only pick the type.
 */
#include "tracer/scrivet-trace/contour/shared_routines.hpp"

namespace scrivet_trace::contour {

namespace {

double px(const std::array<double, 2>& p) { return p[0]; }
double py(const std::array<double, 2>& p) { return p[1]; }
double px(const scrivet_cli::pathdata::Point& p) { return p.x; }
double py(const scrivet_cli::pathdata::Point& p) { return p.y; }

// The modulo joins the last point to the first, and fabs drops the direction of travel. The
// rectangle (0,0), (2,0), (2,1), (0,1) sums 0 + 2 + 2 + 0 = 4, so its area is 2.
template <class P>
double shoelace(const std::vector<P>& p) {
  std::size_t n = p.size();
  if (n < 3) return 0;
  double sum = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const auto& a = p[j];
    const auto& b = p[(j + 1) % n];
    sum += px(a) * py(b) - py(a) * px(b);
  }
  return std::fabs(0.5 * sum);
}

}  // namespace

double contour_area(const std::vector<std::array<double, 2>>& p) { return shoelace(p); }
double contour_area(const std::vector<scrivet_cli::pathdata::Point>& p) { return shoelace(p); }

}  // namespace scrivet_trace::contour

namespace scrivet_trace::planar::junctions {

namespace {

// Pairs keep the input order; the first value is signed, the second not. Nothing is normalised: an
// offset of 3 along an axis (2, 0) gives 6.
template <class P>
std::vector<std::pair<double, double>> project(const std::vector<P>& points, const AxisFrame& f) {
  std::vector<std::pair<double, double>> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    double dx = contour::px(p) - f.cx, dy = contour::py(p) - f.cy;
    out.emplace_back(f.ax * dx + f.ay * dy, std::fabs(f.nx * dx + f.ny * dy));
  }
  return out;
}

}  // namespace

std::vector<std::pair<double, double>> project_to_axis(const std::vector<std::array<double, 2>>& points,
                                                       const AxisFrame& f) {
  return project(points, f);
}
std::vector<std::pair<double, double>> project_to_axis(const std::vector<scrivet_cli::pathdata::Point>& points,
                                                       const AxisFrame& f) {
  return project(points, f);
}

}  // namespace scrivet_trace::planar::junctions
