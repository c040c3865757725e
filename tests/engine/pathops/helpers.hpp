#pragma once
// Shapes and measures shared by the path-operation tests.
#include <cmath>
#include <vector>

#include "engine/geom/curve.hpp"
#include "engine/geom/path.hpp"

namespace pathops_test {

namespace gp = tindrel_geom::path;
using tindrel_geom::Point;

inline gp::PathData polygon(const std::vector<Point>& pts) {
  return gp::path_data_from_sub_path(gp::sub_path_from_points(pts, true));
}

inline gp::PathData square(double x, double y, double s) {
  return polygon({{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}});
}

inline gp::PathData circle(double cx, double cy, double r) {
  gp::CurvePath c{tindrel_geom::CurveElement::move_to({cx + r, cy})};
  for (const auto& q : tindrel_geom::circle_to_cubics({cx, cy}, r))
    c.push_back(tindrel_geom::CurveElement::cubic_to(q.p1, q.p2, q.p3));
  c.push_back(tindrel_geom::CurveElement::close_path());
  return gp::path_data_from_curve_path(c);
}

// Area under the non-zero rule would need a sweep; these sums of signed areas hold for results
// whose holes run against their outer contours.
inline double area(const gp::PathData& p) {
  return std::fabs(tindrel_geom::signed_area(gp::path_data_to_curve_path(p)));
}

inline double signed_area(const gp::PathData& p) { return tindrel_geom::signed_area(gp::path_data_to_curve_path(p)); }

}  // namespace pathops_test
