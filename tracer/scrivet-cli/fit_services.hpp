#pragma once
// What the output passes use of the curve fitter (scrivet-fit) that its headers do not hold yet. The
// declarations live here and fit_standin.cpp defines them until the fitter's owner provides them.
#include <array>
#include <optional>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-fit/geometry.hpp"

namespace scrivet_fit {

// Nearest point on `ring` read as a closed polyline; the query point itself for an empty ring.
Point closest_point_on_ring(Point p, const std::vector<Point>& ring);

}  // namespace scrivet_fit

namespace scrivet_fit::harmonize {

using scrivet_cli::pathdata::Point;
using scrivet_cli::pathdata::Segment;

struct MarkHole {
  Point start;
  std::vector<Segment> segments;
  std::vector<Point> polygon;
};

// One candidate mark and the map between its own frame and the normalised one (area 10000, centroid
// at (100, 100)).
struct MarkShape {
  Point start;
  std::vector<Segment> outline;
  std::vector<Point> polygon;
  std::vector<MarkHole> holes;
  double area = 0.0;  // signed
  double cx = 0.0, cy = 0.0;
  double xx = 0.0, yy = 0.0, xy = 0.0;
  double e = 1.0;                 // normalising scale
  std::array<double, 6> member{};  // normalised frame -> the mark, SVG order (a, b, c, d, e, f)

  static std::optional<MarkShape> make(Point start, std::vector<Segment> outline, std::vector<Point> polygon,
                                       std::vector<MarkHole> holes);
};

struct ConsensusPath {
  Point start;
  std::vector<Segment> segments;
};

struct ShapeGroup {
  std::vector<std::size_t> members;  // seed first
  ConsensusPath outline;             // normalised frame
  std::vector<ConsensusPath> holes;
};

std::vector<ShapeGroup> group_shapes(const std::vector<MarkShape>& shapes, double threshold);

}  // namespace scrivet_fit::harmonize
