#pragma once
// Ring lists moved, scaled, posed and filtered the way every simulation needs them; each returns new
// rings and keeps the input's order.
#include <array>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/pose.hpp"

namespace ostrel_physics {

Rings shift_rings(const Rings& rings, Point offset);  // p - offset
Rings scale_rings(const Rings& rings, Point factors);  // per axis
Rings scale_rings_about(const Rings& rings, Point centre, Point factors);
// As scale_rings_about; a mirroring scale (sx * sy < 0) reverses each ring of 2 or more points.
Rings scale_rings_about_oriented(const Rings& rings, Point centre, Point factors);
// p - centre turned and scaled by the pose about the centre (only when it turns or scales, a NaN
// counting as doing so), then moved by the pose's offset.
std::vector<Point> transform_points_by_pose(const std::vector<Point>& points, const moving::Pose& pose, Point centre);
Rings transform_rings_by_pose(const Rings& rings, const moving::Pose& pose, Point centre);
// (p - origin) / scale per coordinate, keeping only rings of more than 2 points.
Rings lattice_rings(const Rings& rings, Point origin, float scale);
// Half the shoelace sum of each ring in f32 (-0 for an empty ring).
std::vector<float> ring_areas(const Rings& rings);
Rings rings_with_three_or_more_points(const Rings& rings);
// Rings of more than 2 points whose f32 shoelace area has magnitude at least 0.001.
Rings rings_with_area(const Rings& rings);
// Per shape the larger side of its box, when finite and above 0.
std::vector<float> shape_extents(const std::vector<Rings>& shapes);
// The boxes of the rings that turn against their shape's total (its holes), grown by 2 r.
std::vector<std::array<float, 4>> opposed_ring_boxes(const std::vector<Rings>& shapes, float r);

}  // namespace ostrel_physics
