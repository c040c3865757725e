#pragma once
// Sampling, tangents, corners, segment pieces and the distance measures of the path refit.
#include <cstddef>
#include <optional>
#include <vector>

#include "tracer/scrivet-svgmin/path.hpp"

namespace scrivet_svgmin::geom {

struct PathSamples {
  std::vector<Point> points;
  std::vector<double> params;  // source segment index + local t
};

PathSamples sample_path(const std::vector<PathSeg>& segs, double step, bool closed);

std::optional<Point> start_tangent(const PathSeg& s);
std::optional<Point> end_tangent(const PathSeg& s);
std::vector<bool> corner_flags(const SvgSubpath& sub, double threshold);

// Indices taken modulo the sample count; ties keep the smaller index.
std::optional<std::size_t> nearest_sample_index(const std::vector<Point>& samples, std::size_t from, std::size_t to,
                                                Point p);

PathSeg sub_segment(const PathSeg& s, double a, double b);
Point seg_point(const PathSeg& s, double t);

double distance_to_segment(Point x, const Segment& seg, Point start);
double nearest_cubic_param(Point x, Point p0, Point p1, Point p2, Point p3);
double max_deviation(const std::vector<Point>& points, const std::vector<Segment>& path, Point start);

}  // namespace scrivet_svgmin::geom
