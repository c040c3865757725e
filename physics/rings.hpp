#pragma once
// Ring lists moved, scaled, posed and filtered the way every simulation needs them; each returns new
// rings and keeps the input's order.
#include <array>
#include <optional>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/pose.hpp"

namespace ostrel_physics {

Rings shift_rings(const Rings& rings, Point offset);  // p - offset
// (p - origin) / scale, each coordinate a true division; every ring kept.
Rings normalise_rings(const Rings& rings, Point origin, float scale);
// normalise_rings of every shape; the second keeps only the rings of more than 2 points.
std::vector<Rings> normalise_shapes(const std::vector<Rings>& shapes, Point origin, float scale);
std::vector<Rings> normalise_shapes_over_two(const std::vector<Rings>& shapes, Point origin, float scale);
Rings scale_rings(const Rings& rings, Point factors);  // per axis
inline Rings scale_rings_per_axis(const Rings& rings, Point factors) { return scale_rings(rings, factors); }
Rings scale_rings_about(const Rings& rings, Point centre, Point factors);
// As scale_rings_about; a mirroring scale (sx * sy < 0) reverses each ring of 2 or more points.
Rings scale_rings_about_oriented(const Rings& rings, Point centre, Point factors);
// p - centre turned and scaled by the pose about the centre (only when it turns or scales, a NaN
// counting as doing so), then moved by the pose's offset.
std::vector<Point> transform_points_by_pose(const std::vector<Point>& points, const moving::Pose& pose, Point centre);
Rings transform_rings_by_pose(const Rings& rings, const moving::Pose& pose, Point centre);
// Half the shoelace sum of each ring in f32 (-0 for an empty ring).
std::vector<float> ring_areas(const Rings& rings);
// The boxes of the rings that turn against their shape's total (its holes), grown by 2 r.
std::vector<std::array<float, 4>> opposed_ring_boxes(const std::vector<Rings>& shapes, float r);

namespace melt {
// One shape's step of `opposed_ring_boxes`: appends its opposed rings' boxes grown by 2 r.
void opposed_ring_boxes_next(const Rings& shape, float r, std::vector<std::array<float, 4>>& out);
// (p - origin) / spacing, each coordinate divided on its own, keeping only rings of more than 2 points.
Rings rings_in_lattice_units(const Rings& rings, Point origin, float spacing);
}  // namespace melt

namespace region {
// Copies of the rings of more than 2 points.
Rings rings_with_three_or_more_points(const Rings& rings);
// Copies of the rings of more than 2 points of every shape, shape after shape.
Rings all_rings_with_three_or_more_points(const std::vector<Rings>& shapes);
// Every point of every ring, ring after ring.
std::vector<Point> all_ring_points(const Rings& rings);
}  // namespace region

namespace rigid {
// Copies of the rings of more than 2 points whose area (signed_area: f64 about the ring's first point,
// so that a ring far from the origin keeps it) has magnitude at least 0.001; a NaN area fails.
Rings rings_with_area(const Rings& rings);
// The larger side of the box of all the shape's points (NaN coordinates and a NaN side passed over),
// when it is above 0 and finite.
std::optional<float> shape_extent(const Rings& shape);
// shape_extent of every shape that has one, in order.
std::vector<float> shape_extents(const std::vector<Rings>& shapes);
}  // namespace rigid

}  // namespace ostrel_physics
