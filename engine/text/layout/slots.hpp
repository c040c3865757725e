#pragma once
// Free horizontal intervals of area text cells: the frame's polygons by scanline crossings, wrap
// obstacles cut out (or, inverted, kept), sampled over a line's band.
#include <span>
#include <vector>

#include "engine/geom/path.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_text::layout {

using Polygon = std::vector<tindrel_geom::Point>;

struct Interval {
  double x0 = 0, x1 = 0;
  friend bool operator==(const Interval&, const Interval&) = default;
};

struct WrapObstacle {
  std::vector<Polygon> polygons;
  double offset = 0;  // at least 0
  bool invert = false;
};

// One cell text flows through: the frame polygons and obstacles it shares with the other cells,
// its rectangle, and the shifts set by vertical alignment.
struct TextRegion {
  std::vector<Polygon> polygons;
  std::vector<WrapObstacle> obstacles;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double inset = 0;  // at least 0
  double top_shift = 0, extra_spacing = 0;
  bool is_rect = true;
  tindrel_geom::Rect rect() const { return {x0, y0, x1, y1}; }
  void set_rect(const tindrel_geom::Rect& r) { x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1; }
};

// The path flattened within 0.1, one polygon per subpath; polygons of fewer than 3 points dropped.
std::vector<Polygon> path_to_polygons(const tindrel_geom::path::PathData& path);
// True for one polygon whose area is that of the frame's bounding box.
bool polygons_are_rect(const std::vector<Polygon>& polygons, const tindrel_geom::Rect& frame_box);
// Inside intervals at height y by the even-odd rule.
std::vector<Interval> scanline_intervals(const std::vector<Polygon>& polygons, double y);
// The obstacle's scanline intervals at each height in turn, widened by its offset on both sides.
std::vector<Interval> obstacle_intervals(const WrapObstacle& obstacle, std::span<const double> heights);
// Free intervals at height y: the frame's (or the cell's) less the obstacles'.
std::vector<Interval> intervals_at(const TextRegion& region, double y);
// The free intervals at samples first..end of `count` heights spread evenly from top to bottom; a
// shaped frame's samples are kept 0.0001 inside its polygons' vertical extent.
std::vector<std::vector<Interval>> row_sample_intervals(const TextRegion& region, double top, double bottom,
                                                        std::size_t count, std::size_t first, std::size_t end);
// What is free over the whole band [top, bottom], clipped to the cell and inset.
std::vector<Interval> band_intervals(const TextRegion& region, double top, double bottom);

}  // namespace tindrel_text::layout
