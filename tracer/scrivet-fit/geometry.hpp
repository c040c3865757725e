#pragma once
// Path geometry shared by every fitter: arc centre form, description costs, the process-wide cost
// overrides of a trace run and the fit parameters.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <shared_mutex>
#include <span>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

namespace scrivet_fit {

using scrivet_cli::pathdata::Point;
using scrivet_cli::pathdata::Segment;
using scrivet_cli::pathdata::TracedPath;

// The fitter's parameters: chi-square multiplier of the window tests and the cost of one unit of
// description (lambda).
struct FitParams {
  double tolerance = 1.0;
  double weight = 1.0;
};

struct ArcCenter {
  Point center;
  double rx = 0.0;
  double ry = 0.0;
  double phi = 0.0;
  double start_angle = 0.0;
  double sweep_angle = 0.0;
};

ArcCenter arc_center(Point start, double rx, double ry, double phi, bool large_arc, bool sweep, Point end);
// The same center and radii without the angles (start_angle and sweep_angle left 0).
ArcCenter arc_center_only(Point start, double rx, double ry, double phi, bool large_arc, bool sweep, Point end);
// arc_center_only of the small circular arc of radius r (rx = ry = r, phi 0), to the bit.
ArcCenter small_circle_center(Point start, double r, bool sweep, Point end);

// Process-wide overrides; NaN means unset. Written only while cost_override_lock() is held exclusively.
extern std::atomic<double> cubic_cost_override;
extern std::atomic<double> corner_angle_override;  // degrees
std::shared_mutex& cost_override_lock();
bool& run_flag();  // this thread is inside a run
void clear_run_flag();
void clear_cost_overrides();

double effective_cubic_cost();
// Radians. Inline: every turn charge asks for it.
inline double effective_corner_angle() {
  const double v = corner_angle_override.load(std::memory_order_relaxed);
  return std::isnan(v) ? 0.17453292519943295 : v * (std::numbers::pi / 180.0);
}

// Parameter count of one segment: line 2, cubic the effective cubic cost, unrotated circular arc 5, other arc 7.
double segment_cost(const Segment& seg);
// 2 for the start point plus every segment's cost.
double subpath_cost(const TracedPath& path);

// Axis-aligned bounds of the points; all zero for none.
struct Bounds {
  double minx = 0.0, maxx = 0.0, miny = 0.0, maxy = 0.0;
};
Bounds point_bounds(const std::vector<Point>& points);

// The largest hypot distance of a point from the first (0 for none).
double extent_of(std::span<const Point> points);
// r > 1000 max(extent_of(points), 1), taking hypots only near the threshold.
bool too_large(double r, std::span<const Point> points);

// Signed area of the points read as a closed polygon (shoelace); 0 for none.
double signed_area(std::span<const Point> ring);

inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
inline double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
inline Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point scale(Point a, double s) { return {a.x * s, a.y * s}; }
// Unsigned angle between two directions in radians; 0 when either is (almost) zero.
// The angle between u and v, given their lengths lu = hypot(u), lv = hypot(v).
inline double angle_between(Point u, double lu, Point v, double lv) {
  if (lu < 1e-12 || lv < 1e-12) return 0.0;
  return std::acos(std::clamp(dot(u, v) / (lu * lv), -1.0, 1.0));
}
inline double angle_between(Point u, Point v) { return angle_between(u, std::hypot(u.x, u.y), v, std::hypot(v.x, v.y)); }

}  // namespace scrivet_fit

namespace scrivet_fit::curves {

std::vector<Point> sample_path(Point start, const std::vector<Segment>& segments, double spacing);
std::vector<double> distances_to_polyline(const std::vector<Point>& points, const std::vector<Point>& polyline);
double path_chi2(const std::vector<Point>& points, const std::vector<double>& sigmas, Point start,
                 const std::vector<Segment>& segments);
// The same, but for a sum that passes `stop`: that comes back as a partial sum past `stop`, which the
// whole sum is past too.
double path_chi2(const std::vector<Point>& points, const std::vector<double>& sigmas, Point start,
                 const std::vector<Segment>& segments, double stop);

}  // namespace scrivet_fit::curves
