#pragma once
// Segment queries on the curve form: segments, contour ranges, tangents, corners, measuring by arc
// length and sampling along a path.
#include <cstddef>
#include <vector>

#include "engine/geom/path.hpp"

namespace tindrel_geom::path {

struct SubPathRange {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  bool closed = false;
  friend bool operator==(const SubPathRange&, const SubPathRange&) = default;
};

struct MeasuredSegment {
  CurveSegment segment;
  double start = 0.0;
  double length = 0.0;
};

struct MeasuredPath {
  std::vector<MeasuredSegment> segments;
  double total = 0.0;
  bool closed = false;
};

struct PathSample {
  Point point;
  Point tangent{1.0, 0.0};
};

// The curve path must begin with a move-to.
std::vector<CurveSegment> segments(const CurvePath& c);
std::vector<CurveSegment> segments(const CurveElement* first, const CurveElement* last);
std::vector<SubPathRange> subpath_ranges(const CurvePath& c);
Point segment_tangent(const CurveSegment& s, double t);
bool is_corner_between(const CurveSegment& a, const CurveSegment& b);
MeasuredPath measure_segments(const PathData& p);
PathSample sample_at(const MeasuredPath& m, double d);
// Segment i as a cubic, a straight segment parameterised evenly along its chord.
CubicBez sub_path_cubic_segment(const SubPath& sp, std::size_t i);

}  // namespace tindrel_geom::path
