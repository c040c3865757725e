/*
 * Each shape gets its own map into the shared frame when its record is made. Grouping compares the
 * shapes' rasters there, then takes one member's mapped path and, in groups of several, moves its
 * ends to the median of the members' nearest outline points.
 */
#pragma once
// Grouping of repeated marks into classes of equal shape, with one consensus geometry per class in a
// normalised frame (centroid at (100, 100), area 10 000).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/geom/point.hpp"
#include "tracer/scrivet-fit/geometry.hpp"

namespace scrivet_fit::harmonize {

// x' = a x + c y + e, y' = b x + d y + f
using tindrel_geom::Affine;

struct HoleRecord {
  std::vector<Segment> segments;
  Point start;
  std::vector<Point> points;
};

struct HoleTemplate {
  Point start;
  std::vector<Segment> segments;
};

struct ShapeRecord {
  std::vector<Segment> segments;
  std::vector<Point> points;
  std::vector<HoleRecord> holes;
  Point start;
  double area = 0.0;
  Point centroid;
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  Affine forward, inverse;
  // None for fewer than three points or an area below 1 in size. The scale is sqrt(10000 /
  // |area|), so an area of 400 gives 5.
  static std::optional<ShapeRecord> make(std::vector<Segment> segments, std::vector<Point> points,
                                           std::vector<HoleRecord> holes, Point start);
};

struct ShapeGroup {
  std::vector<std::size_t> members;
  std::vector<Segment> segments;
  std::vector<HoleTemplate> holes;
  // Index into the shapes, not into members: the member with the fewest segments, holes included,
  // the earliest on ties.
  std::size_t representative = 0;
  Point start;
};

struct Moments {
  double area;
  Point centroid;
  double sxx, syy, sxy;
};

std::optional<Moments> polygon_moments(const std::vector<Point>& points);
std::vector<std::uint8_t> rasterize_shape(const ShapeRecord& shape, std::size_t n);
// Greedy in input order: a shape is compared only with a group's first member, so two later
// members may overlap each other by less than the threshold.
std::vector<ShapeGroup> group_shapes(const std::vector<ShapeRecord>& shapes, double threshold);
Point closest_point_on_ring(Point query, const std::vector<Point>& ring);
Point median_point(std::vector<Point> points);

// Mapping helpers.
std::vector<std::vector<std::uint8_t>> shape_masks(const std::vector<ShapeRecord>& shapes, std::size_t grid);
std::vector<std::vector<Point>> normalized_outlines(const std::vector<std::size_t>& members,
                                                    const std::vector<ShapeRecord>& shapes);
// Skips members without a hole at this position, so the result can be shorter than members.
std::vector<std::vector<Point>> subpath_outlines(const std::vector<std::size_t>& members,
                                                 const std::vector<ShapeRecord>& shapes, std::size_t position);
std::vector<std::vector<Point>> map_rings(const ShapeRecord& shape);
std::vector<HoleTemplate> map_paths(const ShapeRecord& shape);

}  // namespace scrivet_fit::harmonize
