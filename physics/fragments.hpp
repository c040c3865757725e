#pragma once
// Fragments of one shape, the way a pane breaks: seeded sites denser near a focus, their Voronoi
// cells shrunk by half the crack, each cut from the shape's region and split again around islands.
// Shared by the shatter and jelly starts.
#include <cstdint>
#include <optional>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/region.hpp"

namespace ostrel_physics::shatter {

struct Fragment {
  std::vector<Point> cell;
  std::vector<std::vector<Point>> pieces;
};

std::vector<Fragment> fragments_of_shapes(const Rings& rings, Point focus, std::uint32_t count, float crack,
                                          std::uint32_t seed);
// The same from the shape's region polygons, already made (within the caller's cost limits).
std::vector<Fragment> fragments_of_polygons(const std::vector<region::RegionPolygon>& polygons, const Rings& rings,
                                            Point focus, std::uint32_t count, float crack, std::uint32_t seed);
std::vector<Point> site_cell(const std::vector<Point>& sites, std::size_t i, const std::vector<Point>& clip, float gap);
std::vector<Point> clip_half_plane(const std::vector<Point>& polygon, Point n, float o);
std::vector<Point> fragment_points(std::vector<Point> subject, const std::vector<Point>& clip);
// From polygons[next] on, the next polygon cut by the cell that keeps more than 2 points and a signed
// area (f32 shoelace) above `min_area`; `next` moves past it. Nothing at the end.
std::optional<std::vector<Point>> fragment_outline_next(const std::vector<region::RegionPolygon>& polygons,
                                                        const std::vector<Point>& cell, float min_area,
                                                        std::size_t& next);
// Every such cut, in polygon order.
std::vector<std::vector<Point>> fragment_outlines(const std::vector<region::RegionPolygon>& polygons,
                                                  const std::vector<Point>& cell, float min_area);
// Signed area and area centre of one ring (f32 cross products and point sums, f64 totals); a ring
// without area gives area 0 and its first point, an empty one (0, 0, 0).
struct RingAreaCentre {
  float area = 0, x = 0, y = 0;
};
RingAreaCentre ring_area_centroid(const std::vector<Point>& ring);
// The area-weighted centre of each group's rings (indices into `rings`), f32 sums; a group that is
// empty or has no area gives (NaN, NaN).
std::vector<Point> group_centres(const std::vector<std::vector<std::size_t>>& groups,
                                 const std::vector<std::vector<Point>>& rings);
void split_cell(const std::vector<Point>& cell, const std::vector<region::RegionPolygon>& polygons, float t, int depth,
                std::vector<Fragment>& out);

}  // namespace ostrel_physics::shatter
